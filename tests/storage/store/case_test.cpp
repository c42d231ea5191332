/*
 * Creating, opening (two computers on one case folder), writing and reading case files, and the
 * release of a checkout after a failed open. Real folders and databases throughout; failures of
 * the disk come through the file-system seam.
 */
#include <gtest/gtest.h>

#include "storage/commands/store_commands.h"
#include "storage/store/checkout.h"
#include "storage/store/manifest.h"
#include "store_fixture.h"
#include "support/hostile_db.h"

namespace store_test {
namespace {

using storage::config::StorageMode;
using storage::store::CaseStore;
using Json = nlohmann::ordered_json;

// One or two computers, each with its own settings and computer id, sharing one cases folder.
struct Office {
  // Declaration order matters here. The paths and both computers are built from tmp, so it has to
  // come first, and members are destroyed in reverse order, so the stores are let go before the
  // seam they point to and before the temporary folder.
  TempFolder tmp;
  fs::path cases = tmp.path() / "Shared" / "Cases";
  Computer a{tmp.path() / "a", "Anna's Mac"};
  Computer b{tmp.path() / "b", "Ben's Mac"};
  // Handed to A's store alone. Injected failures and the call log therefore concern A, while B
  // works on the real disk, which lets a test break A and then check what B can still do.
  FailingFs seam;
  std::shared_ptr<CaseStore> store_a;
  std::shared_ptr<CaseStore> store_b;

  Office() {
    store_a = start(a, &seam);
    store_b = start(b, nullptr);
  }
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function that returns
  // void.
  std::shared_ptr<CaseStore> start(Computer& c, FailingFs* fs) {
    auto made = c.start(fs);
    EXPECT_TRUE(made) << made.error();
    (*made)->lock()->app_config.casesRoot = cases;
    return *made;
  }
  // A case made by A and listed on B as well.
  storage::store::CaseInfo make_case(const std::string& id = "case-1",
                                     const std::string& name = "Smith v. Jones") {
    // The last argument asks the store to remember the storage mode, so every case made this way
    // leaves "copy" as the last mode. NamesAndRefusals relies on that when it later creates a
    // linked case without remembering.
    auto info = store_a->create_case(name, StorageMode::copy, std::nullopt, id, kProject, true);
    EXPECT_TRUE(info) << info.error();
    auto locked = store_b->lock();
    // B gets a copy of A's list entry, since an open is refused for an id that is not in the
    // computer's own list. From here on the two lists are separate; the shared folder is what
    // connects the computers.
    locked->app_config.cases.push_back(*store_a->lock()->app_config.case_(id));
    return *info;
  }
  // Answers from A's list and not from the disk, so after a test moves the folder away this still
  // gives the recorded path.
  fs::path folder(const std::string& id = "case-1") {
    return store_a->lock()->app_config.case_(id)->path;
  }
};

// Names of the direct children, sorted because directory order is unspecified. A folder that does
// not exist also gives an empty list, because the error code overload then yields an end iterator.
// An empty answer therefore does not prove that the folder is there.
std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// --- Creating ---------------------------------------------------------------------------------

TEST(CreateCase, MakesALaidOutFolderWithItsDatabaseAndListsTheCaseClosed) {
  Office o;
  // The slash cannot be part of a folder name. The checks below show the two names parting ways:
  // the title is kept as typed in the list and the database, while the folder gets the cleaned
  // form.
  const auto info = o.make_case("case-1", "Smith / Jones");
  EXPECT_EQ(info.name, "Smith / Jones");
  EXPECT_EQ(info.path, o.cases / storage::layout::safe_name("Smith / Jones", "Untitled case"));
  EXPECT_EQ(info.storageMode, StorageMode::copy);
  EXPECT_FALSE(info.missing);
  EXPECT_FALSE(info.side);
  EXPECT_EQ(entries_of(o.cases), std::vector<std::string>{info.path.filename().string()})
      << "nothing is left beside the case";
  EXPECT_TRUE(fs::is_directory(info.path / "Originals"));
  EXPECT_FALSE(fs::exists(storage::layout::checkout_path(info.path))) << "creating does not open";

  auto db = storage::case_db::CaseDb::open_read_only(info.path / storage::layout::kCaseData /
                                                     storage::layout::kCaseDatabase);
  ASSERT_TRUE(db);
  EXPECT_EQ(*db->meta("case_id"), "case-1");
  EXPECT_EQ(*db->meta("name"), "Smith / Jones");
  EXPECT_EQ(*db->meta("app_version"), "1.0.0");
  EXPECT_EQ((*db->project())->id, "case-1");

  const auto state = o.store_a->app_state();
  EXPECT_TRUE(state["activeCaseId"].is_null());
  EXPECT_EQ(state["lastStorageMode"], "copy");
  EXPECT_EQ(state["cases"][0]["summary"]["stampCount"], 0);
}

TEST(CreateCase, NamesAndRefusals) {
  Office o;
  o.make_case("case-1", "Same");
  // Differs from make_case in both mode and remember flag, so if the flag were ignored the last
  // mode would read "linked" afterwards.
  const auto second = o.store_a->create_case("Same", StorageMode::linked, std::nullopt, "case-2",
                                             kProject, /*remember_mode=*/false);
  ASSERT_TRUE(second) << second.error();
  // Two cases may share a title but not a folder. "Same" is taken on disk, so the second becomes
  // "Same (2)".
  EXPECT_EQ(second->path.filename(), "Same (2)");
  EXPECT_EQ(o.store_a->app_state()["lastStorageMode"], "copy") << "not remembered";

  const auto unnamed =
      o.store_a->create_case("...", StorageMode::copy, std::nullopt, "case-3", kProject, true);
  ASSERT_TRUE(unnamed);
  // Three dots leave nothing usable for a folder name, so the fallback is used on disk while the
  // title stays "..." in the list.
  EXPECT_EQ(unnamed->path.filename(), "Untitled case");
  EXPECT_EQ(unnamed->name, "...");

  // Taken just before the duplicate id is tried. An equal listing afterwards shows that the
  // refusal came without leaving a folder called "Other" or a half-made one.
  const auto before = entries_of(o.cases);
  EXPECT_EQ(only_error(o.store_a->create_case("Other", StorageMode::copy, std::nullopt, "case-1",
                                              kProject, true)),
            "A case with that ID already exists.");
  EXPECT_EQ(entries_of(o.cases), before);

  // A parent folder the user did not choose is refused before anything is made.
  const fs::path elsewhere = o.tmp.path() / "Elsewhere";
  // Goes through the command instead of the store, because the check that the user chose the
  // parent folder is exercised there. The arguments travel as JSON text in the request body, just
  // as they are parsed for a real call.
  desktop::CommandRequest request;
  request.command = "tvn_create_case";
  const std::string args = Json{
      {"name", "X"},
      {"storageMode", "copy"},
      {"parentDir", elsewhere.string()},
      {"projectId", "case-9"},
      {"projectJson",
       kProject}}.dump();
  request.body.assign(args.begin(), args.end());
  const auto parsed = storage::commands::Args::parse(request);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(only_error(storage::commands::create_case_command(*o.store_a, *parsed)),
            "That folder was not chosen in Tessivane's folder window, so nothing was done. Choose "
            "it again.");
  EXPECT_FALSE(fs::exists(elsewhere));
  // The chosen folder is registered with a trailing slash while the request names it without one,
  // so the two spellings have to be matched as the same folder. The parent does not exist yet at
  // this point; creating the case makes it too.
  o.store_a->add_chosen_folder(elsewhere.string() + "/");
  const auto made = storage::commands::create_case_command(*o.store_a, *parsed);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["path"], (elsewhere / "X").string());
}

// One injected failure for creating a case: the call that fails, the errno it fails with, and the
// start of the message the user should get. The rest of a message can hold a path or system text,
// so the table keeps a prefix.
struct CreateFailure {
  const char* what;
  FsCall call;
  int error;
  const char* expected;
};

TEST(CreateCase, AFailureLeavesNoFolderBehind) {
  const std::vector<CreateFailure> table = {
      {"parent refused", FsCall::create_directories, EACCES, "folder-not-allowed:"},
      {"layout on a full disk", FsCall::create_layout, ENOSPC,
       "The disk is full, so Tessivane could not make the case folder. Nothing already saved was "
       "changed."},
      {"layout refused", FsCall::create_layout, EPERM, "folder-not-allowed:"},
      {"moving into place", FsCall::move_no_replace, EIO,
       "Tessivane could not make the case folder: "},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    // A fresh office for each row, so that neither the injected failure nor a leftover folder can
    // reach the next row. This is also why nothing has to be healed here.
    Office o;
    // Made in advance so that the emptiness check below looks at a real folder. If the folder were
    // missing, entries_of would give an empty list whatever had happened.
    fs::create_directories(o.cases);
    o.seam.fail(row.call, row.error);
    const auto result =
        o.store_a->create_case("Doomed", StorageMode::copy, std::nullopt, "case-1", kProject, true);
    ASSERT_FALSE(result);
    // Searching backwards from position 0 can match at the very start and nowhere else, so a
    // result of 0 means "starts with" and anything else is npos.
    EXPECT_EQ(result.error().rfind(row.expected, 0), 0u) << result.error();
    if (std::string(row.expected) == "folder-not-allowed:") {
      // For refused permissions the whole message is fixed: the marker followed by the parent
      // folder, not by the case folder that was being made.
      EXPECT_EQ(result.error(), "folder-not-allowed:" + o.cases.string());
    }
    EXPECT_TRUE(entries_of(o.cases).empty());
    EXPECT_TRUE(o.store_a->known_cases().empty());
  }
  // A cases folder that cannot be flushed once the new folder is in it leaves nothing either.
  {
    Office o;
    fs::create_directories(o.cases);
    // This failure strikes late, when the new folder already stands under its final name. Creation
    // has to take it out again, whereas the earlier rows fail before the move has succeeded.
    o.seam.unflushable = o.cases;
    EXPECT_EQ(only_error(o.store_a->create_case("Doomed", StorageMode::copy, std::nullopt, "case-1",
                                                kProject, true)),
              "Tessivane could not make the case folder: Input/output error");
    EXPECT_TRUE(entries_of(o.cases).empty());
    EXPECT_TRUE(o.store_a->known_cases().empty());
  }
  // A database step that fails (a project record that is not JSON) leaves nothing either.
  Office o;
  // No seam is needed for this one: the bad project text itself makes the step fail, after which
  // the folder and its new database must be gone.
  const auto bad =
      o.store_a->create_case("Doomed", StorageMode::copy, std::nullopt, "case-1", "not json", true);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(entries_of(o.cases).empty());
}

// --- Opening on two computers -------------------------------------------------------------------

TEST(OpenCase, TwoComputersOnOneCaseFolder) {
  // The steps below share one office and run in order. Each starts from the checkout the one
  // before left behind, so they cannot be reordered or run alone.
  Office o;
  o.make_case();
  const fs::path folder = o.folder();
  const std::string tail =
      " after it was opened here, so this computer no longer has it checked out. Nothing was "
      "changed here. Close the case and open it again.";

  auto a_open = o.store_a->open_case("case-1", false);
  ASSERT_TRUE(a_open) << a_open.error();
  EXPECT_EQ((*a_open)["status"], "open");
  EXPECT_EQ((*a_open)["projectJson"], kProject);
  EXPECT_EQ((*a_open)["revision"], 1);
  // A writing open leaves the key out altogether instead of sending false, so a reader of the
  // reply has to test for its presence.
  EXPECT_FALSE(a_open->contains("readOnly"));
  EXPECT_FALSE(a_open->contains("reconciliationNotices"));
  EXPECT_EQ(o.store_a->app_state()["activeCaseId"], "case-1");

  // A labelled stage of the story. An ASSERT inside the lambda leaves that lambda alone, so later
  // steps still run after a failure and may fail merely as a consequence. Look at the first
  // failing label.
  struct Step {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Step> steps = {
      {"B is kept out while A holds it",
       [&] {
         const auto r = o.store_b->open_case("case-1", false);
         ASSERT_TRUE(r) << r.error();
         // Being kept out is an ordinary answer with a status, not an error. It carries the
         // holder's checkout, and the absence of a release time in it is what marks the case as
         // still held.
         EXPECT_EQ((*r)["status"], "elsewhere");
         EXPECT_EQ((*r)["checkout"]["computerName"], "Anna's Mac");
         EXPECT_FALSE((*r)["checkout"].contains("releasedAtIso"));
       }},
      {"B may look read-only and change nothing",
       [&] {
         // Looking on does not need the checkout, so it works while A holds the case, and the
         // reply names the holder. Writes through such an open are refused.
         const auto r = o.store_b->open_case_read_only("case-1");
         ASSERT_TRUE(r) << r.error();
         EXPECT_EQ((*r)["readOnly"], true);
         EXPECT_EQ((*r)["heldBy"]["computerName"], "Anna's Mac");
         EXPECT_EQ(
             only_error(o.store_b->write_case_file("case-1", "Originals/x.txt", false, "x", "")),
             std::string(storage::store::kReadOnlyRefusal));
         ASSERT_TRUE(o.store_b->close_case("case-1"));
       }},
      {"B takes over; A's next change is refused, naming B",
       [&] {
         // Taking over replaces the checkout in the shared folder without A being told. A still
         // has the case open in memory and learns of the loss at its next write, which is refused
         // with the name of the new holder.
         const auto r = o.store_b->open_case("case-1", /*take_over=*/true);
         ASSERT_TRUE(r) << r.error();
         EXPECT_EQ((*r)["status"], "open");
         EXPECT_EQ(
             only_error(o.store_a->write_case_file("case-1", "Originals/x.txt", false, "x", "")),
             "This case was opened on Ben's Mac" + tail);
         ASSERT_TRUE(o.store_a->close_case("case-1"));
         EXPECT_EQ(
             storage::store::read_checkout(storage::layout::checkout_path(folder))->computerName,
             "Ben's Mac")
             << "A's close leaves B's checkout alone";
       }},
      {"B closes; A gets the case back",
       [&] {
         // B's close marks its checkout as released, so A can open without taking over. A then
         // closes too, which leaves a checkout released by A for the next step.
         ASSERT_TRUE(o.store_b->close_case("case-1"));
         const auto r = o.store_a->open_case("case-1", false);
         ASSERT_TRUE(r) << r.error();
         EXPECT_EQ((*r)["status"], "open");
         ASSERT_TRUE(o.store_a->close_case("case-1"));
       }},
      {"a released case whose last database has not arrived is arriving",
       [&] {
         const fs::path db = folder / storage::layout::kCaseData / storage::layout::kCaseDatabase;
         const std::string real = read_file(db);
         // The released checkout carries the digest of the database as A left it. Half the bytes
         // cannot match that digest, so B is told the case is still arriving instead of opening a
         // torn database.
         write_file(db, real.substr(0, real.size() / 2));  // the sync service is half-way
         const auto r = o.store_b->open_case("case-1", false);
         ASSERT_TRUE(r) << r.error();
         EXPECT_EQ((*r)["status"], "arriving");
         EXPECT_TRUE((*r)["checkout"].contains("databaseSha256"));
         // With the same bytes back the digest fits again and a plain open goes through, with no
         // take-over and no repair.
         write_file(db, real);  // arrived
         const auto again = o.store_b->open_case("case-1", false);
         ASSERT_TRUE(again) << again.error();
         EXPECT_EQ((*again)["status"], "open");
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
  }
}

TEST(OpenCase, RefusalsAndADamagedCheckout) {
  Office o;
  o.make_case();
  EXPECT_EQ(only_error(o.store_a->open_case("case-9", false)),
            "That case is not in Tessivane's list.");
  // Cut off before its closing brace and with a repeated key, so it cannot be read as a checkout.
  // It must not lock everyone out: the open goes ahead without a take-over and writes a proper
  // checkout over it.
  write_file(storage::layout::checkout_path(o.folder()),
             "{\"computerId\": \"x\", \"computerId\": 1");
  const auto opened = o.store_a->open_case("case-1", false);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(storage::store::read_checkout(storage::layout::checkout_path(o.folder()))->computerName,
            "Anna's Mac");
  // Looking on read-only after writing lets go of our checkout.
  ASSERT_TRUE(o.store_a->open_case_read_only("case-1"));
  EXPECT_TRUE(
      storage::store::read_checkout(storage::layout::checkout_path(o.folder()))->releasedAtIso);
  ASSERT_TRUE(o.store_a->close_case("case-1"));

  const fs::path moved = o.tmp.path() / "Moved";
  // Moves the folder behind the store's back. The list keeps the old path, which is what both
  // refusals must quote, so the expected text can still be built from folder().
  fs::rename(o.folder(), moved);
  EXPECT_EQ(only_error(o.store_a->open_case("case-1", false)),
            "The case folder for Smith v. Jones is no longer at " + o.folder().string() +
                ". Move it back there, then try again.");
  EXPECT_EQ(only_error(o.store_a->open_case_read_only("case-1")),
            "The case folder for Smith v. Jones is no longer at " + o.folder().string() +
                ". Move it back there, then try again.");
}

// A known case whose tables were turned into endless views is refused at once, for writing and
// read-only, with nothing held open, and the store's report still answers.
TEST(OpenCase, ACaseWhoseTablesBecameViewsIsRefusedAtOnce) {
  const std::string refusal =
      "The case database could not be used: its tables were replaced with views or given "
      "triggers";
  // Each table gets its own office, since either one being a view must be enough for a refusal. A
  // query that really read the view would not come to an end, so returning at all is part of what
  // is tested.
  for (const char* table : {"case_meta", "projects"}) {
    SCOPED_TRACE(table);
    Office o;
    o.make_case();
    test_support::endless_view_for(storage::layout::case_database_path(o.folder()), table);
    EXPECT_EQ(only_error(o.store_a->open_case("case-1", false)), refusal);
    EXPECT_EQ(only_error(o.store_a->open_case_read_only("case-1")), refusal);
    EXPECT_TRUE(o.store_a->lock()->open_cases.empty());
    const auto state = o.store_a->app_state();
    // The damaged case stays in the report with a null storage mode, so one bad database does not
    // take the whole list down.
    EXPECT_EQ(state["cases"][0]["storageMode"], nullptr);
  }
}

// A byte that is not UTF-8 in one project's row: both opens still answer, with U+FFFD in its
// place, and the reply encodes as strictly as the command table sends it.
TEST(OpenCase, TextThatIsNotUtf8InAProjectRowStillGivesAReplyThatEncodes) {
  Office o;
  o.make_case();
  {
    auto db =
        storage::case_db::CaseDb::connect(storage::layout::case_database_path(o.folder()), false);
    ASSERT_TRUE(db);
    // Casting a blob to TEXT in SQLite keeps its bytes unchecked. The byte ff can occur nowhere in
    // UTF-8, and c3 starts a two-byte character but is followed here by a quote. The name column
    // and the JSON record therefore each hold one bad byte, which must become one U+FFFD each.
    ASSERT_TRUE(
        db->conn().exec("UPDATE projects SET name = 'First ' || CAST(x'ff' AS TEXT), record_json = "
                        "'{\"id\":\"case-1\",\"name\":\"First ' || CAST(x'c3' AS TEXT) || '\"}'"));
  }
  for (const bool read_only : {false, true}) {
    const auto opened = read_only ? o.store_a->open_case_read_only("case-1")
                                  : o.store_a->open_case("case-1", false);
    ASSERT_TRUE(opened) << opened.error();
    std::string sent;
    // In nlohmann's JSON, dump() throws by default on a string that is not valid UTF-8. A bad byte
    // that slipped through would thus show up here and not as a wrong character.
    ASSERT_NO_THROW(sent = opened->dump()) << read_only;
    EXPECT_EQ((*opened)["projectRecords"][0]["name"], "First \uFFFD");
    EXPECT_EQ((*opened)["projectJson"], "{\"id\":\"case-1\",\"name\":\"First \uFFFD\"}");
  }
}

TEST(OpenCase, CheckoutsThatDoNotKeepAnOpenOut) {
  Office o;
  o.make_case();
  const fs::path file = storage::layout::checkout_path(o.folder());
  const std::string ours = o.store_a->lock()->app_config.computerId;
  // A fixed moment in the past, so that a checkout which was merely left in place can be told from
  // one newly written by the open.
  const std::string stale = "2020-01-01T00:00:00.000Z";
  using storage::store::Checkout;
  struct Row {
    const char* what;
    Checkout found;
  };
  // The fields are computer id, computer name, opened, released and database digest. The first row
  // has no release time and so counts as held, but by our own id, which does not keep us out. The
  // second is released with no digest, so there is nothing to wait for and the case is not
  // reported as arriving.
  const std::vector<Row> table = {
      {"our own checkout from an earlier run", {ours, "Anna's Mac", stale, {}, {}}},
      {"released elsewhere without a digest",
       {"computer-other", "Ben's Mac", stale, "2020-01-01T01:00:00.000Z", {}}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(storage::store::write_checkout(file, row.found));
    const auto opened = o.store_a->open_case("case-1", false);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ((*opened)["status"], "open");
    const auto now = storage::store::read_checkout(file);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->computerId, ours);
    EXPECT_NE(now->openedAtIso, stale);
    EXPECT_TRUE(now->held());
    // A write fails once the checkout belongs to another computer, so its success shows that the
    // new checkout is accepted as ours.
    EXPECT_TRUE(o.store_a->write_case_file("case-1", "Originals/x.txt", false, "x", ""));
    ASSERT_TRUE(o.store_a->close_case("case-1"));
  }
}

TEST(OpenCase, AFailedOpenAfterTheCheckoutReleasesItAgain) {
  Office o;
  // A case database with an identity but no project at all.
  const fs::path folder = o.cases / "Empty";
  // Built by the fixture helper and not through create_case, which takes a project and would fail
  // without a proper one.
  make_case_folder(folder, {.id = "case-1", .name = "Empty"});
  storage::config::KnownCase known;
  known.id = "case-1";
  known.name = "Empty";
  known.path = folder;
  // Listed by hand, because an open looks the case up by id in the list before it touches the
  // folder.
  o.store_a->lock()->app_config.cases.push_back(known);

  EXPECT_EQ(only_error(o.store_a->open_case("case-1", false)), "This case has no project record.");
  EXPECT_TRUE(o.store_a->lock()->open_cases.empty());
  // The checkout file is still there after the failed open, now with a release time. The failure
  // is found after the checkout was taken, so leaving it held would shut out the other computer
  // for a case nobody has open.
  const auto checkout = storage::store::read_checkout(storage::layout::checkout_path(folder));
  ASSERT_TRUE(checkout);
  EXPECT_TRUE(checkout->releasedAtIso) << "another computer may open it at once";

  // A checkout that cannot be written fails the open with nothing held.
  o.seam.fail(FsCall::open_write, EACCES);
  const auto refused = o.store_a->open_case("case-1", false);
  // Healed before the checks, so that nothing after the open attempt meets the injected failure.
  o.seam.heal();
  EXPECT_EQ(only_error(refused).rfind("Tessivane is not allowed to mark the case as open: ", 0), 0u)
      << only_error(refused);
  EXPECT_TRUE(o.store_a->lock()->open_cases.empty());
}

TEST(OpenCase, OpeningEmptiesStagingAndCollectsUnlistedPrintableCopies) {
  Office o;
  o.make_case();
  const fs::path data = o.folder() / storage::layout::kCaseData;
  const fs::path outside = o.tmp.path() / "outside.txt";
  write_file(outside, "keep me");
  write_file(data / "Staging" / "loose.part", "x");
  write_file(data / "Staging" / "exp-1" / "deep" / "part.pdf", "x");
  // Emptying Staging must remove the link itself and not follow it. The file outside the case is
  // read back below to prove that it survived.
  fs::create_symlink(outside, data / "Staging" / "link");
  // No database row names this copy, so opening collects it. The one in "sub" is equally unlisted
  // but stays, because subfolders are left alone.
  write_file(data / "Printable copies" / "unlisted.pdf", "x");
  write_file(data / "Printable copies" / "sub" / "inside.pdf", "x");

  ASSERT_TRUE(o.store_a->open_case("case-1", false));
  EXPECT_TRUE(entries_of(data / "Staging").empty());
  EXPECT_EQ(read_file(outside), "keep me");
  EXPECT_EQ(entries_of(data / "Printable copies"), std::vector<std::string>{"sub"});
  EXPECT_TRUE(fs::exists(data / "Printable copies" / "sub" / "inside.pdf"));
}

TEST(OpenCase, AStagingFolderThatIsALinkIsLeftAlone) {
  Office o;
  o.make_case();
  const fs::path data = o.folder() / storage::layout::kCaseData;
  const fs::path elsewhere = o.tmp.path() / "elsewhere";
  write_file(elsewhere / "precious.txt", "x");
  fs::remove_all(data / "Staging");
  // Here the Staging folder itself is the link. Emptying it as usual would delete files in a
  // folder that does not belong to the case, so the open succeeds and skips the clean-up.
  fs::create_directory_symlink(elsewhere, data / "Staging");
  ASSERT_TRUE(o.store_a->open_case("case-1", false));
  EXPECT_TRUE(fs::exists(elsewhere / "precious.txt"));
  EXPECT_TRUE(fs::is_symlink(data / "Staging"));
}

TEST(OpenCase, AFirstLayoutCaseIsCopiedBeforeItsUpgrade) {
  Office o;
  const fs::path folder = o.cases / "Old";
  // Lays out the folder without a database, so that one with the first schema can be built by hand
  // below. It has a single "project" table holding JSON and a revision, and says schema version 1.
  ASSERT_TRUE(storage::layout::create_layout(folder));
  const fs::path db_path = folder / storage::layout::kCaseData / storage::layout::kCaseDatabase;
  {
    auto db = storage::case_db::CaseDb::connect(db_path, false);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->conn().exec(
        "CREATE TABLE case_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE project (id TEXT PRIMARY KEY, json TEXT NOT NULL, revision INTEGER NOT "
        "NULL, updated_at TEXT NOT NULL);"
        "INSERT INTO case_meta VALUES ('schema_version', '1'), ('case_id', 'case-1'), ('name', "
        "'Old');"
        "INSERT INTO project VALUES ('case-1', '{\"id\":\"case-1\",\"name\":\"Old\",\"type\":"
        "\"general\"}', 4, 't');"));
  }
  storage::config::KnownCase known;
  known.id = "case-1";
  known.name = "Old";
  known.path = folder;
  o.store_a->lock()->app_config.cases.push_back(known);
  o.store_b->lock()->app_config.cases.push_back(known);

  // Must come before A's open, which upgrades the database. A read-only open may change nothing,
  // so it cannot upgrade either and has to refuse.
  EXPECT_EQ(only_error(o.store_b->open_case_read_only("case-1")),
            "This case was saved by a different version of Tessivane, so it cannot be shown "
            "read-only here. Open it on the computer that has it, or wait until it is closed "
            "there.");
  EXPECT_FALSE(fs::exists(o.cases / "Backups")) << "a read-only open copies nothing";

  const auto opened = o.store_a->open_case("case-1", false);
  ASSERT_TRUE(opened) << opened.error();
  // The revision was 4 in the old row. Starting again at 1 would show that the upgrade had lost
  // it.
  EXPECT_EQ((*opened)["revision"], 4);
  const auto copies = entries_of(o.cases / "Backups");
  // ASSERT and not EXPECT, since the lines below index the first entry.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].rfind("Old schema recovery ", 0), 0u) << copies[0];
  const auto version =
      storage::case_db::read_schema_version(o.cases / "Backups" / copies[0] / "case.sqlite");
  // Two layers to check: whether the file could be read, and whether it held a version at all.
  ASSERT_TRUE(version && *version);
  EXPECT_EQ(**version, 1) << "the copy is the database as it was";

  // Made durably: copied under another name, renamed into place, then its folder flushed.
  const fs::path recovery = o.cases / "Backups" / copies[0];
  // Position of a logged call. A line that is missing gives the size of the log, which is why the
  // result is compared with that size before it is used as an offset.
  const auto at = [&](const std::string& line) {
    return std::find(o.seam.log.begin(), o.seam.log.end(), line) - o.seam.log.begin();
  };
  // The temporary name is not known in advance, so the copy is found by its fixed beginning. For a
  // line "copy A -> B", cutting off "copy A -> " leaves B, the name that the later move must start
  // from.
  const auto copied = std::find_if(o.seam.log.begin(), o.seam.log.end(), [&](const auto& line) {
    return line.starts_with("copy " + db_path.string() + " -> ");
  });
  ASSERT_NE(copied, o.seam.log.end());
  const std::string temporary = copied->substr(("copy " + db_path.string() + " -> ").size());
  EXPECT_NE(temporary, (recovery / "case.sqlite").string());
  const auto moved = at("move " + temporary + " -> " + (recovery / "case.sqlite").string());
  ASSERT_LT(moved, static_cast<long>(o.seam.log.size()));
  // The search begins at the move. A flush logged earlier would not make the rename durable and
  // must not count.
  const auto flushed =
      std::find(o.seam.log.begin() + moved, o.seam.log.end(), "fsync " + recovery.string());
  EXPECT_NE(flushed, o.seam.log.end()) << "the recovery folder is flushed after the rename";
  EXPECT_EQ(entries_of(recovery), std::vector<std::string>{"case.sqlite"});
}

// --- Case files
// -----------------------------------------------------------------------------------

struct WriteFixture : Office {
  WriteFixture() {
    make_case();
    EXPECT_TRUE(store_a->open_case("case-1", false));
  }
  storage::store::Result<storage::case_db::FileRow> write(const std::string& path,
                                                          const std::string& bytes,
                                                          bool replace = false,
                                                          const std::string& sha = "") {
    return store_a->write_case_file("case-1", path, replace, bytes, sha);
  }
  // Where a write keeps its temporary file until the rename. Tests look here for leftovers after
  // both successful and failed writes.
  fs::path staging() { return folder() / storage::layout::kCaseData / "Staging"; }
};

TEST(CaseFiles, WritesAnswerWithTheRowAndNeverOverwriteByAccident) {
  WriteFixture w;
  const auto first = w.write("Originals/a.pdf", "one", false, storage::store::sha256_hex("one"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->path, "Originals/a.pdf");
  EXPECT_EQ(first->role, "original");
  EXPECT_EQ(first->sha256, storage::store::sha256_hex("one"));
  EXPECT_EQ(first->byteSize, 3);
  EXPECT_TRUE(entries_of(w.staging()).empty()) << "the temporary file was renamed away";

  // The whole row is compared, path included, so a second copy named "a (2).pdf" would fail the
  // check even though its bytes are equal.
  EXPECT_EQ(*w.write("Originals/a.pdf", "one"), *first) << "identical bytes write nothing";
  const auto other = w.write("Originals/a.pdf", "two");
  ASSERT_TRUE(other);
  // Same name but other bytes: the saved file is kept and the new one gets the next free number.
  // The write of "three" below finds (2) taken as well and becomes (3).
  EXPECT_EQ(other->path, "Originals/a (2).pdf");
  // Replacing is not what Originals allow: the saved file stays as it was.
  const auto kept = w.write("Originals/a.pdf", "three", /*replace=*/true);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->path, "Originals/a (3).pdf");
  EXPECT_EQ(read_file(w.folder() / "Originals" / "a.pdf"), "one");

  // Page pictures and staged exports are replaced in place when asked.
  const std::string thumb = std::string(storage::layout::kCaseData) + "/Thumbnails/src-1/p1.jpg";
  ASSERT_TRUE(w.write(thumb, "old", true));
  const auto replaced = w.write(thumb, "new", true);
  ASSERT_TRUE(replaced);
  // The path comes back without a number, unlike the Originals above. The role follows the folder:
  // files under Originals are "original", under the case data "case-data" and under Exports
  // "export".
  EXPECT_EQ(replaced->path, thumb);
  EXPECT_EQ(replaced->role, "case-data");
  EXPECT_EQ(read_file(w.folder() / thumb), "new");

  const auto exported = w.write("Exports/Packets/p.pdf", "pdf");
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->role, "export");
}

TEST(CaseFiles, BadWritesChangeNothing) {
  WriteFixture w;
  ASSERT_TRUE(w.write("Originals/a.pdf", "saved"));
  // A link inside the case that leads out of it. The path "Originals/link/x.pdf" looks harmless as
  // text, so the refusal has to come from what is on disk.
  fs::create_directory_symlink(w.tmp.path(), w.folder() / "Originals" / "link");
  struct Row {
    const char* what;
    std::string path;
    std::string sha;
    const char* expected;
  };
  // The first four rows are refused for their path, the last for its content: the digest of
  // "other" does not fit the bytes sent. Case data is not closed as a whole, since thumbnails
  // under it can be written; the database is.
  const std::vector<Row> table = {
      {"outside", "../x.pdf", "", "Refused a path outside the case folder: ../x.pdf"},
      {"absolute", "/etc/passwd", "", "Refused a path outside the case folder: /etc/passwd"},
      {"through a link", "Originals/link/x.pdf", "",
       "Refused a path through a link in the case folder: Originals/link/x.pdf"},
      {"own case data", std::string(storage::layout::kCaseData) + "/case.sqlite", "",
       "Refused a path to Tessivane's own case data: Case data (managed by Tessivane)/case.sqlite"},
      {"lying digest", "Originals/a.pdf", storage::store::sha256_hex("other"),
       "A file changed on its way to the case folder. Nothing was saved; try again."},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(only_error(w.write(row.path, "bytes", false, row.sha)), row.expected);
    EXPECT_TRUE(entries_of(w.staging()).empty());
  }
  // The length has to be given, because a plain literal would end at the zero byte and become the
  // valid path "Originals/a". Counting it in gives 10 + 1 + 1 + 5 = 17 characters.
  const auto nul = w.write(std::string("Originals/a\0b.pdf", 17), "bytes");
  EXPECT_FALSE(nul);
  EXPECT_EQ(read_file(w.folder() / "Originals" / "a.pdf"), "saved");
  // The exact listing also rules out a numbered copy such as "a (2).pdf" from the write with the
  // false digest.
  EXPECT_EQ(entries_of(w.folder() / "Originals"), (std::vector<std::string>{"a.pdf", "link"}));
}

TEST(CaseFiles, AFullDiskIsWordedAndLeavesTheSavedFile) {
  WriteFixture w;
  ASSERT_TRUE(w.write("Originals/a.pdf", "saved"));
  // The disk can turn out to be full at three points: while the bytes are written, when they are
  // flushed, and when the file is renamed into place. The user gets the same message for each.
  for (const FsCall call : {FsCall::write, FsCall::fsync, FsCall::rename_beneath}) {
    w.seam.fail(call, ENOSPC);
    EXPECT_EQ(only_error(w.write("Originals/a.pdf", "new bytes", true)),
              "The disk is full, so Tessivane could not save a file. Nothing already saved was "
              "changed.");
    w.seam.heal();
    EXPECT_EQ(read_file(w.folder() / "Originals" / "a.pdf"), "saved");
    // Even with replace set, a successful write here would have made "a (2).pdf", as Originals are
    // not replaced. The single entry shows that no such file was left.
    EXPECT_EQ(entries_of(w.folder() / "Originals"), std::vector<std::string>{"a.pdf"});
  }
  w.seam.fail(FsCall::create_file, EACCES);
  EXPECT_EQ(only_error(w.write("Originals/b.pdf", "x"))
                .rfind("Tessivane is not allowed to save a file: ", 0),
            0u);
}

// A full disk must not lock the case out: the failed write leaves nothing of itself, and an open
// that cannot write its checkout holds the case no longer.
TEST(CaseFiles, AFullDiskLeavesNoPartialFileAndAFailedOpenHoldsNothing) {
  WriteFixture w;
  for (const FsCall call : {FsCall::write, FsCall::fsync, FsCall::rename_beneath}) {
    SCOPED_TRACE(static_cast<int>(call));
    w.seam.fail(call, ENOSPC);
    EXPECT_FALSE(w.write("Originals/big.pdf", std::string(100000, 'b')));
    w.seam.heal();
    EXPECT_TRUE(entries_of(w.staging()).empty());
  }

  const fs::path checkout = storage::layout::checkout_path(w.folder());
  // The fixture already has the case open on A. Opening again writes the checkout anew, and when
  // that fails the earlier open is given up too, so the store ends with no open case.
  w.seam.fail(FsCall::write, ENOSPC);
  EXPECT_EQ(only_error(w.store_a->open_case("case-1", false)),
            "The disk is full, so Tessivane could not mark the case as open. Nothing already "
            "saved was changed.");
  w.seam.heal();
  EXPECT_TRUE(w.store_a->lock()->open_cases.empty());
  const auto left = storage::store::read_checkout(checkout);
  // Either outcome is fine: no readable checkout at all, or one marked as released. A checkout
  // that is still held would block the other computer.
  EXPECT_TRUE(!left || !left->held()) << "nothing holds the case";

  // The other computer may open it now; once there is room again, so may this one.
  const auto there = w.store_b->open_case("case-1", false);
  ASSERT_TRUE(there) << there.error();
  EXPECT_EQ((*there)["status"], "open");
  // B has to let go first, otherwise A would be told that the case is open elsewhere.
  ASSERT_TRUE(w.store_b->close_case("case-1"));
  const auto here = w.store_a->open_case("case-1", false);
  ASSERT_TRUE(here) << here.error();
  EXPECT_EQ((*here)["status"], "open");
}

TEST(CaseFiles, ReadsCheckTheDigestOnlyWhenGiven) {
  WriteFixture w;
  ASSERT_TRUE(w.write("Originals/a.pdf", "content"));
  const auto read = w.store_a->read_case_file("case-1", "Originals/a.pdf", std::nullopt);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "content");
  // An empty digest is treated like none at all, so the read succeeds without a comparison.
  EXPECT_TRUE(w.store_a->read_case_file("case-1", "Originals/a.pdf", std::string()));
  EXPECT_TRUE(w.store_a->read_case_file("case-1", "Originals/a.pdf",
                                        storage::store::sha256_hex("content")));
  EXPECT_EQ(only_error(w.store_a->read_case_file("case-1", "Originals/a.pdf",
                                                 storage::store::sha256_hex("other"))),
            "changed: Originals/a.pdf");
  EXPECT_EQ(only_error(w.store_a->read_case_file("case-1", "Originals/none.pdf", std::nullopt))
                .rfind("Tessivane could not read Originals/none.pdf: ", 0),
            0u);
  EXPECT_EQ(only_error(w.store_a->read_case_file("case-2", "Originals/a.pdf", std::nullopt)),
            "That case is not open.");
}

TEST(CaseFiles, LinkedOriginalsAreReadOnlyWhenLinkedOrPicked) {
  WriteFixture w;
  const fs::path original = w.tmp.path() / "Desktop" / "scan.pdf";
  const fs::path dropped = w.tmp.path() / "Desktop" / "dropped.pdf";
  write_file(original, "scan");
  write_file(dropped, "dropped");
  {
    // The block limits how long the lock is held, so it is released before the store is called
    // again below. The row goes in through the open case's own connection.
    auto locked = w.store_a->lock();
    auto& db = locked->open_cases.at("case-1").db;
    // The size of 4 and the digest describe the text "scan". This row is what permits reading a
    // file outside the case folder, and its digest is what later reads are measured against.
    auto insert = db.conn().prepare(
        "INSERT INTO documents (id, file_name, storage, location, sha256, byte_size, page_count, "
        "status, imported_at) VALUES (?1, 'scan.pdf', 'linked', ?2, ?3, 4, 1, 'ok', 't')");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind(1, "src-1")
                    .bind(2, original.string())
                    .bind(3, storage::store::sha256_hex("scan"))
                    .run());
  }
  const std::string path = original.string();
  EXPECT_EQ(*w.store_a->read_linked("case-1", path, ""), "scan");
  EXPECT_EQ(only_error(w.store_a->read_linked("case-1", path, storage::store::sha256_hex("x"))),
            "changed: " + path);
  EXPECT_EQ(only_error(w.store_a->read_linked("case-1", dropped.string(), "")),
            "Refused to read a file the case does not link to.");
  // A picked file may be read without any row in the documents table. The same path was refused a
  // moment ago, so the pick alone makes the difference.
  w.store_a->add_picked({dropped});
  EXPECT_EQ(*w.store_a->read_linked("case-1", dropped.string(), ""), "dropped");

  // The new text no longer fits the digest in the document's row, so the read reports a change.
  // Deleting the file next gives "missing", a separate answer from "changed".
  write_file(original, "edited elsewhere");
  EXPECT_EQ(only_error(w.store_a->read_linked("case-1", path, "")), "changed: " + path);
  fs::remove(original);
  EXPECT_EQ(only_error(w.store_a->read_linked("case-1", path, "")), "missing: " + path);
  // Four characters with a zero byte inside. It must be compared at full length and refused as not
  // linked, not shortened to "/a".
  EXPECT_EQ(only_error(w.store_a->read_linked("case-1", std::string("/a\0b", 4), "")),
            "Refused to read a file the case does not link to.");
}

TEST(CaseFiles, WriteCommandReadsItsHeaders) {
  WriteFixture w;
  // Builds a raw request: the body is the file's two bytes, so the arguments have to travel in the
  // headers.
  auto request = [&](std::vector<std::pair<std::string, std::string>> headers) {
    desktop::CommandRequest r;
    r.command = "tvn_write_case_file";
    r.raw_body = true;
    r.body = {'h', 'i'};
    r.headers = std::move(headers);
    return r;
  };
  // The path header is percent-encoded, so "h%20i.txt" must arrive as "h i.txt" in the reply and
  // on disk.
  const auto written = storage::commands::write_case_file_command(
      *w.store_a, request({{"x-case-id", "case-1"},
                           {"x-path", "Originals/h%20i.txt"},
                           {"x-replace", "0"},
                           {"x-sha256", storage::store::sha256_hex("hi")}}));
  ASSERT_TRUE(written) << written.error();
  // Compared as text, so the order of the keys is checked along with their values.
  EXPECT_EQ(written->dump(), R"({"path":"Originals/h i.txt","role":"original","sha256":")" +
                                 storage::store::sha256_hex("hi") + R"(","byteSize":2})");
  // A missing replace flag is an error and is not taken as "do not replace".
  EXPECT_EQ(only_error(storage::commands::write_case_file_command(
                *w.store_a, request({{"x-case-id", "case-1"}, {"x-path", "Originals/x"}}))),
            "Missing x-replace.");
  // A SHA-256 digest in hex has 64 characters. "abc" is turned down as a malformed header, which
  // is a different answer from a well-formed digest that does not match.
  EXPECT_EQ(only_error(storage::commands::write_case_file_command(
                *w.store_a, request({{"x-case-id", "case-1"},
                                     {"x-path", "Originals/x"},
                                     {"x-replace", "0"},
                                     {"x-sha256", "abc"}}))),
            "Bad header.");
}

}  // namespace
}  // namespace store_test
