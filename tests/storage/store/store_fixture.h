/*
 * Shared ground for the case store tests: a temporary home folder with the application data
 * folder inside, real case folders with real databases, a fake upload probe, and a file-system
 * seam that fails one chosen call with a chosen error.
 */
#pragma once

#include <fcntl.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/case_db/case_db.h"
#include "storage/layout/layout.h"
#include "storage/store/case_store.h"
#include "storage/store/file_system.h"
#include "support/results.h"
#include "support/temp_folder.h"

namespace store_test {

namespace fs = std::filesystem;

using test_support::only_error;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// The project of a new case in the store tests.
inline constexpr const char* kProject = R"({"id":"case-1","name":"First","type":"general"})";

struct CaseSpec {
  std::string id;
  std::string name;
  std::string storage_mode = "copy";
  std::optional<std::string> side = std::nullopt;
  std::optional<std::string> summary_json = std::nullopt;
};

// A case folder with its layout and a database that records the case's identity.
inline void make_case_folder(const fs::path& folder, const CaseSpec& spec) {
  ASSERT_TRUE(storage::layout::create_layout(folder).has_value());
  const fs::path db_path = folder / storage::layout::kCaseData / storage::layout::kCaseDatabase;
  auto db = storage::case_db::CaseDb::connect(db_path, true);
  ASSERT_TRUE(db.has_value()) << db.error();
  ASSERT_TRUE(db->set_meta("case_id", spec.id).has_value());
  ASSERT_TRUE(db->set_meta("name", spec.name).has_value());
  ASSERT_TRUE(db->set_meta("storage_mode", spec.storage_mode).has_value());
  if (spec.side) {
    ASSERT_TRUE(db->set_meta("side", *spec.side).has_value());
  }
  if (spec.summary_json) {
    ASSERT_TRUE(db->set_meta("summary", *spec.summary_json).has_value());
  }
}

// Answers from a map of paths; everything else is no answer.
class FakeProbe {
 public:
  void set(const fs::path& path, std::optional<bool> uploaded) {
    std::lock_guard<std::mutex> guard(mutex_);
    answers_[path.string()] = uploaded;
  }
  storage::sync_status::UploadProbe probe() {
    return [this](const fs::path& path) -> std::optional<bool> {
      std::lock_guard<std::mutex> guard(mutex_);
      const auto it = answers_.find(path.string());
      return it == answers_.end() ? std::nullopt : it->second;
    };
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::optional<bool>> answers_;
};

// Real calls, except that the chosen call fails with `error` from its `nth` use on (1 = first).
enum class FsCall {
  none,
  write,
  fsync,
  rename,
  open_write,
  create_directories,
  create_layout,
  create_file,
  rename_beneath,
  move_no_replace,
  copy_file,
  remove,
  read_whole,
};

class FailingFs : public storage::store::FileSystem {
 public:
  // Copies, moves and flushes, in order: "copy {from} -> {to}", "move {from} -> {to}",
  // "fsync {path}".
  std::vector<std::string> log;
  // The flush of this file or folder fails with EIO (every time) while it is set.
  fs::path unflushable;

  void fail(FsCall call, int error, int nth = 1) {
    call_ = call;
    error_ = error;
    nth_ = nth;
    seen_ = 0;
  }
  void heal() { call_ = FsCall::none; }

  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    return fails(FsCall::write) ? -1 : FileSystem::write(fd, buffer, size);
  }
  int fsync(int fd) override {
    std::error_code ec;
    const fs::path name = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    log.push_back("fsync " + name.string());
    if (!unflushable.empty() && name == unflushable) {
      errno = EIO;
      return -1;
    }
    return fails(FsCall::fsync) ? -1 : FileSystem::fsync(fd);
  }
  int rename(const char* from, const char* to) override {
    return fails(FsCall::rename) ? -1 : FileSystem::rename(from, to);
  }
  int open(const char* path, int flags, mode_t mode) override {
    if ((flags & O_ACCMODE) != O_RDONLY && fails(FsCall::open_write)) return -1;
    return FileSystem::open(path, flags, mode);
  }
  storage::store::FsResult<void> create_directories(const fs::path& path) override {
    if (fails(FsCall::create_directories)) return err();
    return FileSystem::create_directories(path);
  }
  storage::store::FsResult<void> create_layout(const fs::path& folder) override {
    if (fails(FsCall::create_layout)) return err();
    return FileSystem::create_layout(folder);
  }
  storage::store::FsResult<storage::layout::UniqueFd> create_file(
      const storage::layout::Beneath& at) override {
    if (fails(FsCall::create_file)) return err();
    return FileSystem::create_file(at);
  }
  storage::store::FsResult<void> rename_beneath(const storage::layout::Beneath& from,
                                                const storage::layout::Beneath& to,
                                                storage::layout::Replace replace) override {
    if (fails(FsCall::rename_beneath)) return err();
    return FileSystem::rename_beneath(from, to, replace);
  }
  storage::store::FsResult<void> move_no_replace(const fs::path& from,
                                                 const fs::path& to) override {
    if (fails(FsCall::move_no_replace)) return err();
    log.push_back("move " + from.string() + " -> " + to.string());
    return FileSystem::move_no_replace(from, to);
  }
  storage::store::FsResult<void> copy_file(const fs::path& from, const fs::path& to) override {
    if (fails(FsCall::copy_file)) return err();
    log.push_back("copy " + from.string() + " -> " + to.string());
    return FileSystem::copy_file(from, to);
  }
  storage::store::FsResult<void> remove(const fs::path& path) override {
    if (fails(FsCall::remove)) return err();
    return FileSystem::remove(path);
  }
  storage::store::FsResult<void> remove_beneath(const storage::layout::Beneath& at) override {
    if (fails(FsCall::remove)) return err();
    return FileSystem::remove_beneath(at);
  }
  storage::store::FsResult<std::string> read_whole(const fs::path& path) override {
    if (fails(FsCall::read_whole)) return err();
    return FileSystem::read_whole(path);
  }

 private:
  bool fails(FsCall call) {
    if (call != call_) return false;
    // From the nth use on, every use fails, until healed.
    if (++seen_ < nth_) return false;
    errno = error_;
    return true;
  }
  tl::unexpected<std::error_code> err() const {
    return tl::unexpected(std::error_code(error_, std::generic_category()));
  }
  FsCall call_ = FsCall::none;
  int error_ = 0;
  int nth_ = 1;
  int seen_ = 0;
};

// One computer: its own home and application data folder, its own store.
struct Computer {
  explicit Computer(const fs::path& root, std::string name = "Test Mac")
      : home(root / "home"), settings(root / "appdata" / "tessivane.json"), computer_name(name) {
    fs::create_directories(home);
  }
  storage::store::Result<std::shared_ptr<storage::store::CaseStore>> start(
      storage::store::FileSystem* seam = nullptr) {
    return storage::store::CaseStore::create(settings, home, computer_name, probe.probe(), seam);
  }
  fs::path home;
  fs::path settings;
  std::string computer_name;
  FakeProbe probe;
};

// One computer's store, making its cases in "Cases" of a temporary folder.
struct StartedStore {
  TempFolder tmp;
  Computer mac{tmp.path()};
  std::shared_ptr<storage::store::CaseStore> store;

  StartedStore() {
    auto made = mac.start();
    EXPECT_TRUE(made) << made.error();
    store = *made;
    store->lock()->app_config.casesRoot = tmp.path() / "Cases";
  }
  // A new case holding kProject; its folder, or an empty path when it failed.
  fs::path create(const std::string& id, const std::string& name) {
    auto info = store->create_case(name, storage::config::StorageMode::copy, std::nullopt, id,
                                   kProject, true);
    EXPECT_TRUE(info) << info.error();
    return info ? info->path : fs::path();
  }
  void open(const std::string& id) {
    const auto opened = store->open_case(id, false);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ((*opened)["status"], "open");
  }
};

}  // namespace store_test
