/*
 * Export reconciliation at open, as a table of case folders: what an interrupted save left, what
 * the database records, and the notices, history rows and disk afterwards.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "save_fixture.h"
#include "storage/store/reconcile.h"

namespace save_test {
namespace {

using storage::case_db::FileRow;

// The final folder of one export, relative to the case folder. Adding ".partial" to it gives the
// twin that a save fills before the rename into place.
const std::string kRev = "Exports/Productions/P/Rev 1";
// A folder set aside keeps its whole relative path as one flat name, with each slash turned into "
// - ". So Exports/Productions/P/Rev 1.partial lands in the recovery folder as "Exports -
// Productions - P - Rev 1.partial".
const std::string kRecoveredRev = kRecovered + "/Exports - Productions - P - Rev 1.partial";

std::string upper(std::string text) {
  // toupper is only defined for unsigned char values and EOF, so a negative char has to be
  // converted first.
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

// Digest and size come from the bytes the export should have, never from the disk. A case can
// therefore record "one" and write something else under the same path.
FileRow row(const std::string& path, const std::string& bytes) {
  return FileRow{path, "export", sha(bytes), static_cast<std::int64_t>(bytes.size())};
}

// Commits proj-1 a second time, on top of the save the fixture made, with these files as its rows
// and the keys of `extra` merged into its record. A failed ASSERT leaves only this helper, not the
// test that called it.
void record(SaveCase& c, std::vector<FileRow> files, Json extra = Json::object()) {
  auto saved =
      c.db().commit(project("proj-1", {}, extra), "{}", {}, files, {}, "2026-01-02T00:00:00.000Z");
  ASSERT_TRUE(saved) << saved.error();
}

// Names an export folder in the project record alone, with no file rows behind it. The braces make
// productionRevisions an array holding one object, and by default that object lists no parts.
Json revision_at(const std::string& folder, Json parts = Json::array()) {
  return {{"productionRevisions", {{{"folderPath", folder}, {"parts", parts}}}}};
}

// One row of the table. The loop at the end of the test runs each in a SaveCase of its own, so no
// case sees the files or rows of another.
struct Fixture {
  const char* name;
  std::function<void(SaveCase&)> arrange;
  // Compared as a whole, so a missing, extra or reordered notice fails the case.
  std::vector<std::string> notices;
  std::vector<std::string> history;  // rows this run adds
  // May be null, in which case only the notices and the history rows are compared.
  std::function<void(SaveCase&)> check;
};

TEST(ReconcileExports, FinishesOrSetsAsideWhatAnInterruptedSaveLeft) {
  const std::vector<Fixture> fixtures = {
      {"a complete twin is renamed into place",
       [](SaveCase& c) {
         // The digest recorded in upper case still matches.
         record(c, {{kRev + "/part 1.pdf", "export", upper(sha("one")), 3}});
         // Only the twin exists, and its three bytes match the recorded size and digest, so a
         // rename is all that is left to do.
         write_file(c.at(kRev + ".partial/part 1.pdf"), "one");
       },
       {},
       {"export-reconciled|Completed " + kRev + " from interrupted commit."},
       [](SaveCase& c) {
         EXPECT_EQ(read_file(c.at(kRev + "/part 1.pdf")), "one");
         // The old name has to be gone as well, which a copy would not achieve.
         EXPECT_FALSE(present(c.at(kRev + ".partial")));
       }},
      {"a twin with a wrong digest is moved aside",
       [](SaveCase& c) {
         record(c, {row(kRev + "/part 1.pdf", "one")});
         // "bad" is as long as the recorded "one", so a comparison of sizes would let it pass and
         // only the digest tells them apart.
         write_file(c.at(kRev + ".partial/part 1.pdf"), "bad");
       },
       {kRev + " was incomplete (checksum mismatch on part 1.pdf); moved to " + kRecoveredRev +
        "."},
       {"export-incomplete|" + kRev +
        " was incomplete (checksum mismatch on part 1.pdf); moved to " + kRecoveredRev + "."},
       [](SaveCase& c) {
         // The failed twin is kept with its bytes unchanged, and the final folder must not come
         // into being.
         EXPECT_EQ(read_file(c.at(kRecoveredRev + "/part 1.pdf")), "bad");
         EXPECT_FALSE(present(c.at(kRev)));
       }},
      {"a twin beside its final folder is a leftover",
       [](SaveCase& c) {
         record(c, {row(kRev + "/part 1.pdf", "one")});
         write_file(c.at(kRev + "/part 1.pdf"), "one");
         // The final folder already holds all that was recorded, so the twin has nothing to add.
         // It is still moved rather than deleted, with a history row but no notice for the user.
         write_file(c.at(kRev + ".partial/junk.pdf"), "junk");
       },
       {},
       {"export-recovered|Moved leftover " + kRev + ".partial to " + kRecoveredRev + "."},
       [](SaveCase& c) { EXPECT_EQ(read_file(c.at(kRecoveredRev + "/junk.pdf")), "junk"); }},
      {"a recorded folder missing on disk",
       [](SaveCase& c) { record(c, {row(kRev + "/part 1.pdf", "one")}); },
       {kRev + " is recorded in the case database, but its folder is missing on disk."},
       {"export-incomplete|" + kRev +
        " is recorded in the case database, but its folder is missing on disk."},
       nullptr},
      {"a final folder without one of its files",
       [](SaveCase& c) {
         // Two files are recorded and one is written, with no twin to complete the folder from. A
         // final folder that falls short is reported but stays where it is, unlike a twin that
         // falls short.
         record(c, {row(kRev + "/part 1.pdf", "one"), row(kRev + "/part 2.pdf", "two")});
         write_file(c.at(kRev + "/part 1.pdf"), "one");
       },
       {kRev + " is incomplete (missing part 2.pdf)."},
       {"export-incomplete|" + kRev + " is incomplete (missing part 2.pdf)."},
       [](SaveCase& c) { EXPECT_TRUE(present(c.at(kRev + "/part 1.pdf"))); }},
      {"a twin with nothing to verify",
       [](SaveCase& c) {
         // The record names the folder but lists no parts, and there are no file rows. With
         // nothing to compare, the twin counts as incomplete, not as complete by default.
         record(c, {}, revision_at(kRev));
         fs::create_directories(c.at(kRev + ".partial"));
       },
       {kRev + " was incomplete (no verified export files); moved to " + kRecoveredRev + "."},
       {"export-incomplete|" + kRev + " was incomplete (no verified export files); moved to " +
        kRecoveredRev + "."},
       nullptr},
      {"a twin verified by its own manifest",
       [](SaveCase& c) {
         record(c, {}, revision_at(kRev));
         write_file(c.at(kRev + ".partial/part 1.pdf"), "one");
         // With no file rows and no parts in the record, the digests can only come from this
         // manifest inside the twin. It pairs the name "part 1.pdf" with the digest of "one",
         // which is what the line above wrote.
         write_file(
             c.at(kRev + ".partial/manifest.json"),
             Json{{"parts", {{{"fileName", "part 1.pdf"}, {"pdfSha256", sha("one")}}}}}.dump());
       },
       {},
       {"export-reconciled|Completed " + kRev + " from interrupted commit."},
       [](SaveCase& c) { EXPECT_TRUE(present(c.at(kRev + "/manifest.json"))); }},
      {"a stray folder is moved aside under a free name",
       [](SaveCase& c) {
         write_file(c.at("Exports/Hearing sets/Old/Copy/a.pdf"), "a");
         // Takes the name the stray folder would get first, so the move has to fall back to the
         // same name with " (2)" and must not merge into or replace what is there.
         fs::create_directories(c.at(kRecovered + "/Exports - Hearing sets - Old - Copy"));
       },
       {"Moved unrecorded export folder Exports/Hearing sets/Old/Copy to " + kRecovered +
        "/Exports - Hearing sets - Old - Copy (2)."},
       {"export-recovered|Moved unrecorded export folder Exports/Hearing sets/Old/Copy to " +
        kRecovered + "/Exports - Hearing sets - Old - Copy (2)."},
       [](SaveCase& c) {
         EXPECT_EQ(read_file(c.at(kRecovered + "/Exports - Hearing sets - Old - Copy (2)/a.pdf")),
                   "a");
       }},
      {"a folder recorded under another letter case is kept",
       [](SaveCase& c) {
         // The record says REV 1 and the disk has Rev 1. The exact name is reported missing, yet
         // the sweep has to ignore letter case when it asks whether a folder is recorded, or it
         // would move this one aside as a stray.
         record(c, {}, revision_at("Exports/Productions/P/REV 1"));
         write_file(c.at(kRev + "/a.pdf"), "a");
       },
       {"Exports/Productions/P/REV 1 is recorded in the case database, but its folder is missing "
        "on disk."},
       {"export-incomplete|Exports/Productions/P/REV 1 is recorded in the case database, but its "
        "folder is missing on disk."},
       [](SaveCase& c) { EXPECT_TRUE(present(c.at(kRev + "/a.pdf"))); }},
      {"a recorded single-file export is completed",
       [](SaveCase& c) {
         // Here the export is a single file, so ".partial" is added to the file name itself and no
         // folder is renamed.
         record(c, {row("Exports/Packets/x.pdf", "packet")});
         write_file(c.at("Exports/Packets/x.pdf.partial"), "packet");
       },
       {},
       {"export-reconciled|Completed Exports/Packets/x.pdf from interrupted commit."},
       [](SaveCase& c) {
         EXPECT_EQ(read_file(c.at("Exports/Packets/x.pdf")), "packet");
         EXPECT_FALSE(present(c.at("Exports/Packets/x.pdf.partial")));
       }},
      {"an unrecorded packet leftover is moved aside",
       [](SaveCase& c) { write_file(c.at("Exports/Packets/y.pdf.partial"), "half"); },
       {"Moved incomplete packet export Exports/Packets/y.pdf.partial to " + kRecovered +
        "/Exports - Packets - y.pdf.partial."},
       {"export-recovered|Moved incomplete packet export Exports/Packets/y.pdf.partial to " +
        kRecovered + "/Exports - Packets - y.pdf.partial."},
       nullptr},
      {"a project named X.partial keeps its exports",
       [](SaveCase& c) {
         // The suffix sits on a folder in the middle of the path, not on the export folder. Taking
         // every name that ends in .partial for a twin would move a whole project's exports away.
         record(c, {row("Exports/Productions/X.partial/Rev 1/a.pdf", "a")});
         write_file(c.at("Exports/Productions/X.partial/Rev 1/a.pdf"), "a");
       },
       {},
       {},
       [](SaveCase& c) {
         EXPECT_TRUE(present(c.at("Exports/Productions/X.partial/Rev 1/a.pdf")));
       }},
      {"a finalized export that is the only record of its folder keeps it",
       [](SaveCase& c) {
         // Neither a file row nor productionRevisions mentions Rev 2, only this finalized entry
         // under exports. If the sweep did not read it, the folder would be moved aside as
         // unrecorded.
         record(c, {},
                {{"exports",
                  {{{"status", "finalized"},
                    {"revisionFolder", "Exports/Productions/P/Rev 2"},
                    {"parts", {{{"fileName", "a.pdf"}, {"pdfSha256", sha("a")}}}}}}}});
         write_file(c.at("Exports/Productions/P/Rev 2/a.pdf"), "a");
       },
       {},
       {},
       [](SaveCase& c) { EXPECT_TRUE(present(c.at("Exports/Productions/P/Rev 2/a.pdf"))); }},
      {"an unreadable project record leaves the sweep out",
       [](SaveCase& c) {
         write_file(c.at("Exports/Productions/P/Stray/a.pdf"), "a");
         // A lone brace is not valid JSON, so it can no longer be told which folders the project
         // records. Stray would be moved on a readable record, but here it must stay, since a
         // recorded export could look just the same.
         ASSERT_TRUE(c.db().conn().exec("UPDATE projects SET record_json = '{'"));
       },
       {},
       {},
       [](SaveCase& c) { EXPECT_TRUE(present(c.at("Exports/Productions/P/Stray/a.pdf"))); }},
      {"an unreadable files table leaves the sweep out",
       [](SaveCase& c) {
         write_file(c.at("Exports/Productions/P/Stray/a.pdf"), "a");
         write_file(c.at("Exports/Packets/y.pdf.partial"), "half");
         // Without the table no file can be shown to be unrecorded. Both the folder and the packet
         // leftover stay, though the same leftover is moved aside in the case further up.
         ASSERT_TRUE(c.db().conn().exec("DROP TABLE files"));
       },
       {},
       {},
       [](SaveCase& c) {
         EXPECT_TRUE(present(c.at("Exports/Productions/P/Stray/a.pdf")));
         EXPECT_TRUE(present(c.at("Exports/Packets/y.pdf.partial")));
       }},
      {"a folder path from a record that leaves the case is ignored",
       [](SaveCase& c) {
         record(c, {}, revision_at("Exports/../../outside"));
         // From the case folder, Exports/../../outside leads to a sibling of the case folder. This
         // twin lies exactly where that path would point, so following it would rename a folder
         // outside the case.
         write_file(c.folder.parent_path() / "outside.partial/a.pdf", "a");
       },
       {},
       {},
       [](SaveCase& c) { EXPECT_TRUE(present(c.folder.parent_path() / "outside.partial/a.pdf")); }},
      {"a folder reached through a link is left alone",
       [](SaveCase& c) {
         record(c, {row(kRev + "/a.pdf", "a")});
         write_file(c.tmp.path() / "elsewhere/Rev 1.partial/a.pdf", "a");
         fs::create_directories(c.at("Exports/Productions"));
         // Through this link kRev's twin appears to be in place with the right bytes. It would be
         // completed if links were followed, so the case proves that the folder behind the link is
         // not touched. The user gets a notice, but no history row is written.
         fs::create_directory_symlink(c.tmp.path() / "elsewhere", c.at("Exports/Productions/P"));
       },
       {kRev + " is reached through a link to another folder, so Tessivane did not check it."},
       {},
       [](SaveCase& c) { EXPECT_TRUE(present(c.tmp.path() / "elsewhere/Rev 1.partial/a.pdf")); }},
  };
  for (const auto& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    SaveCase c;
    fixture.arrange(c);
    // Counted after arrange, so history rows written while setting up do not mix with those of the
    // run.
    const auto before = c.history().size();
    const auto notices = storage::store::reconcile_exports(c.folder, c.db(), c.seam);
    EXPECT_EQ(notices, fixture.notices);
    const auto rows = c.history();
    EXPECT_EQ(std::vector<std::string>(rows.begin() + static_cast<long>(before), rows.end()),
              fixture.history);
    if (fixture.check) fixture.check(c);
  }
}

// A failed rename must leave the twin under its own name, because a second run can only finish
// what it still finds there.
TEST(ReconcileExports, ATwinWhoseRenameFailsStaysForTheNextOpen) {
  SaveCase c;
  record(c, {row(kRev + "/part 1.pdf", "one")});
  write_file(c.at(kRev + ".partial/part 1.pdf"), "one");
  // Only the rename into place fails; the sweep after it could still move the twin.
  c.seam.fail(Call::rename_beneath, EIO, 1, /*once=*/true);
  const auto notices = storage::store::reconcile_exports(c.folder, c.db(), c.seam);
  c.seam.heal();
  // The end of the notice is the system's own text for EIO, the error chosen for the seam.
  EXPECT_EQ(notices, (std::vector<std::string>{"Could not finish renaming " + kRev +
                                               " from .partial: Input/output error"}));
  // Shows that the sweep of the same run did not take the complete twin for a leftover and move it
  // to the recovery folder.
  EXPECT_TRUE(present(c.at(kRev + ".partial/part 1.pdf")));

  // The second run stands for the next open. It completes the rename and has nothing to tell the
  // user.
  EXPECT_TRUE(storage::store::reconcile_exports(c.folder, c.db(), c.seam).empty());
  EXPECT_EQ(read_file(c.at(kRev + "/part 1.pdf")), "one");
}

}  // namespace
}  // namespace save_test
