// The skeleton of a case folder, the read-me and its rewrite, the Save window's start folder and
// how the file manager shows a path.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "storage/layout/layout.h"
#include "support/temp_folder.h"

namespace {

namespace layout = storage::layout;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// These tests run the layout functions on temporary folders and then look at what is on disk:
// which entries exist, what they contain and whether a file was touched at all. create_layout
// makes the folders and then the read-me, while refresh_readme handles only the two read-me files,
// and both come in a form that fills an error code and one that returns a result. The later tests
// cover save_start_folder, which makes export folders on demand, and reveal_selects_only, which
// only answers a question about a path.
const std::string kData = "Case data (managed by Tessivane)";

// Lists everything below a folder as relative names in a sorted set, so the order in which the
// disk returns entries does not matter.
std::set<std::string> entries_below(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // The closing slash marks folders, so a file that took the name of an expected folder would
    // not match.
    names.insert(std::filesystem::relative(entry.path(), folder).generic_string() +
                 (entry.is_directory() ? "/" : ""));
  }
  return names;
}

// Uses lstat, so a link would be described as itself and not as its target.
struct stat stat_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0);
  return info;
}

TEST(Layout, FolderNamesAndReadMeTexts) {
  // Sizes and line counts pin both texts, so an accidental edit shows up here. A deliberate change
  // to the current text needs new numbers.
  EXPECT_EQ(layout::kReadmeText.size(), 936u);
  // The earlier text has to stay exactly as it is, because an old read-me is recognised by
  // comparing it with these bytes.
  EXPECT_EQ(layout::kLegacyReadmeText.size(), 546u);
  EXPECT_EQ(std::count(layout::kReadmeText.begin(), layout::kReadmeText.end(), '\n'), 23);
  EXPECT_EQ(std::count(layout::kLegacyReadmeText.begin(), layout::kLegacyReadmeText.end(), '\n'),
            7);
  EXPECT_EQ(layout::staging_dir("/c"), std::filesystem::path("/c/" + kData + "/Staging"));
  EXPECT_EQ(layout::checkout_path("/c"), std::filesystem::path("/c/" + kData + "/checkout.json"));
}

TEST(Layout, ANewCaseGetsItsFoldersAndReadMeAndNothingElse) {
  TempFolder root;
  // "Cases" does not exist either, so the missing parent folder has to be made as well.
  const auto folder = root / "Cases/Smith v. Jones";
  ASSERT_TRUE(layout::create_layout(folder));
  // Comparing the whole set also catches extras, such as a temporary file left behind. Exports
  // starts out empty: its subfolders appear when save_start_folder is asked for them.
  EXPECT_EQ(
      entries_below(folder),
      (std::set<std::string>{"Originals/", "Exports/", kData + "/", kData + "/Printable copies/",
                             kData + "/Staging/", "READ ME FIRST.txt"}));
  EXPECT_EQ(read_file(folder / "READ ME FIRST.txt"), layout::kReadmeText);
}

TEST(Layout, AnExistingCaseKeepsItsFilesAndGetsTheReadMeRewritten) {
  TempFolder root;
  write_file(root / "Originals/a.pdf", "a");
  // Unlike the user's own files, the read-me belongs to the program, so a different text in it is
  // overwritten.
  write_file(root / "READ ME FIRST.txt", "old text");
  ASSERT_TRUE(layout::create_layout(root.path()));
  EXPECT_EQ(read_file(root / "Originals/a.pdf"), "a");
  EXPECT_EQ(read_file(root / "READ ME FIRST.txt"), layout::kReadmeText);
}

TEST(Layout, StopsAtTheFirstFailureAndMakesNothingThroughALink) {
  TempFolder root;
  std::filesystem::create_directories(root / "outside");
  std::filesystem::create_directories(root / ("case/" + kData));
  // The link stands where a folder of the skeleton belongs. It leads to a real folder, so
  // following it would look like success.
  std::filesystem::create_directory_symlink(root / "outside",
                                            root / ("case/" + kData + "/Staging"));
  std::error_code error;
  layout::create_layout(root / "case", error);
  EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
  // Shows the order of the work: Printable copies is made before Staging fails, and the read-me,
  // which comes later, is not written.
  EXPECT_TRUE(std::filesystem::is_directory(root / ("case/" + kData + "/Printable copies")));
  EXPECT_FALSE(std::filesystem::exists(root / "case/READ ME FIRST.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(root / "outside"));

  write_file(root / "file", "x");
  // The other form of the call returns the system's message as text. Here a file stands where the
  // parent folder should be.
  const auto message = layout::create_layout(root / "file/case");
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error(), std::make_error_code(std::errc::not_a_directory).message());
}

TEST(Readme, AnUnchangedReadMeIsNotWrittenAtAll) {
  TempFolder root;
  ASSERT_TRUE(layout::create_layout(root.path()));
  const auto before = stat_of(root / "READ ME FIRST.txt");
  ASSERT_TRUE(layout::refresh_readme(root.path()));
  const auto after = stat_of(root / "READ ME FIRST.txt");
  // The inode changes when a new file is renamed into place, and the modification time changes
  // when the old one is written again. Equal values for both mean that neither happened.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

TEST(Readme, ADifferenceOfOneByteIsRewritten) {
  const std::string text(layout::kReadmeText);
  // The variant with one changed letter keeps the size of 936 bytes, so comparing sizes would miss
  // it. The others differ in length, some of them by a single byte.
  const std::vector<std::string> variants = {
      text.substr(0, text.size() - 1),              // trailing line feed removed
      text.substr(0, 48) + "\r" + text.substr(48),  // a carriage return added
      "t" + text.substr(1),                         // one letter changed
      text + "\n",                                  // one more line
      "",                                           // emptied
      "\xFF\xFE not text",                          // not UTF-8
  };
  for (const auto& variant : variants) {
    // A new folder for each variant, so a read-me written in an earlier round can't make a later
    // one pass.
    TempFolder root;
    write_file(root / "READ ME FIRST.txt", variant);
    ASSERT_TRUE(layout::refresh_readme(root.path()));
    EXPECT_EQ(read_file(root / "READ ME FIRST.txt"), text);
  }
  // A missing read-me is treated like a changed one and is written.
  TempFolder missing;
  ASSERT_TRUE(layout::refresh_readme(missing.path()));
  EXPECT_EQ(read_file(missing / "READ ME FIRST.txt"), text);
}

TEST(Readme, ALinkInPlaceOfTheReadMeIsReplacedNeverWrittenThrough) {
  TempFolder root;
  write_file(root / "elsewhere.txt", "not yours");
  std::filesystem::create_directories(root / "case");
  std::filesystem::create_symlink(root / "elsewhere.txt", root / "case/READ ME FIRST.txt");
  // The name has to end up as a regular file with the right text, while the file the link pointed
  // to keeps its content.
  ASSERT_TRUE(layout::refresh_readme(root / "case"));
  EXPECT_EQ(read_file(root / "elsewhere.txt"), "not yours");
  EXPECT_FALSE(std::filesystem::is_symlink(root / "case/READ ME FIRST.txt"));
  EXPECT_EQ(read_file(root / "case/READ ME FIRST.txt"), layout::kReadmeText);

  // The refresh left a regular file under this name, and create_symlink fails on a name that is
  // taken, so it is removed first.
  std::filesystem::remove(root / "case/READ ME FIRST.txt");
  std::filesystem::create_symlink(root / "elsewhere.txt", root / "case/READ ME FIRST.txt");
  // Repeats the check through create_layout, which has to treat the link in the same way.
  ASSERT_TRUE(layout::create_layout(root / "case"));
  EXPECT_EQ(read_file(root / "elsewhere.txt"), "not yours");
  EXPECT_EQ(read_file(root / "case/READ ME FIRST.txt"), layout::kReadmeText);
  for (const auto& name : entries_below(root / "case")) {
    EXPECT_FALSE(name.starts_with("READ ME FIRST.tmp-")) << name;  // no temporary file left
  }
}

TEST(Readme, TheEarlierReadMeGoesOnlyWhileTheUserLeftItAlone) {
  const std::string legacy(layout::kLegacyReadmeText);
  std::string crlf;
  // Builds the same text with Windows line ends. Each of the 7 line feeds gains a carriage return,
  // so 546 bytes become 553 and the exact match fails.
  for (const char c : legacy) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    std::string content;
    // Whether the refresh is expected to delete the file. Where it is not, the content must also
    // stay as it was.
    bool removed;
  };
  // Only an exact copy of the earlier text is removed. A note added at the end, other line ends or
  // one missing byte count as the user's own version.
  const std::vector<Case> cases = {
      {legacy, true},
      {legacy + "My own note.\n", false},
      {crlf, false},
      {legacy.substr(0, legacy.size() - 1), false},
  };
  for (const auto& c : cases) {
    TempFolder root;
    write_file(root / "Read me.txt", c.content);
    ASSERT_TRUE(layout::refresh_readme(root.path()));
    EXPECT_EQ(std::filesystem::exists(root / "Read me.txt"), !c.removed);
    if (!c.removed) {
      EXPECT_EQ(read_file(root / "Read me.txt"), c.content);
    }
  }

  TempFolder root;
  // The target holds exactly the earlier text, so reading through the link would find a match and
  // lead to a removal.
  write_file(root / "elsewhere.txt", legacy);
  std::filesystem::create_symlink(root / "elsewhere.txt", root / "Read me.txt");
  ASSERT_TRUE(layout::refresh_readme(root.path()));
  EXPECT_TRUE(std::filesystem::is_symlink(root / "Read me.txt"));  // a link is not the user's text
  EXPECT_EQ(read_file(root / "elsewhere.txt"), legacy);
}

TEST(Readme, AWriteFailureIsReturned) {
  TempFolder root;
  // A folder with something in it holds the name of the read-me, and a file can't be renamed over
  // a folder.
  std::filesystem::create_directories(root / "READ ME FIRST.txt/inside");
  std::error_code error;
  layout::refresh_readme(root.path(), error);
  // Any error will do: the test does not depend on which system call reports the failure.
  EXPECT_TRUE(error);
  EXPECT_TRUE(std::filesystem::is_directory(root / "READ ME FIRST.txt/inside"));
}

TEST(SaveStartFolder, OnlyTheFourExportKindsGetAFolder) {
  TempFolder root;
  ASSERT_TRUE(layout::create_layout(root.path()));
  for (const char* kind : {"Packets", "Productions", "Hearing sets", "Stamped records"}) {
    // The call does more than work out a path: the next check finds the folder on disk.
    EXPECT_EQ(layout::save_start_folder(root.path(), std::string_view(kind)),
              root / ("Exports/" + std::string(kind)));
    EXPECT_TRUE(std::filesystem::is_directory(root / ("Exports/" + std::string(kind))));
  }
  // The kind has to match one of the four names exactly, capitals included. Merely joining
  // "../Originals" to Exports would lead out of it, and "Packets/x" would lead one level too deep.
  for (const char* kind : {"packets", "Exports", "", "../Originals", "Packets/x"}) {
    EXPECT_EQ(layout::save_start_folder(root.path(), std::string_view(kind)), std::nullopt) << kind;
  }
  EXPECT_EQ(layout::save_start_folder(root.path(), std::nullopt), std::nullopt);
}

TEST(SaveStartFolder, RemakesExportsButNotOverAFile) {
  TempFolder root;
  ASSERT_TRUE(layout::create_layout(root.path()));
  // With Exports gone, both it and the folder for the kind have to be made again.
  std::filesystem::remove_all(root / "Exports");
  EXPECT_EQ(layout::save_start_folder(root.path(), "Hearing sets"), root / "Exports/Hearing sets");
  // The name is taken by a file, so no folder can be made there and the caller gets no start
  // folder.
  write_file(root / "Exports/Packets", "a file");
  EXPECT_EQ(layout::save_start_folder(root.path(), "Packets"), std::nullopt);
}

// True means that the entry is only to be selected in the file manager, false that the folder may
// be opened. Folders are selected when their name has an extension, like "v1.2", or when they hold
// a Contents folder, like "Package". A missing path also gives true.
TEST(RevealSelectsOnly, SelectsFilesBundlesAndPackagesAndOpensPlainFolders) {
  TempFolder root;
  write_file(root / "a.pdf", "pdf");
  std::filesystem::create_directories(root / "Tessivane.app/Contents");
  std::filesystem::create_directories(root / "Package/Contents");
  std::filesystem::create_directories(root / "Exports");
  std::filesystem::create_directories(root / ".hidden");
  std::filesystem::create_directories(root / "v1.2");
  EXPECT_TRUE(layout::reveal_selects_only(root / "a.pdf"));
  EXPECT_TRUE(layout::reveal_selects_only(root / "missing"));
  EXPECT_TRUE(layout::reveal_selects_only(root / "Tessivane.app"));
  // With a closing slash the last part of a std::filesystem path is empty, so the extension has to
  // be looked for in the part before it.
  EXPECT_TRUE(layout::reveal_selects_only(root / "Tessivane.app/"));
  EXPECT_TRUE(layout::reveal_selects_only(root / "Package"));
  EXPECT_TRUE(layout::reveal_selects_only(root / "v1.2"));
  EXPECT_FALSE(layout::reveal_selects_only(root / "Exports"));
  // A dot at the start of a name does not begin an extension, so this one counts as a plain
  // folder.
  EXPECT_FALSE(layout::reveal_selects_only(root / ".hidden"));
}

}  // namespace
