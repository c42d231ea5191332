/*
 * Case maintenance: renaming and discarding cases, inspecting and adding case folders, the case
 * side, and renaming a file inside a case (link, commit, unlink).
 */
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "save_fixture.h"
#include "storage/store/maintenance.h"

// Calls the store's maintenance functions on a real case folder built by the fixture, then
// compares the places that have to agree afterwards: the folder on disk, the case database with
// its history, the open cases and the settings list. Failures are forced in two ways, through the
// fixture's seam for file operations and through SQLite triggers for database writes, and the
// tests then check that each of those places kept its old value. One test needs a process that
// really dies, so it spawns a helper and picks up the same settings file in a new store. That
// spawn is what the declaration below is for, since the child is given this process's environment.
extern char** environ;

namespace save_test {
namespace {

using storage::store::Checkout;

std::string meta(SaveCase& c, const std::string& key) {
  auto value = c.db().meta(key);
  return value && *value ? **value : "<none>";
}

TEST(RenameCase, RenamesTheFolderAndKeepsTheCaseOpenAndWritable) {
  SaveCase c;
  // This sibling differs from the new name by the missing full stop and the trailing slash. It
  // must not count as taken, so the expected folder below carries no " (2)".
  fs::create_directories(c.folder.parent_path() / "Smith v Jones");
  auto info = storage::store::rename_case(*c.store, c.id, "Smith v. Jones/");
  ASSERT_TRUE(info) << info.error();
  // A slash cannot stand in a folder name, so "Smith v. Jones/" becomes "Smith v. Jones-" on disk,
  // while the name shown to the user keeps the slash.
  const fs::path renamed = c.folder.parent_path() / "Smith v. Jones-";
  EXPECT_EQ(info->path, renamed);
  EXPECT_EQ(info->name, "Smith v. Jones/");
  EXPECT_FALSE(present(c.folder));
  EXPECT_TRUE(present(SaveCase::database(renamed)));
  {
    // The path is held twice in memory, in the open case and in the settings list. Both have to
    // follow the folder, or a later write would go to the old place.
    auto locked = c.store->lock();
    EXPECT_EQ(locked->open_cases.at(c.id).case_dir, renamed);
    EXPECT_TRUE(c.store->writable(*locked, c.id));
    EXPECT_EQ(locked->app_config.case_(c.id)->path, renamed);
  }
  EXPECT_EQ(meta(c, "name"), "Smith v. Jones/");
  EXPECT_EQ(c.history().back(), "case-renamed|Smith v. Jones/");
}

TEST(RenameCase, ASafeNameEqualToTheFolderOrTakenBySiblings) {
  SaveCase c;
  // Without its outer spaces the name equals the case's present folder. That folder must not count
  // as taken by another, so the case stays in "Case" instead of moving to "Case (2)", and the name
  // is stored with its spaces.
  auto same = storage::store::rename_case(*c.store, c.id, " Case ");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->path, c.folder);
  EXPECT_EQ(same->name, " Case ");

  fs::create_directories(c.folder.parent_path() / "Other");
  // Here the folder does belong to a sibling, so the number goes on the folder and not on the
  // case's name.
  auto numbered = storage::store::rename_case(*c.store, c.id, "Other");
  ASSERT_TRUE(numbered) << numbered.error();
  EXPECT_EQ(numbered->path, c.folder.parent_path() / "Other (2)");
  EXPECT_EQ(numbered->name, "Other");
}

TEST(RenameCase, RefusedWhileAnotherComputerHasItCheckedOut) {
  SaveCase c;
  // Dropping the open entry first leaves the case closed here, so the checkout written next, under
  // another computer's id, decides the outcome.
  c.store->lock()->open_cases.clear();
  ASSERT_TRUE(storage::store::write_checkout(
      storage::layout::checkout_path(c.folder),
      Checkout{"computer-other", "Office iMac", "2026-01-01T00:00:00.000Z", "later", "ab"}));
  auto info = storage::store::rename_case(*c.store, c.id, "New");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(),
            "This case is open on Office iMac. Wait until it is closed there, then open it here.");
  EXPECT_TRUE(present(c.folder));
  // The refusal has to come before anything changes, so the list still has the old name as well as
  // the old folder.
  EXPECT_EQ(c.store->lock()->app_config.case_(c.id)->name, "Case");
}

TEST(RenameCase, AFailedFolderRenameKeepsTheCaseOpenWhereItWas) {
  SaveCase c;
  // The folder's move is made to fail with EACCES, whose system text, "Permission denied", ends
  // the message expected below.
  c.seam.fail(Call::move_no_replace, EACCES);
  auto info = storage::store::rename_case(*c.store, c.id, "New");
  c.seam.heal();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "Tessivane is not allowed to rename the case folder: Permission denied");
  auto locked = c.store->lock();
  // A rename that closed the case in order to move it would have to put it back after a failure;
  // being writable at the old folder shows that the user can carry on working.
  EXPECT_TRUE(c.store->writable(*locked, c.id));
  EXPECT_EQ(locked->open_cases.at(c.id).case_dir, c.folder);
}

TEST(DiscardCase, LeavesTheListAndHidesTheFolder) {
  SaveCase c;
  EXPECT_EQ(storage::store::discard_case(*c.store, c.id).error(), "Close the case first.");
  c.store->lock()->open_cases.clear();
  // The first choice of hidden name is already taken, so the discarded folder has to become
  // ".discarded Case (2)" and leave the earlier one alone.
  fs::create_directories(c.folder.parent_path() / ".discarded Case");
  ASSERT_TRUE(storage::store::discard_case(*c.store, c.id));
  EXPECT_EQ(c.store->lock()->app_config.case_(c.id), nullptr);
  EXPECT_TRUE(present(SaveCase::database(c.folder.parent_path() / ".discarded Case (2)")));
  // Unknown now: nothing to do.
  EXPECT_TRUE(storage::store::discard_case(*c.store, c.id));
}

TEST(DiscardCase, ACaseOnlyAnUnfinishedMoveMadeIsRemovedOutright) {
  SaveCase c;
  // These two history lines, with no migration record in the settings, mark a case that came from
  // a move cut short and holds no work of the user's.
  ASSERT_TRUE(c.db().add_history("case-created", "Case (copy)", "2026-01-01T00:00:00.000Z"));
  ASSERT_TRUE(c.db().add_history("migrated-from-browser", "migrated-from-browser",
                                 "2026-01-01T00:00:01.000Z"));
  c.store->lock()->open_cases.clear();
  ASSERT_TRUE(storage::store::discard_case(*c.store, c.id));
  EXPECT_FALSE(fs::exists(c.folder));
  EXPECT_FALSE(fs::exists(c.folder.parent_path() / ".discarded Case"));

  // Once the move is recorded, or when the user worked in the case, it is only set aside.
  for (const bool recorded : {true, false}) {
    // A new case in each round keeps the two reasons apart: the first round has the migration
    // record and no user work, the second has user work and no record.
    SaveCase other;
    ASSERT_TRUE(other.db().add_history("migrated-from-browser", "migrated-from-browser",
                                       "2026-01-01T00:00:01.000Z"));
    if (recorded) {
      other.store->lock()->app_config.migration = storage::config::MigrationRecord{};
    } else {
      ASSERT_TRUE(
          other.db().add_history("stamp-saved", "REC-2026-01-01-001", "2026-01-01T00:00:02.000Z"));
    }
    other.store->lock()->open_cases.clear();
    ASSERT_TRUE(storage::store::discard_case(*other.store, other.id));
    EXPECT_TRUE(present(SaveCase::database(other.folder.parent_path() / ".discarded Case")))
        << recorded;
  }
}

TEST(DiscardCase, AFolderAlreadyGoneOnlyLeavesTheList) {
  SaveCase c;
  c.store->lock()->open_cases.clear();
  // With no folder left to hide, the discard must still succeed, or the entry could not be taken
  // off the list.
  fs::remove_all(c.folder);
  ASSERT_TRUE(storage::store::discard_case(*c.store, c.id));
  EXPECT_TRUE(c.store->known_cases().empty());
}

TEST(CaseFolders, InspectAndAddAChosenFolder) {
  SaveCase c;
  const fs::path other = c.tmp.path() / "Elsewhere" / "Other";
  SaveCase::make_case_folder(other, "case-2");
  const fs::path backup = c.tmp.path() / "Backup";
  SaveCase::make_case_folder(backup, "case-3");
  // The folder holds a complete case database, yet the manifest marks it as a backup, so it is
  // refused although a case could be read from it.
  write_file(backup / "manifest.json", "{}");

  // Inspecting leaves the list as it is: "case-2" is reported with a null listedAt, and the count
  // becomes two only after the add below.
  auto inspected = storage::store::inspect_case_folder(*c.store, other);
  ASSERT_TRUE(inspected) << inspected.error();
  EXPECT_EQ(storage::store::to_json(*inspected).dump(),
            R"({"caseId":"case-2","name":"Case","sourceCount":0,"listedAt":null})");
  EXPECT_EQ(storage::store::inspect_case_folder(*c.store, backup).error(),
            "That folder is not a Tessivane case. Choose the case's own folder, the one that "
            "holds \"Case data (managed by Tessivane)\".");

  auto added = storage::store::add_case_folder(*c.store, other);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->id, "case-2");
  EXPECT_EQ(c.store->known_cases().size(), 2u);

  // The same case at the same place: nothing changes, but an open copy is closed.
  auto again = storage::store::add_case_folder(*c.store, c.folder);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(c.store->known_cases().size(), 2u);
  EXPECT_FALSE(c.store->lock()->open_cases.contains(c.id));

  // A copy of a listed case elsewhere is refused while the listed one exists.
  const fs::path copy = c.tmp.path() / "Copy";
  // The copy carries the id of the listed case. Cases are told apart by id and not by folder, so
  // adding it would give one id two places.
  SaveCase::make_case_folder(copy, "case-1");
  EXPECT_EQ(storage::store::add_case_folder(*c.store, copy).error(),
            "Case is already in Tessivane's list, at " + c.folder.string() +
                ". A copy of a case cannot be added beside it; to keep a separate copy, restore "
                "a backup.");
  // Inspecting the same copy is not refused; it reports where the case is listed already.
  EXPECT_EQ(storage::store::inspect_case_folder(*c.store, copy)->listedAt, c.folder);
  // Once the listed one is gone, the entry follows the chosen folder.
  fs::remove_all(c.folder);
  auto moved = storage::store::add_case_folder(*c.store, copy);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(c.store->lock()->app_config.case_("case-1")->path, copy);
}

TEST(CaseSide, SetAndClear) {
  SaveCase c;
  // The capital letter is enough for a refusal: sides are matched in lower case, as the accepted
  // "respondent" shows.
  EXPECT_EQ(storage::store::set_case_side(*c.store, c.id, "Plaintiff").error(),
            "Choose Petitioner, Plaintiff, Respondent, or Defendant.");
  auto set = storage::store::set_case_side(*c.store, c.id, "respondent");
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->side, "respondent");
  auto cleared = storage::store::set_case_side(*c.store, c.id, std::nullopt);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(cleared->side, std::nullopt);
  EXPECT_EQ(meta(c, "side"), "<none>");
  const auto rows = c.history();
  // Just the last two lines are compared, so history that was there before does not matter.
  // Clearing removes the stored value but writes the word "none" in the history.
  EXPECT_EQ(std::vector<std::string>(rows.end() - 2, rows.end()),
            (std::vector<std::string>{"case-side-set|respondent", "case-side-set|none"}));
  EXPECT_EQ(storage::store::set_case_side(*c.store, "case-9", "plaintiff").error(),
            "That case is not in Tessivane's list.");
  c.open(/*read_only=*/true);
  EXPECT_EQ(storage::store::set_case_side(*c.store, c.id, "plaintiff").error(),
            std::string(storage::store::kReadOnlyRefusal));
}

// A side or a name is never stored without its history line, nor the other way round.
TEST(CaseSideAndName, EachChangeAndItsHistoryLineGoInTogetherOrNotAtAll) {
  SaveCase c;
  ASSERT_TRUE(storage::store::set_case_side(*c.store, c.id, "plaintiff"));
  const auto rows_before = c.history();
  // The trigger created next fires only if triggers are enabled on this connection. It refuses
  // each new history line, so a side or name written in the same transaction has to be rolled
  // back.
  sqlite3_db_config(c.db().conn().handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
  ASSERT_TRUE(c.db().conn().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON history BEGIN SELECT RAISE(ABORT, 'refused'); END"));

  EXPECT_EQ(storage::store::set_case_side(*c.store, c.id, "defendant").error(),
            "The case database could not be used: refused");
  EXPECT_EQ(meta(c, "side"), "plaintiff");
  // Clearing is tried as well as setting, because removing the stored value must be undone in the
  // same way as replacing it.
  EXPECT_EQ(storage::store::set_case_side(*c.store, c.id, std::nullopt).error(),
            "The case database could not be used: refused");
  EXPECT_EQ(meta(c, "side"), "plaintiff");

  // The folder name stays, so only the database is asked to change.
  EXPECT_EQ(storage::store::rename_case(*c.store, c.id, "Case").error(),
            "The case database could not be used: refused");
  EXPECT_EQ(meta(c, "name"), "Case");
  ASSERT_TRUE(c.db().conn().exec("DROP TRIGGER refuse"));
  // The three refused calls must have added no line, so the history equals the one taken after
  // "plaintiff" was set.
  EXPECT_EQ(c.history(), rows_before);
}

// A run killed between the folder's rename and the settings' save finds the case again beside
// its old folder, at the next start and at an open.
TEST(RenameCase, AKillBeforeTheSettingsAreSavedDoesNotLoseTheCase) {
  SaveCase c;
  c.store->lock()->open_cases.clear();
  // The helper is a separate process and learns of the case from the settings file, so the list
  // has to be on disk before it starts. The lock taken in the argument lasts until the call
  // returns.
  ASSERT_TRUE(c.store->save_settings(*c.store->lock()));
  const fs::path settings = c.tmp.path() / "appdata" / "tessivane.json";
  const std::vector<std::string> args = {TVN_CASE_CRASH_HELPER, "rename", c.home.string(),
                                         settings.string(),     c.id,     "Renamed"};
  // These pointers borrow the text of args, which must stay unchanged until the spawn. The list
  // has to end with a null pointer.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, zero meaning success, and does not search PATH,
  // so the first argument must be the helper's path.
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Exit status 42 shows that the helper stopped at its planned point; a rename that ran to its
  // end would prove nothing here.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
  const fs::path renamed = c.folder.parent_path() / "Renamed";
  ASSERT_TRUE(present(renamed)) << "the kill came after the folder moved";
  ASSERT_FALSE(present(c.folder));

  // The next start.
  auto restarted = CaseStore::create(settings, c.home, "Test Mac",
                                     [](const fs::path&) { return std::optional<bool>(); });
  ASSERT_TRUE(restarted) << restarted.error();
  // The corrected path is there as soon as the store is created, before the case is opened.
  EXPECT_EQ((*restarted)->lock()->app_config.case_(c.id)->path, renamed);
  const auto opened = (*restarted)->open_case(c.id, false);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["status"], "open");
  ASSERT_TRUE((*restarted)->close_case(c.id));

  // An open while the program runs: the folder moved back meanwhile.
  fs::rename(renamed, c.folder);
  const auto again = (*restarted)->open_case(c.id, false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["case"]["path"], c.folder.string());
  // Reading the settings file afresh shows that the open saved the path it found and did not just
  // correct it in memory.
  auto reloaded = storage::config::AppConfig::load_or_recover(settings, c.home, "now");
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(reloaded->config.case_(c.id)->path, c.folder);

  // Two folders claiming the case: no guess, the user is told where it should be.
  ASSERT_TRUE((*restarted)->close_case(c.id));
  fs::rename(c.folder, c.folder.parent_path() / "One");
  // Both folders now hold the same case id, so the search beside the old place has two answers and
  // must take neither.
  fs::copy(c.folder.parent_path() / "One", c.folder.parent_path() / "Two",
           fs::copy_options::recursive);
  EXPECT_EQ((*restarted)->open_case(c.id, false).error(),
            "The case folder for Case is no longer at " + c.folder.string() +
                ". Move it back there, then try again.");
}

// --- Renaming a case file ---------------------------------------------------------------------

struct NamedFile {
  // Puts a one-byte file on disk and records it in the project and the files table with matching
  // hash and size, so a rename has both a file and references to change. The constructor uses
  // EXPECT because gtest's fatal assertions cannot be used in one.
  explicit NamedFile(SaveCase& c) {
    write_file(c.at("Originals/a.pdf"), "a");
    auto saved = c.db().commit(project("proj-1", {"Originals/a.pdf"}), "{}", {},
                               {{"Originals/a.pdf", "original", sha("a"), 1}}, {},
                               "2026-01-02T00:00:00.000Z");
    EXPECT_TRUE(saved) << saved.error();
  }
};

// Joins the recorded paths with commas, so comparing with a single path also shows that no second
// row was left behind or added.
std::string files_table(SaveCase& c) {
  auto stmt = c.db().conn().prepare("SELECT group_concat(path) FROM files");
  EXPECT_TRUE(stmt && *stmt->step());
  return stmt->text(0);
}

TEST(RenameCaseFile, RenamesTheFileAndEveryReference) {
  SaveCase c;
  NamedFile file(c);
  ASSERT_TRUE(
      storage::store::rename_case_file(*c.store, c.id, "Originals/a.pdf", "Originals/b.pdf"));
  EXPECT_FALSE(present(c.at("Originals/a.pdf")));
  EXPECT_EQ(read_file(c.at("Originals/b.pdf")), "a");
  EXPECT_EQ(files_table(c), "Originals/b.pdf");
}

// The steps build on each other: after each of the first three failures "a.pdf" must still be
// there under its old name, as the next attempt starts from it.
TEST(RenameCaseFile, FailuresLeaveNoReferenceToAMissingName) {
  SaveCase c;
  NamedFile file(c);
  // This file is on disk but not in the files table, so the refusal has to come from the folder
  // itself and not from the records.
  write_file(c.at("Originals/taken.pdf"), "t");
  EXPECT_EQ(
      storage::store::rename_case_file(*c.store, c.id, "Originals/a.pdf", "Originals/taken.pdf")
          .error(),
      "Originals/taken.pdf is already in use.");
  EXPECT_EQ(read_file(c.at("Originals/taken.pdf")), "t");

  // The database refuses (a trigger, turned on for this connection only): the new name goes,
  // the old one stays, the record is unchanged.
  sqlite3_db_config(c.db().conn().handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
  ASSERT_TRUE(c.db().conn().exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON files BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto refused =
      storage::store::rename_case_file(*c.store, c.id, "Originals/a.pdf", "Originals/b.pdf");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The case database could not be used: refused");
  EXPECT_EQ(read_file(c.at("Originals/a.pdf")), "a");
  EXPECT_FALSE(present(c.at("Originals/b.pdf")));
  EXPECT_EQ(files_table(c), "Originals/a.pdf");
  ASSERT_TRUE(c.db().conn().exec("DROP TRIGGER refuse"));

  // The new name's folder cannot be flushed: the new name goes again, and the failure is told.
  c.seam.unflushable = c.at("Originals");
  EXPECT_EQ(only_error(storage::store::rename_case_file(*c.store, c.id, "Originals/a.pdf",
                                                        "Originals/b.pdf")),
            "Tessivane could not rename a case file: Input/output error");
  c.seam.unflushable.clear();
  EXPECT_EQ(read_file(c.at("Originals/a.pdf")), "a");
  EXPECT_FALSE(present(c.at("Originals/b.pdf")));
  EXPECT_EQ(files_table(c), "Originals/a.pdf");

  // The old name cannot be removed after the commit: the rename stands, the file is reachable.
  c.seam.fail(Call::remove, EACCES);
  // The commit has already made the new name the recorded one, so a failure to remove the old name
  // is not reported as an error. Undoing the rename here would leave the record pointing at a
  // missing file.
  ASSERT_TRUE(
      storage::store::rename_case_file(*c.store, c.id, "Originals/a.pdf", "Originals/b.pdf"));
  c.seam.heal();
  EXPECT_EQ(read_file(c.at("Originals/b.pdf")), "a");
  EXPECT_EQ(files_table(c), "Originals/b.pdf");

  EXPECT_EQ(storage::store::rename_case_file(*c.store, c.id, "Originals/b.pdf", "../b.pdf").error(),
            "Refused a path outside the case folder: ../b.pdf");
}

}  // namespace
}  // namespace save_test
