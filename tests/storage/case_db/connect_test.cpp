/*
 * Opening case databases: the tables a new file gets, the schema-version gate, the read-only open
 * and the file readers used when folders are inspected.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "storage/case_db/case_db.h"
#include "support/hostile_db.h"
#include "support/temp_folder.h"

namespace {

using storage::case_db::CaseDb;
using storage::project_tables::sqlite::Connection;
using test_support::TempFolder;

// Opens case databases in each available way and checks what is created, refused or left
// untouched. Small files written with raw SQL carry a chosen schema version, which connect() then
// meets with its ensure flag on or off; the flag decides whether tables are made and the version
// is checked. The read-only open and the two standalone readers get the same kind of files. The
// last tests alter copies of a complete database and expect each way of opening to refuse them,
// then check the time limit on a single statement.
std::set<std::string> table_names(Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  std::set<std::string> names;
  while (*stmt->step()) names.insert(stmt->text(0));
  return names;
}

// A database file holding only `case_meta` with the given rows, made with raw SQL.
void make_meta_only(const std::filesystem::path& path,
                    const std::vector<std::pair<std::string, std::string>>& rows) {
  // Goes through the raw connection so that the file holds nothing CaseDb would add, such as its
  // own version row.
  auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // An ASSERT returns only from this helper, not from the calling test, which goes on and fails at
  // its own open.
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->exec("CREATE TABLE case_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
  for (const auto& [key, value] : rows) {
    // Each row gets a freshly prepared statement, so no reset between runs is needed.
    auto stmt = conn->prepare("INSERT INTO case_meta (key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(stmt->bind(1, key).bind(2, value).run());
  }
}

TEST(Connect, NewFileGetsEveryTableAndVersionTwo) {
  TempFolder dir;
  auto db = CaseDb::connect(dir / "case.sqlite", true);
  ASSERT_TRUE(db) << db.error();
  // The sets are compared for equality, so a table added to the schema has to be added here too.
  const std::set<std::string> expected{"case_meta",
                                       "project",
                                       "documents",
                                       "files",
                                       "history",
                                       "projects",
                                       "project_entries",
                                       "project_entry_ranges",
                                       "project_records",
                                       "project_sources",
                                       "bates_series",
                                       "bates_reservations",
                                       "exhibit_assignments",
                                       "production_revisions",
                                       "production_page_map",
                                       "export_artifacts",
                                       "export_page_map",
                                       "removed_files",
                                       "project_tasks"};
  EXPECT_EQ(table_names(db->conn()), expected);
  EXPECT_EQ(*db->meta("schema_version"), std::optional<std::string>("2"));

  // The mode is a rollback journal, which SQLite deletes at the end of each transaction.
  auto journal = db->conn().prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*journal->step());
  EXPECT_EQ(journal->text(0), "delete");
  // Foreign key enforcement belongs to the connection and is not stored in the file, so it has to
  // be switched on at each open.
  auto keys = db->conn().prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(*keys->step());
  EXPECT_EQ(keys->integer(0), 1);
}

TEST(Connect, VersionGateRefusesWhatItCannotRead) {
  const std::string refusal =
      "This case was saved by a newer version of Tessivane. Update Tessivane to open it.";
  // Only "3" is a higher number. The others are not whole integers, or, like the last one, do not
  // fit in 64 bits, and they are refused with the same message instead of being taken for an old
  // version.
  for (const std::string version : {"3", "2.0", "abc", "2 ", "", "99999999999999999999"}) {
    TempFolder dir;
    make_meta_only(dir / "case.sqlite", {{"schema_version", version}});
    auto db = CaseDb::connect(dir / "case.sqlite", true);
    ASSERT_FALSE(db) << "version '" << version << "'";
    EXPECT_EQ(db.error(), refusal);
    // Nothing of the project tables was made and the version is as it was.
    auto raw = CaseDb::connect(dir / "case.sqlite", false);
    // The second open passes false for ensure, which skips the version check and makes no tables,
    // so the refused file can be looked into as it stands.
    EXPECT_EQ(table_names(raw->conn()).count("projects"), 0u);
    EXPECT_EQ(*raw->meta("schema_version"), std::optional<std::string>(version));
  }
}

TEST(Connect, AcceptedOlderVersionsKeepTheirText) {
  // Anything that reads as an integer of at most 2 passes, including a negative number and one
  // with a plus sign.
  for (const std::string version : {"2", "0", "-1", "+2"}) {
    TempFolder dir;
    make_meta_only(dir / "case.sqlite", {{"schema_version", version}});
    auto db = CaseDb::connect(dir / "case.sqlite", true);
    ASSERT_TRUE(db) << version << ": " << db.error();
    EXPECT_EQ(table_names(db->conn()).count("projects"), 1u);
    // Adding the missing tables does not normalize the version: "+2" stays "+2" and "0" is not
    // raised to "2".
    EXPECT_EQ(*db->meta("schema_version"), std::optional<std::string>(version));
  }
}

TEST(Connect, WithoutEnsureChangesNothing) {
  // Even "3" and "abc", which the check refuses when ensure is on, open here.
  for (const std::string version : {"1", "2", "3", "abc"}) {
    TempFolder dir;
    make_meta_only(dir / "case.sqlite", {{"schema_version", version}});
    auto db = CaseDb::connect(dir / "case.sqlite", false);
    ASSERT_TRUE(db) << version << ": " << db.error();
    // case_meta is still the only table, so this kind of open is fit for inspecting a file without
    // upgrading it.
    EXPECT_EQ(table_names(db->conn()), std::set<std::string>{"case_meta"}) << version;
    EXPECT_EQ(*db->meta("schema_version"), std::optional<std::string>(version));
  }
}

TEST(Connect, SetMetaReplacesAndMetaReadsBack) {
  TempFolder dir;
  auto db = CaseDb::connect(dir / "case.sqlite", true);
  ASSERT_TRUE(db);
  // A key that was never set is a successful read with no value, distinct from a failed read.
  EXPECT_EQ(*db->meta("name"), std::nullopt);
  ASSERT_TRUE(db->set_meta("name", "Alder v. Brook"));
  // Setting a key a second time replaces its value and does not fail on the primary key.
  ASSERT_TRUE(db->set_meta("name", "Alder v. Brook (2)"));
  EXPECT_EQ(*db->meta("name"), std::optional<std::string>("Alder v. Brook (2)"));
}

TEST(Connect, UnopenableFileIsTheDatabaseMessage) {
  TempFolder dir;
  // The temporary stream is destroyed at the end of this statement, so the text is on disk before
  // connect() reads it.
  std::ofstream(dir / "case.sqlite") << "this is not a database, just text long enough to matter";
  auto db = CaseDb::connect(dir / "case.sqlite", true);
  ASSERT_FALSE(db);
  // The part after the colon is SQLite's own message; the part before it is the fixed prefix for
  // database errors.
  EXPECT_EQ(db.error(), "The case database could not be used: file is not a database");
}

TEST(OpenReadOnly, NeverCreatesAndNeverWrites) {
  TempFolder dir;
  // A missing file is an error, and the check below makes sure the attempt left no empty database
  // behind.
  EXPECT_FALSE(CaseDb::open_read_only(dir / "missing.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.sqlite"));

  make_meta_only(dir / "case.sqlite", {{"schema_version", "1"}});
  auto db = CaseDb::open_read_only(dir / "case.sqlite");
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(*db->meta("schema_version"), std::optional<std::string>("1"));
  EXPECT_FALSE(db->set_meta("schema_version", "2"));
  // Rewriting the schema table directly is another way to change a database besides ordinary
  // writes, and it has to fail as well.
  EXPECT_FALSE(
      db->conn().exec("PRAGMA writable_schema = ON; "
                      "UPDATE sqlite_master SET sql = '' WHERE name = 'case_meta'"));
  // Read again after both attempts to show that neither changed the stored value.
  EXPECT_EQ(*db->meta("schema_version"), std::optional<std::string>("1"));
}

TEST(OpenReadOnly, ConnectionIsDefensive) {
  TempFolder dir;
  make_meta_only(dir / "case.sqlite", {});
  auto db = CaseDb::open_read_only(dir / "case.sqlite");
  ASSERT_TRUE(db);
  // Starts at a value that is neither off nor on, so a call that fills in nothing cannot pass for
  // a result.
  int defensive = -1;
  // A value of -1 asks SQLite for the current setting without changing it; the answer arrives
  // through the last argument.
  sqlite3_db_config(db->conn().handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
  EXPECT_EQ(defensive, 1);
}

TEST(FileReaders, IdentityAndVersion) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "folder");
  // The case id is present but empty, which counts as no identity even though a name is there.
  make_meta_only(dir / "no-id.sqlite", {{"name", "Only a name"}, {"case_id", ""}});
  // The trailing space keeps this from reading as version 2, just as it does in connect().
  make_meta_only(dir / "spaced.sqlite", {{"schema_version", "2 "}});
  make_meta_only(dir / "full.sqlite", {{"schema_version", "2"},
                                       {"case_id", "case-1"},
                                       {"name", "Alder"},
                                       {"summary", "{\"stampCount\":1}"}});
  {
    // The inner block closes this connection before the readers open the file. The database is
    // valid but has no case_meta table.
    auto plain = Connection::open((dir / "plain.sqlite").string(),
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(plain->exec("CREATE TABLE other (x)"));
  }

  // A folder, a missing file, a foreign database and one without a usable id are ordinary finds
  // when folders are inspected, so each gives success with no value and not an error.
  for (const char* name : {"folder", "missing.sqlite", "plain.sqlite", "no-id.sqlite"}) {
    auto identity = storage::case_db::read_case_identity(dir / name);
    ASSERT_TRUE(identity) << name << ": " << identity.error();
    EXPECT_EQ(*identity, std::nullopt) << name;
  }
  // The version reader treats the unparsable "2 " as no version, where connect() refuses the file.
  for (const char* name : {"folder", "missing.sqlite", "plain.sqlite", "spaced.sqlite"}) {
    auto version = storage::case_db::read_schema_version(dir / name);
    ASSERT_TRUE(version) << name;
    EXPECT_EQ(*version, std::nullopt) << name;
  }
  // Looking for a missing file must not create it.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.sqlite"));

  auto identity = storage::case_db::read_case_identity(dir / "full.sqlite");
  // Two layers are checked: that the read succeeded, and that it found an identity.
  ASSERT_TRUE(identity && *identity);
  EXPECT_EQ((*identity)->case_id, "case-1");
  EXPECT_EQ((*identity)->name, "Alder");
  EXPECT_EQ((*identity)->summary, std::optional<std::string>("{\"stampCount\":1}"));
  EXPECT_EQ(*storage::case_db::read_schema_version(dir / "full.sqlite"), std::optional<int64_t>(2));
}

// --- Databases from elsewhere
// ---------------------------------------------------------------------

constexpr const char* kAltered =
    "The case database could not be used: its tables were replaced with views or given triggers";

// Every way of opening or looking into a case database refuses one whose case table became an
// endless view, or carries a trigger, before any query could run for ever.
TEST(HostileSchema, EveryCaseTableAsAViewOrWithATriggerIsRefusedByEveryOpen) {
  // Starts from one complete database and derives each altered file from a copy of it, so the
  // single alteration is the only difference.
  TempFolder dir;
  const auto pristine = dir / "pristine.sqlite";
  std::set<std::string> tables;
  {
    // The block closes the connection before the file is copied below.
    auto db = CaseDb::connect(pristine, true);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->set_meta("case_id", "case-1"));
    ASSERT_TRUE(db->set_meta("name", "Alder"));
    // Taken from the database itself, so a table added to the schema later is covered without
    // touching this test.
    tables = table_names(db->conn());
  }
  struct Hostile {
    std::string label;
    std::function<void(const std::filesystem::path&)> make;
  };
  std::vector<Hostile> hostile;
  for (const auto& table : tables) {
    // The table name is captured by value because the function runs after this loop's variable is
    // gone.
    hostile.push_back({table + " as a view",
                       [table](const auto& path) { test_support::endless_view_for(path, table); }});
  }
  hostile.push_back(
      {"a trigger on files", [](const auto& path) { test_support::trigger_on(path, "files"); }});
  // SQLite matches table names without regard to case, so a check that compared them exactly would
  // miss this trigger.
  hostile.push_back({"a trigger on CASE_META",
                     [](const auto& path) { test_support::trigger_on(path, "CASE_META"); }});

  for (const auto& [label, make] : hostile) {
    const auto path = dir / "hostile.sqlite";
    // Overwriting restores the unaltered database each time, so alterations do not pile up from
    // one case to the next.
    std::filesystem::copy_file(pristine, path, std::filesystem::copy_options::overwrite_existing);
    make(path);
    // The refusal does not depend on ensure, unlike the version check, which is skipped when it is
    // false.
    for (const bool ensure : {true, false}) {
      auto db = CaseDb::connect(path, ensure);
      ASSERT_FALSE(db) << label;
      EXPECT_EQ(db.error(), kAltered) << label;
    }
    auto read_only = CaseDb::open_read_only(path);
    ASSERT_FALSE(read_only) << label;
    EXPECT_EQ(read_only.error(), kAltered) << label;
    // The two standalone readers report the alteration as an error and do not return "no value" as
    // they do for a foreign database.
    EXPECT_EQ(storage::case_db::read_schema_version(path).error(), kAltered) << label;
    EXPECT_EQ(storage::case_db::read_case_identity(path).error(), kAltered) << label;
  }
}

// What slips past the schema check still stops: a statement that runs too long inside SQLite
// fails with a sentence, while the time a caller spends between rows is not the statement's.
TEST(HostileSchema, AStatementStopsAtItsLimitAndViewsStayOff) {
  TempFolder dir;
  auto conn =
      Connection::open((dir / "case.sqlite").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  // Short enough to keep the test quick, and shorter than the pause between rows further down.
  conn->statement_limit(std::chrono::milliseconds(200));
  // The recursion has no end condition and count(*) needs all rows first, so without a limit the
  // first step would never return.
  constexpr const char* kEndless =
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT count(*) FROM r";
  const std::string too_long = "The case database could not be used: it took too long to read";
  auto stmt = conn->prepare(kEndless);
  // Preparing only compiles the query, so it succeeds; the limit comes into play when the
  // statement runs.
  ASSERT_TRUE(stmt);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(stmt->step().error(), too_long);
  // exec() is held to the same limit as stepping a prepared statement.
  EXPECT_EQ(conn->exec(kEndless).error(), too_long);
  // Two runs of about 200 ms each should end far below this bound, which leaves room for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  auto rows = conn->prepare("SELECT 1 UNION ALL SELECT 2");
  // The first row is fetched before the pause, so the statement is still open while the caller
  // sleeps.
  ASSERT_TRUE(*rows->step());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the caller's own work
  // The 300 ms pause exceeds the 200 ms limit, yet the second row arrives: time is counted inside
  // SQLite and not from the first step.
  EXPECT_TRUE(*rows->step());

  // Creating a view is allowed, but reading from it fails even for this harmless one, because the
  // connection keeps views off.
  ASSERT_TRUE(conn->exec("CREATE VIEW v AS SELECT 1"));
  EXPECT_FALSE(conn->exec("SELECT * FROM v"));
}

}  // namespace
