/*
 * Shared ground for the save tests: a store on a temporary home folder, a real case folder with a
 * real database holding one saved project, this computer's checkout, and a file-system seam that
 * logs flushes and renames and fails a chosen call (CI runs as root, so no chmod).
 */
#pragma once

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "storage/case_db/case_db.h"
#include "storage/layout/layout.h"
#include "storage/store/case_store.h"
#include "storage/store/checkout.h"
#include "storage/store/file_system.h"
#include "storage/store/manifest.h"
#include "support/results.h"
#include "support/temp_folder.h"

namespace save_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using storage::store::CaseStore;
using storage::store::FsResult;

// These are relative to the case folder and have no slash at the end, so tests add "/name" and
// pass the result to at().
inline const std::string kCaseData(storage::layout::kCaseData);
inline const std::string kStaging = kCaseData + "/Staging";
inline const std::string kRecovered = kCaseData + "/Recovered exports";
inline const std::string kRemoved = kCaseData + "/Removed";

using test_support::only_error;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// Looks at the entry itself and does not follow links, so a link whose target is gone still counts
// as present. The error code keeps a missing path from throwing.
inline bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

inline std::string sha(std::string_view bytes) { return storage::store::sha256_hex(bytes); }

// The path an open descriptor names, for the log.
inline std::string fd_path(int fd) {
  std::error_code ec;
  // Asks the kernel through /proc, as Linux provides it. Where the link cannot be read the result
  // is an empty string, not an exception.
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// A value can stand for more than one method: remove also covers remove_beneath, and remove_all
// covers remove_tree_beneath.
enum class Call {
  none,
  rename_beneath,
  move_no_replace,
  remove,
  remove_all,
  mkdir,
  create_dirs,
  read_whole
};

// Real calls; logs flushes, folders made and renames; fails one chosen call from its nth use on.
class SeamFs : public storage::store::FileSystem {
 public:
  // Entries are in the order of the calls, so a test can check that one step came before another.
  // Removals and move_no_replace are not logged.
  std::vector<std::string> log;
  // The flush of this file or folder fails with EIO (every time) while it is set.
  fs::path unflushable;

  // From the nth use on (only the nth when `once`).
  void fail(Call call, int error, int nth = 1, bool once = false) {
    call_ = call;
    error_ = error;
    nth_ = nth;
    once_ = once;
    // Starting the count again lets a test set a new fault after earlier calls. One fault is held
    // at a time, so a second fail() replaces the first.
    seen_ = 0;
  }
  // Does not touch `unflushable`, which a test has to clear by itself.
  void heal() { call_ = Call::none; }

  int open(const char* path, int flags, mode_t mode) override {
    const int fd = FileSystem::open(path, flags, mode);
    // Keeps the path as the caller gave it, which is the name the flush log then shows.
    if (fd >= 0) names_[fd] = path;
    return fd;
  }
  int fsync(int fd) override {
    const auto it = names_.find(fd);
    // Descriptors that did not come through open() above have no entry, so their path is asked of
    // the kernel.
    const std::string name = it == names_.end() ? fd_path(fd) : it->second;
    log.push_back("fsync " + name);
    // The empty check matters when the path of a descriptor cannot be found: both sides would then
    // be empty and the flush would fail with no fault set.
    if (!unflushable.empty() && fs::path(name) == unflushable) {
      errno = EIO;
      return -1;
    }
    return FileSystem::fsync(fd);
  }
  int close(int fd) override {
    // The system hands out closed numbers again, so a name left behind could be logged for a
    // different file.
    names_.erase(fd);
    return FileSystem::close(fd);
  }
  int mkdir(const char* path, mode_t mode) override {
    if (fails(Call::mkdir)) return -1;
    log.push_back("mkdir " + std::string(path));
    return FileSystem::mkdir(path, mode);
  }
  FsResult<void> create_directories(const fs::path& path) override {
    if (fails(Call::create_dirs)) return err();
    log.push_back("mkdirs " + path.string());
    return FileSystem::create_directories(path);
  }
  FsResult<void> rename_beneath(const storage::layout::Beneath& from,
                                const storage::layout::Beneath& to,
                                storage::layout::Replace replace) override {
    if (fails(Call::rename_beneath)) return err();
    // Logged before the real call, so the line shows that the rename was tried, not that it
    // worked. A fault from the seam returns earlier and leaves no line.
    log.push_back("rename " + fd_path(from.folder.get()) + "/" + from.name + " -> " +
                  fd_path(to.folder.get()) + "/" + to.name);
    return FileSystem::rename_beneath(from, to, replace);
  }
  FsResult<void> move_no_replace(const fs::path& from, const fs::path& to) override {
    if (fails(Call::move_no_replace)) return err();
    return FileSystem::move_no_replace(from, to);
  }
  FsResult<void> remove(const fs::path& path) override {
    if (fails(Call::remove)) return err();
    return FileSystem::remove(path);
  }
  FsResult<void> remove_all(const fs::path& path) override {
    if (fails(Call::remove_all)) return err();
    return FileSystem::remove_all(path);
  }
  FsResult<void> remove_beneath(const storage::layout::Beneath& at) override {
    if (fails(Call::remove)) return err();
    return FileSystem::remove_beneath(at);
  }
  FsResult<void> remove_tree_beneath(const storage::layout::Beneath& at) override {
    if (fails(Call::remove_all)) return err();
    return FileSystem::remove_tree_beneath(at);
  }
  FsResult<std::string> read_whole(const fs::path& path) override {
    if (fails(Call::read_whole)) return err();
    log.push_back("read " + path.string());
    return FileSystem::read_whole(path);
  }

  // The index of the first log line equal to `line`, or -1.
  int index_of(const std::string& line) const {
    // A missing line gives -1, which is smaller than every real index. A test that compares two
    // positions should therefore also check that the earlier one was found.
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i] == line) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  bool fails(Call call) {
    // The count only rises for the chosen call, because the first test ends the condition for the
    // others. With nth 2 the first use passes (1 < 2), the second fails, and the third fails too
    // unless `once` is set (3 > 2).
    if (call != call_ || ++seen_ < nth_) return false;
    if (once_ && seen_ > nth_) return false;
    // For the methods that return -1, whose callers read the reason from errno.
    errno = error_;
    return true;
  }
  tl::unexpected<std::error_code> err() const {
    // The generic category turns the number into the system's text, such as "Permission denied"
    // for EACCES, which the tests find in the store's messages.
    return tl::unexpected(std::error_code(error_, std::generic_category()));
  }
  std::map<int, std::string> names_;
  Call call_ = Call::none;
  int error_ = 0;
  int nth_ = 1;
  bool once_ = false;
  int seen_ = 0;
};

// A project record whose sources refer to files.
inline std::string project(const std::string& id, const std::vector<std::string>& files = {},
                           Json extra = Json::object()) {
  Json record = {{"id", id}, {"name", "Project " + id}, {"sources", Json::array()}};
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The nth file becomes source src-n, counted from 0, and refers to its file by the $file key.
    // The size is always 1, whatever the file holds.
    record["sources"].push_back({{"id", "src-" + std::to_string(i)},
                                 {"original", {{"bytes", {{"$file", files[i]}, {"size", 1}}}}}});
  }
  // Applied last, so a key in `extra` replaces one set above, even the id or the sources.
  for (auto& [key, value] : extra.items()) record[key] = value;
  return record.dump();
}

// One case open for writing in one store, whose seam is a `Seam` (a SeamFs or one built on it).
template <class Seam>
struct SaveCaseOn {
  // The order matters: the store comes first, then the case folder with its database, then the
  // entry in the known cases, and open() last, since it needs all three. With use_seam false the
  // store gets a null pointer, so no fault or log reaches it.
  explicit SaveCaseOn(bool use_seam = true, const std::string& case_id = "case-1") : id(case_id) {
    home = tmp.path() / "home";
    fs::create_directories(home);
    auto made = CaseStore::create(
        tmp.path() / "appdata" / "tessivane.json", home, "Test Mac",
        [](const fs::path&) { return std::optional<bool>(); }, use_seam ? &seam : nullptr);
    EXPECT_TRUE(made) << made.error();
    store = *made;
    folder = tmp.path() / "Cases" / "Case";
    make_case_folder(folder, id);
    {
      // The inner block gives the lock back before open() asks for it again.
      auto locked = store->lock();
      storage::config::KnownCase known;
      known.id = id;
      known.name = "Case";
      known.path = folder;
      locked->app_config.cases.push_back(known);
    }
    open();
  }

  // Static and free of the fixture's own state, so a test can make further case folders with other
  // ids.
  static void make_case_folder(const fs::path& folder, const std::string& id) {
    ASSERT_TRUE(storage::layout::create_layout(folder).has_value());
    auto db = storage::case_db::CaseDb::connect(database(folder), true);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->set_meta("case_id", id));
    ASSERT_TRUE(db->set_meta("name", "Case"));
    ASSERT_TRUE(db->set_meta("storage_mode", "copy"));
    ASSERT_TRUE(db->set_meta("active_project_id", "proj-1"));
    // The first save of proj-1, so the next commit of that project gives revision 2.
    auto saved = db->commit(project("proj-1"), "{}", {}, {}, {}, "2026-01-01T00:00:00.000Z");
    ASSERT_TRUE(saved) << saved.error();
  }

  static fs::path database(const fs::path& folder) {
    return storage::layout::case_database_path(folder);
  }

  // This computer's checkout and the case in the store's open cases.
  void open(bool read_only = false) {
    const std::string our_id = store->lock()->app_config.computerId;
    if (!read_only) {
      // The checkout on disk and the open case below carry the same time, kOpened, and so belong
      // to the same opening. A read-only open writes no checkout and leaves any earlier one on
      // disk as it is.
      ASSERT_TRUE(storage::store::write_checkout(
          storage::layout::checkout_path(folder),
          storage::store::Checkout{our_id, "Test Mac", kOpened, std::nullopt, std::nullopt}));
    }
    auto db = storage::case_db::CaseDb::connect(database(folder), false);
    ASSERT_TRUE(db) << db.error();
    // Replaces the case if it is already open, which is how a test switches to read-only. The
    // database connection is a new one, so a hook set by log_commits() has to be set again.
    store->lock()->open_cases.insert_or_assign(
        id, storage::store::OpenCase{folder, read_only ? std::nullopt : std::optional(kOpened),
                                     std::move(*db), read_only});
  }

  // The lock is held only while the case is looked up, not while the reference is used. Throws if
  // the case is not open.
  storage::case_db::CaseDb& db() { return store->lock()->open_cases.at(id).db; }

  // A staged export file; its case-relative path.
  std::string stage(const std::string& export_id, const std::string& name,
                    const std::string& bytes) {
    const std::string relative = kStaging + "/" + export_id + "/" + name;
    // Written directly and not through the seam, so it appears in no log and no fault can stop it.
    write_file(folder / relative, bytes);
    return relative;
  }

  fs::path at(const std::string& relative) const { return folder / relative; }

  // Every history row as "action|detail".
  std::vector<std::string> history() {
    std::vector<std::string> rows;
    auto stmt = db().conn().prepare("SELECT action || '|' || detail FROM history ORDER BY seq");
    EXPECT_TRUE(stmt);
    while (*stmt->step()) rows.push_back(stmt->text(0));
    return rows;
  }

  std::int64_t revision(const std::string& project_id = "proj-1") {
    auto stmt = db().conn().prepare("SELECT revision FROM projects WHERE id = ?1");
    EXPECT_TRUE(stmt);
    stmt->bind(1, project_id);
    auto row = stmt->step();
    // Gives -1 both when the project has no row and when the query fails.
    return row && *row ? stmt->integer(0) : -1;
  }

  // Logs "COMMIT" into the seam's log when the open case's database commits.
  void log_commits() {
    // SQLite calls the hook just as a transaction is about to commit, so "COMMIT" lands in the log
    // among the flushes and renames, and their order can be checked.
    sqlite3_commit_hook(
        db().conn().handle(),
        [](void* log) {
          static_cast<std::vector<std::string>*>(log)->push_back("COMMIT");
          // Any other value would make SQLite roll the transaction back.
          return 0;
        },
        &seam.log);
  }

  static constexpr const char* kOpened = "2026-02-03T04:05:06.007Z";
  // Members are destroyed in reverse order, so the store and its open databases go first, while
  // the seam and the log they point to still exist.
  TempFolder tmp;
  Seam seam;
  fs::path home;
  std::shared_ptr<CaseStore> store;
  fs::path folder;
  std::string id;
};

using SaveCase = SaveCaseOn<SeamFs>;

}  // namespace save_test
