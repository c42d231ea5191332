/*
 * Writing projects into real case databases: what a later save keeps, the revision rule, the
 * repairs that keep every save storable, and the table layout with its upgrades.
 */
#include <gtest/gtest.h>

#include <string>

#include "storage/case_db/case_db.h"
#include "storage/project_tables/db_helpers.h"
#include "storage/project_tables/json_read.h"
#include "storage/project_tables/schema.h"
#include "storage/project_tables/write_project.h"
#include "support/temp_folder.h"

namespace {

using nlohmann::json;
using storage::case_db::CaseDb;
using storage::project_tables::write_project;
using test_support::count;
using test_support::text;

// The write time is passed in and not read from a clock, so each save in a test carries the same
// time.
constexpr const char* kNow = "2026-01-01T00:00:00.000Z";

// Tests save through write_project and then look at the tables with raw SQL, so they check what is
// really stored and not what a reader makes of it.
class WriteProject : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = CaseDb::connect(dir_ / "case.sqlite", true);
    ASSERT_TRUE(opened) << opened.error();
    db_.emplace(std::move(*opened));
  }

  storage::project_tables::sqlite::Connection& conn() { return db_->conn(); }

  // EXPECT is used because ASSERT cannot stand in a function that returns a value. On failure the
  // result is -1, which no revision check here expects, so the caller's check fails too.
  int64_t save(const std::string& record) {
    auto revision = write_project(conn(), record, kNow);
    EXPECT_TRUE(revision) << revision.error();
    return revision.value_or(-1);
  }

  std::string stored(const std::string& id) {
    return text(conn(), "SELECT record_json FROM projects WHERE id = '" + id + "'");
  }

  // Declared before db_ so that it is destroyed after it and the database is closed before its
  // folder is removed.
  test_support::TempFolder dir_;
  std::optional<CaseDb> db_;
};

// A production project with one finalized revision of three pages and a finished export.
std::string production(const std::string& id, const std::string& revision_id,
                       const std::string& snapshot_note = "first") {
  json page_map = json::array();
  json pages = json::array();
  // Both lists describe the same three pages, labelled AB-1 to AB-3, so the production and export
  // page tables are each expected to hold three rows.
  for (int i = 1; i <= 3; ++i) {
    page_map.push_back({{"outputIndex", i},
                        {"sourceId", "src-1"},
                        {"sourcePage", i},
                        {"batesLabel", "AB-" + std::to_string(i)},
                        {"partNumber", 1},
                        {"partFileName", "Part 1.pdf"}});
    pages.push_back({{"outputIndex", i}, {"batesLabel", "AB-" + std::to_string(i)}});
  }
  // The depth of the braces matters: a list made up of name and value pairs becomes an object, so
  // an array with one object needs a further level around it.
  json record = {
      {"id", id},
      {"name", "Production"},
      {"type", "discovery-production"},
      {"sources", {{{"id", "src-1"}}}},
      {"productionRevisions",
       {{{"id", revision_id}, {"revision", 1}, {"note", snapshot_note}, {"pageMap", page_map}}}},
      {"exports",
       {{{"id", "exp-1"},
         {"status", "finalized"},
         {"parts", {{{"partNumber", 1}}}},
         {"revisionId", revision_id},
         {"pages", pages}}}}};
  return record.dump();
}

// Three saves in a row send the page rows, then empty lists, then the rows again with a changed
// note. The tables must hold three rows each at the end, neither emptied by the second save nor
// doubled by the third.
TEST_F(WriteProject, LaterSavesKeepPageMapsAndTheFirstSnapshot) {
  ASSERT_EQ(save(production("P", "rev-P-1")), 1);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM production_page_map"), 3);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM export_page_map"), 3);
  const json first = json::parse(stored("P"));
  EXPECT_EQ(first["productionRevisions"][0]["pageMap"], json::array());
  EXPECT_EQ(first["productionRevisions"][0]["pageCount"], 3);

  // The page saves back what it read (no page rows), then a changed snapshot with its rows.
  ASSERT_EQ(save(stored("P")), 2);
  ASSERT_EQ(save(production("P", "rev-P-1", "second")), 3);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM production_page_map WHERE revision_id = 'rev-P-1'"),
            3);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM export_page_map"), 3);
  // The third save sent the note second, but the snapshot of a revision is written once and stays
  // as it first was.
  EXPECT_EQ(json::parse(text(conn(), "SELECT snapshot_json FROM production_revisions"))["note"],
            "first");
  // The project's own revision still rises with each save, even where the snapshot is left alone.
  EXPECT_EQ(text(conn(), "SELECT revision FROM projects WHERE id = 'P'"), "3");
}

// Counting starts at 1 and rises by one even when the same record is saved again. A revision
// passed in by the caller is stored as given, and the next save counts on from it, from 7 to 8.
TEST_F(WriteProject, RevisionRule) {
  EXPECT_EQ(save(R"({"id":"P"})"), 1);
  EXPECT_EQ(save(R"({"id":"P"})"), 2);
  auto kept = write_project(conn(), R"({"id":"P"})", kNow, 7);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, 7);
  EXPECT_EQ(save(R"({"id":"P"})"), 8);
}

// A repeated member makes the whole record unreadable, even though many JSON parsers would accept
// it. A numeric id and an array at the top level are readable but give no usable id, hence the
// other message.
TEST_F(WriteProject, UnreadableRecordsWriteNothing) {
  const std::string before = test_support::dump(conn());
  struct Case {
    const char* json;
    const char* message;
  };
  for (const Case& c : {Case{"{", "The project record could not be read."},
                        Case{R"({"id":"P","id":"Q"})", "The project record could not be read."},
                        Case{R"({"id":7})", "The project record has no id."},
                        Case{R"([1])", "The project record has no id."}}) {
    auto written = write_project(conn(), c.json, kNow);
    ASSERT_FALSE(written) << c.json;
    EXPECT_EQ(written.error(), c.message);
  }
  // The dump covers each table, so a refused save may not leave a history row or an active project
  // behind.
  EXPECT_EQ(test_support::dump(conn()), before);
}

// The status decides whether the pages also stay in the record. The page table gets its rows at
// the first save in both cases and keeps them afterwards.
TEST_F(WriteProject, ExportPageRowsAreWrittenOnceFinishedOrNot) {
  struct Case {
    const char* name;
    const char* status;
    bool pages_stay_in_record;
  };
  for (const Case& c :
       {Case{"finished", "finalized", false}, Case{"unfinished", "reserved", true}}) {
    // Both cases run in one database, so each needs a project of its own to keep the rows apart.
    const std::string pid = std::string("P-") + c.name;
    auto record = [&](const std::string& label, int pages) {
      json list = json::array();
      for (int i = 1; i <= pages; ++i) list.push_back({{"outputIndex", i}, {"batesLabel", label}});
      return json{{"id", pid},
                  {"exports",
                   {{{"id", "exp-1"},
                     {"status", c.status},
                     {"parts", {{{"partNumber", 1}}}},
                     {"pages", list}}}}}
          .dump();
    };
    // All row bodies are joined into one string, so a single comparison notices an added, missing
    // or changed row.
    const std::string rows_sql =
        "SELECT group_concat(body_json, ';') FROM export_page_map WHERE project_id = '" + pid + "'";
    save(record("first", 2));
    // Of the two pages sent, the finished export keeps none in the record and the unfinished one
    // keeps both.
    EXPECT_EQ(json::parse(stored(pid))["exports"][0]["pages"].size(),
              c.pages_stay_in_record ? 2u : 0u)
        << c.name;
    const std::string rows = text(conn(), rows_sql);
    EXPECT_EQ(
        count(conn(), "SELECT COUNT(*) FROM export_page_map WHERE project_id = '" + pid + "'"), 2)
        << c.name;
    // A later save that carries other pages neither adds nor changes page rows.
    save(record("second", 3));
    // The second save sends three pages labelled second, and the table must still hold the two
    // labelled first.
    EXPECT_EQ(text(conn(), rows_sql), rows) << c.name;
  }
}

// An export that is gone from the record loses its row and its page rows. This differs from an
// export that is still listed with an empty page list, whose rows are kept.
TEST_F(WriteProject, RemovedExportTakesItsPageMap) {
  save(production("P", "rev-P-1"));
  json record = json::parse(stored("P"));
  record["exports"] = json::array();
  save(record.dump());
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM export_artifacts"), 0);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM export_page_map"), 0);
  // The production revision and its page map are insert-only.
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM production_page_map"), 3);
}

TEST_F(WriteProject, RevisionIdOfAnotherProjectGetsItsOwnPageMap) {
  save(production("A", "rev-A-1"));
  // B is a copy of A that still carries A's revision id.
  ASSERT_EQ(save(production("B", "rev-A-1")), 1);
  // A's rows are counted by project as well as by revision, so a save of B that took them over or
  // replaced them would show.
  EXPECT_EQ(count(conn(),
                  "SELECT COUNT(*) FROM production_page_map WHERE revision_id = 'rev-A-1' "
                  "AND project_id = 'A'"),
            3);
  EXPECT_EQ(count(conn(),
                  "SELECT COUNT(*) FROM production_page_map WHERE revision_id = 'rev-B-1' "
                  "AND project_id = 'B'"),
            3);
  // The revision and the export that points to it are both changed in the stored record. Because
  // the repair is saved with it, the next save finds nothing left to adjust.
  const json b = json::parse(stored("B"));
  EXPECT_EQ(b["productionRevisions"][0]["id"], "rev-B-1");
  EXPECT_EQ(b["exports"][0]["revisionId"], "rev-B-1");
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM history WHERE action = 'ids-adjusted'"), 1);
  // The repaired record saves again without a further repair.
  ASSERT_EQ(save(stored("B")), 2);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM history WHERE action = 'ids-adjusted'"), 1);
}

// The record clashes in three ways: the fallback id of the first source equals the id of the
// second, two series share one prefix, and two exhibits have an empty id. Each could break a
// unique key and make the save fail.
TEST_F(WriteProject, ClashingRowKeysNeverBlockLaterSaves) {
  const std::string record = R"({"id":"P",
    "sources":[{"name":"no id"},{"id":"source-0"}],
    "batesLedger":{"series":[{"prefix":"AB"},{"prefix":"AB"}]},
    "exports":[{"id":"exp-1","seriesKey":"AB\u001f","rangeStart":1,"rangeEnd":3}],
    "exhibits":[{"id":""},{"id":""}]})";
  ASSERT_EQ(save(record), 1);
  // The second save takes the record as the first one stored it, so the repaired ids must hold up
  // against the rows already in the tables.
  ASSERT_EQ(save(stored("P")), 2);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM project_sources"), 2);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM exhibit_assignments"), 2);
  // Two series match the export's key, but it may reserve its range just once.
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM bates_reservations"), 1);
}

// Two equal tasks give one note and three equal stamps give two, which makes three notes in a
// single history row.
TEST_F(WriteProject, RepairNotesMakeOneHistoryRow) {
  save(R"({"id":"P","tasks":[{"id":"t"},{"id":"t"}],"stamps":[{"id":"r"},{"id":"r"},{"id":"r"}]})");
  ASSERT_EQ(count(conn(), "SELECT COUNT(*) FROM history WHERE action = 'ids-adjusted'"), 1);
  const std::string detail =
      text(conn(), "SELECT detail FROM history WHERE action = 'ids-adjusted'");
  // Three notes, each "... kept once; later copy ...", joined by "; ".
  EXPECT_NE(detail.find("'; record 'r' kept once; later copy stored as 'record-P-"),
            std::string::npos)
      << detail;
  size_t notes = 0;
  // Each search starts one character after the last hit, so the loop moves on and ends when
  // nothing more is found.
  for (size_t at = detail.find("kept once"); at != std::string::npos;
       at = detail.find("kept once", at + 1)) {
    ++notes;
  }
  EXPECT_EQ(notes, 3u) << detail;
  // rfind with position 0 can match just at the start, so this checks that the task note comes
  // first.
  EXPECT_EQ(detail.rfind("task 't' kept once; later copy stored as 'task-P-", 0), 0u) << detail;
}

TEST_F(WriteProject, FirstProjectBecomesActive) {
  save(R"({"id":"P"})");
  save(R"({"id":"Q"})");
  // Q is saved while P is already active and must not take its place.
  EXPECT_EQ(*db_->meta("active_project_id"), std::optional<std::string>("P"));
}

// P is saved before the test sets a case id and is filed under its own id. Q then takes case-9,
// and the row of P is not changed afterwards.
TEST_F(WriteProject, CaseIdComesFromTheCase) {
  save(R"({"id":"P"})");
  ASSERT_TRUE(db_->set_meta("case_id", "case-9"));
  save(R"({"id":"Q"})");
  EXPECT_EQ(test_support::column(conn(), "SELECT case_id FROM projects ORDER BY id"),
            (std::vector<std::string>{"P", "case-9"}));
}

// The project is deleted with plain SQL, so no code of the writer runs and the page rows have to
// go through the database's own rules. The note about a removed file must outlive its project.
TEST_F(WriteProject, DeletingAProjectKeepsRemovedFiles) {
  save(production("P", "rev-P-1"));
  ASSERT_TRUE(conn().exec("INSERT INTO removed_files VALUES ('a.pdf', 'P', 'Production', 'x')"));
  ASSERT_TRUE(conn().exec("DELETE FROM projects WHERE id = 'P'"));
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM removed_files"), 1);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM production_page_map"), 0);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM export_page_map"), 0);
}

// The sql column of sqlite_master holds the statement behind each table and index, so equal text
// means that a second call neither created nor altered anything.
TEST_F(WriteProject, EnsureAgainChangesNothing) {
  const std::string schema =
      test_support::text(conn(), "SELECT group_concat(sql, ';') FROM sqlite_master");
  ASSERT_TRUE(storage::project_tables::ensure(conn()));
  EXPECT_EQ(test_support::text(conn(), "SELECT group_concat(sql, ';') FROM sqlite_master"), schema);
}

TEST(EnsureLayout, AddsMissingLaterColumnsInOrder) {
  test_support::TempFolder dir;
  // A bare connection is used instead of CaseDb so that the test can create the old table itself
  // before the layout code runs.
  auto conn = storage::project_tables::sqlite::Connection::open(
      (dir / "case.sqlite").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  // An exhibit table from before `bates_end_label` and `position`, with one row.
  ASSERT_TRUE(conn->exec(
      "CREATE TABLE exhibit_assignments (project_id TEXT NOT NULL, id TEXT NOT NULL, "
      "document_id TEXT NOT NULL, page_start INTEGER NOT NULL, page_end INTEGER NOT NULL, "
      "designation TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', party TEXT NOT NULL, "
      "case_name TEXT NOT NULL, case_number TEXT NOT NULL, placement TEXT NOT NULL, "
      "color TEXT NOT NULL, offsets_json TEXT, production_project_id TEXT, "
      "production_revision_id TEXT, production_revision INTEGER, bates_start_label TEXT, "
      "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, PRIMARY KEY (project_id, id));"
      "INSERT INTO exhibit_assignments (project_id, id, document_id, page_start, page_end, "
      "designation, party, case_name, case_number, placement, color, created_at, updated_at) "
      "VALUES ('P', 'x', 'd', 1, 1, 'A', '', '', '', 'top-right', 'teal', '', '')"));
  // The table already exists, so creating it only if absent would leave it as it was. The missing
  // columns have to be added to it one by one.
  ASSERT_TRUE(storage::project_tables::ensure(*conn));
  auto columns =
      test_support::column(*conn, "SELECT name FROM pragma_table_info('exhibit_assignments')");
  // The size is unsigned, so with fewer than two columns the index below would wrap to a huge
  // number.
  ASSERT_GE(columns.size(), 2u);
  // SQLite appends an added column at the end of the table, so the last two names also show the
  // order in which the upgrades ran.
  EXPECT_EQ(columns[columns.size() - 2], "bates_end_label");
  EXPECT_EQ(columns.back(), "position");
  // The old row survives the upgrade and has no position yet, which the helper shows as <null>.
  EXPECT_EQ(test_support::column(*conn, "SELECT position FROM exhibit_assignments"),
            std::vector<std::string>{"<null>"});
}

}  // namespace
