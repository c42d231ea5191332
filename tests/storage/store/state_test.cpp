/*
 * The store's state: building it (with a settings reset), the application state and case
 * reports, the active case, and the writable guard against a second computer.
 */
#include <thread>

#include <gtest/gtest.h>

#include "storage/config/app_config.h"
#include "storage/store/checkout.h"
#include "storage/store/paths.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using storage::config::KnownCase;
using storage::store::CaseStore;
using storage::store::Checkout;
using storage::store::OpenCase;

// Starts a CaseStore through the fixture's Computer and checks what it reports, what it refuses
// and what it leaves in the settings file. Several tests put entries straight into app_config
// under lock(), drop the guard at the end of a block and then ask the store. Where a save matters,
// the settings file is read back from disk instead of trusting the store's memory. The entries
// made here carry a fixed summary, so a stamp count of 3 in a report comes from the list and not
// from a case's database.
KnownCase known(const std::string& id, const std::string& name, const fs::path& path) {
  KnownCase k;
  k.id = id;
  k.name = name;
  k.path = path;
  k.summary.stampCount = 3;
  k.summary.updatedAtIso = "2026-01-02T03:04:05.006Z";
  return k;
}

TEST(CaseStoreState, AppStateHasItsKeysInOrderAndReportsEachCase) {
  TempFolder tmp;
  Computer mac(tmp.path());
  auto store = mac.start();
  ASSERT_TRUE(store) << store.error();
  EXPECT_TRUE(fs::exists(mac.settings)) << "the settings are saved at once";

  const fs::path present = tmp.path() / "cases" / "Present";
  make_case_folder(
      present, {.id = "case-1", .name = "Present", .storage_mode = "linked", .side = "plaintiff"});
  const fs::path odd = tmp.path() / "cases" / "Odd";
  make_case_folder(
      odd, {.id = "case-3", .name = "Odd", .storage_mode = "something", .side = "Plaintiff"});
  {
    // The guard lives only in this block. app_state() takes no locked state as an argument, unlike
    // writable(), so the lock is let go before that call.
    auto locked = (*store)->lock();
    // The ids and names of the first and third entries match their databases; the folder of the
    // second is never created, which is what makes it missing.
    locked->app_config.cases = {known("case-1", "Present", present),
                                known("case-2", "Moved away", tmp.path() / "gone"),
                                known("case-3", "Odd", odd)};
    locked->app_config.activeCaseId = "case-1";
  }

  const auto state = (*store)->app_state();
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so this holds only for a JSON object that keeps
  // insertion order; one that sorts its keys would put activeCaseId first.
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"computerName", "casesRoot", "backupsRoot",
                                            "casesRootSyncService", "lastStorageMode", "cases",
                                            "activeCaseId", "migration", "settingsReset"}));
  EXPECT_EQ(state["computerName"], "Test Mac");
  // Compared with the casesRoot of the same report, so the test does not depend on where the
  // default root lies.
  EXPECT_EQ(state["backupsRoot"],
            (fs::path(state["casesRoot"].get<std::string>()) / "Backups").string());
  // Nothing has set a storage mode and the settings were not reset: both keys stay in the object
  // with null, as the key list above requires.
  EXPECT_TRUE(state["lastStorageMode"].is_null());
  EXPECT_TRUE(state["settingsReset"].is_null());
  EXPECT_EQ(state["activeCaseId"], "case-1");

  const auto& cases = state["cases"];
  // Stops the test on a wrong count, because the entries are read by index from here on.
  ASSERT_EQ(cases.size(), 3u);
  std::vector<std::string> info_keys;
  for (const auto& [key, value] : cases[0].items()) info_keys.push_back(key);
  EXPECT_EQ(info_keys, (std::vector<std::string>{"id", "name", "path", "storageMode", "syncService",
                                                 "summary", "missing", "side"}));
  EXPECT_EQ(cases[0]["storageMode"], "linked");
  EXPECT_EQ(cases[0]["side"], "plaintiff");
  EXPECT_EQ(cases[0]["missing"], false);

  // A folder moved away keeps its stored summary; what only the database knows is null.
  EXPECT_EQ(cases[1]["missing"], true);
  EXPECT_TRUE(cases[1]["storageMode"].is_null());
  EXPECT_TRUE(cases[1]["side"].is_null());
  EXPECT_EQ(cases[1]["summary"]["stampCount"], 3);
  EXPECT_EQ(cases[1]["summary"]["updatedAtIso"], "2026-01-02T03:04:05.006Z");

  // Any other stored mode is "copy"; a side spelled otherwise is no side.
  EXPECT_EQ(cases[2]["storageMode"], "copy");
  EXPECT_TRUE(cases[2]["side"].is_null());
}

TEST(CaseStoreState, CasesRootSyncServiceOnlyWhenACaseLiesInsideIt) {
  TempFolder tmp;
  Computer mac(tmp.path());
  auto store = mac.start();
  ASSERT_TRUE(store);
  // The test creates neither this root nor the cases in it, so the service has to be told from the
  // path alone.
  const fs::path root = mac.home / "Dropbox" / "Cases";
  {
    auto locked = (*store)->lock();
    locked->app_config.casesRoot = root;
    // The root already lies in Dropbox, but the only listed case is outside it, so the service is
    // still reported as null.
    locked->app_config.cases = {known("case-1", "Elsewhere", tmp.path() / "Other")};
  }
  EXPECT_TRUE((*store)->app_state()["casesRootSyncService"].is_null());
  {
    auto locked = (*store)->lock();
    // Added beside the first case rather than in its place: one case inside the root is enough,
    // even with another elsewhere.
    locked->app_config.cases.push_back(known("case-2", "Inside", root / "Inside"));
  }
  EXPECT_EQ((*store)->app_state()["casesRootSyncService"], "Dropbox");
}

TEST(CaseStoreState, ASettingsResetRebuildsTheListFromTheCasesFolder) {
  TempFolder tmp;
  Computer mac(tmp.path());
  // No readable setting names a cases folder in this test, so the cases are laid where the store
  // looks by default under the home folder.
  const fs::path root = mac.home / "Documents" / "Calvenmark Tessivane";
  make_case_folder(root / "b", {.id = "case-b", .name = "beta"});
  make_case_folder(root / "A1", {.id = "case-a1", .name = "Alpha"});
  make_case_folder(root / "A2", {.id = "case-a2", .name = "alpha"});
  // Has the id of folder "b", so the two may give only one entry. Of the seven things in the root,
  // A1, A2 and one of this pair remain, which makes three.
  make_case_folder(root / "dup", {.id = "case-b", .name = "beta again"});
  make_case_folder(root / "backup", {.id = "case-x", .name = "A backup"});
  // The folder has a valid database, so without this manifest it would be listed as a fourth case;
  // the manifest marks it as a backup.
  write_file(root / "backup" / "manifest.json", "{}");
  write_file(root / "loose file", "x");
  fs::create_directory_symlink(root / "b", root / "link to b");
  // Has to be in place before start(), which reads the settings while it builds the store.
  write_file(mac.settings, "{ this is not json");

  auto store = mac.start();
  ASSERT_TRUE(store) << store.error();
  const auto cases = (*store)->known_cases();
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.name);
  ASSERT_EQ(names.size(), 3u);
  // "Alpha" and "alpha" are equal when letter case is ignored, so either may come first; the next
  // two checks make sure that both are there.
  EXPECT_TRUE(names[0] == "Alpha" || names[0] == "alpha");
  EXPECT_EQ(storage::store::lower_ascii(names[1]), "alpha");
  EXPECT_NE(names[0], names[1]);
  // Directory iteration has no fixed order, so either folder with the id case-b may be the one
  // that is kept.
  EXPECT_TRUE(names[2] == "beta" || names[2] == "beta again");
  // Counts the cases that were listed, so the second folder with a known id is not in the number.
  EXPECT_EQ((*store)->app_state()["settingsReset"]["foundCases"], 3);

  // The rebuilt list is saved at once.
  const auto saved =
      storage::config::read_json_text<storage::config::AppConfig>(read_file(mac.settings));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->cases.size(), 3u);
}

TEST(CaseStoreState, ARescanPassesOverTextThatTheSettingsCannotHold) {
  TempFolder tmp;
  Computer mac(tmp.path());
  const fs::path root = mac.home / "Documents" / "Calvenmark Tessivane";
  // C3 A9 is a valid UTF-8 letter, while FF can never occur in UTF-8. A name is only shown, so it
  // can be mended and the case kept.
  make_case_folder(root / "Good", {.id = "case-good", .name = "Caf\xC3\xA9 \xFF"});
  // Here the bad byte is in the path itself. A mended path would no longer lead to this folder, so
  // the case is passed over.
  make_case_folder(root / "Bad \xFF folder", {.id = "case-odd-folder", .name = "Odd folder"});
  // FE is no UTF-8 either, and a changed id would not match the one in the database, so this case
  // is left out too.
  make_case_folder(root / "Bad id", {.id = "case-\xFE", .name = "Odd id"});
  write_file(mac.settings, "{ this is not json");

  auto store = mac.start();
  ASSERT_TRUE(store) << store.error();  // start-up goes on, and the settings were saved
  const auto cases = (*store)->known_cases();
  ASSERT_EQ(cases.size(), 1u);
  EXPECT_EQ(cases[0].id, "case-good");
  // The bad byte has become U+FFFD, which is EF BF BD in UTF-8; the valid letter before it is
  // untouched.
  EXPECT_EQ(cases[0].name, "Caf\xC3\xA9 \xEF\xBF\xBD");
}

TEST(CaseStoreState, SetActiveKnowsOnlyListedCases) {
  TempFolder tmp;
  Computer mac(tmp.path());
  auto store = mac.start();
  ASSERT_TRUE(store);
  {
    auto locked = (*store)->lock();
    // The folder "One" is never created: set_active goes by the list and does not ask for the
    // folder.
    locked->app_config.cases = {known("case-1", "One", tmp.path() / "One")};
  }
  const auto refused = (*store)->set_active("case-9");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "That case is not in Tessivane's list.");
  // A refused id leaves the active case as it was, here none.
  EXPECT_TRUE((*store)->app_state()["activeCaseId"].is_null());

  ASSERT_TRUE((*store)->set_active("case-1"));
  const auto saved =
      storage::config::read_json_text<storage::config::AppConfig>(read_file(mac.settings));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->activeCaseId, "case-1");
}

TEST(CaseStoreState, SetActiveReportsAFailedSaveAndKeepsTheChangeInMemory) {
  TempFolder tmp;
  Computer mac(tmp.path());
  // Declared before the store and so destroyed after it; start() is given only a plain pointer to
  // it.
  FailingFs seam;
  auto store = mac.start(&seam);
  ASSERT_TRUE(store);
  {
    auto locked = (*store)->lock();
    locked->app_config.cases = {known("case-1", "One", tmp.path() / "One")};
  }
  // Armed only after start(), because building the store saves the settings too and would already
  // fail.
  seam.fail(FsCall::write, ENOSPC);
  const auto result = (*store)->set_active("case-1");
  ASSERT_FALSE(result);
  // rfind with position 0 tests for a prefix. What follows is the cause of the failure, which is
  // not pinned here.
  EXPECT_EQ(result.error().rfind("Tessivane's settings could not be saved: ", 0), 0u)
      << result.error();
  EXPECT_EQ((*store)->app_state()["activeCaseId"], "case-1");
}

// One row: the checkout file found in the case folder, how the case is held open here, and the
// answer writable() should give.
struct WritableCase {
  const char* what;
  std::optional<std::string> checkout_text;  // none: no file
  bool read_only;
  // For the read-only row this is the whole message; for the other refusals it is only the name
  // that goes between "This case was opened on " and the common tail.
  const char* expected;  // empty: writable
};

TEST(CaseStoreState, WritableRefusesUnlessOurCheckoutStillHoldsTheCase) {
  const std::string refusal_tail =
      " after it was opened here, so this computer no longer has it checked out. Nothing was "
      "changed here. Close the case and open it again.";
  TempFolder tmp;
  Computer mac(tmp.path());
  auto store = mac.start();
  ASSERT_TRUE(store);
  // The guard is a temporary that ends with this statement, so the lock is free again for the loop
  // below.
  const std::string our_id = (*store)->lock()->app_config.computerId;
  const fs::path folder = tmp.path() / "Case";
  make_case_folder(folder, {.id = "case-1", .name = "Case"});
  const fs::path db_path = folder / storage::layout::kCaseData / storage::layout::kCaseDatabase;

  // The computer's name is the same in all rows, so "Somebody's Mac" in a refusal can only come
  // from the file. Our own id with another time or a release is worded as "another computer".
  auto checkout = [&](const std::string& id, const std::string& opened, bool released) {
    Checkout c{id, "Somebody's Mac", opened, std::nullopt, std::nullopt};
    if (released) c.releasedAtIso = "2026-01-01T00:00:01.000Z";
    return storage::store::to_json(c).dump(2);
  };
  // The opening time counts as well as the id: the rows pass only when the file still has the time
  // noted in OpenCase.
  const std::string ours = "2026-01-01T00:00:00.000Z";
  const std::vector<WritableCase> table = {
      {"our own checkout", checkout(our_id, ours, false), false, ""},
      {"read-only", checkout("computer-other", ours, false), true,
       "This case is open read-only here because another computer has it checked out. Nothing was "
       "changed."},
      {"taken by another computer", checkout("computer-other", ours, false), false,
       "Somebody's Mac"},
      {"no checkout file", std::nullopt, false, "another computer"},
      {"damaged checkout file", std::string("{\"computerId\":"), false, "another computer"},
      {"ours, opened again later", checkout(our_id, "2026-01-01T00:00:09.000Z", false), false,
       "another computer"},
      {"ours, released", checkout(our_id, ours, true), false, "another computer"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    // Clears the file of the row before; otherwise the row without a checkout would find the
    // damaged one's predecessor and test the wrong thing.
    fs::remove(storage::layout::checkout_path(folder));
    if (row.checkout_text) write_file(storage::layout::checkout_path(folder), *row.checkout_text);
    auto db = storage::case_db::CaseDb::connect(db_path, false);
    ASSERT_TRUE(db);
    auto locked = (*store)->lock();
    // Replaces the entry of the previous row, where emplace would keep the old one. A read-only
    // case holds no checkout, so it has no opening time to compare.
    locked->open_cases.insert_or_assign(
        "case-1", OpenCase{folder, row.read_only ? std::nullopt : std::optional(ours),
                           std::move(*db), row.read_only});
    const auto result = (*store)->writable(*locked, "case-1");
    const std::string expected = row.expected;
    if (expected.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else if (row.read_only) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), expected);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "This case was opened on " + expected + refusal_tail);
    }
  }
  // The guard taken in the loop ended with each turn, so the lock can be taken again. "case-2" was
  // never put into open_cases.
  auto locked = (*store)->lock();
  EXPECT_EQ((*store)->writable(*locked, "case-2").error(), "That case is not open.");
  EXPECT_EQ((*store)->open_dir(*locked, "case-2").error(), "That case is not open.");
}

TEST(CaseStoreState, CaseFolderRefusesLinksBackupsAndPlainFolders) {
  TempFolder tmp;
  Computer mac(tmp.path());
  auto store = mac.start();
  ASSERT_TRUE(store);
  const fs::path folder = tmp.path() / "Case";
  make_case_folder(
      folder,
      {.id = "case-1",
       .name = "Case",
       .summary_json =
           R"({"stampCount":2,"sourceCount":5,"pageCount":9,"openTaskCount":1,"updatedAtIso":"x"})"});
  fs::create_directory_symlink(folder, tmp.path() / "Link");
  fs::create_directories(tmp.path() / "Plain");

  const auto found = (*store)->case_folder(folder);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->id, "case-1");
  EXPECT_EQ(found->summary.sourceCount, 5u);
  const std::string refusal =
      "That folder is not a Tessivane case. Choose the case's own folder, the one that holds "
      "\"Case data (managed by Tessivane)\".";
  EXPECT_EQ((*store)->case_folder(tmp.path() / "Link").error(), refusal);
  // Joining an empty path adds a trailing slash, and with that the system follows a link and sees
  // a directory, so the slash has to be dropped before the link check.
  EXPECT_EQ((*store)->case_folder(tmp.path() / "Link" / "").error(), refusal)
      << "a trailing slash does not see through the link";
  // The slash alone is no ground for refusal: the real folder is accepted with it.
  EXPECT_TRUE((*store)->case_folder(folder / ""));
  EXPECT_EQ((*store)->case_folder(tmp.path() / "Plain").error(), refusal);
  // Comes last because the manifest turns the one good folder into a backup, which is refused from
  // then on.
  write_file(folder / "manifest.json", "{}");
  EXPECT_EQ((*store)->case_folder(folder).error(), refusal);
}

}  // namespace
}  // namespace store_test
