/*
 * Finding backups: the folder near a picked path, the guard against backups nobody pointed at,
 * the remembered list, inspection by lineage, and the command bodies that tie them together.
 */
#include <gtest/gtest.h>

#include "backup_fixture.h"
#include "storage/commands/backup_commands.h"
#include "storage/store/backups.h"
#include "storage/store/restore.h"

namespace backup_test {
namespace {

namespace store = storage::store;
namespace commands = storage::commands;

// The arguments are dumped to JSON text and parsed back through Args::parse, so the command bodies
// below receive what a request body would give them, not a hand-built value.
commands::Args args_of(const std::string& command, const Json& json) {
  desktop::CommandRequest request;
  request.command = command;
  const std::string text = json.dump();
  request.body.assign(text.begin(), text.end());
  auto parsed = commands::Args::parse(request);
  EXPECT_TRUE(parsed) << parsed.error();
  return *parsed;
}

TEST(Listing, LocatesTheBackupFromAnyNearbyPath) {
  BackupCase b;
  const fs::path drive = b.chosen("Drive");
  const auto made = b.backup(drive);
  // Five picks that must give one answer: the backup, a file in it, a folder in it, its path with
  // a trailing slash, and the drive holding that single backup. A path with a trailing slash does
  // not compare equal to the same path without it, so the answer has to be the plain form.
  for (const fs::path& picked : {made.path, made.path / "manifest.json", made.path / kCaseData,
                                 fs::path(made.path.string() + "/"), drive}) {
    EXPECT_EQ(store::locate_backup(picked), made.path) << picked;
  }
  // A folder holding two backups is itself, and not a backup.
  fs::create_directories(drive / "Second");
  // An empty object is enough to make the drive ambiguous: the second folder counts because it has
  // a manifest.json, whether or not that manifest could be read.
  write_file(drive / "Second" / "manifest.json", "{}");
  EXPECT_EQ(store::locate_backup(drive), drive);
  EXPECT_TRUE(only_error(store::inspect_backup(*b.c.store, drive))
                  .starts_with("That folder is not a Tessivane backup."));
}

TEST(Listing, ReadsOnlyBackupsThatAreRememberedOrPicked) {
  BackupCase b;
  const auto made = b.backup(b.chosen("Drive"));
  const fs::path copy = b.c.tmp.path() / "Typed by hand";
  // The copy holds the same bytes as the remembered backup, so the refusals below rest on where it
  // lies and not on what is in it.
  fs::copy(made.path, copy, fs::copy_options::recursive);
  const std::string refusal =
      "That backup was not chosen in Tessivane's folder window, so nothing was done. Choose it "
      "again.";
  EXPECT_EQ(only_error(store::require_known_backup(*b.c.store, copy)), refusal);
  EXPECT_EQ(only_error(commands::inspect_backup_command(
                *b.c.store, args_of("tvn_inspect_backup", {{"backup", copy.string()}}))),
            refusal);
  // Remembered by its case, or picked in the folder window (the file inside it counts).
  EXPECT_TRUE(store::require_known_backup(*b.c.store, made.path / "manifest.json"));
  // The picked folder lies inside the copy, yet the copy as a whole is accepted afterwards, so a
  // pick is matched by the backup it belongs to.
  b.c.store->add_chosen_folder(copy / kCaseData);
  EXPECT_TRUE(store::require_known_backup(*b.c.store, copy));
}

TEST(Listing, ListsRememberedBackupsNewestFirstAndSaysWhichAreStillThere) {
  BackupCase b;
  {
    // The inner block lets go of the lock before the command below asks the store for the list.
    auto locked = b.c.store->lock();
    auto& backups = locked->app_config.cases[0].backups;
    // Two entries share the January time. The expected order is second, first, same time: the
    // newest leads, and equal times keep the order in which they were remembered.
    backups.push_back({b.c.tmp.path() / "first", "2026-01-01T00:00:00.000Z", 3, 10});
    backups.push_back({b.c.tmp.path() / "second", "2026-02-01T00:00:00.000Z", 4, 11});
    backups.push_back({b.c.tmp.path() / "same time", "2026-01-01T00:00:00.000Z", 5, 12});
  }
  // Just one of the three folders gets a manifest, and its content is not a usable one, so being
  // found means that the file is there, not that the backup is whole.
  write_file(b.c.tmp.path() / "second" / "manifest.json", "{}");
  auto listed =
      commands::case_backups_command(*b.c.store, args_of("tvn_case_backups", {{"caseId", b.c.id}}));
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0]["path"], (b.c.tmp.path() / "second").string());
  EXPECT_EQ((*listed)[0]["found"], true);
  EXPECT_EQ((*listed)[1]["path"], (b.c.tmp.path() / "first").string());
  EXPECT_EQ((*listed)[1]["found"], false);
  EXPECT_EQ((*listed)[2]["fileCount"], 5);
  EXPECT_EQ(only_error(store::case_backups(*b.c.store, "case-unknown")),
            std::string(store::kNotListed));
}

TEST(Listing, InspectionFindsTheKnownCaseOfTheSameLineage) {
  BackupCase b;
  b.fill();
  const auto made = b.backup(b.chosen("Drive"));
  auto inspected = store::inspect_backup(*b.c.store, made.path / "manifest.json");
  ASSERT_TRUE(inspected) << inspected.error();
  EXPECT_EQ(inspected->path, made.path);
  EXPECT_EQ(inspected->caseName, "Case");
  EXPECT_EQ(inspected->sameCaseId, std::optional<std::string>("case-1"));

  // Restored as new and the old case forgotten: the restored case is the same case.
  auto restored = store::restore_case(*b.c.store, made.path, b.chosen("Restored"));
  ASSERT_TRUE(restored) << restored.error();
  {
    auto locked = b.c.store->lock();
    // The restored case was added after the original, so erasing the first entry leaves the
    // restored one alone. Its own id is new; the match must come from the earlier id kept in its
    // lineage.
    locked->app_config.cases.erase(locked->app_config.cases.begin());
  }
  inspected = store::inspect_backup(*b.c.store, made.path);
  ASSERT_TRUE(inspected);
  EXPECT_EQ(inspected->sameCaseId, restored->id);

  // A journal beside the snapshot: only the manifest's id counts.
  auto manifest = store::read_backup_manifest(made.path);
  ASSERT_TRUE(manifest);
  manifest->caseId = "case-elsewhere";
  write_file(made.path / "manifest.json", store::to_json(*manifest).dump(2));
  inspected = store::inspect_backup(*b.c.store, made.path);
  ASSERT_TRUE(inspected);
  EXPECT_EQ(inspected->sameCaseId, restored->id);  // by its snapshot's id
  // With a journal beside it the snapshot is no longer consulted. What remains is the manifest's
  // case-elsewhere, which no known case carries, so there is no match although the snapshot itself
  // is unchanged.
  write_file(made.path / (kDatabase + "-wal"), "");
  inspected = store::inspect_backup(*b.c.store, made.path);
  ASSERT_TRUE(inspected);
  EXPECT_EQ(inspected->sameCaseId, std::nullopt);
}

TEST(BackupCommands, EachAsksForAChosenFolderBeforeItsWork) {
  BackupCase b;
  const std::string not_chosen =
      "That folder was not chosen in Tessivane's folder window, so nothing was done. Choose it "
      "again.";
  const fs::path unchosen = b.c.tmp.path() / "Unchosen";
  EXPECT_EQ(only_error(commands::backup_case_command(
                *b.c.store, args_of("tvn_backup_case",
                                    {{"caseId", b.c.id}, {"destination", unchosen.string()}}))),
            not_chosen);
  // The refusal comes before any folder is made, so a destination nobody picked does not come into
  // being.
  EXPECT_FALSE(present(unchosen));

  const fs::path drive = b.chosen("Drive");
  auto made = commands::backup_case_command(
      *b.c.store,
      args_of("tvn_backup_case", {{"caseId", b.c.id}, {"destination", drive.string()}}));
  ASSERT_TRUE(made) << made.error();
  const std::string backup = (*made)["path"];
  // Nothing was filled in, so the one file counted is the database snapshot, which the manifest
  // lists like any other entry.
  EXPECT_EQ((*made)["fileCount"], 1);
  EXPECT_TRUE((*made)["seconds"].is_number());

  // The backup is already remembered by its case, so this refusal concerns the destination alone.
  EXPECT_EQ(only_error(commands::restore_case_command(
                *b.c.store, args_of("tvn_restore_case",
                                    {{"backup", backup}, {"destination", unchosen.string()}}))),
            not_chosen);
  auto restored = commands::restore_case_command(
      *b.c.store,
      args_of("tvn_restore_case", {{"backup", backup}, {"destination", drive.string()}}));
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)["path"], (drive / "Case").string());
  // Replacing takes no destination, because the backup goes where the case already is; the
  // remembered backup is all it needs.
  auto replaced = commands::replace_case_from_backup_command(
      *b.c.store,
      args_of("tvn_replace_case_from_backup", {{"caseId", b.c.id}, {"backup", backup}}));
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_NE((*replaced)["id"], b.c.id);
}

}  // namespace
}  // namespace backup_test
