/*
 * Opening a database of the first layout (one project in the `project` table, version "1"),
 * built here with raw SQL as that layout wrote it.
 */
#include <gtest/gtest.h>

#include <string>

#include "storage/case_db/case_db.h"
#include "storage/project_tables/db_helpers.h"
#include "support/temp_folder.h"

namespace {

using storage::case_db::CaseDb;
using storage::project_tables::sqlite::Connection;
using test_support::count;
using test_support::text;

// The first layout: base tables only, version "1", and optionally its one project.
void make_first_layout(const std::filesystem::path& path, const std::string& project_json,
                       int revision) {
  auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->exec(
      "CREATE TABLE case_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "CREATE TABLE project (id TEXT PRIMARY KEY, json TEXT NOT NULL, revision INTEGER NOT NULL,"
      " updated_at TEXT NOT NULL);"
      "CREATE TABLE documents (id TEXT PRIMARY KEY, file_name TEXT NOT NULL, storage TEXT NOT "
      "NULL, location TEXT, sha256 TEXT, byte_size INTEGER, page_count INTEGER NOT NULL, status "
      "TEXT NOT NULL, imported_at TEXT NOT NULL);"
      "CREATE TABLE files (path TEXT PRIMARY KEY, role TEXT NOT NULL, sha256 TEXT NOT NULL, "
      "byte_size INTEGER NOT NULL, written_at TEXT NOT NULL);"
      "CREATE TABLE history (seq INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, action "
      "TEXT NOT NULL, detail TEXT NOT NULL);"
      "INSERT INTO case_meta VALUES ('schema_version', '1'), ('case_id', 'case-old');"));
  // Empty text leaves the project table without a row, while case_meta still says version 1.
  if (project_json.empty()) return;
  // The JSON is bound as a parameter and never parsed here, so damaged text can be stored just as
  // well as a valid project.
  auto insert = conn->prepare("INSERT INTO project VALUES (?1, ?2, ?3, 'then')");
  ASSERT_TRUE(insert->bind(1, "proj-old").bind(2, project_json).bind(3, revision).run());
}

TEST(FirstLayout, ProjectMovesIntoTheProjectTablesOnce) {
  test_support::TempFolder dir;
  make_first_layout(dir / "case.sqlite", R"({"id":"proj-old","name":"Old","tasks":[{"id":"t"}]})",
                    7);
  {
    // The inner block ends this connection's life, so the later connect starts again from the
    // upgraded file.
    auto db = CaseDb::connect(dir / "case.sqlite", true);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(*db->meta("schema_version"), std::optional<std::string>("2"));
    EXPECT_EQ(*db->meta("active_project_id"), std::optional<std::string>("proj-old"));
    // The three parts come from different places: the name from the project JSON, revision 7 from
    // the old table's column, and the case id from case_meta.
    EXPECT_EQ(text(db->conn(), "SELECT name || '/' || revision || '/' || case_id FROM projects"),
              "Old/7/case-old");
    EXPECT_EQ(count(db->conn(), "SELECT COUNT(*) FROM project_tasks"), 1);
    EXPECT_EQ(text(db->conn(), "SELECT action || ': ' || detail FROM history"),
              "schema-migrated: Stage 1C project moved into the case project tables");
  }
  // The stored version is now 2, so a second writable open must not move the project again. A
  // repeated upgrade would show as a second history row.
  auto again = CaseDb::connect(dir / "case.sqlite", true);
  ASSERT_TRUE(again);
  EXPECT_EQ(count(again->conn(), "SELECT COUNT(*) FROM history"), 1);
  EXPECT_EQ(count(again->conn(), "SELECT COUNT(*) FROM projects"), 1);
  // The first layout's table stays.
  EXPECT_EQ(count(again->conn(), "SELECT COUNT(*) FROM project"), 1);
}

TEST(FirstLayout, EmptyProjectTableStillUpgrades) {
  test_support::TempFolder dir;
  make_first_layout(dir / "case.sqlite", "", 0);
  auto db = CaseDb::connect(dir / "case.sqlite", true);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(*db->meta("schema_version"), std::optional<std::string>("2"));
  // The upgrade is recorded in the history even when there was no project to move.
  EXPECT_EQ(count(db->conn(), "SELECT COUNT(*) FROM history WHERE action = 'schema-migrated'"), 1);
  // The outer dereference takes a successful lookup; the inner value is empty because no project
  // could become the active one.
  EXPECT_EQ(*db->meta("active_project_id"), std::nullopt);
}

TEST(FirstLayout, FailedUpgradeLeavesTheDatabaseAsItWas) {
  test_support::TempFolder dir;
  make_first_layout(dir / "case.sqlite", "{damaged", 3);
  // Passing false opens the old layout without upgrading it, which gives a view of the file that
  // stays open across the failed attempt.
  auto before = CaseDb::connect(dir / "case.sqlite", false);
  const std::string dumped = test_support::dump(before->conn());
  // The stored text "{damaged" cannot be parsed, so the upgrade fails once it reads the project.
  auto db = CaseDb::connect(dir / "case.sqlite", true);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "The project record could not be read.");
  // The dump is taken again through the first connection, so it sees what the failed attempt left
  // committed. Equal dumps mean that neither the version nor a history row was changed.
  EXPECT_EQ(test_support::dump(before->conn()), dumped);
  // Table creation must be undone too, which works because SQLite rolls back schema changes along
  // with the rest of a transaction.
  EXPECT_EQ(count(before->conn(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'projects'"), 0);
}

TEST(FirstLayout, ReadOnlyOpenDoesNotUpgrade) {
  test_support::TempFolder dir;
  make_first_layout(dir / "case.sqlite", R"({"id":"proj-old"})", 1);
  auto db = CaseDb::open_read_only(dir / "case.sqlite");
  ASSERT_TRUE(db);
  EXPECT_EQ(*db->meta("schema_version"), std::optional<std::string>("1"));
  // The version is stored as text and meta returns it that way, while this reader gives it as a
  // number.
  EXPECT_EQ(*storage::case_db::read_schema_version(dir / "case.sqlite"), std::optional<int64_t>(1));
}

}  // namespace
