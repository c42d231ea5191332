/*
 * Listing projects, their order, the active project, renaming a project id, and the questions
 * whether some project still refers to a file.
 */
#include <gtest/gtest.h>

#include <string>

#include "storage/case_db/case_db.h"
#include "storage/project_tables/db_helpers.h"
#include "storage/project_tables/listing.h"
#include "storage/project_tables/write_project.h"
#include "support/temp_folder.h"

namespace {

using nlohmann::json;
using storage::case_db::CaseDb;
using namespace storage::project_tables;
using test_support::count;
using test_support::text;

// A fixed time makes the stored timestamps the same on every run, so whole records can be compared
// as text.
constexpr const char* kNow = "2026-01-01T00:00:00.000Z";

// Each test gets its own fixture object and with it a new database file, so ids such as a and b
// can be used again from test to test.
class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = CaseDb::connect(dir_ / "case.sqlite", true);
    ASSERT_TRUE(opened) << opened.error();
    db_.emplace(std::move(*opened));
  }
  sqlite::Connection& conn() { return db_->conn(); }
  // A failed ASSERT in here leaves just this method, so the test itself goes on after recording
  // the failure.
  void save(const std::string& record) {
    auto revision = write_project(conn(), record, kNow);
    ASSERT_TRUE(revision) << revision.error();
  }
  // The id is pasted into the SQL, so it must not contain a single quote.
  std::string stored(const std::string& id) {
    return text(conn(), "SELECT record_json FROM projects WHERE id = '" + id + "'");
  }

  // Members are destroyed in reverse order: db_ goes first, while the folder that holds its file
  // still exists.
  test_support::TempFolder dir_;
  std::optional<CaseDb> db_;
};

// b is saved before a with the same creation time, so the id decides between them. The id 0 would
// sort first by name but comes last because it was created a day later.
TEST_F(Listing, OldestFirstThenById) {
  save(R"({"id":"b","createdAtIso":"2026-01-01T00:00:00.000Z","archivedAtIso":"x"})");
  save(R"({"id":"a","createdAtIso":"2026-01-01T00:00:00.000Z"})");
  save(R"({"id":"0","createdAtIso":"2026-01-02T00:00:00.000Z","name":"Late"})");
  auto projects = list_projects(conn());
  ASSERT_TRUE(projects);
  ASSERT_EQ(projects->size(), 3u);
  EXPECT_EQ((*projects)[0].id, "a");
  EXPECT_EQ((*projects)[1].id, "b");
  EXPECT_TRUE((*projects)[1].archived);
  EXPECT_EQ((*projects)[2].name, "Late");
  // The listing fills in a name and a type that the record lacks, while recordJson stays exactly
  // as it was saved. The comparison is on text, so the order of the members counts too.
  EXPECT_EQ(to_json((*projects)[0]).dump(),
            R"({"id":"a","name":"Untitled project","type":"general","archived":false,)"
            R"("updatedAtIso":"2026-01-01T00:00:00.000Z",)"
            R"("recordJson":"{\"id\":\"a\",\"createdAtIso\":\"2026-01-01T00:00:00.000Z\"}",)"
            R"("revision":1})");
}

TEST_F(Listing, PositionsAreRewrittenOnlyWhereTheyChange) {
  save(R"({"id":"a","position":0})");
  save(R"({"id":"b","position":1.0})");
  // An id's place in the list becomes its position, so b gets 0 and a gets 1.
  ASSERT_TRUE(db_->set_project_positions({"b", "a"}, kNow));
  EXPECT_EQ(json::parse(stored("a"))["position"], 1);
  EXPECT_EQ(json::parse(stored("b"))["position"], 0);
  // Reordering changes the records but not their revisions, so both projects are still at 1 after
  // their single save.
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM projects WHERE revision = 1"), 2);
  EXPECT_EQ(text(conn(), "SELECT detail FROM history WHERE action = 'projects-reordered'"), "b a");

  // Repeating the same order leaves the record's text alone, yet the call still adds a second
  // history row.
  const std::string a = stored("a");
  ASSERT_TRUE(db_->set_project_positions({"b", "a"}, kNow));
  EXPECT_EQ(stored("a"), a);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM history WHERE action = 'projects-reordered'"), 2);

  // The fraction 1.0 is not yet the integer 1.
  ASSERT_TRUE(db_->set_project_positions({"a", "b"}, kNow));
  ASSERT_TRUE(db_->set_project_positions({"a", "b"}, kNow));
  EXPECT_EQ(stored("b"), R"({"id":"b","position":1})");
}

// Project a stands first in both mixed lists and would move from 5 to 0. The equal dump shows that
// a failure at the second id leaves no trace of that change.
TEST_F(Listing, PositionFailuresChangeNothing) {
  save(R"({"id":"a","position":5})");
  // These rows go in through raw SQL because write_project refuses a record that is an array or
  // cannot be parsed.
  ASSERT_TRUE(
      conn().exec("INSERT INTO projects (id, case_id, name, type, created_at, updated_at, "
                  "sequence, revision, record_json) VALUES "
                  "('arr', 'c', 'n', 'general', 'x', 'x', 1, 1, '[1]'), "
                  "('bad', 'c', 'n', 'general', 'x', 'x', 1, 1, '{oops')"));
  // The dump takes in the history table as well, so a refused call may not log anything either.
  const std::string before = test_support::dump(conn());
  struct Case {
    std::vector<std::string> order;
    std::string message;
  };
  for (const Case& c : {Case{{"a", "missing"}, "That project could not be found."},
                        Case{{"a", "arr"}, "That project's record could not be read."}}) {
    auto done = db_->set_project_positions(c.order, kNow);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.message);
    EXPECT_EQ(test_support::dump(conn()), before);
  }
  // An array parses but is no project object and gets a fixed message; text that does not parse
  // passes on the reader's own message.
  auto unparsable = db_->set_project_positions({"bad"}, kNow);
  ASSERT_FALSE(unparsable);
  EXPECT_NE(unparsable.error().find("The JSON is malformed"), std::string::npos)
      << unparsable.error();
}

TEST_F(Listing, ActiveProjectMustBeInTheCase) {
  save(R"({"id":"a"})");
  save(R"({"id":"b"})");
  auto refused = db_->set_active_project("elsewhere");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "That project is not in this case.");
  // Saving a first made it the active project, and the refused call must leave it so. The star
  // unwraps the result of the lookup, which is itself an optional value.
  EXPECT_EQ(*db_->meta("active_project_id"), std::optional<std::string>("a"));
  ASSERT_TRUE(db_->set_active_project("b"));
  EXPECT_EQ(*db_->meta("active_project_id"), std::optional<std::string>("b"));
}

// Revision ids contain the project id, so a change from A to B has to reach the revision row, its
// snapshot, the page map, the exports, the removed files and the active project together.
TEST_F(Listing, ReassignProjectIdCarriesRevisionsExportsAndActive) {
  // The record has no revision 7, yet rev-A-7 must still become rev-B-7, so the change cannot
  // depend on finding a revision row. rev-Z-1 belongs to neither project and stays as it is.
  save(R"({"id":"A",
    "productionRevisions":[{"id":"rev-A-2","projectId":"A","revision":2,
      "pageMap":[{"outputIndex":1,"sourceId":"s","sourcePage":1,"batesLabel":"L"}]}],
    "exports":[{"id":"e1","revisionId":"rev-A-2"},{"id":"e7","revisionId":"rev-A-7"},
               {"id":"e9","revisionId":"rev-Z-1"}]})");
  ASSERT_TRUE(conn().exec("INSERT INTO removed_files VALUES ('x.pdf', 'A', 'n', 't')"));
  ASSERT_TRUE(reassign_project_id(conn(), "A", "B"));
  EXPECT_EQ(text(conn(), "SELECT id FROM production_revisions"), "rev-B-2");
  const json snapshot = json::parse(text(conn(), "SELECT snapshot_json FROM production_revisions"));
  EXPECT_EQ(snapshot["id"], "rev-B-2");
  EXPECT_EQ(snapshot["projectId"], "B");
  EXPECT_EQ(text(conn(), "SELECT revision_id || '/' || project_id FROM production_page_map"),
            "rev-B-2/B");
  EXPECT_EQ(test_support::column(conn(), "SELECT revision_id FROM export_artifacts ORDER BY id"),
            (std::vector<std::string>{"rev-B-2", "rev-B-7", "rev-Z-1"}));
  EXPECT_EQ(text(conn(), "SELECT project_id FROM removed_files"), "B");
  EXPECT_EQ(*db_->meta("active_project_id"), std::optional<std::string>("B"));
}

// A plain text search would fail both ways here: the space after the colon in a hides a real
// reference, and the note in c contains the wording of one without being one.
TEST_F(Listing, FileReferencesAreReadFromTheParsedRecord) {
  // Spacing the page never writes, a quote in a path, a linked original and a note that only
  // quotes a reference's text.
  save(R"({"id":"a", "stamps":[{"pdfBytes": {"$file": "Exports/Stamped records/x.pdf"}}]})");
  save(R"({"id":"b","sources":[{"original":{"bytes":{"$file":"Originals/say \"hi\".pdf"}}},)"
       R"({"original":{"bytes":{"$linked":"/home/u/scan.pdf"}}}]})");
  save(R"({"id":"c","notes":"\"$file\":\"Originals/quoted.pdf\""})");
  struct Case {
    const char* path;
    bool named;
  };
  // The whole path has to match, so Exports/x.pdf is not found by its file name. A $linked path
  // counts as named here, although collect_files gathers just $file members.
  for (const Case& c : {Case{"Exports/Stamped records/x.pdf", true},
                        Case{"Originals/say \"hi\".pdf", true}, Case{"/home/u/scan.pdf", true},
                        Case{"Originals/quoted.pdf", false}, Case{"Exports/x.pdf", false}}) {
    auto named = names_file(conn(), c.path);
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, c.named) << c.path;
  }
  // The token is the member as compact JSON, with the quotes inside the path escaped.
  EXPECT_EQ(file_token("Originals/say \"hi\".pdf"), R"("$file":"Originals/say \"hi\".pdf")");
}

// The stored text breaks off after a complete $file member and cannot be parsed. The path it
// mentions must still count as in use, while a path it does not mention must not.
TEST_F(Listing, UnparsableRecordStillKeepsItsFiles) {
  ASSERT_TRUE(
      conn().exec("INSERT INTO projects (id, case_id, name, type, created_at, updated_at, "
                  "sequence, revision, record_json) VALUES ('bad', 'c', 'n', 'general', "
                  "'x', 'x', 1, 1, '{\"a\":{\"$file\":\"Originals/k.pdf\"} broken')"));
  EXPECT_TRUE(*names_file(conn(), "Originals/k.pdf"));
  EXPECT_FALSE(*names_file(conn(), "Originals/other.pdf"));
}

// b sits in the same object as a, so the search goes on below an object that already gave a file.
// The number 7 is skipped because it is not a string, and c because its member is $linked.
TEST(CollectFiles, FindsFileMembersAtAnyDepthOnly) {
  const json value = json::parse(R"([{"$file":"a","x":{"$file":"b","$linked":"c"}},
    [[{"$file":"d"}]], {"$file":7}])");
  std::set<std::string> files;
  collect_files(value, files);
  EXPECT_EQ(files, (std::set<std::string>{"a", "b", "d"}));
}

}  // namespace
