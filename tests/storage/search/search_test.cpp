/*
 * Search across cases: the text rules (trimming, LIKE escaping, Bates queries) and whole searches
 * over small real case databases made in a temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "storage/case_db/case_db.h"
#include "storage/search/search.h"
#include "support/hostile_db.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using storage::case_db::CaseDb;
using storage::config::KnownCase;
using storage::project_tables::sqlite::Connection;
using namespace storage::search;
using test_support::TempFolder;

// --- Text rules
// ----------------------------------------------------------------------------------

TEST(SearchText, BatesQuerySplitsAroundTheLastRunOfDigits) {
  // Each row is text, prefix, number, suffix. The prefix and suffix come back in lower case and
  // the number loses its leading zeros. In "A1-B0007x" the last run is 0007, giving "a1-b", "7"
  // and "x"; the earlier 1 stays in the prefix.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases{
      {"Abc-000105", "abc-", "105", ""},
      {"ABC 12 conf", "abc ", "12", " conf"},
      {"A1-B0007x", "a1-b", "7", "x"},
      {"000", "", "", ""},
      {"105", "", "105", ""},
  };
  for (const auto& [text, prefix, number, suffix] : cases) {
    EXPECT_EQ(bates_query(text), (BatesQuery{prefix, number, suffix})) << text;
  }
  // Text without digits gives no query at all, unlike "000" above, which gives a query whose
  // number is empty once its zeros are gone.
  EXPECT_EQ(bates_query("no digits here"), std::nullopt);
  // Digits beyond ASCII are not Bates digits.
  EXPECT_EQ(bates_query("ABC-\xD9\xA1\xD9\xA2"), std::nullopt);
}

TEST(SearchText, BatesMatchesTheLabelTheQueryNames) {
  // Each row is query, label, expected. Labels are split the same way as queries, so "ABC-0000105"
  // matches as "abc-" and 105, while "ABC-001050" is number 1050 and "ABC-A105" has the prefix
  // "abc-a". Zeros alone reduce to an empty number, which is why "x 000" matches "X 0" but not "X
  // 00010".
  const std::vector<std::tuple<std::string, std::string, bool>> cases{
      {"Abc-000105", "ABC-000105", true},
      {"Abc-000105", "abc-105", true},
      {"Abc-000105", "ABC-0000105", true},
      {"Abc-000105", "ABC-001050", false},
      {"Abc-000105", "ABC-A105", false},
      {"Abc-000105", "ABC-", false},
      {"105", "105", true},
      {"105", "0105", true},
      {"105", "ABC-105", false},
      {"ABC 12", "abc 0012", true},
      {"ABC 12", "ABC 0012 CONF", false},
      {"x 000", "X 0", true},
      {"x 000", "X 00010", false},
      {"DEF-7-CONF", "def-0007-conf", true},
  };
  for (const auto& [query, label, expected] : cases) {
    // The function takes the label first, the reverse of the table's order. Dereferencing the
    // query is valid because each query in the table contains a digit.
    EXPECT_EQ(bates_matches(label, *bates_query(query)), expected) << query << " / " << label;
  }
}

TEST(SearchText, EscapingTrimmingAndJoining) {
  // The backslash has to be escaped along with % and _, or one typed by the user would act as the
  // escape character for whatever follows it.
  EXPECT_EQ(escape_like(R"(50% a_b c\d)"), R"(50\% a\_b c\\d)");

  // The page's trim(): ASCII space and controls, no-break space, the Unicode spaces, line and
  // paragraph separators, the byte-order mark; not U+0085 or U+200B.
  EXPECT_EQ(trim_white_space(" \t\n\r\v\f\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000"
                             "\uFEFFab c\u3000 "),
            "ab c");
  EXPECT_EQ(trim_white_space("\u0085ab\u200B"), "\u0085ab\u200B");
  // Text made of white space alone trims to an empty string, which is how a blank search ends up
  // below the minimum length.
  EXPECT_EQ(trim_white_space(" \u3000 "), "");

  // Each part is trimmed before it is judged, so the missing part and the single space both drop
  // out and leave no stray separator between the two that remain.
  EXPECT_EQ(joined({std::string("  Dr. Lee "), std::nullopt, std::string(" "), std::string("MRI")}),
            std::optional<std::string>("Dr. Lee \u00B7 MRI"));
  // With nothing left to join the result is no value, not an empty string, so a hit can show null
  // for its text.
  EXPECT_EQ(joined({std::string("  "), std::nullopt}), std::nullopt);
}

// --- Fixture cases
// -------------------------------------------------------------------------------

fs::path database_of(const fs::path& case_dir) {
  // A KnownCase holds the case folder, and the search finds the database below it by this fixed
  // layout. Fixtures have to put their files exactly here or the case counts as gone.
  return case_dir / "Case data (managed by Tessivane)" / "case.sqlite";
}

// A current case database at `dir/name`, with `sql` run on it.
KnownCase make_case(const TempFolder& root, const std::string& id, const std::string& name,
                    const std::string& sql = "") {
  // The folder is named after `id`, so ids must differ within one `root`. `name` goes into the
  // returned KnownCase and is never written to the database, which is why a case can still be
  // found by name when its database cannot be read.
  const fs::path dir = root / id;
  fs::create_directories(database_of(dir).parent_path());
  // Nothing exists at this path yet, so the call has to create the database with its current
  // tables before `sql` can fill them.
  auto db = CaseDb::connect(database_of(dir), true);
  EXPECT_TRUE(db) << db.error();
  // `sql` may hold several statements. It runs after the tables are set up, so a test can also
  // spoil what was just created, such as the schema version.
  if (!sql.empty()) {
    auto done = db->conn().exec(sql.c_str());
    EXPECT_TRUE(done) << done.error();
  }
  return KnownCase{id, name, dir, {}, {}};
}

// One main case: projects (one archived), sources, records, an exhibit, a production and exports.
constexpr const char* kMainCase = R"sql(
INSERT INTO projects (id, case_id, name, type, created_at, updated_at, archived_at, sequence,
                      revision, record_json) VALUES
  ('proj-old', 'case-a', 'Lee 2019 production', 'production', 't', 't', '2020-01-01', 0, 1, '{}'),
  ('proj-med', 'case-a', 'Medical records', 'packet', 't', 't', NULL, 1, 1, '{}'),
  ('proj-sale', 'case-a', '50% off sale', 'general', 't', 't', NULL, 2, 1, '{}'),
  ('proj-500', 'case-a', 'Invoice 500', 'general', 't', 't', NULL, 3, 1, '{}');
INSERT INTO documents (id, file_name, storage, page_count, status, imported_at) VALUES
  ('src-mri', 'MRI from Lee.pdf', 'copy', 3, 'ready', 't'),
  ('src-bill', 'billing_2019.pdf', 'copy', 2, 'ready', 't');
INSERT INTO project_sources (project_id, source_id, position, body_json) VALUES
  ('proj-med', 'src-mri', 0, '{"fileName": "MRI from Lee.pdf", "text": "knee"}'),
  ('proj-med', 'src-bill', 1, '{"fileName": "billing_2019.pdf"}'),
  ('proj-old', 'src-x', 0, '{"fileName": "billingX2019.pdf"}');
INSERT INTO project_records (id, project_id, position, document_id, body_json) VALUES
  ('REC-20240105-001', 'proj-med', 0, 'src-mri',
   '{"fields": {"who": "  Dr. Lee ", "what": "MRI report"}, "sourceName": "MRI (copy).pdf"}'),
  ('REC-20240105-002', 'proj-med', 1, 'src-bill',
   '{"fields": {"who": "Billing office", "what": ""}}');
INSERT INTO exhibit_assignments (project_id, id, document_id, page_start, page_end, designation,
  description, party, case_name, case_number, placement, color, position, created_at, updated_at)
  VALUES ('proj-med', 'exh-1', 'src-mri', 2, 3, 'A', 'Knee MRI', 'Plaintiff', 'Lee', '1', 'top',
          'red', 0, 't', 't');
INSERT INTO production_revisions (id, project_id, revision, created_at, snapshot_json)
  VALUES ('rev-old-1', 'proj-old', 1, 't', '{}');
INSERT INTO production_page_map (revision_id, project_id, revision, output_index, document_id,
  source_page, bates_label, part_number, part_file_name) VALUES
  ('rev-old-1', 'proj-old', 1, 0, 'src-mri', 1, 'ABC-000105', 1, 'p.pdf'),
  ('rev-old-1', 'proj-old', 1, 1, 'src-mri', 2, 'ABC-001050', 1, 'p.pdf'),
  ('rev-old-1', 'proj-old', 1, 2, 'src-mri', 3, 'ABC-A105', 1, 'p.pdf'),
  ('rev-old-1', 'proj-old', 1, 3, 'src-bill', 1, 'ABC 0012 CONF', 1, 'p.pdf'),
  ('rev-old-1', 'proj-old', 1, 4, 'src-bill', 2, 'abc 0012', 1, 'p.pdf'),
  ('rev-old-1', 'proj-old', 1, 5, 'src-bill', 2, '105', 1, 'p.pdf');
INSERT INTO export_artifacts (project_id, id, revision_id, version, status, created_at,
  updated_at, series_key, packet_json, manifest_json, warnings_json) VALUES
  ('proj-med', 'exp-1', NULL, 1, 'finalized', 't', 't', 'k', '{}', '{}', '[]'),
  ('proj-med', 'exp-2', NULL, 2, 'failed', 't', 't', 'k', '{}', '{}', '[]'),
  ('proj-old', 'exp-3', 'rev-old-1', 1, 'finalized', 't', 't', 'k', '{}', '{}', '[]');
INSERT INTO export_page_map (project_id, artifact_id, output_index, body_json) VALUES
  ('proj-med', 'exp-1', 0, '{"sourceId": "src-bill", "sourcePage": 1, "batesLabel": "abc-105"}'),
  ('proj-med', 'exp-1', 1, '{"batesLabel": "ABC-0000105"}'),
  ('proj-med', 'exp-2', 0, '{"sourceId": "src-bill", "sourcePage": 2, "batesLabel": "ABC-105"}'),
  ('proj-old', 'exp-3', 0, '{"sourceId": "src-bill", "sourcePage": 2, "batesLabel": "ABC-105"}');
)sql";

// (kind, label) of every hit, in order.
std::vector<std::pair<std::string, std::string>> kinds_and_labels(const SearchResults& results) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& hit : results.hits)
    out.emplace_back(std::string(kind_text(hit.kind)), hit.label);
  return out;
}

TEST(SearchCases, QueriesAgainstOneCase) {
  TempFolder root;
  const std::vector<KnownCase> cases{make_case(root, "case-a", "Lee v. Harmon", kMainCase)};
  using Hits = std::vector<std::pair<std::string, std::string>>;
  // Hits come in a fixed order of kinds: case, project, file, record, exhibit, Bates. Within a
  // kind, active projects come before archived ones, so "billing" lists billing_2019.pdf from
  // proj-med ahead of billingX2019.pdf from proj-old. That second file has no documents row, so
  // file names are found through the project's sources.
  const std::vector<std::pair<std::string, Hits>> table{
      {"lee",
       {{"case", "Lee v. Harmon"},
        {"project", "Lee 2019 production"},
        {"file", "MRI from Lee.pdf"},
        {"record", "REC-20240105-001"}}},
      {"  Lee\u3000",
       {{"case", "Lee v. Harmon"},
        {"project", "Lee 2019 production"},
        {"file", "MRI from Lee.pdf"},
        {"record", "REC-20240105-001"}}},
      {"Abc-000105", {{"bates", "ABC-000105"}, {"bates", "abc-105"}, {"bates", "ABC-0000105"}}},
      // The record id holds the digits too; only an all-digit label is that Bates number.
      {"105", {{"record", "REC-20240105-001"}, {"record", "REC-20240105-002"}, {"bates", "105"}}},
      {"ABC 12", {{"bates", "abc 0012"}}},
      {"50%", {{"project", "50% off sale"}}},
      {"g_2", {{"file", "billing_2019.pdf"}}},
      {"exhibit a", {{"exhibit", "Exhibit A"}}},
      {"mri",
       {{"file", "MRI from Lee.pdf"}, {"record", "REC-20240105-001"}, {"exhibit", "Exhibit A"}}},
      {"billing",
       {{"file", "billing_2019.pdf"},
        {"file", "billingX2019.pdf"},
        {"record", "REC-20240105-002"}}},
      {"no such thing", {}},
  };
  // The wildcard rows fail if escaping is lost: an unescaped "50%" would also find "Invoice 500",
  // and "g_2" would also find billingX2019.pdf. "Abc-000105" gives three hits and no more because
  // the failed export exp-2 and the export exp-3, which belongs to a production revision, are both
  // left out.
  for (const auto& [query, expected] : table) {
    const SearchResults results = search_cases(cases, query);
    EXPECT_EQ(kinds_and_labels(results), expected) << query;
    EXPECT_TRUE(results.skipped.empty()) << query;
    EXPECT_FALSE(results.truncated) << query;
  }
}

TEST(SearchCases, HitsCarryTheirProjectFileAndPage) {
  TempFolder root;
  const std::vector<KnownCase> cases{make_case(root, "case-a", "Lee v. Harmon", kMainCase)};

  // One hit comes from the production page map and two from the finalized export exp-1, in that
  // order, which the indexes below rely on.
  const auto bates = search_cases(cases, "ABC-105").hits;
  ASSERT_EQ(bates.size(), 3u);
  // The expected hit is put together from several tables: the label and page from the page map,
  // the file name from the document src-mri, and the name and archived state from proj-old. An
  // archived project is still searched, but marked.
  SearchHit production;
  production.kind = HitKind::Bates;
  production.caseId = "case-a";
  production.caseName = "Lee v. Harmon";
  production.projectId = "proj-old";
  production.projectName = "Lee 2019 production";
  production.projectArchived = true;
  production.label = "ABC-000105";
  production.fileName = "MRI from Lee.pdf";
  production.documentId = "src-mri";
  production.page = 1;
  production.revision = 1;
  EXPECT_EQ(bates[0], production);
  // A finalized export's row: no revision; a row without a source has no file or page.
  EXPECT_EQ(bates[1].projectName, "Medical records");
  // This hit belongs to proj-med, so the archived flag has to follow each hit's own project and
  // not carry over from the production hit before it.
  EXPECT_FALSE(bates[1].projectArchived);
  EXPECT_EQ(bates[1].fileName, "billing_2019.pdf");
  EXPECT_EQ(bates[1].page, 1);
  EXPECT_EQ(bates[1].revision, std::nullopt);
  EXPECT_EQ(bates[2].documentId, std::nullopt);
  EXPECT_EQ(bates[2].page, std::nullopt);

  // The query matches the start of both record ids, and the two come back in their stored position
  // order.
  const auto records = search_cases(cases, "REC-2024").hits;
  ASSERT_EQ(records.size(), 2u);
  // The stored "who" has spaces around it that must be gone here. The second record's empty "what"
  // must leave "Billing office" without a trailing separator.
  EXPECT_EQ(records[0].text, "Dr. Lee \u00B7 MRI report");
  EXPECT_EQ(records[0].fileName, "MRI (copy).pdf");  // the record's own source name comes first
  EXPECT_EQ(records[1].text, "Billing office");
  EXPECT_EQ(records[1].fileName, "billing_2019.pdf");  // else the document's name
  EXPECT_EQ(records[1].documentId, "src-bill");

  // The exhibit is found by its description and not by its designation, which is A.
  const auto exhibit = search_cases(cases, "Knee").hits;
  ASSERT_EQ(exhibit.size(), 1u);
  EXPECT_EQ(exhibit[0].text, "Knee MRI");
  // The exhibit covers pages 2 to 3, and a hit points to the first of them.
  EXPECT_EQ(exhibit[0].page, 2);
  EXPECT_EQ(exhibit[0].fileName, "MRI from Lee.pdf");

  // Absent values are written as null and not left out, and the keys keep this exact order. A
  // project hit carries its name twice, as projectName and as label.
  const auto json = to_json(search_cases(cases, "Invoice"));
  EXPECT_EQ(json.dump(),
            R"({"hits":[{"kind":"project","caseId":"case-a","caseName":"Lee v. Harmon",)"
            R"("projectId":"proj-500","projectName":"Invoice 500","projectArchived":false,)"
            R"("label":"Invoice 500","text":null,"fileName":null,"documentId":null,"page":null,)"
            R"("revision":null}],"skipped":[],"truncated":false})");
}

TEST(SearchCases, MalformedTextInADatabaseStillGivesAReplyThatEncodes) {
  TempFolder root;
  // The name is given as bytes cast to text because FF can never occur in valid UTF-8 and so
  // cannot be written as ordinary SQL text. SQLite stores it unchanged, so the search really does
  // read a malformed name.
  const std::vector<KnownCase> cases{make_case(
      root, "case-a", "A",
      "INSERT INTO projects (id, case_id, name, type, created_at, updated_at, sequence, revision, "
      "record_json) VALUES ('p', 'c', CAST(X'4C656520FF66696C6573' AS TEXT), 'general', 't', 't', "
      "0, 1, '{}');")};
  const auto results = search_cases(cases, "lee");
  ASSERT_EQ(results.hits.size(), 1u);
  // The bad byte alone is replaced, by U+FFFD; the text on both sides of it survives, and the name
  // can still be found.
  EXPECT_EQ(results.hits[0].label, "Lee \uFFFDfiles");
  // Encoding needs valid UTF-8, so the repair has to be made before the reply is built. One
  // damaged name must not cost the user the whole answer.
  EXPECT_NO_THROW(to_json(results).dump());
}

TEST(SearchCases, QueriesOutsideTwoToOneHundredTwentyCharactersAnswerEmpty) {
  TempFolder root;
  // The missing folder works as a probe. A search that really runs reports that case as skipped,
  // so an empty skipped list shows that the query was turned away before any case was looked at.
  const std::vector<KnownCase> cases{make_case(root, "case-a", "aa bb", kMainCase),
                                     KnownCase{"case-gone", "aa gone", root / "gone", {}, {}}};
  // Length is taken after trimming, so " a " counts as one character. The emoji is four bytes in
  // UTF-8 and two units in UTF-16 but one character, so it falls below the minimum of two.
  for (const std::string& query :
       std::vector<std::string>{"a", " a ", "", std::string(121, 'a'), "\U0001F600"}) {
    const auto results = search_cases(cases, query);
    EXPECT_TRUE(results.hits.empty() && results.skipped.empty() && !results.truncated) << query;
  }
  // Counted in characters, not bytes: 120 two-byte letters are searched.
  std::string long_query;
  // The string comes to 240 bytes, twice the limit if bytes were counted. The one skipped case
  // shows that it was accepted.
  for (int i = 0; i < 120; ++i) long_query += "\u00E9";
  EXPECT_EQ(search_cases(cases, long_query).skipped.size(), 1u);
  // Trimming leaves "aa", exactly the minimum length. Both case names match, including that of the
  // case whose folder is missing.
  EXPECT_EQ(search_cases(cases, " aa ").hits.size(), 2u);
  // Two emoji are two characters, so the same symbol that was refused alone is now searched.
  EXPECT_EQ(search_cases(cases, "\U0001F600\U0001F600").skipped.size(), 1u);
}

TEST(SearchCases, CasesThatCannotBeSearchedAreSkippedWithTheirSentence) {
  TempFolder root;
  // Version 1 is refused as too old and version 3 as too new, and a missing version is treated
  // like an old one. The malformed case holds a project named "Lee project" as well as broken JSON
  // in its sources, so its failure comes when a matching project is already there.
  std::vector<KnownCase> cases{
      make_case(root, "case-a", "Lee v. Harmon", kMainCase),
      make_case(root, "case-old", "Lee archive",
                "UPDATE case_meta SET value = '1' "
                "WHERE key = 'schema_version';"),
      KnownCase{"case-gone", "\u00C4rztekammer Lee", root / "moved away", {}, {}},
      make_case(root, "case-new", "Harmon appeal",
                "UPDATE case_meta SET value = '3' WHERE key = 'schema_version';"),
      make_case(root, "case-bad-json", "Lee malformed",
                "INSERT INTO projects (id, case_id, name, type, created_at, updated_at, sequence, "
                "revision, record_json) VALUES ('p', 'c', 'Lee project', 'general', 't', 't', 0, "
                "1, '{}'); INSERT INTO project_sources VALUES ('p', 's', 0, '{not json');"),
      make_case(root, "case-no-version", "Scratch",
                "DELETE FROM case_meta WHERE key = 'schema_version';"),
      KnownCase{"case-junk", "Junk", root / "junk", {}, {}},
  };
  // A file of plain x characters lacks the SQLite header, so the database exists at the right path
  // but cannot be read as one. That separates it from the missing folder, which gets a different
  // sentence.
  test_support::write_file(database_of(root / "junk"), std::string(4096, 'x'));

  const auto results = search_cases(cases, "LEE");
  // A case that is skipped can still give a hit for its own name, because that comes from the list
  // of known cases. "Lee project" is absent: once a case proves unreadable, what was found inside
  // it is dropped and just the name hit stays.
  const std::vector<std::pair<std::string, std::string>> expected_hits{
      {"case", "Lee v. Harmon"},    {"project", "Lee 2019 production"},
      {"file", "MRI from Lee.pdf"}, {"record", "REC-20240105-001"},
      {"case", "Lee archive"},      {"case", "\u00C4rztekammer Lee"},
      {"case", "Lee malformed"}};
  EXPECT_EQ(kinds_and_labels(results), expected_hits);
  std::vector<std::tuple<std::string, std::string, std::string>> skipped;
  for (const auto& s : results.skipped) skipped.emplace_back(s.caseId, s.caseName, s.reason);
  // Skipped cases are listed in the order given, whether or not their name matches, so "Scratch"
  // and "Junk" appear although neither contains the query.
  const std::vector<std::tuple<std::string, std::string, std::string>> expected_skipped{
      {"case-old", "Lee archive", std::string(kOldLayout)},
      {"case-gone", "\u00C4rztekammer Lee", std::string(kFolderGone)},
      {"case-new", "Harmon appeal", std::string(kNewerVersion)},
      {"case-bad-json", "Lee malformed", std::string(kUnreadable)},
      {"case-no-version", "Scratch", std::string(kOldLayout)},
      {"case-junk", "Junk", std::string(kUnreadable)},
  };
  EXPECT_EQ(skipped, expected_skipped);
  EXPECT_FALSE(results.truncated);

  // A case name is compared with full Unicode lower-casing.
  EXPECT_EQ(search_cases(cases, "\u00C4RZTEKAMMER").hits.size(), 1u);
  // The old layout's database is left as it was: searching never upgrades.
  auto old = Connection::open(database_of(root / "case-old").string(), SQLITE_OPEN_READONLY);
  // The value is read through a bare read-only connection, so this check cannot itself change what
  // it is checking.
  auto version = old->prepare("SELECT value FROM case_meta WHERE key = 'schema_version'");
  ASSERT_TRUE(*version->step());
  EXPECT_EQ(version->text(0), "1");
}

// Cases whose tables became views that never end, or carry a trigger, are skipped at once and
// the cases after them are still searched.
TEST(SearchCases, ACaseWhoseTablesBecameViewsOrCarryATriggerIsSkippedAsUnreadable) {
  TempFolder root;
  // The sound case comes last on purpose: its hits can be reached only if the three damaged ones
  // before it neither hang nor end the search.
  std::vector<KnownCase> cases{make_case(root, "case-meta", "Lee meta"),
                               make_case(root, "case-projects", "Lee projects"),
                               make_case(root, "case-trigger", "Lee trigger"),
                               make_case(root, "case-a", "Lee v. Harmon", kMainCase)};
  // The views stand in for tables that are read at different stages, case_meta for the version and
  // projects for the names. Reading rows from either would never finish, so the refusal has to
  // come before the first row is asked for.
  test_support::endless_view_for(database_of(cases[0].path), "case_meta");
  test_support::endless_view_for(database_of(cases[1].path), "projects");
  // This table keeps its real rows and merely gains a trigger, which is enough to have the whole
  // case refused.
  test_support::trigger_on(database_of(cases[2].path), "project_records");

  const auto results = search_cases(cases, "Lee");
  std::vector<std::pair<std::string, std::string>> skipped;
  for (const auto& s : results.skipped) skipped.emplace_back(s.caseId, s.reason);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"case-meta", std::string(kUnreadable)},
      {"case-projects", std::string(kUnreadable)},
      {"case-trigger", std::string(kUnreadable)}};
  EXPECT_EQ(skipped, expected);
  // The last hit is a record of the final case. The damaged cases still give hits for their names,
  // so checking that the list is not empty would prove nothing.
  EXPECT_EQ(kinds_and_labels(results).back(),
            std::make_pair(std::string("record"), std::string("REC-20240105-001")));
}

TEST(SearchCases, SectionsStopAtFortyAndTheReplyAtTwoHundred) {
  TempFolder root;
  // 41 matching project names, the first archived: 40 hits, active ones first, and truncated.
  std::string many;
  // Project 0 is archived and also has the lowest sequence, so it would lead the list if sequence
  // alone decided. With archived projects last, it is the forty-first match and the one cut off.
  for (int i = 0; i <= 40; ++i) {
    many +=
        "INSERT INTO projects (id, case_id, name, type, created_at, updated_at, archived_at, "
        "sequence, revision, record_json) VALUES ('p" +
        std::to_string(i) + "', 'c', 'Match " + std::to_string(i) + "', 'general', 't', 't', " +
        (i == 0 ? "'t'" : "NULL") + ", " + std::to_string(i) + ", 1, '{}');";
  }
  // The case name "Big" does not contain the query, so all 40 hits are projects and the count
  // tests the limit of that section alone.
  const std::vector<KnownCase> one{make_case(root, "big", "Big", many)};
  const auto results = search_cases(one, "match");
  ASSERT_EQ(results.hits.size(), 40u);
  EXPECT_EQ(results.hits.front().label, "Match 1");
  EXPECT_EQ(results.hits.back().label, "Match 40");
  EXPECT_TRUE(results.truncated);

  // Five cases of exactly 40 hits fill the reply: the 200th hit ends the search, truncated, and
  // the sixth case (whose folder is gone) is never looked at.
  std::string forty;
  // Exactly 40 rows reach the section limit without passing it, so no case here is truncated by
  // itself and the flag below must come from the limit on the whole reply.
  for (int i = 1; i <= 40; ++i) {
    forty +=
        "INSERT INTO projects (id, case_id, name, type, created_at, updated_at, sequence, "
        "revision, record_json) VALUES ('p" +
        std::to_string(i) + "', 'c', 'Match " + std::to_string(i) + "', 'general', 't', 't', " +
        std::to_string(i) + ", 1, '{}');";
  }
  std::vector<KnownCase> cases;
  // The name "C" does not match "match", which keeps the sum exact: 5 cases of 40 hits make 200.
  for (int c = 0; c < 5; ++c) cases.push_back(make_case(root, "c" + std::to_string(c), "C", forty));
  // This case would show up in two ways if it were reached: as a hit for its name and as a skipped
  // case for its missing folder.
  cases.push_back(KnownCase{"gone", "Match gone", root / "gone", {}, {}});
  const auto full = search_cases(cases, "match");
  EXPECT_EQ(full.hits.size(), 200u);
  // Reaching 200 is enough to set the flag, even though the search has not checked whether
  // anything more would have matched.
  EXPECT_TRUE(full.truncated);
  EXPECT_TRUE(full.skipped.empty());
}

TEST(SearchCases, FortyBatesHitsPerCaseAcrossProductionAndExports) {
  TempFolder root;
  std::string rows =
      "INSERT INTO projects (id, case_id, name, type, created_at, updated_at, sequence, revision, "
      "record_json) VALUES ('p', 'c', 'P', 'production', 't', 't', 0, 1, '{}');"
      "INSERT INTO production_revisions (id, project_id, revision, created_at, snapshot_json) "
      "VALUES ('r', 'p', 1, 't', '{}');"
      "INSERT INTO export_artifacts (project_id, id, revision_id, version, status, created_at, "
      "updated_at, series_key, packet_json, manifest_json, warnings_json) VALUES "
      "('p', 'e', NULL, 1, 'finalized', 't', 't', 'k', '{}', '{}', '[]');";
  // Each label has from 1 to 30 zeros before the 7, so the labels differ as text yet all stand for
  // number 7 under the prefix "x-". That makes 30 production rows and 30 export rows, 60 matches
  // in total.
  for (int i = 0; i < 30; ++i) {
    rows += "INSERT INTO production_page_map VALUES ('r', 'p', 1, " + std::to_string(i) +
            ", 'd', 1, 'X-" + std::string(i + 1, '0') + "7', 1, 'f', NULL);";
    // The lower-case prefix shows that exports are matched without regard to case, just as
    // production labels are.
    rows += "INSERT INTO export_page_map VALUES ('p', 'e', " + std::to_string(i) +
            ", '{\"batesLabel\": \"x-" + std::string(i + 1, '0') + "7\"}');";
  }
  const std::vector<KnownCase> cases{make_case(root, "c", "C", rows)};
  const auto results = search_cases(cases, "X-7");
  ASSERT_EQ(results.hits.size(), 40u);
  // The limit of 40 is shared by both sources. Hits 0 to 29 are the production rows with revision
  // 1, and exports fill the remaining ten places from index 30 without a revision.
  EXPECT_EQ(results.hits[29].revision, 1);
  EXPECT_EQ(results.hits[30].revision, std::nullopt);
  EXPECT_TRUE(results.truncated);
}

TEST(SearchCases, ASaveCutOffInsideItsTransactionIsRolledBackNotSkipped) {
  TempFolder root;
  const KnownCase known = make_case(root, "case-a", "Case A", kMainCase);
  // A writer that spills a half-done change into the file, copied with its journal as a crash
  // would leave them: the copy has a hot journal and no process holding it.
  {
    // A cache of one page makes SQLite write changed pages into the database file before the
    // commit, after saving the old pages in the journal. The 2000 filler rows of 500 characters
    // give it far more than one page to spill.
    auto writer = Connection::open(database_of(known.path).string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(
        writer->exec("PRAGMA cache_size = 1; BEGIN;"
                     "UPDATE projects SET name = 'Renamed' WHERE id = 'proj-med';"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                     "WHERE i < 2000) INSERT INTO history (at, action, detail) "
                     "SELECT 't', 'filler', printf('%.500c', 'x') FROM n;"));
    const fs::path journal = database_of(known.path).string() + "-journal";
    // The test means nothing without a rollback journal on disk, so this stops it early if the
    // writer did not leave one.
    ASSERT_TRUE(fs::exists(journal));
    fs::create_directories(database_of(root / "crashed").parent_path());
    // Both files are copied while the transaction is still open. Once the block ends, the writer
    // closes and its own change is undone, which removes the half-done state that the copy needs.
    fs::copy_file(database_of(known.path), database_of(root / "crashed"));
    fs::copy_file(journal, database_of(root / "crashed").string() + "-journal");
  }
  const std::vector<KnownCase> cases{KnownCase{"crashed", "Crashed", root / "crashed", {}, {}}};
  // Before SQLite reads the copy it plays the journal back, restoring the old pages. The query
  // therefore finds "Medical records" and not "Renamed", and the case is not reported as
  // unreadable.
  const auto results = search_cases(cases, "Medical");
  EXPECT_TRUE(results.skipped.empty());
  EXPECT_EQ(kinds_and_labels(results),
            (std::vector<std::pair<std::string, std::string>>{{"project", "Medical records"}}));
}

TEST(SearchCases, ACaseLockedPastTheBusyTimeoutIsSkippedAsUnreadable) {
  TempFolder root;
  const std::vector<KnownCase> cases{make_case(root, "case-a", "Lee v. Harmon", kMainCase)};
  // `writer` lives until the end of the test and never commits, so the exclusive lock is held for
  // the whole search and waiting cannot help.
  auto writer = Connection::open(database_of(cases[0].path).string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(writer->exec("BEGIN EXCLUSIVE"));
  const auto results = search_cases(cases, "Lee");
  ASSERT_EQ(results.skipped.size(), 1u);
  EXPECT_EQ(results.skipped[0].reason, kUnreadable);
  // The case name needs no database and is still found. Nothing from inside the case may appear,
  // although several of its rows match "Lee".
  EXPECT_EQ(kinds_and_labels(results),
            (std::vector<std::pair<std::string, std::string>>{{"case", "Lee v. Harmon"}}));
}

// --- Names kept between searches
// ---------------------------------------------------------------

// Rows that tie on every ORDER BY column, JSON members of other types than text, letters beyond
// ASCII and names with LIKE's own characters.
constexpr const char* kOddRows = R"sql(
INSERT INTO projects (id, case_id, name, type, created_at, updated_at, archived_at, sequence,
                      revision, record_json) VALUES
  ('tie-b', 'c', 'Tie project b', 'general', 't', 't', NULL, 5, 1, '{}'),
  ('tie-a', 'c', 'Tie project a', 'general', 't', 't', NULL, 5, 1, '{}'),
  ('tie-c', 'c', 'Tie project c', 'general', 't', 't', '2021', 5, 1, '{}'),
  ('emile', 'c', '\u00C9mile 50% a_b c\d', 'general', 't', 't', NULL, 6, 1, '{}');
INSERT INTO documents (id, file_name, storage, page_count, status, imported_at) VALUES
  ('d1', 'Tie doc one.pdf', 'copy', 1, 'ready', 't');
INSERT INTO project_sources (project_id, source_id, position, body_json) VALUES
  ('tie-a', 's2', 0, '{"fileName": "tie file 2.pdf"}'),
  ('tie-a', 's1', 0, '{"fileName": "tie file 1.pdf"}'),
  ('tie-a', 's3', 1, '{"fileName": 12345}'),
  ('tie-a', 's4', 2, '{"fileName": {"tie": 1}}'),
  ('tie-a', 's6', 4, '{"fileName": 1.5e300}'),
  ('tie-a', 's7', 5, '{}');
INSERT INTO project_records (id, project_id, position, document_id, body_json) VALUES
  ('TIE-2', 'tie-a', 0, 'd1', '{"fields": {"who": 12345, "what": null}}'),
  ('TIE-1', 'tie-a', 0, NULL, '{"fields": {"who": "Tie \u00E9mile"}, "sourceName": null}'),
  ('R-3', 'tie-b', 0, 'd1', '{"fields": {"what": ["tie", 2]}}');
INSERT INTO exhibit_assignments (project_id, id, document_id, page_start, page_end, designation,
  description, party, case_name, case_number, placement, color, position, created_at, updated_at)
  VALUES ('tie-a', 'e2', 'd1', 4, 4, 'T2', 'tie two', 'P', 'c', '1', 'top', 'red', 0, 't', 't'),
         ('tie-a', 'e1', 'd9', 1, 1, 'T1', '', 'P', 'c', '1', 'top', 'red', 0, 't', 't');
INSERT INTO production_revisions (id, project_id, revision, created_at, snapshot_json) VALUES
  ('rv-2', 'tie-a', 1, 't', '{}'), ('rv-1', 'tie-a', 1, 't', '{}');
INSERT INTO production_page_map (revision_id, project_id, revision, output_index, document_id,
  source_page, bates_label, part_number, part_file_name) VALUES
  ('rv-2', 'tie-a', 1, 0, 'd1', 2, 'TIE-0012', 1, 'p'),
  ('rv-1', 'tie-a', 1, 0, 'd9', 1, 'tie-12', 1, 'p'),
  ('rv-1', 'tie-a', 1, 1, 'd1', 3, 'TIE-000', 1, 'p');
INSERT INTO export_artifacts (project_id, id, revision_id, version, status, created_at,
  updated_at, series_key, packet_json, manifest_json, warnings_json) VALUES
  ('tie-b', 'x2', NULL, 1, 'finalized', 't', 't', 'k', '{}', '{}', '[]'),
  ('tie-b', 'x1', NULL, 1, 'finalized', 't', 't', 'k', '{}', '{}', '[]');
INSERT INTO export_page_map (project_id, artifact_id, output_index, body_json) VALUES
  ('tie-b', 'x2', 0, '{"sourceId": "d1", "sourcePage": "7", "batesLabel": "tie-0012"}'),
  ('tie-b', 'x1', 0, '{"sourceId": 5, "sourcePage": 2.5, "batesLabel": "TIE-12"}'),
  ('tie-b', 'x1', 1, '{"batesLabel": 12}');
)sql";

// Many rows of one kind, for the limits: `count` projects, sources and page-map rows.
std::string many_rows(int count) {
  std::string sql =
      "INSERT INTO projects (id, case_id, name, type, created_at, updated_at, sequence, "
      "revision, record_json) VALUES ('big', 'c', 'Big match', 'general', 't', 't', 0, 1, '{}');"
      "INSERT INTO production_revisions VALUES ('r', 'big', 1, 't', NULL, '{}');";
  // Positions repeat every seven rows, so with 300 rows many sources tie and their order has to be
  // settled by something further. Both the file names and the labels go well past the limit of 40.
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    sql += "INSERT INTO project_sources VALUES ('big', 's" + n + "', " + std::to_string(i % 7) +
           ", '{\"fileName\": \"match " + n + ".pdf\"}');";
    // Between one and five zeros come before the 12: row 0 gives TIE-012 and row 4 gives
    // TIE-0000012. All of them answer to the query "TIE-12".
    sql += "INSERT INTO production_page_map VALUES ('r', 'big', 1, " + n + ", 's" + n + "', 1, " +
           "'TIE-" + std::string(static_cast<std::size_t>(i % 5 + 1), '0') + "12', 1, 'f', NULL);";
  }
  return sql;
}

std::string reply(const std::vector<KnownCase>& cases, const std::string& query,
                  SearchCache* cache = nullptr) {
  // Without a cache the search runs its SQL statements, and that reply is the reference. Comparing
  // the encoded text also catches differences in order, in null values and in the truncated flag
  // that a comparison of labels would miss.
  return to_json(search_cases(cases, query, cache)).dump();
}

// The queries are aimed at the odd rows as well as the plain ones: "2345" lies inside a file name
// stored as a number, "e+300" looks for a large number written as text, "hidden" follows a NUL
// character, and the pieces with brackets look for JSON values turned into text. "5" is too short
// and must be refused both ways.
const std::vector<std::string> kQueries{
    "lee",      "LEE",      "  Lee\u3000", "Abc-000105", "105",         "ABC 12",
    "50%",      "g_2",      "a_b",         "c\\d",       "exhibit a",   "exhibit t",
    "mri",      "billing",  "tie",         "TIE-12",     "tie 12",      "12",
    "000",      "2345",     "\u00E9mile",  "\u00C9mile", "e+300",       "hidden",
    "{\"tie\"", "[\"tie\"", "match",       "match 4",    "no such one", "T1",
    "x-7",      "Tie doc",  "\u00C9M",     "5",          "tie\u00E9",   "d1"};

TEST(SearchCache, KeptNamesGiveTheStatementsRepliesByteForByte) {
  TempFolder root;
  // Later steps address these cases by index: 0, 1 and 8 are changed and 2 is copied from. A case
  // added in the middle would shift them.
  std::vector<KnownCase> cases{
      make_case(root, "case-a", "Lee v. Harmon", kMainCase),
      make_case(root, "case-odd", "Odd \u00C9mile", kOddRows),
      make_case(root, "case-big", "Big", many_rows(300)),
      make_case(root, "case-bad-json", "Lee malformed",
                "INSERT INTO projects (id, case_id, name, type, created_at, updated_at, sequence, "
                "revision, record_json) VALUES ('p', 'c', 'Lee project', 'general', 't', 't', 0, "
                "1, '{}'); INSERT INTO project_sources VALUES ('p', 's', 0, '{not json');"),
      make_case(root, "case-bytes", "Bytes",
                "INSERT INTO projects (id, case_id, name, type, created_at, updated_at, sequence, "
                "revision, record_json) VALUES ('p', 'c', CAST(X'4C656520FF66696C6573' AS TEXT), "
                "'general', 't', 't', 0, 1, '{}');"),
      make_case(root, "case-nul", "Nul",
                "INSERT INTO projects (id, case_id, name, type, created_at, updated_at, sequence, "
                "revision, record_json) VALUES ('p', 'c', 'P', 'general', 't', 't', 0, 1, '{}');"
                "INSERT INTO project_sources VALUES ('p', 's', 0, "
                "'{\"fileName\": \"tie\\u0000hidden.pdf\"}');"),
      make_case(root, "case-old", "Lee archive",
                "UPDATE case_meta SET value = '1' WHERE key = 'schema_version';"),
      KnownCase{"case-gone", "Lee gone", root / "gone", {}, {}},
      make_case(root, "case-b", "Second Lee", kMainCase),
  };
  SearchCache cache;
  for (const auto& query : kQueries) {
    // The cache is asked twice for each query. The first time may have to read a case, while the
    // second has the kept names to use, and both must equal the reply made without a cache.
    const std::string statements = reply(cases, query);
    EXPECT_EQ(reply(cases, query, &cache), statements) << query;
    EXPECT_EQ(reply(cases, query, &cache), statements) << query;
  }
  // Every searchable case was read once (the unreadable one is left to its statements), however
  // many queries followed.
  EXPECT_EQ(cache.reads(), 6u);

  // A save, a rename to a name of the same length and a file replaced by another case's copy:
  // each case is read again once, and answers as its statements do.
  {
    auto db = CaseDb::connect(database_of(cases[0].path), true);
    ASSERT_TRUE(
        db->conn().exec("UPDATE projects SET name = 'Lee 2020 production' WHERE id = 'proj-old';"
                        "INSERT INTO project_sources VALUES ('proj-med', 'src-new', 9, "
                        "'{\"fileName\": \"Lee tie 105.pdf\"}');"));
    // "Tie project a" and "Tie project z" are equally long, so the size of the file cannot be
    // relied on to reveal the change.
    auto odd = CaseDb::connect(database_of(cases[1].path), true);
    ASSERT_TRUE(odd->conn().exec("UPDATE projects SET name = 'Tie project z' WHERE id = 'tie-a'"));
  }
  // The copy is made under another name and then renamed over the old database, so the path leads
  // to a different file that no save ever touched. The known case keeps its id and name while its
  // contents become those of case-big.
  const fs::path replaced = database_of(cases[8].path);
  fs::copy_file(database_of(cases[2].path), replaced.string() + ".new");
  fs::rename(replaced.string() + ".new", replaced);
  for (const auto& query : kQueries) {
    EXPECT_EQ(reply(cases, query, &cache), reply(cases, query)) << query;
  }
  // Six earlier reads plus one each for the saved, the renamed and the replaced case. The
  // unchanged cases are not read again, so one save does not cost a reload of everything.
  EXPECT_EQ(cache.reads(), 9u);

  // A case no longer known is let go.
  cases.erase(cases.begin());
  // Letting go happens during a search that is given the cache, which compares what it keeps with
  // the cases passed in. The lookups below must therefore come after this call.
  EXPECT_EQ(reply(cases, "lee", &cache), reply(cases, "lee"));
  EXPECT_EQ(cache.find("case-a"), nullptr);
  EXPECT_NE(cache.find("case-odd"), nullptr);
}

// While a save holds the database, the search waits as its statements would and then sees the
// save, never the rows kept from before it.
TEST(SearchCache, ASaveMadeInTheSameSecondIsSeen) {
  TempFolder root;
  const std::vector<KnownCase> cases{make_case(root, "case-a", "Case A", kMainCase)};
  SearchCache cache;
  // This first search fills the cache with the name from before any rename; without it the loop
  // would start with nothing stale to return.
  EXPECT_EQ(reply(cases, "Medical", &cache), reply(cases, "Medical"));
  auto db = CaseDb::connect(database_of(cases[0].path), true);
  // The renames follow each other at once and the names from v0 to v4 have equal length, so
  // neither a file time in whole seconds nor the file size can tell one save from the next.
  for (int i = 0; i < 5; ++i) {
    const std::string name = "Medical v" + std::to_string(i);
    auto rename = db->conn().prepare("UPDATE projects SET name = ?1 WHERE id = 'proj-med'");
    // No transaction is open, so the update is committed as soon as it has run, and the search
    // that follows must already see it.
    ASSERT_TRUE(rename->bind(1, name).run());
    const auto found = search_cases(cases, "Medical", &cache);
    ASSERT_EQ(found.hits.size(), 1u);
    // Old and new names both begin with "Medical", so a stale answer would also give one hit. The
    // label is what tells them apart.
    EXPECT_EQ(found.hits[0].label, name);
  }
}

}  // namespace
