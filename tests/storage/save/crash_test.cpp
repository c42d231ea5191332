/*
 * Crash consistency of the save: a helper process runs one save and ends itself at a named point
 * of it; the case is then opened fresh (the database connection rolls back a half-written
 * transaction) and reconciled. Whatever the point, the database is whole and holds either the old
 * or the new revision; with the new one every recorded export is at its final path and no
 * `.partial` is left; with the old one no final export exists and every staged byte is still
 * staged or in "Recovered exports".
 */
#include <gtest/gtest.h>

#include "save_fixture.h"
#include "storage/store/reconcile.h"
#include "support/process.h"

namespace save_test {
namespace {

const std::string kRev = "Exports/Productions/P/Revision 1 2026-03-05";
const std::string kPacket = "Exports/Packets/x.pdf";

struct Staged {
  std::string from;
  std::string to;
  std::string bytes;
};

// A save with a production of two parts, a packet, and one removal.
struct CrashCase {
  CrashCase() {
    home = tmp.path() / "home";
    fs::create_directories(home);
    folder = tmp.path() / "Case";
    SaveCase::make_case_folder(folder, "case-1");
    staged = {{kStaging + "/exp-1/part 1.pdf", kRev + "/part 1.pdf", std::string(40000, 'a')},
              {kStaging + "/exp-1/part 2.pdf", kRev + "/part 2.pdf", std::string(30000, 'b')},
              {kStaging + "/exp-2/x.pdf", kPacket, std::string(20000, 'c')}};
    write_file(folder / "Exports/Packets/old.pdf", "old packet");

    Json files = Json::array();
    Json moves = Json::array();
    Json parts = Json::array();
    for (const auto& s : staged) {
      write_file(folder / s.from, s.bytes);
      files.push_back({{"path", s.to},
                       {"role", "export"},
                       {"sha256", sha(s.bytes)},
                       {"byteSize", s.bytes.size()}});
      moves.push_back({{"from", s.from}, {"to", s.to}});
    }
    parts.push_back({{"fileName", "part 1.pdf"}, {"pdfSha256", sha(staged[0].bytes)}});
    parts.push_back({{"fileName", "part 2.pdf"}, {"pdfSha256", sha(staged[1].bytes)}});
    // Notes long enough that the save's transaction spans far more pages than a small cache.
    const Json extra = {{"productionRevisions", {{{"folderPath", kRev}, {"parts", parts}}}},
                        {"notes", std::string(300000, 'n')}};
    const Json request = {
        {"caseId", "case-1"},
        {"projectJson", project("proj-1", {}, extra)},
        {"summary",
         {{"stampCount", 1},
          {"sourceCount", 0},
          {"pageCount", 0},
          {"openTaskCount", 0},
          {"updatedAtIso", ""}}},
        {"documents", Json::array()},
        {"files", files},
        {"events", {{{"action", "export-finalized"}, {"detail", "export-finalized P"}}}},
        {"removals", {{{"path", "Exports/Packets/old.pdf"}, {"keep", false}}}},
        {"stagedMoves", moves}};
    write_file(tmp.path() / "request.json", request.dump());
  }

  int run_helper(const std::string& point) {
    const std::vector<std::string> args = {TVN_COMMIT_CRASH_HELPER,
                                           home.string(),
                                           (tmp.path() / "appdata" / "tessivane.json").string(),
                                           folder.string(),
                                           "case-1",
                                           (tmp.path() / "request.json").string(),
                                           point};
    return test_support::run_and_wait(args);
  }

  TempFolder tmp;
  fs::path home;
  fs::path folder;
  std::vector<Staged> staged;
};

std::vector<std::string> partials_below(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
    if (it->path().filename().string().ends_with(".partial")) found.push_back(it->path());
  }
  return found;
}

bool recovered_holds(const fs::path& folder, const std::string& bytes) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder / kRecovered, ec), end; it != end;
       it.increment(ec)) {
    if (it->is_regular_file() && read_file(it->path()) == bytes) return true;
  }
  return false;
}

// Opens the crashed case the way the program does at its next start: a fresh store on the same
// settings file, then the real open (which repairs what the save left, then empties Staging).
nlohmann::ordered_json open_after_crash(const CrashCase& c) {
  auto made = storage::store::CaseStore::create(
      c.tmp.path() / "appdata" / "tessivane.json", c.home, "Crash Mac",
      [](const fs::path&) { return std::optional<bool>(); });
  EXPECT_TRUE(made) << made.error();
  {
    auto locked = (*made)->lock();
    if (!locked->app_config.case_("case-1")) {
      storage::config::KnownCase known;
      known.id = "case-1";
      known.name = "Case";
      known.path = c.folder;
      locked->app_config.cases.push_back(known);
    }
  }
  auto opened = (*made)->open_case("case-1", false);
  EXPECT_TRUE(opened) << opened.error();
  return opened ? *opened : nlohmann::ordered_json();
}

TEST(CrashDuringSave, TheNextOpenFindsTheOldOrTheNewSaveWhole) {
  struct Point {
    const char* name;
    int exit_code;
    std::int64_t revision;
  };
  const std::vector<Point> points = {
      {"before_moves", 42, 1},
      {"between_moves", 42, 1},
      {"before_transaction", 42, 1},
      {"inside_transaction", 42, 1},
      {"at_commit", 42, 1},
      {"spilled_at_commit", 42, 1},
      {"after_transaction", 42, 2},
      {"between_renames", 42, 2},
      {"before_staging_cleared", 42, 2},
      {"before_removals", 42, 2},
      {"before_settings_saved", 42, 2},
      {"none", 0, 2},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    CrashCase c;
    ASSERT_EQ(c.run_helper(point.name), point.exit_code);
    if (std::string_view(point.name) == "spilled_at_commit") {
      ASSERT_TRUE(present(SaveCase::database(c.folder).string() + "-journal"))
          << "the crash left no journal to roll back";
    }
    // The rescan and the folder check read the case's identity whatever the crash left.
    const auto found = storage::store::case_in_folder(c.folder);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "case-1");

    auto db = storage::case_db::CaseDb::connect(SaveCase::database(c.folder), false);
    ASSERT_TRUE(db) << db.error();
    auto check = db->conn().prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check && *check->step());
    EXPECT_EQ(check->text(0), "ok");
    auto revision = db->conn().prepare("SELECT revision FROM projects WHERE id = 'proj-1'");
    ASSERT_TRUE(revision && *revision->step());
    ASSERT_EQ(revision->integer(0), point.revision);

    const auto notices = storage::store::reconcile_exports(c.folder, *db);
    if (point.revision == 2) {
      EXPECT_TRUE(notices.empty()) << notices.front();
      for (const auto& s : c.staged) EXPECT_EQ(read_file(c.folder / s.to), s.bytes) << s.to;
      EXPECT_TRUE(partials_below(c.folder / "Exports").empty())
          << partials_below(c.folder / "Exports").front();
    } else {
      EXPECT_FALSE(present(c.folder / kRev));
      EXPECT_FALSE(present(c.folder / kPacket));
      for (const auto& s : c.staged) {
        EXPECT_TRUE(read_file(c.folder / s.from) == s.bytes || recovered_holds(c.folder, s.bytes))
            << s.from;
      }
      EXPECT_TRUE(partials_below(c.folder / "Exports").empty());
      EXPECT_TRUE(present(c.folder / "Exports/Packets/old.pdf"));
    }

    // The same crash, repaired through the program's own open.
    CrashCase again;
    ASSERT_EQ(again.run_helper(point.name), point.exit_code);
    const auto reply = open_after_crash(again);
    EXPECT_EQ(reply.value("status", ""), "open");
    EXPECT_TRUE(partials_below(again.folder / "Exports").empty());
    if (point.revision == 2) {
      for (const auto& s : again.staged) EXPECT_EQ(read_file(again.folder / s.to), s.bytes) << s.to;
    } else {
      EXPECT_FALSE(present(again.folder / kRev));
      EXPECT_FALSE(present(again.folder / kPacket));
      EXPECT_TRUE(present(again.folder / "Exports/Packets/old.pdf"));
    }
  }
}

}  // namespace
}  // namespace save_test
