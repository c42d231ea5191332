/*
 * The folder window's allow-list, reveal targets, the save window's start, the local time stamp,
 * notice acknowledgements, project order and active project, and the backup manifest with the
 * streamed digest.
 */
#include <future>

#include <gtest/gtest.h>

#include "storage/store/checkout.h"
#include "storage/store/manifest.h"
#include "storage/store/paths.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using storage::store::CaseStore;

// Checks the store's answers about folders, save windows, notices, projects and backups, largely
// by comparing exact paths and message texts. Where a test needs particular settings or an open
// case, it writes them into the locked state directly and lets the lock go before asking the
// store. Chosen, picked and saved paths enter through calls of their own. The stamp, digest and
// manifest tests use free functions and start no store.
struct Started {
  TempFolder tmp;
  Computer mac{tmp.path()};
  std::shared_ptr<CaseStore> store;
  Started() {
    auto made = mac.start();
    EXPECT_TRUE(made) << made.error();
    store = *made;
  }
};

TEST(Folders, ChosenFoldersAreComparedPartByPart) {
  Started s;
  const std::string refusal =
      "That folder was not chosen in Tessivane's folder window, so nothing was done. Choose it "
      "again.";
  s.store->add_chosen_folder("/media/drive/Cases");
  // A trailing slash and a "." part do not make another folder, so both spellings match the chosen
  // one.
  EXPECT_TRUE(s.store->require_chosen_folder("/media/drive/Cases/"));
  EXPECT_TRUE(s.store->require_chosen_folder("/media/drive/./Cases"));
  EXPECT_EQ(only_error(s.store->require_chosen_folder("/media/drive")), refusal);
  // The permission covers exactly the chosen folder, neither its parent nor anything below it; a
  // plain text prefix test would wrongly accept this one.
  EXPECT_EQ(only_error(s.store->require_chosen_folder("/media/drive/Cases/Sub")), refusal);
}

TEST(Folders, AllowListsNeverWaitForTheStoreLock) {
  Started s;
  auto locked = s.store->lock();  // a long open or backup holds the store
  // Runs on a second thread so that this one can keep the lock and time the calls. The lookup is
  // carried back as a bool and checked below.
  auto added = std::async(std::launch::async, [&] {
    s.store->add_chosen_folder("/chosen");
    s.store->add_picked({"/dropped.pdf"});
    return s.store->require_chosen_folder("/chosen").has_value();
  });
  ASSERT_EQ(added.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the main thread would freeze here";
  EXPECT_TRUE(added.get());
}

TEST(Folders, RevealTargetsAreTheStoresOwnFolders) {
  Started s;
  const fs::path root = s.tmp.path() / "Cases";
  const fs::path backup = s.tmp.path() / "Drive" / "Case backup";
  // This folder lies outside the cases root and is never registered with the store; the
  // manifest.json in it is what sets it apart from its parent, which is refused below.
  write_file(backup / "manifest.json", "{}");
  const fs::path download = s.tmp.path() / "Downloads" / "packet.pdf";
  // Only the path is registered. The file is never created, so a reveal target does not have to
  // exist.
  s.store->add_saved(download);
  {
    // The inner block ends the lock before reveal_target is called on the same thread.
    auto locked = s.store->lock();
    locked->app_config.casesRoot = root;
    storage::config::KnownCase known;
    known.id = "case-1";
    known.name = "One";
    known.path = root / "One";
    locked->app_config.cases = {known};
  }
  const std::string refusal = "Tessivane only shows its own folders in Finder.";
  struct Row {
    std::optional<std::string> case_id;
    std::optional<std::string> path;
    std::string expected;  // the path, or the message
  };
  // With a case id the path is taken relative to that case's folder, and no path means the folder
  // itself. Without an id the path must be absolute and lie in the cases root, be a backup or be a
  // saved file. The row with ".." starts with the root as text but leads to Drive once resolved,
  // so it is refused.
  const std::vector<Row> table = {
      {"case-1", std::nullopt, (root / "One").string()},
      {"case-1", "Originals/a.pdf", (root / "One" / "Originals" / "a.pdf").string()},
      {"case-1", "../x", "Refused a path outside the case folder: ../x"},
      {"case-9", std::nullopt, "That case is not in Tessivane's list."},
      {std::nullopt, (root / "One" / "Exports").string(), (root / "One" / "Exports").string()},
      {std::nullopt, (root / "Backups" / "b").string(), (root / "Backups" / "b").string()},
      {std::nullopt, backup.string(), backup.string()},
      {std::nullopt, download.string(), download.string()},
      {std::nullopt, "Cases/One", refusal},
      {std::nullopt, (root / ".." / "Drive").string(), refusal},
      {std::nullopt, (s.tmp.path() / "Drive").string(), refusal},
      {std::nullopt, std::nullopt, refusal},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.path.value_or("(no path)"));
    const auto target = s.store->reveal_target(row.case_id, row.path);
    // Path and message are folded into one string, so a row that succeeds where a refusal is
    // expected shows the path it returned.
    EXPECT_EQ(target ? target->string() : target.error(), row.expected);
  }
}

TEST(Folders, LocalStampFollowsTheDateToolsOffset) {
  using namespace std::chrono;
  // The moment is 23:50:07 UTC on 5 March. Adding 5 h 30 min gives 05:20:07 on the 6th, so the
  // date must move too; taking off 8 h gives 15:50:07 on the 5th.
  const auto at = sys_days{year{2026} / 3 / 5} + hours{23} + minutes{50} + seconds{7};
  // Wraps a fixed answer as the callable that is asked for the offset; nullopt means that it gave
  // none.
  auto tool = [](std::optional<std::string> out) { return [out] { return out; }; };
  EXPECT_EQ(storage::store::chrono_like_stamp(at, tool("+0530\n")), "2026-03-06 052007");
  EXPECT_EQ(storage::store::chrono_like_stamp(at, tool("-0800")), "2026-03-05 155007");
  // An empty answer, no answer and an offset with a colon all fall back to UTC instead of failing.
  EXPECT_EQ(storage::store::chrono_like_stamp(at, tool("")), "2026-03-05 235007");
  EXPECT_EQ(storage::store::chrono_like_stamp(at, tool(std::nullopt)), "2026-03-05 235007");
  EXPECT_EQ(storage::store::chrono_like_stamp(at, tool("+05:30")), "2026-03-05 235007");
  const auto before_1970 = system_clock::time_point{} - hours{5};
  // Five hours before the epoch would be 19:00 on 31 December 1969; the stamp stops at the epoch
  // instead.
  EXPECT_EQ(storage::store::chrono_like_stamp(before_1970, tool("+0000")), "1970-01-01 000000");
}

TEST(Folders, NoticesAreAcknowledgedAndSaved) {
  Started s;
  ASSERT_TRUE(s.store->acknowledge_migration()) << "also when there never was a migration";
  ASSERT_TRUE(s.store->finish_migration(fs::path("/r/Before the move"), {}));
  auto state = s.store->app_state();
  EXPECT_EQ(state["migration"]["recoveryPath"], "/r/Before the move");
  EXPECT_EQ(state["migration"]["acknowledged"], false);
  ASSERT_TRUE(s.store->acknowledge_migration());
  ASSERT_TRUE(s.store->acknowledge_settings_reset());
  // Read from the settings file and not from app_state, which could show the change before it was
  // saved.
  const auto saved =
      storage::config::read_json_text<storage::config::AppConfig>(read_file(s.mac.settings));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->migration->acknowledged);
}

TEST(Folders, SaveWindowStartsInTheActiveWritableCase) {
  Started s;
  const fs::path folder = s.tmp.path() / "Case";
  make_case_folder(folder, {.id = "case-1", .name = "Case"});
  EXPECT_FALSE(s.store->save_start_folder("Packets")) << "no active case";
  auto db = storage::case_db::CaseDb::connect(
      folder / storage::layout::kCaseData / storage::layout::kCaseDatabase, false);
  ASSERT_TRUE(db);
  {
    auto locked = s.store->lock();
    locked->app_config.activeCaseId = "case-1";
    // Entered as read-only with no opened time, so the active case exists and is open, and only
    // its mode stands in the way.
    locked->open_cases.insert_or_assign(
        "case-1", storage::store::OpenCase{folder, std::nullopt, std::move(*db), true});
  }
  EXPECT_FALSE(s.store->save_start_folder("Packets")) << "read-only";
  // Flips the flag in place without reopening; nothing else differs between the refusal above and
  // the folder returned below. The temporary lock ends with this statement.
  s.store->lock()->open_cases.at("case-1").read_only = false;
  EXPECT_EQ(s.store->save_start_folder("Packets"), folder / "Exports" / "Packets");
}

TEST(Projects, OrderAndActiveProjectNeedAWritableCase) {
  TempFolder tmp;
  Computer mac(tmp.path());
  auto store = *mac.start();
  // The project in the JSON has the same id as the case, which is why "case-1" is later accepted
  // both as case and as project.
  auto made = store->create_case("Case", storage::config::StorageMode::copy, std::nullopt, "case-1",
                                 R"({"id":"case-1","name":"First","type":"general"})", true);
  ASSERT_TRUE(made) << made.error();
  // Creating a case does not open it, so this is refused until open_case has run.
  EXPECT_EQ(only_error(store->set_active_project("case-1", "case-1")), "That case is not open.");
  ASSERT_TRUE(store->open_case("case-1", false));
  EXPECT_TRUE(store->set_active_project("case-1", "case-1"));
  EXPECT_EQ(only_error(store->set_active_project("case-1", "proj-other")),
            "That project is not in this case.");
  EXPECT_TRUE(store->set_project_positions("case-1", {"case-1"}));
  EXPECT_EQ(only_error(store->set_project_positions("case-1", {"proj-none"})),
            "That project could not be found.");
}

TEST(Manifest, DigestsStreamWholeFiles) {
  TempFolder tmp;
  write_file(tmp.path() / "empty", "");
  const auto empty = storage::store::sha256_file(tmp.path() / "empty");
  ASSERT_TRUE(empty);
  // The SHA-256 of no bytes at all: an empty file gets a real digest and is not an error.
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty->size, 0u);
  const std::string mebibyte(1 << 20, 'x');
  write_file(tmp.path() / "one", mebibyte);
  const auto one = storage::store::sha256_file(tmp.path() / "one");
  ASSERT_TRUE(one);
  // The file is digested as a stream and the same bytes from memory; both must agree over
  // 1,048,576 bytes.
  EXPECT_EQ(one->sha256, storage::store::sha256_hex(mebibyte));
  EXPECT_EQ(one->size, 1u << 20);
  EXPECT_EQ(storage::store::sha256_file(tmp.path() / "none").error(),
            std::errc::no_such_file_or_directory);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // message is left open.
  EXPECT_EQ(only_error(storage::store::manifest_entry(tmp.path(), "none"))
                .rfind("Tessivane could not check none: ", 0),
            0u);
  const auto entry = storage::store::manifest_entry(tmp.path(), "one");
  ASSERT_TRUE(entry);
  // Comparing the text pins the key order as well: sorted keys would put sha256 before size.
  EXPECT_EQ(storage::store::to_json(*entry).dump(),
            R"({"path":"one","size":1048576,"sha256":")" + one->sha256 + R"("})");
}

TEST(Manifest, ReadingTellsWhyAFolderIsNoBackup) {
  TempFolder tmp;
  // Format and version are not set here, so the type's own defaults must be ones the reader
  // accepts.
  storage::store::BackupManifest manifest;
  manifest.caseId = "case-1";
  manifest.caseName = "Sample case";
  manifest.createdAtIso = "2026-10-27T14:05:12.000Z";
  manifest.computerName = "Mac";
  manifest.storageMode = "copy";
  manifest.files = {{"Case data (managed by Tessivane)/case.sqlite", 4, std::string(64, 'a')}};
  const auto good = storage::store::to_json(manifest);
  auto with = [&](auto change) {
    // Parses a fresh copy each time, so one row's change never reaches another row.
    auto j = nlohmann::json::parse(good.dump());
    change(j);
    return j.dump();
  };
  const std::string not_backup =
      "That folder is not a Tessivane backup. A backup is one folder named for its case and the "
      "date, such as \"Sample case backup 2026-10-27 140512\". Choose that folder.";
  const std::string unreadable = "That backup's manifest could not be read.";
  const std::string other_version = "That backup was made by a different version of Tessivane.";
  struct Row {
    const char* what;
    std::optional<std::string> text;
    std::string expected;  // empty: read
  };
  // An unknown key is ignored, while a missing key, a wrong type or broken JSON makes the manifest
  // unreadable. Another version or format gets its own message, and the format is compared with
  // regard to case.
  const std::vector<Row> table = {
      {"as written", good.dump(2), ""},
      {"a later key", with([](auto& j) { j["later"] = 1; }), ""},
      {"no storage mode", with([](auto& j) { j.erase("storageMode"); }), unreadable},
      {"a size as text", with([](auto& j) { j["files"][0]["size"] = "4"; }), unreadable},
      {"not JSON", std::string("{"), unreadable},
      {"version 2", with([](auto& j) { j["version"] = 2; }), other_version},
      {"format in capitals",
       with([](auto& j) { j["format"] = "Calvenmark-Tessivane-Case-Backup"; }), other_version},
      {"no manifest", std::nullopt, not_backup},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    // Clears the previous row's file, without which the "no manifest" row would read a stale one.
    // Removing a file that is not there is no error.
    fs::remove(tmp.path() / "manifest.json");
    if (row.text) write_file(tmp.path() / "manifest.json", *row.text);
    const auto read = storage::store::read_backup_manifest(tmp.path());
    if (row.expected.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, manifest);
    } else {
      EXPECT_EQ(only_error(read), row.expected);
    }
  }
  fs::remove(tmp.path() / "manifest.json");
  // Something does stand at the path this time, but a directory counts as no manifest.
  fs::create_directory(tmp.path() / "manifest.json");
  EXPECT_EQ(only_error(storage::store::read_backup_manifest(tmp.path())), not_backup);
}

}  // namespace
}  // namespace store_test
