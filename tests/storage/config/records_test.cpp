/*
 * The JSON forms of the settings records: the exact bytes written, and which texts read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "storage/config/app_config.h"

namespace storage::config {
namespace {

// Pins the layout byte for byte: two-space indent, fixed key order, an empty list as [], null for
// empty optional members, no settingsReset and no newline at the end.
constexpr std::string_view kFreshFile = R"({
  "schema": 1,
  "computerId": "computer-1",
  "casesRoot": "/home/ann/Documents/Calvenmark Tessivane",
  "lastStorageMode": null,
  "cases": [],
  "activeCaseId": null,
  "migration": null
})";

// new_ makes a random computerId, which could not be compared with fixed text, so it is
// overwritten here. The rest stays as new_ sets it for the home folder "/home/ann".
AppConfig fresh() {
  AppConfig config = AppConfig::new_("/home/ann");
  config.computerId = "computer-1";
  return config;
}

TEST(SettingsJson, FreshRecordIsWrittenExactly) {
  EXPECT_EQ(write_json_text(fresh(), JsonForm::pretty), std::string(kFreshFile));
}

// Fills each optional member and each list, so that every kind of nested record appears once in
// the output. The case name mixes a quote, a backslash and a newline, which must be escaped, with
// "ü", which must stay as plain UTF-8.
TEST(SettingsJson, FullRecordIsWrittenInOrderAndReadsBack) {
  AppConfig config = fresh();
  config.lastStorageMode = StorageMode::linked;
  config.activeCaseId = "case-a";
  config.cases.push_back(KnownCase{
      .id = "case-a",
      .name = "Müller \"v\" State\\\nII",
      .path = "/cases/A",
      .summary = {.stampCount = 1,
                  .sourceCount = 2,
                  .pageCount = 3,
                  .openTaskCount = 4,
                  .updatedAtIso = "2024-05-01T10:00:00.000Z"},
      .backups = {{.path = "/b/1", .createdAtIso = "t", .fileCount = 5, .pageCount = 3}}});
  config.migration = MigrationRecord{.finishedAtIso = "t",
                                     .recoveryPath = "/r",
                                     .projects = {{.legacyId = "l",
                                                   .caseId = "case-a",
                                                   .name = "P",
                                                   .stampCount = 1,
                                                   .sourceCount = 2,
                                                   .exportCount = 3}},
                                     .acknowledged = false};
  // acknowledged is not set here, and its default of false must still be written.
  config.settingsReset = SettingsReset{
      .setAsidePath = "/s/tessivane damaged.json", .resetAtIso = "t", .foundCases = 2};

  const auto text = write_json_text(config, JsonForm::pretty);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "schema": 1,
  "computerId": "computer-1",
  "casesRoot": "/home/ann/Documents/Calvenmark Tessivane",
  "lastStorageMode": "linked",
  "cases": [
    {
      "id": "case-a",
      "name": "Müller \"v\" State\\\nII",
      "path": "/cases/A",
      "summary": {
        "stampCount": 1,
        "sourceCount": 2,
        "pageCount": 3,
        "openTaskCount": 4,
        "updatedAtIso": "2024-05-01T10:00:00.000Z"
      },
      "backups": [
        {
          "path": "/b/1",
          "createdAtIso": "t",
          "fileCount": 5,
          "pageCount": 3
        }
      ]
    }
  ],
  "activeCaseId": "case-a",
  "migration": {
    "finishedAtIso": "t",
    "recoveryPath": "/r",
    "projects": [
      {
        "legacyId": "l",
        "caseId": "case-a",
        "name": "P",
        "stampCount": 1,
        "sourceCount": 2,
        "exportCount": 3
      }
    ],
    "acknowledged": false
  },
  "settingsReset": {
    "setAsidePath": "/s/tessivane damaged.json",
    "resetAtIso": "t",
    "foundCases": 2,
    "acknowledged": false
  }
})");
  // Reading the text back must give an equal record, so nothing may be lost or altered by the
  // escapes, the paths or the optional members.
  EXPECT_EQ(read_json_text<AppConfig>(*text), config);
}

TEST(SettingsJson, CompactFormKeepsTheOrderWithoutWhiteSpace) {
  // The empty updatedAtIso is still written: leaving a key out when it has nothing to say is not
  // the general rule.
  const CaseSummary summary{
      .stampCount = 1, .sourceCount = 2, .pageCount = 3, .openTaskCount = 4, .updatedAtIso = ""};
  EXPECT_EQ(write_json_text(summary, JsonForm::compact),
            std::string(R"({"stampCount":1,"sourceCount":2,"pageCount":3,"openTaskCount":4,)"
                        R"("updatedAtIso":""})"));
  // The command surface builds its replies with the ADL hooks directly.
  const nlohmann::ordered_json mode = StorageMode::copy;
  EXPECT_EQ(mode.dump(), "\"copy\"");
}

TEST(SettingsJson, PathThatIsNotUtf8CannotBeWritten) {
  AppConfig config = fresh();
  // A Linux path may hold any byte except NUL, but JSON text has to be UTF-8. The failure comes
  // back as an error value, not as an exception.
  config.casesRoot = std::filesystem::path("/home/\xff");
  EXPECT_EQ(write_json_text(config, JsonForm::pretty),
            tl::unexpected(std::string("path contains invalid UTF-8 characters")));
}

TEST(SettingsJson, PathWithNulCannotBeWritten) {
  // The reader refuses a NUL in any path, so the writer must never write one.
  const std::filesystem::path nul(std::string("/r\0x", 4));
  // One entry for each path that the full record above contains. The path nul is built with an
  // explicit length of 4, because a string made from the bare literal would end at the NUL and be
  // just "/r".
  const std::vector<std::function<void(AppConfig&)>> places = {
      [&](AppConfig& c) { c.casesRoot = nul; },
      [&](AppConfig& c) { c.cases.push_back(KnownCase{.id = "a", .name = "A", .path = nul}); },
      [&](AppConfig& c) {
        c.cases.push_back(
            KnownCase{.id = "a", .name = "A", .path = "/a", .backups = {{.path = nul}}});
      },
      [&](AppConfig& c) { c.migration = MigrationRecord{.recoveryPath = nul}; },
      [&](AppConfig& c) { c.settingsReset = SettingsReset{.setAsidePath = nul}; },
  };
  for (std::size_t i = 0; i < places.size(); ++i) {
    // A new record each time, so that exactly one bad path is present and a place that goes
    // unchecked cannot hide behind another.
    AppConfig config = fresh();
    places[i](config);
    for (const auto form : {JsonForm::pretty, JsonForm::compact}) {
      EXPECT_EQ(write_json_text(config, form),
                tl::unexpected(std::string("path contains a NUL character")))
          << "place " << i;
    }
  }
}

// Returns the base document with the first occurrence of one piece replaced. An empty piece is
// found at position 0, so with("", "") gives the base unchanged. A piece that is not found throws,
// since a mistyped one would otherwise test the unchanged base and could pass for the wrong
// reason.
std::string with(std::string_view replace, std::string_view by) {
  constexpr std::string_view base =
      R"({"schema":1,"computerId":"computer-1","casesRoot":"/c","lastStorageMode":null,)"
      R"("cases":[{"id":"a","name":"A","path":"/a","summary":{"stampCount":0,"sourceCount":0,)"
      R"("pageCount":0,"openTaskCount":0,"updatedAtIso":""},"backups":[]}],)"
      R"("activeCaseId":null,"migration":{"finishedAtIso":"t","recoveryPath":null,)"
      R"("projects":[],"acknowledged":true}})";
  std::string text(base);
  const auto at = text.find(replace);
  if (at == std::string::npos) throw std::logic_error("fixture text not found");
  return text.replace(at, replace.size(), by);
}

// Unknown keys are skipped at any depth, but a key repeated within one object is refused, even
// with an equal value. Being absent and being null are different things: "acknowledged" may be
// missing but not null, whereas "recoveryPath" may be either. Numbers must be whole and fit their
// type, so schema ends at 4294967295 and a count of 18446744073709551616, which is 2^64, is
// refused. A NUL is allowed in a name but not in a path.
TEST(SettingsJson, ReadingRules) {
  struct Case {
    std::string name;
    std::string text;
    bool readable;
  };
  // The byte-order mark needs a check of its own, because nlohmann's parser skips one at the start
  // of its input. On loading, this refusal is what sends such a file to be set aside.
  const Case cases[] = {
      {"base", with("", ""), true},
      {"schema 2", with(R"("schema":1)", R"("schema":2)"), true},
      {"schema 2^32-1", with(R"("schema":1)", R"("schema":4294967295)"), true},
      {"schema 2^32", with(R"("schema":1)", R"("schema":4294967296)"), false},
      {"extra top key", with(R"("schema":1,)", R"("schema":1,"later":{"x":[1]},)"), true},
      {"extra case key", with(R"("id":"a",)", R"("id":"a","colour":"red",)"), true},
      {"duplicate top key", with(R"("schema":1,)", R"("schema":1,"schema":1,)"), false},
      {"duplicate nested key", with(R"("id":"a",)", R"("id":"a","id":"a",)"), false},
      {"same key in two objects", with(R"("backups":[])", R"("backups":[],"x":{"id":1})"), true},
      {"copy", with(R"("lastStorageMode":null)", R"("lastStorageMode":"copy")"), true},
      {"Copy", with(R"("lastStorageMode":null)", R"("lastStorageMode":"Copy")"), false},
      {"no optional top members", R"({"schema":1,"computerId":"","casesRoot":"","cases":[]})",
       true},
      {"null settingsReset", with(R"("schema":1,)", R"("schema":1,"settingsReset":null,)"), true},
      {"null migration",
       with(R"("migration":{"finishedAtIso":"t","recoveryPath":null,"projects":[],)"
            R"("acknowledged":true})",
            R"("migration":null)"),
       true},
      {"linked", with(R"("lastStorageMode":null)", R"("lastStorageMode":"linked")"), true},
      {"recoveryPath and acknowledged absent",
       with(R"("recoveryPath":null,"projects":[],"acknowledged":true)", R"("projects":[])"), true},
      {"migration without projects", with(R"("projects":[],)", ""), false},
      {"null computerId", with(R"("computerId":"computer-1")", R"("computerId":null)"), false},
      {"null cases", R"({"schema":1,"computerId":"","casesRoot":"","cases":null})", false},
      {"missing cases", R"({"schema":1,"computerId":"","casesRoot":""})", false},
      {"null backups", with(R"("backups":[])", R"("backups":null)"), false},
      {"null summary",
       with(R"("summary":{"stampCount":0,"sourceCount":0,"pageCount":0,)"
            R"("openTaskCount":0,"updatedAtIso":""},)",
            R"("summary":null,)"),
       false},
      {"null acknowledged", with(R"("acknowledged":true)", R"("acknowledged":null)"), false},
      {"count -1", with(R"("stampCount":0)", R"("stampCount":-1)"), false},
      {"count 2.5", with(R"("stampCount":0)", R"("stampCount":2.5)"), false},
      {"count 2^64", with(R"("stampCount":0)", R"("stampCount":18446744073709551616)"), false},
      {"NUL in a path", with(R"("path":"/a")", R"("path":"/a\u0000/b")"), false},
      {"NUL in a name", with(R"("name":"A")", R"("name":"A\u0000")"), true},
      {"count as text", with(R"("stampCount":0)", R"("stampCount":"0")"), false},
      {"schema as null", with(R"("schema":1)", R"("schema":null)"), false},
      {"missing computerId", with(R"("computerId":"computer-1",)", ""), false},
      {"white space around", " \t\r\n" + with("", "") + "\n\r\t ", true},
      {"text after the document", with("", "") + "x", false},
      {"byte-order mark", "\xEF\xBB\xBF" + with("", ""), false},
      {"invalid UTF-8 in a name", with(R"("name":"A")", "\"name\":\"\xC3\""), false},
      {"array at the top", "[]", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    // Checks just whether the text reads; the wording of the errors is left open, and the case
    // name tells which entry failed.
    EXPECT_EQ(read_json_text<AppConfig>(c.text).has_value(), c.readable) << c.name;
  }
}

TEST(SettingsJson, DuplicateKeyIsFoundAmongVeryManyKeys) {
  // A summary read from a case database that came from elsewhere may carry any number of keys.
  std::string text =
      R"({"stampCount":1,"sourceCount":2,"pageCount":3,"openTaskCount":4,"updatedAtIso":"",)";
  // Adds k0 to k199999 and leaves the object open after a comma, so each check below can supply
  // its own last key. Comparing every key with all earlier ones would take about 20 thousand
  // million steps, so the search for repeats has to stay cheap per key.
  for (int i = 0; i < 200000; ++i) text += "\"k" + std::to_string(i) + "\":0,";
  EXPECT_TRUE(read_json_text<CaseSummary>(text + "\"last\":0}"));
  // Repeats are refused for a key the record ignores, such as "k7", and also for a known key given
  // the same value again.
  EXPECT_FALSE(read_json_text<CaseSummary>(text + "\"k7\":0}"));
  EXPECT_FALSE(read_json_text<CaseSummary>(text + "\"pageCount\":3}"));
  // Keys are compared within one object: "k" may occur in a parent, in its children and in
  // separate elements of a list. The next line puts the repeat inside an object in a list, so the
  // check has to reach that deep.
  EXPECT_TRUE(parse_strict_json(R"({"a":{"k":1},"b":{"k":1},"k":[{"k":1},{"k":2}]})"));
  EXPECT_FALSE(parse_strict_json(R"({"a":[{"k":1,"k":1}]})"));
}

// A case without "summary" and "backups" reads as zero counts and an empty list, and writing then
// spells those defaults out. Both "extra" keys are gone afterwards while schema stays 7, so
// reading and writing a file with members unknown to this code drops them for good.
TEST(SettingsJson, MissingMembersTakeDefaultsAndUnknownKeysDropOut) {
  const auto config = read_json_text<AppConfig>(
      R"({"schema":7,"computerId":"c","casesRoot":"/c","extra":1,"cases":[)"
      R"({"id":"a","name":"A","path":"/a","extra":2}]})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->cases.at(0).summary, CaseSummary{});
  EXPECT_TRUE(config->cases.at(0).backups.empty());
  EXPECT_FALSE(config->settingsReset.has_value());
  const auto written = write_json_text(*config, JsonForm::compact);
  EXPECT_EQ(*written,
            R"({"schema":7,"computerId":"c","casesRoot":"/c","lastStorageMode":null,"cases":[)"
            R"({"id":"a","name":"A","path":"/a","summary":{"stampCount":0,"sourceCount":0,)"
            R"("pageCount":0,"openTaskCount":0,"updatedAtIso":""},"backups":[]}],)"
            R"("activeCaseId":null,"migration":null})");
}

TEST(SettingsJson, CommandArgumentsReadFromParsedJson) {
  // The command layer has already parsed the message; a repeated key keeps its later value there.
  const auto args = nlohmann::json::parse(
      R"([{"legacyId":"l","caseId":"c","name":"x","name":"P","stampCount":1,"sourceCount":2,)"
      R"("exportCount":3}])");
  // This route goes through the conversion hooks alone and skips the strict parser, so the
  // repeated "name" is not refused as it would be by read_json_text.
  const auto projects = args.get<std::vector<MigratedProject>>();
  EXPECT_EQ(projects.at(0).name, "P");
  // Here a bad record is reported by throwing RecordError, so callers of get must catch it. A
  // summary may be missing from a case, but one that is present has to have more than its
  // stampCount.
  EXPECT_THROW(R"({"stampCount":1})"_json.get<CaseSummary>(), RecordError);
  // Mode names are matched exactly, so the capital letter is enough to refuse it.
  EXPECT_THROW(nlohmann::json("Linked").get<StorageMode>(), RecordError);
}

// Two cases with the same id are possible in the list, and both lookups settle on the earlier one.
// Letter case and a trailing space count, and an id that is not found gives a null pointer, which
// callers have to check.
TEST(SettingsJson, CaseLookupIsExactAndTakesTheFirst) {
  AppConfig config = fresh();
  KnownCase first, second;
  first.id = second.id = "case-a";
  first.name = "first";
  second.name = "second";
  config.cases = {first, second};
  ASSERT_NE(config.case_("case-a"), nullptr);
  EXPECT_EQ(config.case_("case-a")->name, "first");
  EXPECT_EQ(config.case_("CASE-A"), nullptr);
  EXPECT_EQ(config.case_("case-a "), nullptr);
  // The pointer leads into config.cases itself, so the change shows in the record. Like any
  // pointer into a vector, it must not be kept across an insertion or removal there.
  config.case_mut("case-a")->name = "changed";
  EXPECT_EQ(config.cases[0].name, "changed");
}

}  // namespace
}  // namespace storage::config
