/*
 * The save: staged exports moved through `.partial` names into place, everything put back when
 * the save fails before its transaction, a failed rename after it left to the next open while the
 * reply is the revision, the flushes ordered before the commit, and the removals a save carries
 * out.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "save_fixture.h"
#include "storage/store/commit.h"
#include "storage/store/reconcile.h"

namespace save_test {
namespace {

using storage::case_db::FileRow;
using storage::store::CommitPoint;
using storage::store::CommitRequest;
using storage::store::Removal;
using storage::store::StagedMove;

const std::string kRev = "Exports/Productions/P/Revision 1 2026-03-05";
const std::string kPacket = "Exports/Packets/x.pdf";

FileRow row(const std::string& path, const std::string& bytes) {
  return FileRow{path, "export", sha(bytes), static_cast<std::int64_t>(bytes.size())};
}

CommitRequest request_for(const std::string& case_id, std::vector<FileRow> files = {},
                          std::vector<StagedMove> moves = {}) {
  CommitRequest request;
  request.caseId = case_id;
  request.projectJson = project("proj-1");
  request.summary.stampCount = 3;
  request.files = std::move(files);
  request.events = {{"project-updated", "project-updated by test"}};
  request.stagedMoves = std::move(moves);
  return request;
}

// A production in one version folder (two parts) and a packet file, all staged.
struct ThreeExports {
  explicit ThreeExports(SaveCase& c) {
    moves = {{c.stage("exp-1", "part 1.pdf", "one"), kRev + "/part 1.pdf"},
             {c.stage("exp-1", "part 2.pdf", "two"), kRev + "/part 2.pdf"},
             {c.stage("exp-2", "x.pdf", "packet"), kPacket}};
    files = {row(kRev + "/part 1.pdf", "one"), row(kRev + "/part 2.pdf", "two"),
             row(kPacket, "packet")};
  }
  std::vector<StagedMove> moves;
  std::vector<FileRow> files;
};

TEST(Commit, MovesStagedExportsIntoPlaceAndRecordsTheSave) {
  SaveCase c;
  ThreeExports exports(c);
  std::vector<std::string> waiting;
  const auto seen = [&](CommitPoint point) {
    if (point != CommitPoint::after_transaction) return;
    for (const auto* p : {".partial/part 1.pdf", ".partial/part 2.pdf"}) {
      if (present(c.at(kRev + p))) waiting.push_back(kRev + p);
    }
    if (present(c.at(kPacket + ".partial"))) waiting.push_back(kPacket + ".partial");
  };
  auto revision =
      storage::store::commit(*c.store, request_for(c.id, exports.files, exports.moves), seen);
  ASSERT_TRUE(revision) << revision.error();
  EXPECT_EQ(*revision, 2);
  EXPECT_EQ(waiting,
            (std::vector<std::string>{kRev + ".partial/part 1.pdf", kRev + ".partial/part 2.pdf",
                                      kPacket + ".partial"}));
  EXPECT_EQ(read_file(c.at(kRev + "/part 1.pdf")), "one");
  EXPECT_EQ(read_file(c.at(kRev + "/part 2.pdf")), "two");
  EXPECT_EQ(read_file(c.at(kPacket)), "packet");
  EXPECT_FALSE(present(c.at(kRev + ".partial")));
  EXPECT_FALSE(present(c.at(kPacket + ".partial")));
  EXPECT_FALSE(present(c.at(kStaging + "/exp-1")));
  EXPECT_FALSE(present(c.at(kStaging + "/exp-2")));
  // One `.partial` folder for the two parts of one version.
  int made = 0;
  for (const auto& line : c.seam.log) made += line == "mkdir " + c.at(kRev + ".partial").string();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(c.store->lock()->app_config.case_(c.id)->summary.stampCount, 3u);
  EXPECT_EQ(c.revision(), 2);
}

// An export folder removed by hand after its save leaves rows that claim nothing new: the next
// save goes through, while a file first named by this save must still be there.
TEST(Commit, AFileRecordedBeforeAndRemovedSinceDoesNotStopTheNextSave) {
  SaveCase c;
  ThreeExports exports(c);
  ASSERT_TRUE(storage::store::commit(*c.store, request_for(c.id, exports.files, exports.moves)));
  std::filesystem::remove_all(c.at(kRev));

  auto again = storage::store::commit(*c.store, request_for(c.id, exports.files));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 3);

  auto changed = exports.files;
  changed[0] = row(kRev + "/part 1.pdf", "new content");
  auto refused = storage::store::commit(*c.store, request_for(c.id, changed));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "A case file is missing, so nothing was saved: " + kRev + "/part 1.pdf");
}

TEST(Commit, AStagedFileIdenticalToTheOneInPlaceIsAccepted) {
  SaveCase c;
  write_file(c.at(kPacket), "same");
  const auto from = c.stage("exp-1", "x.pdf", "same");
  auto revision = storage::store::commit(
      *c.store, request_for(c.id, {row(kPacket, "same")}, {{from, kPacket}}));
  ASSERT_TRUE(revision) << revision.error();
  EXPECT_FALSE(present(c.at(from)));
  EXPECT_EQ(read_file(c.at(kPacket)), "same");
}

// Every failure before the transaction leaves the staged files staged, no `.partial` made and
// the database at its old revision.
TEST(Commit, AFailureBeforeTheTransactionPutsEverythingBack) {
  struct Case {
    const char* name;
    std::function<void(SaveCase&, CommitRequest&)> arrange;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"different file in place",
       [](SaveCase& c, CommitRequest&) { write_file(c.at(kPacket), "other"); },
       kPacket + " already exists and will not be overwritten."},
      {"a listed file is missing",
       [](SaveCase&, CommitRequest& r) { r.files.push_back(row("Originals/gone.pdf", "x")); },
       "A case file is missing, so nothing was saved: Originals/gone.pdf"},
      {"the transaction fails", [](SaveCase&, CommitRequest& r) { r.projectJson = "{"; },
       "The project record could not be read."},
      {"a staged file is missing",
       [](SaveCase&, CommitRequest& r) {
         r.stagedMoves.push_back({kStaging + "/exp-9/none.pdf", "Exports/Packets/none.pdf"});
       },
       "A staged export file is missing, so nothing was saved: " + kStaging + "/exp-9/none.pdf"},
      {"a move outside Exports",
       [](SaveCase&, CommitRequest& r) {
         r.stagedMoves.push_back({kStaging + "/exp-1/part 1.pdf", "Originals/part 1.pdf"});
       },
       "Refused a staged move outside Staging or Exports: " + kStaging +
           "/exp-1/part 1.pdf -> Originals/part 1.pdf"},
      {"a path outside the case",
       [](SaveCase&, CommitRequest& r) {
         r.stagedMoves.push_back({kStaging + "/exp-1/part 1.pdf", "Exports/../../x.pdf"});
       },
       "Refused a path outside the case folder: Exports/../../x.pdf"},
      {"the second move fails",
       [](SaveCase& c, CommitRequest&) { c.seam.fail(Call::rename_beneath, EACCES, 2, true); },
       "Tessivane is not allowed to move a staged export file into place: Permission denied"},
      {"the disk is full", [](SaveCase& c, CommitRequest&) { c.seam.fail(Call::mkdir, ENOSPC); },
       "The disk is full, so Tessivane could not make an export folder. Nothing already saved "
       "was changed."},
      {"the folder a staged file moved into cannot be flushed",
       [](SaveCase& c, CommitRequest&) { c.seam.unflushable = c.at("Exports/Packets"); },
       "Tessivane could not move a staged export file into place: Input/output error"},
      {"the parent of a folder made for an export cannot be flushed",
       [](SaveCase& c, CommitRequest&) { c.seam.unflushable = c.at("Exports/Productions"); },
       "Tessivane could not make an export folder: Input/output error"},
      {"the folder of a new .partial folder cannot be flushed",
       [](SaveCase& c, CommitRequest&) { c.seam.unflushable = c.at("Exports/Productions/P"); },
       "Tessivane could not make an export folder: Input/output error"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    SaveCase c;
    ThreeExports exports(c);
    CommitRequest request = request_for(c.id, exports.files, exports.moves);
    test.arrange(c, request);
    auto revision = storage::store::commit(*c.store, request);
    c.seam.heal();
    ASSERT_FALSE(revision);
    EXPECT_EQ(revision.error(), test.expected);
    for (const auto& move : exports.moves) EXPECT_TRUE(present(c.at(move.from))) << move.from;
    EXPECT_FALSE(present(c.at(kRev + ".partial")));
    EXPECT_FALSE(present(c.at(kRev)));
    EXPECT_FALSE(present(c.at(kPacket + ".partial")));
    EXPECT_EQ(c.revision(), 1);
  }
}

TEST(Commit, ALeftoverPartialIsSetAsideAndNeverReused) {
  SaveCase c;
  write_file(c.at(kRev + ".partial/old.pdf"), "earlier");
  write_file(c.at(kPacket + ".partial"), "earlier packet");
  ThreeExports exports(c);
  auto revision = storage::store::commit(*c.store, request_for(c.id, exports.files, exports.moves));
  ASSERT_TRUE(revision) << revision.error();
  EXPECT_EQ(read_file(c.at(kRecovered +
                           "/Exports - Productions - P - Revision 1 2026-03-05.partial/old.pdf")),
            "earlier");
  EXPECT_EQ(read_file(c.at(kRecovered + "/Exports - Packets - x.pdf.partial")), "earlier packet");
  EXPECT_FALSE(present(c.at(kRev + "/old.pdf")));
}

TEST(Commit, ALeftoverPartialThatCannotBeMovedAsideStopsTheSave) {
  SaveCase c;
  write_file(c.at(kRev + ".partial/old.pdf"), "earlier");
  ThreeExports exports(c);
  c.seam.fail(Call::rename_beneath, EACCES);  // the first rename is the move aside
  auto revision = storage::store::commit(*c.store, request_for(c.id, exports.files, exports.moves));
  c.seam.heal();
  ASSERT_FALSE(revision);
  EXPECT_EQ(revision.error(),
            "An unfinished export left by an earlier save could not be moved aside, so nothing "
            "was saved: " +
                kRev + ".partial");
  EXPECT_EQ(read_file(c.at(kRev + ".partial/old.pdf")), "earlier");
  for (const auto& move : exports.moves) EXPECT_TRUE(present(c.at(move.from)));
  EXPECT_EQ(c.revision(), 1);
}

// The save is recorded, so its reply is the new revision: a failure would make the page release
// or void exports that are in fact finalized.
TEST(Commit, ARenameAfterTheTransactionThatFailsStillAnswersTheRevisionAndIsFinishedAtTheNextOpen) {
  SaveCase c;
  ThreeExports exports(c);
  const auto fail_renames = [&](CommitPoint point) {
    if (point == CommitPoint::after_transaction) c.seam.fail(Call::rename_beneath, EIO);
    if (point == CommitPoint::before_staging_cleared) c.seam.heal();
  };
  auto revision = storage::store::commit(*c.store, request_for(c.id, exports.files, exports.moves),
                                         fail_renames);
  ASSERT_TRUE(revision) << revision.error();
  EXPECT_EQ(*revision, 2);
  EXPECT_TRUE(present(c.at(kRev + ".partial")));
  EXPECT_EQ(c.revision(), 2);
  EXPECT_EQ(c.store->lock()->app_config.case_(c.id)->summary.stampCount, 3u);

  const auto notices = storage::store::reconcile_exports(c.folder, c.db(), c.seam);
  EXPECT_TRUE(notices.empty()) << notices.front();
  EXPECT_EQ(read_file(c.at(kRev + "/part 2.pdf")), "two");
  EXPECT_EQ(read_file(c.at(kPacket)), "packet");
  EXPECT_FALSE(present(c.at(kPacket + ".partial")));
}

// Everything the new record points at is on disk before COMMIT: each staged file, each folder
// made for it (through its parent) and each folder that received a file.
TEST(Commit, FlushesComeBeforeTheCommitThatRefersToThem) {
  SaveCase c;
  ThreeExports exports(c);
  c.log_commits();
  auto revision = storage::store::commit(*c.store, request_for(c.id, exports.files, exports.moves));
  ASSERT_TRUE(revision) << revision.error();
  const int commit = c.seam.index_of("COMMIT");
  ASSERT_GE(commit, 0);
  const auto before_commit = [&](const fs::path& path) {
    const int at = c.seam.index_of("fsync " + path.string());
    EXPECT_GE(at, 0) << path;
    EXPECT_LT(at, commit) << path;
    return at;
  };
  for (const auto& move : exports.moves) before_commit(c.at(move.from));
  before_commit(c.at(kStaging + "/exp-1"));
  // Exports/Productions, Exports/Productions/P and the `.partial` folder were made: each parent.
  before_commit(c.at("Exports"));
  before_commit(c.at("Exports/Productions"));
  before_commit(c.at("Exports/Productions/P"));
  // The folders that received the files, after the move into them.
  const int received = before_commit(c.at(kRev + ".partial"));
  EXPECT_GT(received, c.seam.index_of("mkdir " + c.at(kRev + ".partial").string()));
  before_commit(c.at("Exports/Packets"));
  // The renames into place come after, each followed by a flush of its folder.
  const int renamed = c.seam.index_of(
      "rename " + c.at("Exports/Productions/P").string() + "/Revision 1 2026-03-05.partial -> " +
      c.at("Exports/Productions/P").string() + "/Revision 1 2026-03-05");
  EXPECT_GT(renamed, commit);
  bool flushed_after = false;
  for (std::size_t i = renamed; i < c.seam.log.size(); ++i) {
    flushed_after |= c.seam.log[i] == "fsync " + c.at("Exports/Productions/P").string();
  }
  EXPECT_TRUE(flushed_after);
}

// A file written into folders it had to make is only found after a crash when each new folder's
// entry reached the disk too.
TEST(CaseFileWrite, FoldersItMakesAreFlushedInTheirParents) {
  SaveCase c;
  const auto written = c.store->write_case_file(c.id, "Originals/new/deeper/a.pdf", false, "a", "");
  ASSERT_TRUE(written) << written.error();
  EXPECT_GE(c.seam.index_of("fsync " + c.at("Originals").string()), 0);
  EXPECT_GE(c.seam.index_of("fsync " + c.at("Originals/new").string()), 0);
}

// A write whose folder cannot be flushed after the file's rename into it, or after a folder was
// made in it, may lose the file in a power cut: it is reported as the failed write it may be.
TEST(CaseFileWrite, AFolderThatCannotBeFlushedFailsTheWrite) {
  SaveCase c;
  c.seam.unflushable = c.at("Originals");
  EXPECT_EQ(only_error(c.store->write_case_file(c.id, "Originals/a.pdf", false, "a", "")),
            "Tessivane could not save a file: Input/output error");
  EXPECT_EQ(only_error(c.store->write_case_file(c.id, "Originals/new/a.pdf", false, "a", "")),
            "Tessivane could not make a case folder: Input/output error");
  c.seam.unflushable.clear();
  EXPECT_TRUE(c.store->write_case_file(c.id, "Originals/b.pdf", false, "b", ""));
}

TEST(Commit, WithoutStagedMovesOrTheReviewFlagItIsAPlainSave) {
  SaveCase c;
  ASSERT_TRUE(c.db().set_meta("needs_restore_review", "1"));
  auto revision = storage::store::commit(*c.store, request_for(c.id));
  ASSERT_TRUE(revision) << revision.error();
  EXPECT_EQ(*c.db().meta("needs_restore_review"), "1");
  auto request = request_for(c.id);
  request.clearRestoreReview = true;
  ASSERT_TRUE(storage::store::commit(*c.store, request));
  EXPECT_EQ(*c.db().meta("needs_restore_review"), "0");
}

TEST(Commit, RefusesACaseThisComputerNoLongerHolds) {
  SaveCase c;
  c.open(/*read_only=*/true);
  auto revision = storage::store::commit(*c.store, request_for(c.id));
  ASSERT_FALSE(revision);
  EXPECT_EQ(revision.error(), std::string(storage::store::kReadOnlyRefusal));
}

// --- Removals ---------------------------------------------------------------------------------

std::vector<std::string> removed_names(SaveCase& c) {
  std::vector<std::string> names;
  auto stmt = c.db().conn().prepare(
      "SELECT name || '|' || ifnull(project_id, '-') || '|' || ifnull(project_name, '-') FROM "
      "removed_files ORDER BY name");
  while (*stmt->step()) names.push_back(stmt->text(0));
  return names;
}

TEST(Commit, RemovalsDeleteOrKeepWhatNoProjectStillNeeds) {
  SaveCase c;
  for (const auto* path :
       {"Originals/a/x.pdf", "Originals/b/x.pdf", "Originals/shared.pdf", "Originals/listed.pdf",
        "Exports/Packets/old.pdf", "Exports/Packets/kept.pdf", "Originals/gone-for-good.pdf"}) {
    write_file(c.at(path), path);
  }
  // Another project still refers to the shared file.
  ASSERT_TRUE(c.db().commit(project("proj-2", {"Originals/shared.pdf"}), "{}", {}, {}, {},
                            "2026-01-02T00:00:00.000Z"));
  auto request = request_for(c.id, {FileRow{"Originals/listed.pdf", "original", "ab", 1}});
  request.removals = {{"Originals/a/x.pdf", true},
                      {"Originals/b/x.pdf", true},
                      {"Originals/shared.pdf", false},
                      {"Originals/listed.pdf", false},
                      {"Exports/Packets/old.pdf", false},
                      {"Exports/Packets/kept.pdf", true},
                      {"Originals/gone-for-good.pdf", false},
                      {"../outside.pdf", false},
                      {"Exports/Packets/never-there.pdf", false}};
  ASSERT_TRUE(storage::store::commit(*c.store, request));

  EXPECT_TRUE(present(c.at("Originals/shared.pdf")));
  EXPECT_TRUE(present(c.at("Originals/listed.pdf")));
  EXPECT_FALSE(present(c.at("Exports/Packets/old.pdf")));
  // A file below Originals is never deleted, even when the save asks for it.
  EXPECT_FALSE(present(c.at("Originals/gone-for-good.pdf")));
  EXPECT_EQ(read_file(c.at(kRemoved + "/gone-for-good.pdf")), "Originals/gone-for-good.pdf");
  EXPECT_EQ(read_file(c.at(kRemoved + "/x.pdf")), "Originals/a/x.pdf");
  EXPECT_EQ(read_file(c.at(kRemoved + "/x (2).pdf")), "Originals/b/x.pdf");
  EXPECT_EQ(removed_names(c),
            (std::vector<std::string>{
                "gone-for-good.pdf|proj-1|Project proj-1", "kept.pdf|proj-1|Project proj-1",
                "x (2).pdf|proj-1|Project proj-1", "x.pdf|proj-1|Project proj-1"}));
}

// A removal naming a folder (or anything but a file) is passed over: the folder may hold files this
// very save refers to, which would end up in Removed where nothing lists them.
TEST(Commit, ARemovalThatIsNotAFileIsSkipped) {
  SaveCase c;
  write_file(c.at("Originals/sub/a.pdf"), "a");
  write_file(c.at("Exports/Packets/p.pdf"), "p");
  fs::create_symlink(c.at("Originals/sub/a.pdf"), c.at("Exports/link.pdf"));
  auto request = request_for(c.id, {FileRow{"Originals/sub/a.pdf", "original", sha("a"), 1},
                                    FileRow{"Exports/Packets/p.pdf", "export", sha("p"), 1}});
  request.projectJson = project("proj-1", {"Originals/sub/a.pdf", "Exports/Packets/p.pdf"});
  request.removals = {{"Originals/sub", true},
                      {"Exports/Packets", true},
                      {"Exports/link.pdf", false},
                      {kCaseData + "/Staging", false}};
  ASSERT_TRUE(storage::store::commit(*c.store, request));
  EXPECT_EQ(read_file(c.at("Originals/sub/a.pdf")), "a");
  EXPECT_EQ(read_file(c.at("Exports/Packets/p.pdf")), "p");
  EXPECT_TRUE(fs::is_symlink(c.at("Exports/link.pdf")));
  EXPECT_TRUE(present(c.at(kStaging)));
  EXPECT_FALSE(present(c.at(kRemoved + "/sub")));
  EXPECT_TRUE(removed_names(c).empty());
}

TEST(Commit, NoRemovalWhenAStoredRecordCannotBeRead) {
  SaveCase c;
  write_file(c.at("Exports/Packets/old.pdf"), "old");
  ASSERT_TRUE(c.db().commit(project("proj-2"), "{}", {}, {}, {}, "2026-01-02T00:00:00.000Z"));
  ASSERT_TRUE(c.db().conn().exec(
      "UPDATE projects SET record_json = '{\"$file\":\"Exports/Packets/old.pdf\"' WHERE id = "
      "'proj-2'"));
  auto request = request_for(c.id);
  request.removals = {{"Exports/Packets/old.pdf", false}};
  ASSERT_TRUE(storage::store::commit(*c.store, request));
  EXPECT_TRUE(present(c.at("Exports/Packets/old.pdf")));
}

}  // namespace
}  // namespace save_test
