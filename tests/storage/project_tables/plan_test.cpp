/*
 * The pure planning step of writing a project: id repairs, the page-list split and the column
 * values, without a database.
 */
#include <gtest/gtest.h>

#include <string>

#include "storage/project_tables/json_read.h"
#include "storage/project_tables/project_plan.h"

namespace {

using nlohmann::json;
using namespace storage::project_tables;

constexpr const char* kNow = "2026-01-01T00:00:00.000Z";

// Deterministic stand-in for the random UUIDs: u1, u2, ...
PlanContext context(std::set<std::string> foreign = {}) {
  // The counter is shared, so copies of the callback continue one sequence. Each new context
  // starts again at u1, which makes the expected ids predictable.
  auto counter = std::make_shared<int>(0);
  return PlanContext{kNow, std::move(foreign),
                     [counter] { return "u" + std::to_string(++*counter); }};
}

// The plan needs the original text next to the parsed value, because a record without repairs is
// stored in that very text.
ProjectPlan plan_of(const std::string& text, std::set<std::string> foreign = {}) {
  auto value = read_json(text);
  EXPECT_TRUE(value) << value.error();
  return plan_project(*value, text, context(std::move(foreign)));
}

json stored(const ProjectPlan& plan) { return json::parse(plan.record_json); }

// The first holder keeps its id and later copies get new ones. The numbers u1 to u4 run through
// tasks, exports and packet entries in that order, so a change in the order of the steps shows up
// here. Export ids are built without the project id, unlike those of tasks and entries.
TEST(Plan, RepeatedIdsAreRepairedWithNotes) {
  const auto plan = plan_of(R"({"id":"P",
    "tasks":[{"id":"t"},{"id":"t"},{"id":"t"}],
    "exports":[{"id":"e"},{"id":"e","manifest":{"exportId":"e"}}],
    "packet":{"items":[{"id":"i"},{"id":"i"}]}})");
  ASSERT_EQ(plan.notes.size(), 4u);
  EXPECT_EQ(plan.notes[0], "task 't' kept once; later copy stored as 'task-P-u1'");
  EXPECT_EQ(plan.notes[1], "task 't' kept once; later copy stored as 'task-P-u2'");
  EXPECT_EQ(plan.notes[2], "export 'e' kept once; later copy stored as 'exp-u3'");
  EXPECT_EQ(plan.notes[3], "entry 'i' kept once; later copy stored as 'entry-P-u4'");
  const json record = stored(plan);
  EXPECT_EQ(record["tasks"][2]["id"], "task-P-u2");
  EXPECT_EQ(record["exports"][1]["id"], "exp-u3");
  // The manifest repeats the export's id, so a repair has to change both places.
  EXPECT_EQ(record["exports"][1]["manifest"]["exportId"], "exp-u3");
  ASSERT_EQ(plan.tasks.size(), 3u);
  // The planned row and the stored record must carry the same repaired id, or the row could no
  // longer be matched to its element.
  EXPECT_EQ(plan.tasks[1].id, "task-P-u1");
}

TEST(Plan, UnchangedRecordIsStoredAsSent) {
  // Spacing and a lone surrogate escape as the page sent them.
  const std::string text =
      "{ \"id\" : \"P\", \"name\":\"Exhibit \\ud83d\", \"tasks\":[{\"id\":\"a\"}] }";
  // Serialising the parsed value again would lose the spacing and the escape, so equality here
  // proves that the text was passed through.
  EXPECT_EQ(plan_of(text).record_json, text);
}

// An element without an id gets one from its kind and index, such as source-0 for the first
// source. If another element really carries that id, the fallback gives way even when it comes
// first: the first source becomes source-P-u1 and the second keeps source-0.
TEST(Plan, FallbackIdsThatClashAreRepaired) {
  struct Case {
    const char* name;
    const char* json;
    // For an export the repaired id is looked up in its manifest, not in the id member.
    const char* pointer;   // where the repaired id lands in the stored record
    const char* expected;  // the repaired id
  };
  const Case cases[] = {
      {"source", R"({"id":"P","sources":[{"name":"a"},{"id":"source-0"}]})", "/sources/0/id",
       "source-P-u1"},
      {"stamp", R"({"id":"P","stamps":[{"id":"record-1"},{"x":1}]})", "/stamps/1/id",
       "record-P-u1"},
      {"task", R"({"id":"P","tasks":[{"x":1},{"id":"task-P-0"}]})", "/tasks/0/id", "task-P-u1"},
      {"export", R"({"id":"P","exports":[{"id":"export-P-1"},{"manifest":{}}]})",
       "/exports/1/manifest/exportId", "exp-u1"},
      {"repeated empty id", R"({"id":"P","exhibits":[{"id":""},{"id":""}]})", "/exhibits/1/id",
       "exhibit-P-u1"},
      {"entry", R"({"id":"P","packet":{"items":[{"kind":"x"},{"id":"entry-P-0"}]}})",
       "/packet/items/0/id", "entry-P-u1"},
  };
  for (const Case& c : cases) {
    const auto plan = plan_of(c.json);
    EXPECT_EQ(stored(plan).at(json::json_pointer(c.pointer)), c.expected) << c.name;
    // Exactly one note means that the other element kept its id. Of two empty ids, the first stays
    // empty.
    EXPECT_EQ(plan.notes.size(), 1u) << c.name;
  }
  // A non-object element cannot hold an id: only its row key changes, and nothing is noted.
  const auto plan = plan_of(R"({"id":"P","sources":["junk",{"id":"source-0"}]})");
  ASSERT_EQ(plan.sources.size(), 2u);
  EXPECT_EQ(plan.sources[0].id, "source-P-u1");
  EXPECT_EQ(plan.sources[1].id, "source-0");
  EXPECT_TRUE(plan.notes.empty());
}

// rev-A-1 is passed in as held elsewhere, so project B has to store its revision 1 as rev-B-1. The
// last revision has no id and the number 2, which leads to rev-B-2. That id is already used, so a
// suffix is added.
TEST(Plan, RevisionIdHeldByAnotherProjectIsRepairedWithItsPointers) {
  const auto plan = plan_of(R"({"id":"B",
    "productionRevisions":[{"id":"rev-A-1","revision":1,"pageMap":[]},
                           {"id":"rev-B-2","revision":2},{"revision":2}],
    "exports":[{"id":"exp-1","revisionId":"rev-A-1"}],
    "exhibits":[{"id":"x1","productionProjectId":"B","productionRevisionId":"rev-A-1"},
                {"id":"x2","productionProjectId":"A","productionRevisionId":"rev-A-1"}]})",
                            {"rev-A-1"});
  ASSERT_EQ(plan.revisions.size(), 3u);
  EXPECT_EQ(plan.revisions[0].id, "rev-B-1");
  EXPECT_EQ(plan.revisions[1].id, "rev-B-2");
  // Its own form is taken by the element before it.
  EXPECT_EQ(plan.revisions[2].id, "rev-B-2-u1");
  const json record = stored(plan);
  // An export does not name a project, so its pointer follows the repaired revision of its own
  // record.
  EXPECT_EQ(record["exports"][0]["revisionId"], "rev-B-1");
  EXPECT_EQ(record["exhibits"][0]["productionRevisionId"], "rev-B-1");
  // x2 names project A, so its pointer means A's real revision and must not be redirected. x1
  // names B and does follow the repair.
  EXPECT_EQ(record["exhibits"][1]["productionRevisionId"], "rev-A-1");
  EXPECT_EQ(plan.notes[0],
            "production revision 'rev-A-1' belongs to another project; this one stored as "
            "'rev-B-1'");
}

// The page rows of a finished export go into the plan, and the record keeps an empty list with a
// summary. The copies of the page list in pageMap and in the manifest go too, along with the input
// digests.
TEST(Plan, FinishedExportPagesMoveOutOfTheRecord) {
  const auto plan = plan_of(R"({"id":"P","exports":[
    {"id":"exp-1","status":"finalized","parts":[{}],"pageMap":[1],
     "manifest":{"pages":[1,2],"inputDigests":{"a":1}},
     "pages":[{"outputIndex":1},{"outputIndex":2,"batesLabel":"AB-1"},
              {"outputIndex":3,"batesLabel":"AB-2"}]},
    {"id":"exp-2","status":"reserved","pages":[{"outputIndex":1}]}]})");
  const json record = stored(plan);
  const json& finished = record["exports"][0];
  EXPECT_EQ(finished["pages"], json::array());
  EXPECT_EQ(finished["pageCount"], 3);
  // The first output page has no label, so the first label comes from page 2. The count of 3 still
  // includes the unlabelled page.
  EXPECT_EQ(finished["firstBatesLabel"], "AB-1");
  EXPECT_EQ(finished["lastBatesLabel"], "AB-2");
  EXPECT_FALSE(finished.contains("pageMap"));
  EXPECT_EQ(finished["manifest"]["pages"], json::array());
  EXPECT_FALSE(finished["manifest"].contains("inputDigests"));
  // A reserved export keeps its pages in the record, yet they are planned as rows as well, as the
  // last check shows.
  EXPECT_EQ(record["exports"][1]["pages"].size(), 1u);
  // The exports are optional in the plan, so their presence is checked before they are
  // dereferenced.
  ASSERT_TRUE(plan.exports);
  EXPECT_EQ((*plan.exports)[0].pages->size(), 3u);
  EXPECT_EQ((*plan.exports)[0].pages->at(2).output_index, 3);
  EXPECT_EQ((*plan.exports)[1].pages->size(), 1u);
}

// The revision has neither an id nor a number and is stored as rev-P-1.
TEST(Plan, ProductionPageMapMovesOutAndSummarises) {
  const auto plan = plan_of(R"({"id":"P","productionRevisions":[{"pageMap":[
    {"outputIndex":1,"sourceId":"s","sourcePage":1,"batesLabel":"B-1"},
    {"outputIndex":2,"sourceId":"s","sourcePage":1.0,"batesLabel":"B-2"},
    {"outputIndex":3,"sourceId":"s","sourcePage":2,"batesLabel":"B-3","folderId":"f",
     "partNumber":2,"partFileName":"p2.pdf"}]}]})");
  const json revision = stored(plan)["productionRevisions"][0];
  EXPECT_EQ(revision["pageMap"], json::array());
  // The count comes from the list as sent and is 3, although the second element, whose sourcePage
  // is 1.0, gives no row and just two rows are planned.
  EXPECT_EQ(revision["pageCount"], 3);
  EXPECT_EQ(revision["batesStartLabel"], "B-1");
  EXPECT_EQ(revision["batesEndLabel"], "B-3");
  ASSERT_EQ(plan.revisions.size(), 1u);
  EXPECT_EQ(plan.revisions[0].id, "rev-P-1");
  // A row whose page is not a whole number is not a row.
  ASSERT_EQ(plan.revisions[0].page_map->size(), 2u);
  const PageMapRow& last = plan.revisions[0].page_map->back();
  EXPECT_EQ(last.folder_id, std::optional<std::string>("f"));
  EXPECT_EQ(last.part_number, 2);
  EXPECT_EQ(last.part_file_name, "p2.pdf");
}

// An unknown type such as Hearing set falls back to general. A sequence of 1.0 is accepted as 1,
// unlike a page number of 1.0 in a page map. The prepRevision is one above the 64-bit signed
// maximum and falls back to 0 instead of wrapping.
TEST(Plan, ColumnsAndTheirDefaults) {
  const auto defaults = plan_of(R"({"id":"P","type":"Hearing set","sequence":1.0,
    "prepRevision":9223372036854775808})")
                            .columns;
  EXPECT_EQ(defaults.name, "Untitled project");
  EXPECT_EQ(defaults.type, "general");
  EXPECT_EQ(defaults.created_at, kNow);
  EXPECT_EQ(defaults.sequence, 1);
  EXPECT_EQ(defaults.prep_revision, 0);
  EXPECT_EQ(defaults.packet_settings_json, "{}");
  EXPECT_EQ(defaults.document_order_json, std::nullopt);
  EXPECT_FALSE(defaults.restore_review);

  const auto given = plan_of(R"({"id":"P","name":"","type":"exhibit-set","sequence":-4,
    "archivedAtIso":"2026-02-02","packet":{"items":[1],"mode":"bates"},"documentOrder":null,
    "batesLedger":{"restoreReviewRequired":true}})")
                         .columns;
  // An empty name counts as given; the default is for a missing one.
  EXPECT_EQ(given.name, "");
  EXPECT_EQ(given.type, "exhibit-set");
  EXPECT_EQ(given.sequence, -4);
  EXPECT_EQ(given.archived_at, std::optional<std::string>("2026-02-02"));
  // The packet's items are planned as entries, so the settings column keeps the packet without
  // them.
  EXPECT_EQ(given.packet_settings_json, R"({"mode":"bates"})");
  // A documentOrder of null is stored as the JSON text null, while a missing one leaves the column
  // empty, so the two cases stay distinct.
  EXPECT_EQ(given.document_order_json, std::optional<std::string>("null"));
  EXPECT_TRUE(given.restore_review);
}

// A record entry takes its document from the stamp it names, so REC-1 leads to src-9 and the
// entry's own sourceId loses. An entry without a kind counts as source-pages.
TEST(Plan, EntriesTakeRecordSourcesAndRanges) {
  const auto plan = plan_of(R"({"id":"P","stamps":[{"id":"REC-1","sourceId":"src-9"}],
    "packet":{"items":[
      {"id":"a","kind":"record","recordId":"REC-1","sourceId":"ignored"},
      {"id":"b","sourceId":"src-2","start":2,"end":4},
      {"id":"c","ranges":[{"start":1},{"start":5,"end":6}],"start":1,"end":9}]}})");
  ASSERT_EQ(plan.entries.size(), 3u);
  EXPECT_EQ(plan.entries[0].document_id, std::optional<std::string>("src-9"));
  EXPECT_EQ(plan.entries[1].kind, "source-pages");
  ASSERT_EQ(plan.entries[1].ranges.size(), 1u);
  EXPECT_EQ(plan.entries[1].ranges[0].end_page, 4);
  // A ranges list takes precedence over start and end, so 1 to 9 is not used. The first range
  // lacks an end and is dropped, and the second keeps position 1, its index in the list as sent.
  ASSERT_EQ(plan.entries[2].ranges.size(), 1u);
  EXPECT_EQ(plan.entries[2].ranges[0].position, 1);
}

// Both series share one key, made of the prefix, U+001F and the suffix. Each export must reserve
// its range once, under the first match, and not once per series.
TEST(Plan, ReservationsFollowTheirSeriesOnce) {
  const auto plan = plan_of(R"({"id":"P",
    "batesLedger":{"series":[{"prefix":"AB","suffix":""},{"prefix":"AB","suffix":""}]},
    "exports":[{"id":"e1","seriesKey":"AB\u001f","rangeStart":1,"rangeEnd":9},
               {"id":"e2","seriesKey":"AB\u001f","rangeEnd":9},
               {"id":"e3","seriesKey":"AB\u001f","rangeStart":10,"rangeEnd":12,"status":"voided"},
               {"id":"e4","seriesKey":"AB\u001f","rangeStart":13,"rangeEnd":14,
                "reprintOfRevision":1}]})");
  ASSERT_EQ(plan.series.size(), 2u);
  EXPECT_EQ(plan.series[1].id, "series-P-1");
  // e2 has no rangeStart and reserves nothing, which leaves three reservations from four exports.
  // Without a status the range counts as consumed, and reprintOfRevision makes it a reprint.
  ASSERT_EQ(plan.reservations.size(), 3u);
  EXPECT_EQ(plan.reservations[0].id, "reserve-P-e1");
  EXPECT_EQ(plan.reservations[0].series_id, "series-P-0");
  EXPECT_EQ(plan.reservations[0].status, "consumed");
  EXPECT_EQ(plan.reservations[1].status, "voided");
  EXPECT_EQ(plan.reservations[2].status, "reprint");
}

TEST(Plan, RandomUuidsAreVersionFour) {
  const std::string uuid = random_uuid();
  ASSERT_EQ(uuid.size(), 36u);
  // With the hyphens counted, index 14 holds the version digit and index 19 the variant, which is
  // 8, 9, a or b for a random UUID.
  EXPECT_EQ(uuid[14], '4');
  EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
  EXPECT_NE(uuid, random_uuid());
}

}  // namespace
