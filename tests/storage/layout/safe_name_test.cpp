// Safe names from user text, and free names found by numbering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/layout/layout.h"
#include "support/temp_folder.h"

namespace {

using storage::layout::safe_name;
using storage::layout::unique_child;

// Two ways of getting a usable file name are tested: safe_name turns free text into a name without
// looking at the disk, and unique_child numbers a name until nothing in the folder has it. Both
// have to cut long names without splitting a UTF-8 character, so many inputs are built by
// repetition and the expected lengths follow from the limits.
std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// Repeats whole multi-byte characters, which the single char of the function above can't hold.
std::string repeat_text(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

struct NameCase {
  std::string name;
  // Used when nothing is left of the name. Its spaces and colons are kept, but device names and
  // the length limit still apply to it.
  std::string fallback;
  std::string expected;
};

TEST(SafeName, MakesNamesEveryFileSystemCanHold) {
  const std::string nbsp = "\xC2\xA0";
  const std::string em_space = "\xE2\x80\x83";
  // The limits are 120 characters and 230 bytes, extension included: 130 x and ".pdf" become 116 +
  // 4, and 100 three-byte characters become 76, as 77 would need 231 bytes. A cut that ends in a
  // space is trimmed, one that ends in a dot is not, hence "..pdf". Device names are recognised by
  // the part before the first dot, whatever the capitals. Some literals are split before "b"
  // because b is a hex digit and would join the escape.
  const std::vector<NameCase> cases = {
      {"Smith v. Jones: Exhibits?", "x", "Smith v. Jones- Exhibits-"},
      {"Report 2024/05/01", "x", "Report 2024-05-01"},
      {"a<b>c?d", "x", "a-b-c-d"},
      {"\"*/:<>?\\|", "x", "---------"},
      {"  ..Final.. ", "x", "Final"},
      {"a\tb\n\nc", "x", "a b c"},
      {"a\xC2\x85"
       "b",
       "x", "a b"},
      {nbsp + "Bill" + em_space + "of costs" + nbsp, "x", "Bill of costs"},
      {"a\x01\x7F"
       "b",
       "x", "a b"},
      {"a\xC2\x9F"
       "b",
       "x", "a b"},
      {"...", "Case backup", "Case backup"},
      {" . . ", "x", "x"},
      {"", "project.json", "project.json"},
      {"", " untouched: fallback ", " untouched: fallback "},
      {"con", "x", "con file"},
      {"Com1.txt", "x", "Com1.txt file"},
      {"nul.tar.gz", "x", "nul.tar.gz file"},
      {"AUX ", "x", "AUX file"},
      {"", "LPT1", "LPT1 file"},
      {"con.txt", "x", "con.txt file"},
      {"console.txt", "x", "console.txt"},
      {"com10", "x", "com10"},
      {"COM0", "x", "COM0"},
      {"LPT9", "x", "LPT9 file"},
      {repeat('x', 130) + ".pdf", "x", repeat('x', 116) + ".pdf"},
      {repeat('z', 115) + " " + repeat('w', 10) + ".pdf", "x", repeat('z', 115) + ".pdf"},
      {repeat('y', 125), "x", repeat('y', 120)},
      {repeat('n', 187) + "." + repeat('e', 12), "x", repeat('n', 120)},
      {repeat('s', 118) + ".." + repeat('t', 10) + ".pdf", "x", repeat('s', 116) + ".pdf"},
      {repeat('d', 115) + "." + repeat('q', 10) + ".pdf", "x", repeat('d', 115) + "..pdf"},
      {"", repeat('f', 130), repeat('f', 120)},
      {repeat_text("\xC3\xA9", 110), "x", repeat_text("\xC3\xA9", 110)},
      {repeat_text("\xC3\xA9", 125), "x", repeat_text("\xC3\xA9", 115)},
      {"bad\xFFname", "x", "bad\xEF\xBF\xBDname"},
      // Also at most 230 bytes, on whole characters: three-byte and four-byte characters.
      {repeat_text("\xE6\xA1\x88", 100), "x", repeat_text("\xE6\xA1\x88", 76)},
      {repeat_text("\xE6\xA1\x88", 100) + ".pdf", "x", repeat_text("\xE6\xA1\x88", 75) + ".pdf"},
      {repeat_text("\xF0\x9F\x98\x80", 70), "x", repeat_text("\xF0\x9F\x98\x80", 57)},
      {repeat('a', 40) + repeat_text("\xE6\xA1\x88", 70), "x",
       repeat('a', 40) + repeat_text("\xE6\xA1\x88", 63)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_name(c.name, c.fallback), c.expected) << "name: " << c.name;
  }
}

TEST(UniqueChild, NumbersUntilAFreeNameIsFound) {
  test_support::TempFolder folder;
  struct Case {
    std::string name;
    std::vector<std::string> taken;
    std::string expected;
  };
  // Numbering starts at 2 and goes before the last extension. A leading dot does not start an
  // extension, and "backup-2024-05" is treated as part of the name.
  const std::vector<Case> cases = {
      {"Free.pdf", {}, "Free.pdf"},
      {"Exhibit.pdf", {"Exhibit.pdf"}, "Exhibit (2).pdf"},
      {"Exhibit.pdf", {"Exhibit.pdf", "Exhibit (2).pdf"}, "Exhibit (3).pdf"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
      {".hidden", {".hidden"}, ".hidden (2)"},
      {"Notes.backup-2024-05", {"Notes.backup-2024-05"}, "Notes.backup-2024-05 (2)"},
      {"Case", {"Case"}, "Case (2)"},
  };
  for (const auto& c : cases) {
    test_support::TempFolder inner;
    for (const auto& name : c.taken) test_support::write_file(inner / name, "taken");
    EXPECT_EQ(unique_child(inner.path(), c.name), inner / c.expected) << c.name;
  }
}

TEST(UniqueChild, ANumberedNameStaysWithinOneComponent) {
  const std::string cjk = "\xE6\xA1\x88";
  struct Case {
    std::string name;
    std::string expected;
  };
  // The limit is 255 bytes for the whole name. 251 + 4 bytes already fill it, so " (2)" costs four
  // letters: 247 + 4 + 4 = 255. With three-byte characters the cut falls on a whole one: 82 × 3 +
  // 8 = 254, while 83 would give 257.
  const std::vector<Case> cases = {
      {repeat('a', 251) + ".pdf", repeat('a', 247) + " (2).pdf"},
      {repeat_text(cjk, 83) + ".pdf", repeat_text(cjk, 82) + " (2).pdf"},
      {repeat_text(cjk, 85), repeat_text(cjk, 83) + " (2)"},
  };
  for (const auto& c : cases) {
    test_support::TempFolder inner;
    test_support::write_file(inner / c.name, "taken");
    const auto free = unique_child(inner.path(), c.name);
    EXPECT_EQ(free, inner / c.expected);
    EXPECT_LE(free.filename().string().size(), 255u);
  }
}

TEST(UniqueChild, AFolderOrADanglingLinkTakesTheNameToo) {
  test_support::TempFolder folder;
  std::filesystem::create_directory(folder / "Exhibit.pdf");
  EXPECT_EQ(unique_child(folder.path(), "Exhibit.pdf"), folder / "Exhibit (2).pdf");

  // The target is missing, so a check that follows links would call the name free. The link itself
  // has to count as taking it.
  std::filesystem::create_symlink(folder / "nowhere", folder / "Case");
  EXPECT_EQ(unique_child(folder.path(), "Case"), folder / "Case (2)");
}

}  // namespace
