/*
 * Backing up a case: what the folder holds, what the manifest says of it, where it may go, what
 * stops it, and that it is on disk before it gets its final name.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "backup_fixture.h"
#include "storage/store/paths.h"
#include "storage/store/restore.h"

namespace backup_test {
namespace {

using storage::store::backup_case;
using storage::store::read_backup_manifest;

// Compares the returned result, the manifest, the folder on disk and the store's own record of one
// backup with each other, so a count, size or checksum that differs between them fails.
TEST(Backup, HoldsEveryFileOfTheCaseWithAManifestThatChecksAgainstThem) {
  BackupCase b;
  b.fill();
  const fs::path destination = b.chosen("Drive");
  const auto result = b.backup(destination);

  ASSERT_EQ(result.path.parent_path(), destination);
  EXPECT_TRUE(result.path.filename().string().starts_with("Case backup "));
  // The finished backup is the destination's single entry, so no working folder may remain beside
  // it.
  EXPECT_EQ(names_in(destination), std::vector<std::string>{result.path.filename().string()});
  // A linked original that is gone does not stop the backup. It is reported by its document name,
  // not by its file name gone.pdf.
  EXPECT_EQ(result.skipped, std::vector<std::string>{"Gone letter.pdf"});

  auto manifest = read_backup_manifest(result.path);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->caseId, "case-1");
  EXPECT_EQ(manifest->caseName, "Case");
  EXPECT_EQ(manifest->computerName, "Test Mac");
  EXPECT_EQ(manifest->storageMode, "linked");
  std::vector<std::string> paths;
  std::uint64_t total = 0;
  for (const auto& file : manifest->files) {
    paths.push_back(file.path);
    total += file.size;
    // Read from the backup, not from the case, so the manifest is checked against the bytes that
    // were really copied.
    const std::string bytes = read_file(result.path / file.path);
    EXPECT_EQ(file.size, bytes.size()) << file.path;
    EXPECT_EQ(file.sha256, sha(bytes)) << file.path;
  }
  // The snapshot; the files table by path; what only a project names; removed; linked.
  EXPECT_EQ(paths, (std::vector<std::string>{kDatabase, "Exports/Packets/p.pdf", "Originals/a.pdf",
                                             "Originals/sub/b.pdf", "Originals/only-referenced.pdf",
                                             kRemoved + "/old.pdf",
                                             "Linked originals/doc-scan scan.pdf"}));
  // Seven entries: "Read me.txt" and manifest.json are not counted, and .DS_Store and the
  // subfolder among the removed files are not taken.
  EXPECT_EQ(result.fileCount, paths.size());
  EXPECT_EQ(result.totalBytes, total);
  EXPECT_EQ(read_file(result.path / "Linked originals/doc-scan scan.pdf"), "scanned original");
  EXPECT_EQ(read_file(result.path / "Read me.txt"),
            "This folder is a complete backup of the case \"Case\" from Calvenmark Tessivane.\n\n"
            "To bring it back, open Tessivane and choose Restore a case backup, then pick this "
            "folder. The restored case opens as a new case; the original is never changed.\n\n"
            "manifest.json lists every file with its size and SHA-256 checksum. Restore checks "
            "all of them before it brings anything back.\n");

  // The snapshot is a database of its own, with no journal beside it.
  EXPECT_FALSE(present(result.path / (kDatabase + "-journal")));
  auto snapshot = storage::case_db::CaseDb::open_read_only(result.path / kDatabase);
  ASSERT_TRUE(snapshot);
  // The snapshot carries the case's own id, so the copied database can be tied to its case.
  EXPECT_EQ(*snapshot->meta("case_id"), std::optional<std::string>("case-1"));

  // A successful backup is also noted in two places: the store's list of known cases and the case
  // database's history.
  const auto known = b.c.store->known_cases().front();
  ASSERT_EQ(known.backups.size(), 1u);
  EXPECT_EQ(known.backups[0].path, result.path);
  EXPECT_EQ(known.backups[0].fileCount, result.fileCount);
  EXPECT_EQ(known.backups[0].pageCount, 7u);
  auto history = b.c.db().conn().prepare("SELECT detail FROM history WHERE action = 'backup'");
  ASSERT_TRUE(history);
  ASSERT_TRUE(*history->step());
  EXPECT_EQ(history->text(0), result.path.string());
}

TEST(Backup, IsSyncedOnceBeforeItsFinalNameAndNoFileIsFlushedAlone) {
  BackupCase b;
  b.fill();
  // Cleared after fill(), so that the entries counted below come from the backup alone.
  b.c.seam.log.clear();
  const auto result = b.backup(b.chosen("Drive"));

  const auto& log = b.c.seam.log;
  const auto syncs = std::count_if(log.begin(), log.end(),
                                   [](const std::string& l) { return l.starts_with("syncfs "); });
  EXPECT_EQ(syncs, 1);
  const auto sync_at = std::find_if(log.begin(), log.end(),
                                    [](const std::string& l) { return l.starts_with("syncfs "); });
  const auto move_at = std::find_if(log.begin(), log.end(), [&](const std::string& l) {
    // Matching the full target path picks out the move to the final name, whatever other moves
    // were logged.
    return l.starts_with("move ") && l.ends_with(" -> " + result.path.string());
  });
  ASSERT_NE(move_at, log.end());
  // Both iterators point into the same log, so the smaller one happened first. With the sync
  // before the move, a folder bearing the final name already has its contents on disk.
  EXPECT_LT(sync_at, move_at);
  for (const std::string& case_file :
       {"Originals/a.pdf", "Exports/Packets/p.pdf", "Linked originals/doc-scan scan.pdf"}) {
    // The log may name no copied file at the end of a line: the single sync covers them all, and a
    // flush for each file would show up here.
    for (const auto& line : log) EXPECT_FALSE(line.ends_with(case_file)) << line;
  }
  // The folders that got entries are flushed, the destination after the rename.
  const auto flushed_destination =
      std::find(move_at, log.end(), "fsync " + result.path.parent_path().string());
  // The search starts at the move, so an earlier flush of the destination does not count. The
  // rename itself changes that folder's entries and needs a flush of its own.
  EXPECT_NE(flushed_destination, log.end());
}

// A destination whose entry of the finished backup cannot be flushed could lose it in a power
// cut: the backup is not reported as made, and no folder stands under the final name.
TEST(Backup, AFinalNameThatCannotBeFlushedIsAFailedBackup) {
  BackupCase b;
  b.fill();
  const fs::path drive = b.chosen("Drive");
  // Makes the seam fail the flush of just this folder, which the user sees as an input/output
  // error.
  b.c.seam.unflushable = drive;
  EXPECT_EQ(only_error(storage::store::backup_case(*b.c.store, b.c.id, drive)),
            "Tessivane could not finish the backup: Input/output error");
  // A leftover is tolerated only under a name starting with a dot, which cannot be mistaken for a
  // finished backup.
  for (const auto& name : names_in(drive)) EXPECT_TRUE(name.starts_with('.')) << name;
  EXPECT_TRUE(b.c.store->lock()->app_config.cases.front().backups.empty());

  // The seam works again for a good backup, then fails in the same way on the folder that the
  // restore writes to.
  b.c.seam.unflushable.clear();
  const auto made = b.backup(drive);
  const fs::path restored = b.chosen("Restored");
  b.c.seam.unflushable = restored;
  EXPECT_EQ(only_error(storage::store::restore_case(*b.c.store, made.path, restored)),
            "Tessivane could not finish the restore: Input/output error");
  // The restore must leave nothing at all, and the list of known cases still holds only the one it
  // began with.
  EXPECT_TRUE(names_in(restored).empty());
  EXPECT_EQ(b.c.store->known_cases().size(), 1u);
}

TEST(Backup, RefusesADestinationInsideTheCaseJudgedOnResolvedPathsBeforeMakingAnything) {
  BackupCase b;
  const std::string refusal =
      "Choose a place outside the case folder. A backup kept inside the case is lost with it.";
  fs::create_symlink(b.c.folder, b.c.tmp.path() / "shortcut");
  // The case folder itself, a folder in it that does not exist yet, a way in through a symbolic
  // link, and one through "..". Comparing the paths as written would miss the link.
  const fs::path cases[] = {b.c.folder, b.c.folder / "Exports" / "Backups",
                            b.c.tmp.path() / "shortcut" / "Backups",
                            b.c.folder / ".." / "Case" / "Backups"};
  for (const auto& destination : cases) {
    EXPECT_EQ(only_error(backup_case(*b.c.store, b.c.id, destination)), refusal) << destination;
  }
  EXPECT_FALSE(present(b.c.folder / "Backups"));
  EXPECT_FALSE(present(b.c.folder / "Exports" / "Backups"));

  // A sibling whose name merely begins with the case folder's name is outside.
  const auto beside = backup_case(*b.c.store, b.c.id, b.c.tmp.path() / "Cases" / "Case copy");
  EXPECT_TRUE(beside) << beside.error();
}

TEST(Backup, StopsAtAFileThatNoLongerMatchesAndLeavesNoFolder) {
  struct Row {
    const char* what;
    std::string path;
  };
  // Two rows because the fingerprints come from two places: the files table and the project's own
  // record.
  const Row rows[] = {
      {"a file of the files table", "Originals/a.pdf"},
      {"a file only the project names", "Originals/only-referenced.pdf"},
  };
  for (const auto& row : rows) {
    // A fresh case for each row, so one row's damaged file cannot stop the other row's backup.
    BackupCase b;
    b.fill();
    write_file(b.c.at(row.path), "tampered");
    const fs::path destination = b.chosen("Drive");
    EXPECT_EQ(only_error(backup_case(*b.c.store, b.c.id, destination)),
              row.path +
                  " no longer matches the fingerprint the case recorded, so the backup stopped. "
                  "The case file may be damaged.")
        << row.what;
    EXPECT_TRUE(names_in(destination).empty()) << row.what;
    // A stopped backup must not be listed either, or the user would count on a folder that is not
    // there.
    EXPECT_TRUE(b.c.store->known_cases().front().backups.empty()) << row.what;
  }
}

TEST(Backup, RefusesACaseFileReachedThroughALink) {
  BackupCase b;
  b.fill();
  write_file(b.c.tmp.path() / "Outside" / "a.pdf", "original A");
  fs::remove_all(b.c.at("Originals/sub"));
  // The link replaces a parent folder, not the file, so checking only the last part of the path
  // would not notice it.
  fs::create_directory_symlink(b.c.tmp.path() / "Outside", b.c.at("Originals/sub"));
  const fs::path destination = b.chosen("Drive");
  const auto result = backup_case(*b.c.store, b.c.id, destination);
  ASSERT_FALSE(result);
  // Only the word "link" is looked for, which leaves the rest of the sentence free to change.
  EXPECT_NE(result.error().find("link"), std::string::npos) << result.error();
  EXPECT_TRUE(names_in(destination).empty());
}

TEST(Backup, RefusesACaseThisComputerMayNotChange) {
  BackupCase b;
  b.c.store->lock()->open_cases.at(b.c.id).read_only = true;
  // Named but not created, unlike the folders from chosen(), so the last check can prove that a
  // refusal makes nothing.
  const fs::path destination = b.c.tmp.path() / "New drive";
  EXPECT_EQ(only_error(backup_case(*b.c.store, b.c.id, destination)),
            std::string(storage::store::kReadOnlyRefusal));
  EXPECT_EQ(only_error(backup_case(*b.c.store, "case-other", destination)),
            std::string(storage::store::kNotOpen));
  EXPECT_FALSE(present(destination));
}

TEST(Backup, AnEmptyCaseIsItsSnapshotAlone) {
  // Without fill() the case has no files, so the one file counted is the database snapshot.
  BackupCase b;
  const auto result = b.backup(b.chosen("Drive"));
  EXPECT_EQ(result.fileCount, 1u);
  EXPECT_TRUE(result.skipped.empty());
}

TEST(Backup, AFolderThatAppearsAtTheFinalNameMeanwhileIsLeftAloneForTheNextFreeName) {
  BackupCase b;
  // The seam puts a folder at the target just before the first move. That name was free when
  // chosen and is taken by the time of the move, so the backup has to try the next one.
  b.c.seam.block_moves = 1;
  const fs::path destination = b.chosen("Drive");
  const auto result = b.backup(destination);
  EXPECT_TRUE(result.path.filename().string().ends_with(" (2)")) << result.path;
  const auto names = names_in(destination);
  ASSERT_EQ(names.size(), 2u);  // the folder that appeared, empty, and the backup
  // The names are sorted and the plain name is a prefix of the one with " (2)", so names[0] is the
  // folder that appeared. Being empty, it shows that nothing was merged into it.
  EXPECT_TRUE(fs::is_empty(destination / names[0]));
  EXPECT_TRUE(read_backup_manifest(result.path));
}

TEST(Backup, ASnapshotOfABusyDatabaseGivesUpAfterItsBound) {
  BackupCase b;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(SaveCase::database(b.c.folder).c_str(), &other), SQLITE_OK);
  // A second connection takes the exclusive lock, which keeps the case's own connection from
  // copying the database.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // With no timeout SQLite reports a busy database at once, so the waiting is bounded by the
  // SnapshotRetry values alone.
  b.c.db().conn().busy_timeout(0);
  const auto copied = b.c.db().snapshot_to(b.c.tmp.path() / "copy.sqlite",
                                           storage::case_db::CaseDb::SnapshotRetry{3, 1});
  EXPECT_FALSE(copied);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Once the lock is gone the same connection can make a snapshot, so giving up did not leave it
  // unusable.
  EXPECT_TRUE(b.c.db().snapshot_to(b.c.tmp.path() / "again.sqlite"));
}

}  // namespace
}  // namespace backup_test
