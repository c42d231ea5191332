/*
 * The save transaction and the other writers and readers of the base tables, on real case
 * databases.
 */
#include <gtest/gtest.h>

#include <string>

#include "storage/case_db/case_db.h"
#include "storage/project_tables/db_helpers.h"
#include "support/temp_folder.h"

namespace {

using nlohmann::json;
using storage::case_db::CaseDb;
using storage::case_db::DocumentRow;
using storage::case_db::FileRow;
using storage::case_db::HistoryEvent;
using test_support::column;
using test_support::count;
using test_support::text;

// Runs saves, renames, replacements and snapshots against a real SQLite file in a temporary
// folder, then reads the result back with plain SQL on the same connection. Free builder functions
// make the document rows, file rows and project JSON. The fixture opens a new database for each
// test, and its save helper commits one record and hands back the revision. Tests of refused calls
// compare a dump taken before the call with one taken after, so a half-applied change shows up.
constexpr const char* kNow = "2026-01-01T00:00:00.000Z";
constexpr const char* kSummary = R"({"stampCount":1,"sourceCount":2})";

// The values are positional and must follow the field order of DocumentRow. For "s1" the name is
// s1.pdf and the location Originals/s1.pdf; everything else is the same for each id.
DocumentRow document(const std::string& id) {
  return DocumentRow{id, id + ".pdf", "copy", "Originals/" + id + ".pdf", "ab", 10,
                     2,  "ready",     kNow};
}

// The default hash and the size of 10 match what document() and project() use, so the pieces
// describe the same file.
FileRow file(const std::string& path, const std::string& sha = "ab") {
  return FileRow{path, "original", sha, 10};
}

// A project whose sources refer to the given files.
std::string project(const std::string& id, const std::vector<std::string>& sources,
                    const std::vector<std::string>& files = {}) {
  json record = {{"id", id}, {"name", id}, {"sources", json::array()}};
  for (size_t i = 0; i < sources.size(); ++i) {
    json source = {{"id", sources[i]}};
    // Files pair with sources by position, and sources beyond the end of the list get no original.
    // With sources s1 and s2 and one file, s1 refers to that file and s2 to none.
    if (i < files.size()) source["original"] = {{"bytes", {{"$file", files[i]}, {"size", 10}}}};
    record["sources"].push_back(source);
  }
  return record.dump();
}

class Commit : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = CaseDb::connect(dir_ / "case.sqlite", true);
    ASSERT_TRUE(opened) << opened.error();
    // The optional lets the fixture exist before SetUp has a connection to move into it.
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db_->set_meta("case_id", "case-1"));
  }

  // Commits one record and returns its new revision. A failed commit is reported but does not stop
  // the test; the -1 returned then matches no revision a test expects.
  int64_t save(const std::string& record, const std::vector<DocumentRow>& documents = {},
               const std::vector<FileRow>& files = {},
               const std::vector<HistoryEvent>& events = {}) {
    auto revision = db_->commit(record, kSummary, documents, files, events, kNow);
    EXPECT_TRUE(revision) << revision.error();
    return revision.value_or(-1);
  }

  storage::project_tables::sqlite::Connection& conn() { return db_->conn(); }

  // Declared before db_ so that it is destroyed after it: the connection closes first, then the
  // folder goes.
  test_support::TempFolder dir_;
  std::optional<CaseDb> db_;
};

TEST_F(Commit, OneSaveWritesEveryRow) {
  // No project lists this row, so the save below has to remove it even though it was not part of
  // that save.
  ASSERT_TRUE(
      conn().exec("INSERT INTO documents VALUES ('stray', 'x', 'copy', NULL, NULL, NULL, "
                  "1, 'ready', 'then')"));
  // The first save of a project id yields revision 1.
  EXPECT_EQ(save(project("P", {"s1", "s2"}, {"Originals/s1.pdf"}), {document("s1"), document("s2")},
                 {file("Originals/s1.pdf")}, {{"project-updated", "project-updated P"}}),
            1);
  EXPECT_EQ(column(conn(), "SELECT id FROM documents ORDER BY id"),
            (std::vector<std::string>{"s1", "s2"}));
  // The time passed to commit() ends up both in written_at here and in the history row below.
  EXPECT_EQ(text(conn(), "SELECT path || '|' || written_at FROM files"),
            std::string("Originals/s1.pdf|") + kNow);
  EXPECT_EQ(text(conn(), "SELECT at || '|' || action || '|' || detail FROM history"),
            std::string(kNow) + "|project-updated|project-updated P");
  EXPECT_EQ(*db_->meta("summary"), std::optional<std::string>(kSummary));
  // Saving the same id again replaces the row and counts up from its stored revision.
  EXPECT_EQ(save(project("P", {"s1", "s2"})), 2);
}

TEST_F(Commit, DocumentsSurviveWhileSomeProjectListsThem) {
  save(project("A", {"s1"}), {document("s1")});
  // Neither A nor B has a source called orphan, so its row does not outlast the very save that
  // brought it. s1 stays although B does not list it, because A still does.
  save(project("B", {"s2"}), {document("s2"), document("orphan")});
  EXPECT_EQ(column(conn(), "SELECT id FROM documents ORDER BY id"),
            (std::vector<std::string>{"s1", "s2"}));
  // B now lists nothing, so s2 loses its last project and goes.
  save(project("B", {}));
  EXPECT_EQ(column(conn(), "SELECT id FROM documents ORDER BY id"), std::vector<std::string>{"s1"});
}

TEST_F(Commit, FileRowsGoOnlyWhenNoProjectRefersToThem) {
  // Exports/other.pdf is named by no project from the start and still survives to the end. Unlike
  // a document row, a file row is not removed merely for being unreferenced.
  save(project("A", {"a1", "a2"}, {"Originals/only-a.pdf", "Originals/shared.pdf"}), {},
       {file("Originals/only-a.pdf"), file("Originals/shared.pdf"), file("Exports/other.pdf")});
  // B points at the shared file without passing a row for it; the row written by A's save serves
  // both.
  save(project("B", {"b1"}, {"Originals/shared.pdf"}));
  // A gives up both of its files. only-a.pdf has no other user and goes, while shared.pdf is still
  // named by B and stays.
  save(project("A", {}));
  EXPECT_EQ(column(conn(), "SELECT path FROM files ORDER BY path"),
            (std::vector<std::string>{"Exports/other.pdf", "Originals/shared.pdf"}));
}

TEST_F(Commit, RepeatedFilePathKeepsTheLast) {
  // A path given twice in one save is not an error: the later row wins, so the hash is "last".
  // replace_projects() is stricter, as its own test shows.
  save(project("P", {}), {}, {file("Originals/a.pdf", "first"), file("Originals/a.pdf", "last")});
  EXPECT_EQ(text(conn(), "SELECT sha256 FROM files"), "last");
}

TEST_F(Commit, UnparsableStoredRecordDoesNotBlockASave) {
  save(project("P", {}, {}), {}, {file("Originals/a.pdf")});
  // Puts text that is not JSON where the next save finds the previous version of the record.
  ASSERT_TRUE(conn().exec("UPDATE projects SET record_json = '{broken' WHERE id = 'P'"));
  // The revision comes from its own column, so it still moves from 1 to 2 when the old record
  // cannot be read.
  EXPECT_EQ(save(project("P", {})), 2);
  // The file row is kept, since the old record can no longer tell which files it named.
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM files"), 1);
}

TEST_F(Commit, AnyFailureLeavesTheDatabaseAsBefore) {
  save(project("P", {"s1"}, {"Originals/s1.pdf"}), {document("s1")}, {file("Originals/s1.pdf")});
  const std::string before = test_support::dump(conn());
  // The last write of a save fails: everything before it must go too. Connections keep a
  // schema's triggers off; this one turns them on to make that write fail.
  sqlite3_db_config(conn().handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
  // A BEFORE UPDATE trigger is enough because the first save already stored a summary, so the next
  // one updates that row.
  ASSERT_TRUE(
      conn().exec("CREATE TRIGGER fail_summary BEFORE UPDATE ON case_meta "
                  "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END"));
  // If applied, this save would drop s1 and its file, add a file and a history event, and change
  // the summary, so a partial rollback would leave a visible difference.
  auto failed = db_->commit(project("P", {}), R"({"stampCount":9})", {document("s9")},
                            {file("Originals/new.pdf")}, {{"a", "b"}}, kNow);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The case database could not be used: disk on fire");
  // Removed so that the refusals further down come from the records themselves and not from this
  // trigger.
  ASSERT_TRUE(conn().exec("DROP TRIGGER fail_summary"));
  EXPECT_EQ(test_support::dump(conn()), before);
  // Autocommit being on again means the failed save left no transaction open on the connection.
  EXPECT_TRUE(conn().autocommit());

  // The second text is well-formed for a lenient parser, which would keep one of the two ids. The
  // repeated key makes it unreadable here, with the same message as broken JSON.
  for (const char* bad : {"{", R"({"id":"P","id":"P"})"}) {
    auto unread = db_->commit(bad, kSummary, {}, {}, {}, kNow);
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error(), "The project record could not be read.");
  }
  // This record parses, so it gets past the reading step and fails with a message of its own.
  auto no_id = db_->commit(R"({"name":"x"})", kSummary, {}, {}, {}, kNow);
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error(), "The project record has no id.");
  EXPECT_EQ(test_support::dump(conn()), before);
}

TEST_F(Commit, TextCutInsideASurrogatePairStaysSavable) {
  // The arguments as the page posts them (JSON.stringify of the record, then of the request):
  // the record text keeps the lone surrogate as the escape "\ud83d".
  const json request = json::parse(
      R"({"request":{"projectJson":"{\"id\":\"P\",\"name\":\"Exhibit \\ud83d\",\"tasks\":[{\"id\":\"t\"}]}"}})");
  const std::string sent = request["request"]["projectJson"];
  ASSERT_EQ(sent, R"({"id":"P","name":"Exhibit \ud83d","tasks":[{"id":"t"}]})");
  EXPECT_EQ(save(sent), 1);
  // The record is stored exactly as sent, with the escape intact.
  EXPECT_EQ(text(conn(), "SELECT record_json FROM projects"), sent);
  // The name column needs the decoded text. A lone surrogate has no UTF-8 form, so U+FFFD, the
  // bytes EF BF BD, takes its place.
  EXPECT_EQ(text(conn(), "SELECT name FROM projects"), "Exhibit \xEF\xBF\xBD");
  EXPECT_EQ(save(sent), 2);
  // A save that has to write the record anew stores the replacement character.
  save(R"({"id":"P","name":"Exhibit \ud83d","tasks":[{"id":"t"},{"id":"t"}]})");
  // The second task repeats the id t, which is what makes this save write the record anew instead
  // of keeping the sent text.
  const json stored = json::parse(text(conn(), "SELECT record_json FROM projects"));
  EXPECT_EQ(stored["name"], "Exhibit \xEF\xBF\xBD");
}

TEST_F(Commit, StorageModeIsLinkedOnlyWhenExactlySo) {
  // With no storage_mode row at all the answer is false, not an error.
  EXPECT_FALSE(*db_->storage_mode());
  // The comparison is case-sensitive, so "Linked" does not count.
  for (const auto& [value, linked] : std::vector<std::pair<std::string, bool>>{
           {"copy", false}, {"Linked", false}, {"linked", true}}) {
    ASSERT_TRUE(db_->set_meta("storage_mode", value));
    EXPECT_EQ(*db_->storage_mode(), linked) << value;
  }
}

TEST_F(Commit, ProjectIsTheActiveOneElseTheOldest) {
  EXPECT_EQ(*db_->project(), std::nullopt);
  save(R"({"id":"b","createdAtIso":"2026-01-01"})");
  save(R"({"id":"a","createdAtIso":"2026-01-01"})");
  save(R"({"id":"c","createdAtIso":"2025-12-31"})");
  // b is neither the oldest nor the first by id. It is chosen because the first save made it
  // active and the later saves left that alone.
  EXPECT_EQ((*db_->project())->id, "b");
  // An active id that matches no project falls back to the earliest createdAtIso, which is c from
  // 2025-12-31.
  ASSERT_TRUE(db_->set_meta("active_project_id", "gone"));
  EXPECT_EQ((*db_->project())->id, "c");
  ASSERT_TRUE(conn().exec("DELETE FROM projects WHERE id = 'c'"));
  const auto oldest = *db_->project();
  // a and b share a creation time, so the id breaks the tie, although b was saved first.
  EXPECT_EQ(oldest->id, "a");
  EXPECT_EQ(oldest->revision, 1);
}

TEST_F(Commit, RenameFileRewritesEveryProjectThatNamesIt) {
  save(project("A", {"s1"}, {"Originals/old.pdf"}), {document("s1")}, {file("Originals/old.pdf")});
  save(project("B", {"s2"}, {"Originals/old.pdf"}));
  // The second save brings B to revision 2, so the check below can tell unchanged revisions from
  // reset ones.
  save(project("B", {"s2"}, {"Originals/old.pdf"}));
  // document() placed s1 at Originals/s1.pdf; pointing it at the renamed file gives the rename a
  // location to rewrite.
  ASSERT_TRUE(conn().exec("UPDATE documents SET location = 'Originals/old.pdf'"));
  ASSERT_TRUE(db_->rename_file("Originals/old.pdf", "Originals/new.pdf"));
  for (const char* id : {"A", "B"}) {
    const std::string record =
        text(conn(), std::string("SELECT record_json FROM projects WHERE id = '") + id + "'");
    EXPECT_NE(record.find(R"("$file":"Originals/new.pdf")"), std::string::npos) << record;
    EXPECT_EQ(record.find("old.pdf"), std::string::npos) << record;
  }
  // A rename edits the records in place without counting as a save, so the revisions stay 1 and 2.
  EXPECT_EQ(column(conn(), "SELECT revision FROM projects ORDER BY id"),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(text(conn(), "SELECT path FROM files"), "Originals/new.pdf");
  EXPECT_EQ(text(conn(), "SELECT location FROM documents"), "Originals/new.pdf");
}

TEST_F(Commit, RenameFileOfAnUnnamedFileChangesNothing) {
  // The path appears under $linked and not $file, so it does not count as named, even though a
  // file row with that path exists.
  save(R"({"id":"A","sources":[{"id":"s","original":{"bytes":{"$linked":"Originals/x.pdf"}}}]})",
       {}, {file("Originals/x.pdf")});
  const std::string before = test_support::dump(conn());
  auto renamed = db_->rename_file("Originals/x.pdf", "Originals/y.pdf");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), "The case record does not name Originals/x.pdf.");
  EXPECT_EQ(test_support::dump(conn()), before);
}

TEST_F(Commit, ReplaceProjectsRewritesDocumentsFilesAndActive) {
  save(project("A", {"s1"}), {document("s1")}, {file("Originals/s1.pdf")});
  save(project("B", {"s2"}), {document("s2")});
  // Only B is passed. A keeps its record and revision, but the document and file tables are
  // replaced whole, so s1 goes although A still lists it.
  ASSERT_TRUE(db_->replace_projects({project("B", {"s3"})}, {file("Originals/s3.pdf")},
                                    {document("s3")}, "B", kNow));
  EXPECT_EQ(column(conn(), "SELECT id FROM documents"), std::vector<std::string>{"s3"});
  EXPECT_EQ(column(conn(), "SELECT path FROM files"), std::vector<std::string>{"Originals/s3.pdf"});
  // B existed at revision 1 and goes to 2, while A stays at 1.
  EXPECT_EQ(column(conn(), "SELECT id || revision FROM projects ORDER BY id"),
            (std::vector<std::string>{"A1", "B2"}));
  EXPECT_EQ(*db_->meta("active_project_id"), std::optional<std::string>("B"));

  const std::string before = test_support::dump(conn());
  // The empty lists would clear both tables if they were applied before the active id was checked;
  // the dump below shows that nothing was lost.
  auto unknown = db_->replace_projects({}, {}, {}, "elsewhere", kNow);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "That project is not in this case.");
  // The same path twice makes this call fail, where commit() would keep the last.
  auto twice = db_->replace_projects({}, {file("a"), file("a")}, {}, "B", kNow);
  ASSERT_FALSE(twice);
  EXPECT_EQ(test_support::dump(conn()), before);
}

TEST_F(Commit, SnapshotIsACompleteDatabase) {
  save(project("P", {"s1"}), {document("s1")}, {file("Originals/s1.pdf")});
  const std::string before = test_support::dump(conn());
  ASSERT_TRUE(db_->snapshot_to(dir_ / "copy.sqlite"));
  auto copy = CaseDb::open_read_only(dir_ / "copy.sqlite");
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(test_support::dump(copy->conn()), before);
  // The copy uses a rollback journal, so it does not depend on a separate write-ahead log file.
  EXPECT_EQ(text(copy->conn(), "PRAGMA journal_mode"), "delete");
  // The source stays usable.
  EXPECT_EQ(save(project("P", {"s1"})), 2);
}

}  // namespace
