/*
 * A backup or restore of a generated case, held in the middle of its copying: other commands
 * answer meanwhile, saves go on, and the backup still belongs to the one moment of its snapshot.
 * What a save gives up, and what only removes (deleting a removed file, replacing a file the
 * backup still has to copy), waits until the backup ends.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <random>

#include "backup_fixture.h"
#include "storage/store/commit.h"
#include "storage/store/paths.h"
#include "storage/store/removed.h"
#include "storage/store/restore.h"

namespace backup_test {
namespace {

namespace store = storage::store;
using storage::case_db::FileRow;

constexpr auto kBound = std::chrono::seconds(20);

// The real file system, holding the first new file created in a folder whose path holds `marker`
// until the test lets it go on, and counting the writes into a case flushed in Staging.
class PausingFs : public store::FileSystem {
 public:
  std::string marker;

  FsResult<void> write_and_sync(int fd, std::string_view bytes) override {
    auto written = FileSystem::write_and_sync(fd, bytes);
    if (fd_path(fd).find("/Staging/write") != std::string::npos) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++flushed_writes_;
      changed_.notify_all();
    }
    return written;
  }
  bool wait_for_flushed_writes(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return flushed_writes_ >= count; });
  }

  FsResult<storage::layout::UniqueFd> create_file(const storage::layout::Beneath& at) override {
    if (!marker.empty() && fd_path(at.folder.get()).find(marker) != std::string::npos) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!paused_) {
        paused_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return resumed_; });
      }
    }
    return FileSystem::create_file(at);
  }
  // A whole-file-system sync on a busy test machine only adds waiting.
  FsResult<void> sync_file_system(const fs::path&) override { return {}; }

  bool wait_until_paused() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return paused_; });
  }
  void resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    resumed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  bool resumed_ = false;
  int flushed_writes_ = 0;
};

std::string random_bytes(std::mt19937_64& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

FileRow row_of(const std::string& path, const std::string& bytes) {
  return {path, storage::case_db::file_role(path), sha(bytes),
          static_cast<std::int64_t>(bytes.size())};
}

// A project record whose sources refer to the rows, each with its digest.
std::string record_of(const std::vector<FileRow>& rows) {
  Json sources = Json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    sources.push_back(
        {{"id", "src-" + std::to_string(i)},
         {"original",
          {{"bytes",
            {{"$file", rows[i].path}, {"sha256", rows[i].sha256}, {"size", rows[i].byteSize}}}}}});
  }
  return Json{{"id", "proj-1"}, {"name", "Project proj-1"}, {"sources", sources}}.dump();
}

// An open case of generated files: printable copies (first in path order, so the backup is held
// before it has copied anything, and many, so it reaches the page pictures only a while after it
// goes on), page pictures, originals, exports and removed files.
struct GeneratedCase {
  GeneratedCase() {
    c.store->lock()->app_config.casesRoot = c.tmp.path() / "Cases";
    std::mt19937_64 random(26);
    const std::pair<std::string, int> groups[] = {{kCaseData + "/Printable copies/p-", 24},
                                                  {kCaseData + "/Thumbnails/t-", 3},
                                                  {"Exports/Packets/e-", 12},
                                                  {"Originals/o-", 24}};
    for (const auto& [prefix, count] : groups) {
      for (int i = 0; i < count; ++i) {
        const std::string path = prefix + std::to_string(i) + ".bin";
        const std::string bytes = random_bytes(random, 4096 + random() % 60000);
        write_file(c.at(path), bytes);
        rows.push_back(row_of(path, bytes));
      }
    }
    for (int i = 0; i < 3; ++i) {
      write_file(c.at(kRemoved + "/r-" + std::to_string(i) + ".bin"), random_bytes(random, 5000));
    }
    auto saved = c.db().commit(record_of(rows), "{}", {}, rows, {}, "2026-01-02T00:00:00.000Z");
    EXPECT_TRUE(saved) << saved.error();
    destination = c.tmp.path() / "Drive";
    fs::create_directories(destination);
  }

  SaveCaseOn<PausingFs> c;
  std::vector<FileRow> rows;
  fs::path destination;
};

// Runs `work` on a thread of its own; its answer is waited for at most kBound.
template <class F>
auto started(F work) {
  return std::async(std::launch::async, std::move(work));
}
template <class T>
bool answered(std::future<T>& future) {
  return future.wait_for(kBound) == std::future_status::ready;
}

// Every entry of the manifest holds the bytes it names, and every file the snapshot's files table
// records is in it with the digest recorded.
void expect_backup_verifies(const fs::path& backup) {
  auto manifest = store::read_backup_manifest(backup);
  ASSERT_TRUE(manifest) << manifest.error();
  std::map<std::string, std::string> digests;
  for (const auto& file : manifest->files) {
    digests[file.path] = file.sha256;
    EXPECT_EQ(sha(read_file(backup / file.path)), file.sha256) << file.path;
  }
  auto snapshot = storage::case_db::CaseDb::open_read_only(backup / kDatabase);
  ASSERT_TRUE(snapshot) << snapshot.error();
  auto recorded = snapshot->files();
  ASSERT_TRUE(recorded);
  for (const auto& row : *recorded) EXPECT_EQ(digests[row.path], row.sha256) << row.path;
}

TEST(BusyBackup, OtherCommandsAndSavesGoOnWhileItCopiesAndItKeepsItsMoment) {
  GeneratedCase g;
  auto& c = g.c;
  c.seam.marker = " (in progress)";
  auto backup = started([&] { return store::backup_case(*c.store, c.id, g.destination); });
  ASSERT_TRUE(c.seam.wait_until_paused());

  // The backup is between its snapshot and its first copy, without the lock.
  auto state = started([&] { return c.store->app_state(); });
  const std::string added = "Originals/added during the backup.bin";
  const std::string given_up = "Exports/Packets/e-0.bin";  // deleted by the save
  const std::string kept = "Originals/o-0.bin";            // moved into Removed by the save
  auto save = started([&] {
    auto written = c.store->write_case_file(c.id, added, false, std::string("new bytes"), "");
    EXPECT_TRUE(written) << written.error();
    std::vector<FileRow> files;
    for (const auto& row : g.rows) {
      if (row.path != given_up && row.path != kept) files.push_back(row);
    }
    files.push_back(row_of(added, "new bytes"));
    store::CommitRequest request;
    request.caseId = c.id;
    request.projectJson = record_of(files);
    request.files = files;
    request.removals = {{given_up, false}, {kept, true}};
    return store::commit(*c.store, request);
  });
  const bool others_answered = answered(state) && answered(save);
  const bool removals_waited = present(c.at(given_up)) && present(c.at(kept));
  // Replacing a page picture the backup has still to copy, and deleting a removed file, wait:
  // the backup goes on once the new picture's bytes are flushed, just before they would replace
  // the old ones.
  const std::string picture = kCaseData + "/Thumbnails/t-1.bin";
  const std::string picture_before = read_file(c.at(picture));
  auto replace = started([&] {
    return c.store->write_case_file(c.id, picture, true, std::string("a new picture"), "");
  });
  auto deleted = started([&] { return store::delete_removed(*c.store, c.id, "r-1.bin"); });
  const bool replace_flushed = c.seam.wait_for_flushed_writes(2);
  c.seam.resume();

  ASSERT_TRUE(others_answered) << "a command waited for the backup";
  EXPECT_TRUE(replace_flushed);
  EXPECT_EQ(state.get()["cases"].size(), 1u);
  const auto revision = save.get();
  ASSERT_TRUE(revision) << revision.error();
  EXPECT_TRUE(removals_waited);

  ASSERT_TRUE(answered(backup));
  const auto made = backup.get();
  ASSERT_TRUE(made) << made.error();
  expect_backup_verifies(made->path);
  // The moment of the snapshot: what the save gave up is in, what it added is not.
  EXPECT_TRUE(present(made->path / given_up));
  EXPECT_TRUE(present(made->path / kept));
  EXPECT_FALSE(present(made->path / added));
  EXPECT_EQ(read_file(made->path / picture), picture_before);
  EXPECT_TRUE(present(made->path / (kRemoved + "/r-1.bin")));

  // Once it ended, what waited has happened.
  ASSERT_TRUE(answered(replace) && answered(deleted));
  EXPECT_TRUE(replace.get());
  EXPECT_TRUE(deleted.get());
  EXPECT_EQ(read_file(c.at(picture)), "a new picture");
  EXPECT_FALSE(present(c.at(given_up)));
  EXPECT_FALSE(present(c.at(kept)));
  EXPECT_TRUE(present(c.at(kRemoved + "/o-0.bin")));
  EXPECT_FALSE(present(c.at(kRemoved + "/r-1.bin")));
  EXPECT_EQ(read_file(c.at(added)), "new bytes");
}

TEST(BusyBackup, ARestoreLeavesTheStoreAnswering) {
  GeneratedCase g;
  auto& c = g.c;
  auto made = store::backup_case(*c.store, c.id, g.destination);
  ASSERT_TRUE(made) << made.error();
  const fs::path restored = c.tmp.path() / "Restored";
  c.seam.marker = ".restoring ";
  auto restore = started([&] { return store::restore_case(*c.store, made->path, restored); });
  ASSERT_TRUE(c.seam.wait_until_paused());

  auto state = started([&] { return c.store->app_state(); });
  auto save = started([&] {
    store::CommitRequest request;
    request.caseId = c.id;
    request.projectJson = record_of(g.rows);
    request.files = g.rows;
    return store::commit(*c.store, request);
  });
  const bool others_answered = answered(state) && answered(save);
  c.seam.resume();
  ASSERT_TRUE(others_answered) << "a command waited for the restore";
  EXPECT_TRUE(save.get());
  ASSERT_TRUE(answered(restore));
  const auto info = restore.get();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(read_file(info->path / "Originals/o-3.bin"), read_file(c.at("Originals/o-3.bin")));
}

}  // namespace
}  // namespace backup_test
