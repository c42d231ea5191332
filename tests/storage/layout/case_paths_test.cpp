// Case-relative paths from the page: what is accepted, how it is cleaned, and every refusal with
// its sentence; links below the case folder at every level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/layout/layout.h"
#include "support/temp_folder.h"

namespace {

using storage::layout::case_path;
using storage::layout::case_relative;
using storage::layout::no_links_inside;
using test_support::TempFolder;

// Paths pass through two stages here: case_relative judges and cleans the text alone, and
// no_links_inside then walks the real folders below the case looking for links. case_path runs
// both and joins the result to the case folder. Each stage returns either a value or a complete
// sentence for the user, so the tests compare whole sentences, put together from the prefixes
// below and the path as it was sent. The text table needs no files, while the CaseFolder tests
// build a case with an outside folder beside it.
const std::string kData = "Case data (managed by Tessivane)";
const std::string kOutside = "Refused a path outside the case folder: ";
const std::string kOwnData = "Refused a path to Tessivane's own case data: ";
const std::string kLink = "Refused a path through a link in the case folder: ";

// One string can stand for both outcomes because the refusals begin with one of the prefixes
// above, which no accepted path in the table does.
struct PathCase {
  std::string sent;
  std::string expected;  // the cleaned path, or the whole refusal
};

TEST(CaseRelative, AcceptsAndCleansOrRefusesWithItsSentence) {
  // An accepted path needs something below Originals, Exports or one of five case data folders,
  // spelled with the same capitals. Empty and "." parts are dropped, while ".." is refused even
  // where it would stay inside. Bytes that are not valid UTF-8, and zero bytes, refuse the path
  // and are shown as U+FFFD, one for each byte: the four bytes C0 AE C0 AE give four marks. The
  // explicit lengths keep the zero bytes in the strings: 13 + 1 + 8 = 22 and 9 + 1 + 4 = 14.
  const std::vector<PathCase> cases = {
      {"Exports/Packets/a.pdf", "Exports/Packets/a.pdf"},
      {"./Exports/Packets/a.pdf", "Exports/Packets/a.pdf"},
      {"Exports//Packets/a.pdf/", "Exports/Packets/a.pdf"},
      {"Exports/./Packets/./a.pdf", "Exports/Packets/a.pdf"},
      {"Originals/scan.pdf", "Originals/scan.pdf"},
      {"Originals/Résumé – 2024.pdf", "Originals/Résumé – 2024.pdf"},
      {"Exports/a\\..\\b.pdf", "Exports/a\\..\\b.pdf"},  // a backslash is no separator here
      {"Exports/...", "Exports/..."},
      {kData + "/Staging/exp-1/part.pdf", kData + "/Staging/exp-1/part.pdf"},
      {kData + "/Thumbnails/src-1/page-1.png", kData + "/Thumbnails/src-1/page-1.png"},
      {kData + "/Removed/x.pdf", kData + "/Removed/x.pdf"},
      {kData + "/Printable copies/x.pdf", kData + "/Printable copies/x.pdf"},
      {kData + "/Recovered exports/x.pdf", kData + "/Recovered exports/x.pdf"},

      {"Exports/../Originals/a.pdf", kOutside + "Exports/../Originals/a.pdf"},
      {"Exports/a/..", kOutside + "Exports/a/.."},
      {"../Exports/a.pdf", kOutside + "../Exports/a.pdf"},
      {"/Exports/a.pdf", kOutside + "/Exports/a.pdf"},
      {"//Exports/a.pdf", kOutside + "//Exports/a.pdf"},
      {"Exports", kOutside + "Exports"},
      {"Exports/", kOutside + "Exports/"},
      {"Notes/a.txt", kOutside + "Notes/a.txt"},
      {"exports/a.pdf", kOutside + "exports/a.pdf"},
      {"", kOutside},
      {".", kOutside + "."},
      {kData, kOutside + kData},
      {"Exports/a.pdf\xFF", kOutside + "Exports/a.pdf\xEF\xBF\xBD"},
      {"Exports/\xC0\xAE\xC0\xAE/x",
       kOutside + "Exports/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD/x"},
      {"Exports/\xED\xA0\x80.pdf", kOutside + "Exports/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.pdf"},
      {std::string("Exports/a.pdf\0/../../x", 22), kOutside + "Exports/a.pdf\xEF\xBF\xBD/../../x"},
      {std::string("Exports/a\0.pdf", 14), kOutside + "Exports/a\xEF\xBF\xBD.pdf"},

      {kData + "/case.sqlite", kOwnData + kData + "/case.sqlite"},
      {kData + "/checkout.json", kOwnData + kData + "/checkout.json"},
      {kData + "/Staging", kOwnData + kData + "/Staging"},
      {kData + "/Thumbnails/", kOwnData + kData + "/Thumbnails/"},
      {kData + "/Backups/x.pdf", kOwnData + kData + "/Backups/x.pdf"},
      {kData + "/staging/x.pdf", kOwnData + kData + "/staging/x.pdf"},
  };
  for (const auto& c : cases) {
    const auto result = case_relative(c.sent);
    // Both outcomes become one string, so a path accepted by mistake shows up as a plain mismatch
    // with the expected sentence.
    const std::string got = result ? result->generic_string() : result.error();
    EXPECT_EQ(got, c.expected) << "sent: " << c.sent;
  }
}

class CaseFolder : public ::testing::Test {
 protected:
  // There is no Originals folder: one test needs it missing and another puts a link under that
  // name.
  void SetUp() override {
    std::filesystem::create_directories(root_ / "case/Exports/Packets/sub");
    std::filesystem::create_directories(root_ / "outside/Packets/sub");
    test_support::write_file(root_ / "case/Exports/Packets/sub/a.pdf", "pdf");
    test_support::write_file(root_ / "outside/Packets/sub/a.pdf", "elsewhere");
  }
  // The case sits one level below the temporary folder, which leaves room beside it for link
  // targets and for entries moved aside.
  std::filesystem::path folder() const { return root_ / "case"; }

  TempFolder root_;
};

TEST(CleanRelative, IsTheTextOfWhatCaseRelativeReturns) {
  for (const std::string path :
       {"Exports/Packets/a.pdf", "./Exports/Packets/a.pdf", "Exports//Packets/a.pdf/",
        "Case data (managed by Tessivane)/./Printable copies//p.pdf", "Originals/./x/../y"}) {
    const auto relative = case_relative(path);
    // A refused path has no cleaned text to compare with, so it is skipped.
    if (!relative) continue;
    EXPECT_EQ(storage::layout::clean_relative(path), relative->generic_string()) << path;
  }
  // clean_relative only tidies: it drops empty and "." parts but keeps "..", without resolving or
  // refusing it. Its result alone does not show that a path is allowed.
  EXPECT_EQ(storage::layout::clean_relative("./a//../b/."), "a/../b");
  EXPECT_EQ(storage::layout::clean_relative("./"), "");
}

TEST_F(CaseFolder, AcceptsRealFoldersAndPathsNotYetMade) {
  EXPECT_TRUE(no_links_inside(folder(), "Exports/Packets/sub/a.pdf"));
  // A part that does not exist yet can't be a link, so a path about to be created passes. The same
  // goes for a missing case folder below.
  EXPECT_TRUE(no_links_inside(folder(), "Exports/Packets/new/deeper/b.pdf"));
  EXPECT_TRUE(no_links_inside(folder(), "Originals/a.pdf"));  // "Originals" does not exist yet
  EXPECT_TRUE(no_links_inside(root_ / "no such case", "Exports/a.pdf"));
}

TEST_F(CaseFolder, RefusesALinkAtEveryLevel) {
  const std::vector<std::string> levels = {"Exports", "Exports/Packets", "Exports/Packets/sub",
                                           "Exports/Packets/sub/a.pdf"};
  for (const auto& level : levels) {
    SCOPED_TRACE(level);
    const auto real = folder() / level;
    const auto aside = root_ / "aside";
    // The link points at the entry that was just moved, so the path still resolves to the same
    // file. A check that only asked whether the file can be reached would pass.
    std::filesystem::rename(real, aside);
    std::filesystem::create_symlink(aside, real);

    const auto result = no_links_inside(folder(), "Exports/Packets/sub/a.pdf");
    ASSERT_FALSE(result);
    // The sentence gives the path that was asked for, whichever level holds the link.
    EXPECT_EQ(result.error(), kLink + "Exports/Packets/sub/a.pdf");

    // Puts the real entry back, so that each round has exactly one link in the path.
    std::filesystem::remove(real);
    std::filesystem::rename(aside, real);
  }
}

TEST_F(CaseFolder, RefusesDanglingLinksAndMissingPathsBelowALink) {
  // The target does not exist, so a check that follows links would take the name for a missing
  // file and let it pass.
  std::filesystem::create_symlink(root_ / "nowhere", folder() / "Exports/gone.pdf");
  EXPECT_EQ(no_links_inside(folder(), "Exports/gone.pdf").error(), kLink + "Exports/gone.pdf");

  // The link comes before the missing part "not yet", so the walk has to refuse at the link and
  // not pass the path as one still to be made.
  std::filesystem::create_directory_symlink(root_ / "outside", folder() / "Exports/Linked");
  EXPECT_EQ(no_links_inside(folder(), "Exports/Linked/not yet/a.pdf").error(),
            kLink + "Exports/Linked/not yet/a.pdf");
}

TEST_F(CaseFolder, AFileInTheWayCannotBeChecked) {
  // a.pdf is a file, so looking up x below it fails with "Not a directory". That is kept apart
  // from a missing entry, which would pass.
  EXPECT_EQ(no_links_inside(folder(), "Exports/Packets/sub/a.pdf/x").error(),
            "Could not check Exports/Packets/sub/a.pdf/x: Not a directory");
}

TEST_F(CaseFolder, AnUncleanedPathIsNotWalked) {
  // no_links_inside expects a path that is already clean. A ".." gives an error instead of a walk
  // that could leave the case folder.
  EXPECT_EQ(no_links_inside(folder(), "Exports/../../outside").error(),
            "Could not check Exports/../../outside: Invalid argument");
}

TEST_F(CaseFolder, TheCaseFolderItselfMayBeALink) {
  // Only the parts below the case folder are examined, so a case that is itself reached through a
  // link stays usable.
  std::filesystem::create_directory_symlink(folder(), root_ / "case link");
  EXPECT_TRUE(no_links_inside(root_ / "case link", "Exports/Packets/sub/a.pdf"));
}

TEST_F(CaseFolder, CasePathJoinsOrReturnsTheFirstRefusal) {
  // The returned path is the case folder joined with the cleaned text, not with the text as sent.
  EXPECT_EQ(*case_path(folder(), "./Exports//Packets/sub/a.pdf"),
            folder() / "Exports/Packets/sub/a.pdf");
  EXPECT_EQ(case_path(folder(), "Exports/../x").error(), kOutside + "Exports/../x");
  // The text of this path is acceptable and the file exists behind the link, so the refusal can
  // only come from the second stage.
  std::filesystem::create_directory_symlink(root_ / "outside", folder() / "Originals");
  EXPECT_EQ(case_path(folder(), "Originals/Packets/sub/a.pdf").error(),
            kLink + "Originals/Packets/sub/a.pdf");
}

}  // namespace
