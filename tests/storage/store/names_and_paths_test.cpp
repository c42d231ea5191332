/*
 * Names and paths as the store records and reports them: long names in scripts of three bytes a
 * character, case paths sent in other than clean form, and folder names that are not UTF-8.
 */
#include <gtest/gtest.h>

#include "storage/store/commit.h"
#include "storage/store/maintenance.h"
#include "storage/store/manifest.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using Json = nlohmann::json;

// Sends names and paths in awkward forms through create, rename, commit and open, then checks what
// is on disk, in the settings and in the case database. The path tests put one spelling of a path
// into the store and look for its effect under another, since both must mean the same file. Rows
// and project records persist between calls, so each test's order of commits and opens matters.
std::string repeat_text(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

TEST(LongNames, CasesNamedInChineseAreCreatedAndRenamed) {
  StartedStore s;
  const std::string hundred = repeat_text("\xE6\xA1\x88", 100);  // 300 bytes
  const fs::path first = s.create("case-1", hundred);
  const fs::path second = s.create("case-2", hundred);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // The name is cut between characters, never inside one: 76 characters of 3 bytes are 228 bytes.
  // The second case collides with the first and gains " (2)", making 232, still under the usual
  // limit of 255 bytes for a file name.
  EXPECT_EQ(first.filename().string(), repeat_text("\xE6\xA1\x88", 76));
  EXPECT_EQ(second.filename().string(), repeat_text("\xE6\xA1\x88", 76) + " (2)");
  // Only the folder name is shortened; the settings keep all 100 characters.
  EXPECT_EQ(s.store->lock()->app_config.case_("case-1")->name, hundred);

  s.open("case-1");
  const auto renamed =
      storage::store::rename_case(*s.store, "case-1", repeat_text("\xE5\xA5\x91", 100));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->path.filename().string(), repeat_text("\xE5\xA5\x91", 76));
  EXPECT_TRUE(fs::is_directory(renamed->path));
}

const std::string kPrintable = "Case data (managed by Tessivane)/Printable copies";

TEST(CasePaths, FilePathsOfASaveAreRecordedCleanAndSurviveTheNextOpen) {
  StartedStore s;
  const fs::path folder = s.create("case-1", "Case");
  s.open("case-1");
  // Each pair is the path as sent and as it must be recorded; the forms cover a "." part, a
  // doubled slash and a trailing slash.
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"Case data (managed by Tessivane)/./Printable copies/a.pdf", kPrintable + "/a.pdf"},
      {"./Case data (managed by Tessivane)//Printable copies/b.pdf/", kPrintable + "/b.pdf"},
  };
  Json files = Json::array();
  for (const auto& [path, clean] : sent) {
    // The copies stand at the clean paths before the commit, and the digest and size sent with
    // them match the four bytes of "copy".
    write_file(folder / clean, "copy");
    files.push_back({{"path", path},
                     {"role", "case-data"},
                     {"sha256", storage::store::sha256_hex("copy")},
                     {"byteSize", 4}});
  }
  const Json body = {{"caseId", "case-1"},
                     {"projectJson", kProject},
                     {"summary",
                      {{"stampCount", 0},
                       {"sourceCount", 0},
                       {"pageCount", 0},
                       {"openTaskCount", 0},
                       {"updatedAtIso", ""}}},
                     {"documents", Json::array()},
                     {"files", files},
                     {"events", Json::array()},
                     {"removals", Json::array()}};
  const auto request = storage::store::commit_request_from_json(body);
  ASSERT_TRUE(request) << request.error();
  ASSERT_TRUE(storage::store::commit(*s.store, *request));
  {
    auto locked = s.store->lock();
    const auto rows = locked->open_cases.at("case-1").db.files();
    ASSERT_TRUE(rows);
    std::vector<std::string> paths;
    for (const auto& row : *rows) paths.push_back(row.path);
    EXPECT_EQ(paths, (std::vector<std::string>{kPrintable + "/a.pdf", kPrintable + "/b.pdf"}));
  }

  // A row recorded earlier in another form still counts for the clean-up at open.
  write_file(folder / kPrintable / "c.pdf", "copy");
  {
    auto locked = s.store->lock();
    auto& db = locked->open_cases.at("case-1").db;
    // Inserted by SQL because a commit would clean the path first. The digest 'x' matches nothing,
    // yet c.pdf must survive, so the clean-up goes by path and not by content.
    auto insert = db.conn().prepare(
        "INSERT INTO files (path, role, sha256, byte_size, written_at) VALUES (?1, 'case-data', "
        "'x', 4, 't')");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(
        insert->bind(1, "Case data (managed by Tessivane)//Printable copies/./c.pdf").run());
  }
  write_file(folder / kPrintable / "unlisted.pdf", "copy");
  // Opening the case again runs the clean-up, which deletes printable copies that no row names.
  s.open("case-1");
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
    EXPECT_TRUE(fs::exists(folder / kPrintable / name)) << name;
  }
  EXPECT_FALSE(fs::exists(folder / kPrintable / "unlisted.pdf"));
}

TEST(CasePaths, ARemovalKeepsAFileARecordNamesInAnotherForm) {
  StartedStore s;
  const fs::path folder = s.create("case-1", "Case");
  s.open("case-1");
  write_file(folder / "Originals" / "a.pdf", "original");
  // Another project of the case names the file.
  const Json record = {{"id", "proj-2"},
                       {"name", "Second"},
                       {"sources", {{{"bytes", {{"$file", "Originals/./a.pdf"}}}}}}};
  storage::store::CommitRequest request;
  request.caseId = "case-1";
  request.projectJson = record.dump();
  // Stores the second project's record first, so its "Originals/./a.pdf" is already there when the
  // removal is asked for.
  ASSERT_TRUE(storage::store::commit(*s.store, request));

  request.projectJson = kProject;
  // The removal uses the clean spelling. The commit still succeeds, but the file stays because the
  // other project needs it.
  request.removals = {{"Originals/a.pdf", false}};
  ASSERT_TRUE(storage::store::commit(*s.store, request));
  EXPECT_EQ(read_file(folder / "Originals" / "a.pdf"), "original");
}

TEST(CasePaths, AStrayExportFolderNamedInBadBytesIsReportedInReadableText) {
  StartedStore s;
  const fs::path folder = s.create("case-1", "Case");
  // The byte FF never occurs in valid UTF-8.
  fs::create_directories(folder / "Exports" / "Productions" / "P" / "Revision \xFF");
  const auto opened = s.store->open_case("case-1", false);
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(opened->contains("reconciliationNotices"));
  std::string text;
  // nlohmann's dump throws on invalid UTF-8 by default, so a raw folder name in the notice would
  // fail here.
  ASSERT_NO_THROW(text = opened->dump());
  // EF BF BD is U+FFFD, the replacement character, standing where the bad byte was.
  EXPECT_NE(text.find("Revision \xEF\xBF\xBD"), std::string::npos) << text;
}

}  // namespace
}  // namespace store_test
