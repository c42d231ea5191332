/*
 * Shared ground for the backup and restore tests: an open case holding originals, an export, a
 * removed file, a file only a project refers to and two linked originals (one still in place, one
 * gone), and a seam that also records the file-system sync and folder moves.
 */
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/save/save_fixture.h"
#include "storage/store/backup.h"
#include "storage/store/manifest.h"

namespace backup_test {

using namespace save_test;  // NOLINT: the save tests' ground, shared whole

// The save seam, also logging the one sync and every folder move; it can make an entry appear at
// a move's target just before the move, as another program might.
class BackupSeam : public SeamFs {
 public:
  int block_moves = 0;  // the next moves meet a folder made at their target first
  // Runs just before each new file is created (while its source is already open).
  std::function<void(const storage::layout::Beneath&)> before_create;

  FsResult<storage::layout::UniqueFd> create_file(const storage::layout::Beneath& at) override {
    if (before_create) before_create(at);
    return SeamFs::create_file(at);
  }

  // Logged, not run: a whole-file-system sync on a busy test machine only adds waiting.
  FsResult<void> sync_file_system(const fs::path& path) override {
    log.push_back("syncfs " + path.string());
    return {};
  }
  FsResult<void> move_no_replace(const fs::path& from, const fs::path& to) override {
    if (block_moves > 0) {
      --block_moves;
      fs::create_directories(to);
    }
    log.push_back("move " + from.string() + " -> " + to.string());
    return SeamFs::move_no_replace(from, to);
  }
};

inline const std::string kDatabase = kCaseData + "/case.sqlite";

// One case open for writing in one store whose seam is a BackupSeam, under a cases folder.
struct OpenCaseHere : SaveCaseOn<BackupSeam> {
  explicit OpenCaseHere(const std::string& case_id = "case-1") : SaveCaseOn(true, case_id) {
    store->lock()->app_config.casesRoot = tmp.path() / "Cases";
  }
};

struct BackupCase {
  // Originals, an export, a removed file, a file only the project names, two linked originals.
  void fill() {
    write_file(c.at("Originals/a.pdf"), "original A");
    write_file(c.at("Originals/sub/b.pdf"), "original B");
    write_file(c.at("Exports/Packets/p.pdf"), "packet");
    write_file(c.at("Originals/only-referenced.pdf"), "named by the project only");
    write_file(c.at(kRemoved + "/old.pdf"), "removed");
    write_file(c.at(kRemoved + "/.DS_Store"), "finder");
    write_file(c.at(kRemoved + "/folder/inside.pdf"), "not taken");
    linked = c.tmp.path() / "Elsewhere" / "scan.pdf";
    write_file(linked, "scanned original");
    gone = c.tmp.path() / "Elsewhere" / "gone.pdf";

    const auto file_ref = [](const std::string& path, const std::string& bytes) {
      return Json{{"$file", path}, {"sha256", sha(bytes)}, {"size", bytes.size()}};
    };
    const auto linked_ref = [](const fs::path& path, const std::string& bytes) {
      return Json{{"$linked", path.string()}, {"sha256", sha(bytes)}, {"size", bytes.size()}};
    };
    Json record = {
        {"id", "proj-1"},
        {"name", "Project proj-1"},
        {"sources",
         {{{"id", "doc-a"}, {"original", {{"bytes", file_ref("Originals/a.pdf", "original A")}}}},
          {{"id", "doc-b"},
           {"original", {{"bytes", file_ref("Originals/sub/b.pdf", "original B")}}}},
          {{"id", "doc-extra"},
           {"original",
            {{"bytes", file_ref("Originals/only-referenced.pdf", "named by the project only")}}}},
          {{"id", "doc-scan"}, {"original", {{"bytes", linked_ref(linked, "scanned original")}}}},
          {{"id", "doc-gone"}, {"original", {{"bytes", linked_ref(gone, "gone away")}}}}}},
        {"packet", {{"pdf", file_ref("Exports/Packets/p.pdf", "packet")}}}};
    const auto row = [](const std::string& path, const std::string& bytes) {
      return storage::case_db::FileRow{path, storage::case_db::file_role(path), sha(bytes),
                                       static_cast<std::int64_t>(bytes.size())};
    };
    const auto document = [](const std::string& id, const std::string& name,
                             const std::string& storage, const std::string& location,
                             const std::string& bytes) {
      return storage::case_db::DocumentRow{
          id,       name,       storage,
          location, sha(bytes), static_cast<std::int64_t>(bytes.size()),
          1,        "ready",    "2026-01-01T00:00:00.000Z"};
    };
    auto saved = c.db().commit(
        record.dump(),
        R"({"stampCount":0,"sourceCount":5,"pageCount":7,"openTaskCount":0,"updatedAtIso":""})",
        {document("doc-a", "a.pdf", "copy", "Originals/a.pdf", "original A"),
         document("doc-scan", "Scan of lease.pdf", "linked", linked.string(), "scanned original"),
         document("doc-gone", "Gone letter.pdf", "linked", gone.string(), "gone away")},
        {row("Originals/a.pdf", "original A"), row("Originals/sub/b.pdf", "original B"),
         row("Exports/Packets/p.pdf", "packet")},
        {}, "2026-01-02T00:00:00.000Z");
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(c.db().set_meta("storage_mode", "linked"));
    c.store->lock()->app_config.cases.front().summary.pageCount = 7;
  }

  // A destination folder chosen in the folder window.
  fs::path chosen(const std::string& name) {
    const fs::path folder = c.tmp.path() / name;
    fs::create_directories(folder);
    c.store->add_chosen_folder(folder);
    return folder;
  }

  storage::store::BackupResult backup(const fs::path& destination) {
    auto made = storage::store::backup_case(*c.store, c.id, destination);
    EXPECT_TRUE(made) << made.error();
    return made ? *made : storage::store::BackupResult{};
  }

  OpenCaseHere c;
  fs::path linked;
  fs::path gone;
};

// The names inside a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace backup_test
