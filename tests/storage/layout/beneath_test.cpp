// No-follow access below a case folder: links at every level are refused at the moment of use,
// also when they were swapped in after the path was checked.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/layout/beneath.h"
#include "storage/layout/layout.h"
#include "support/temp_folder.h"

namespace {

namespace layout = storage::layout;
using layout::Beneath;
using layout::open_beneath;
using layout::Parents;
using layout::Replace;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// Each test works on a real folder tree: a case folder and, beside it, an outside folder that the
// case must not reach. A path goes through open_beneath, which gives a Beneath holder or an error
// code, and the holder is then passed to the calls that open, read, rename, remove or make the
// entry. Refusals of links are recognised with is_link_error, other failures by their std::errc
// value. After a refusal the tests read the files again to show that their content is unchanged.
class Beneath_ : public ::testing::Test {
 protected:
  // Both trees end in Packets/sub/a.pdf but hold different text. When a link swaps one Packets for
  // the other, the same relative path still leads to a file, and its content tells which one was
  // reached.
  void SetUp() override {
    write_file(case_ / "Exports/Packets/sub/a.pdf", "pdf");
    write_file(root_ / "outside/Packets/sub/a.pdf", "elsewhere");
  }
  // For paths that are expected to open: the result is dereferenced after the expectation, so a
  // test that expects a refusal calls open_beneath itself and looks at the error.
  Beneath at(const std::string& relative, Parents parents = Parents::must_exist) {
    auto result = open_beneath(case_, relative, parents);
    EXPECT_TRUE(result) << relative << ": " << result.error().message();
    return std::move(*result);
  }

  TempFolder root_;
  // Has to stay below root_: members are initialised in the order of declaration, and this one is
  // built from root_.
  std::filesystem::path case_ = root_ / "case";
};

TEST_F(Beneath_, ReadsWritesAndRenamesInsideTheCase) {
  EXPECT_EQ(*layout::read_file(at("Exports/Packets/sub/a.pdf")), "pdf");

  // Parents::create makes Made and deep but not b.pdf itself. The O_EXCL below would fail if the
  // name were already there.
  const Beneath target = at("Exports/Made/deep/b.pdf", Parents::create);
  auto file = layout::open_file(target, O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(file);
  ASSERT_TRUE(layout::write_all(file->get(), "new bytes"));
  ASSERT_TRUE(layout::sync_fd(file->get()));
  // The file and its folder are synced separately, because fsync on a file does not cover the
  // folder entry that names it.
  ASSERT_TRUE(layout::sync_folder(target));
  EXPECT_EQ(read_file(case_ / "Exports/Made/deep/b.pdf"), "new bytes");

  ASSERT_TRUE(layout::rename_beneath(target, at("Exports/Packets/b.pdf"), Replace::no));
  EXPECT_EQ(read_file(case_ / "Exports/Packets/b.pdf"), "new bytes");
  // The holder stays usable after its entry was renamed away, and a free name is reported as a
  // kind, not as an error.
  EXPECT_EQ(*layout::entry_kind(target), layout::EntryKind::none);
}

TEST_F(Beneath_, RefusesALinkAtEveryLevelWithoutTouchingWhatItPointsAt) {
  const std::vector<std::string> levels = {"Exports", "Exports/Packets", "Exports/Packets/sub",
                                           "Exports/Packets/sub/a.pdf"};
  for (const auto& level : levels) {
    SCOPED_TRACE(level);
    const auto real = case_ / level;
    const auto aside = root_ / "aside";
    // The real entry moves aside and a link to it takes its place, so following the link would
    // succeed and give the right bytes. Only a deliberate refusal produces an error here.
    std::filesystem::rename(real, aside);
    std::filesystem::create_symlink(aside, real);

    // With a link at one of the three folder levels the open itself fails. With a link at a.pdf
    // the parents are real, so a holder is returned and the refusal has to come from each later
    // use.
    auto holder = open_beneath(case_, "Exports/Packets/sub/a.pdf", Parents::create);
    std::error_code error = holder ? std::error_code() : holder.error();
    if (holder) {
      // Only the last component is a link: every use of it is refused.
      auto written = layout::open_file(*holder, O_WRONLY | O_TRUNC);
      error = written ? std::error_code() : written.error();
      EXPECT_FALSE(layout::read_file(*holder));
      EXPECT_TRUE(layout::is_link_error(
          layout::rename_beneath(*holder, at("Exports/x.pdf"), Replace::yes).error()));
    }
    EXPECT_TRUE(layout::is_link_error(error)) << error.message();
    // The sentence is the same for every level: it names the whole requested path, not the
    // component that is the link, and leaves out the action.
    EXPECT_EQ(layout::beneath_message("save a file", "Exports/Packets/sub/a.pdf", error),
              "Refused a path through a link in the case folder: Exports/Packets/sub/a.pdf");

    // remove deletes the link, not its target. Moving the real entry back gives the next level a
    // complete tree.
    std::filesystem::remove(real);
    std::filesystem::rename(aside, real);
  }
  // The attempts above included O_TRUNC and a replacing rename, so unchanged content shows that
  // none of them got through.
  EXPECT_EQ(read_file(case_ / "Exports/Packets/sub/a.pdf"), "pdf");
}

TEST_F(Beneath_, ALinkSwappedInAfterTheCheckIsStillRefused) {
  // The check passes while the tree is still real. The swap comes afterwards, so the refusal below
  // can't come from this earlier answer.
  ASSERT_TRUE(layout::case_path(case_, "Exports/Packets/sub/a.pdf"));
  std::filesystem::rename(case_ / "Exports/Packets", root_ / "was Packets");
  std::filesystem::create_directory_symlink(root_ / "outside/Packets", case_ / "Exports/Packets");

  const auto holder = open_beneath(case_, "Exports/Packets/sub/a.pdf", Parents::create);
  ASSERT_FALSE(holder);
  EXPECT_TRUE(layout::is_link_error(holder.error()));
  EXPECT_EQ(read_file(root_ / "outside/Packets/sub/a.pdf"), "elsewhere");
}

TEST_F(Beneath_, CreatingParentsNeverMakesFoldersThroughALink) {
  // SetUp makes no Originals folder, so the name is free for the link.
  std::filesystem::create_directory_symlink(root_ / "outside", case_ / "Originals");
  const auto holder = open_beneath(case_, "Originals/new/a.pdf", Parents::create);
  ASSERT_FALSE(holder);
  EXPECT_TRUE(layout::is_link_error(holder.error()));
  // Making the parent "new" through the link would have put it here, so the link has to be noticed
  // before any folder is made.
  EXPECT_FALSE(std::filesystem::exists(root_ / "outside/new"));
}

TEST_F(Beneath_, RefusesPathsThatAreNotPlainAndReportsMissingFolders) {
  EXPECT_EQ(open_beneath(case_, "Exports/../../x").error(), std::errc::invalid_argument);
  EXPECT_EQ(open_beneath(case_, "/etc/passwd").error(), std::errc::invalid_argument);
  EXPECT_EQ(open_beneath(case_, "").error(), std::errc::invalid_argument);
  // The length of 19 keeps the zero byte: 13 characters, the zero, then 5 more. Without it the
  // string would end at "Exports/a.pdf", a path with nothing wrong in it.
  EXPECT_EQ(open_beneath(case_, std::string("Exports/a.pdf\0/../x", 19)).error(),
            std::errc::invalid_argument);
  // Without Parents::create a missing parent is an error. A file used as a folder, as in the next
  // check, gets a code of its own.
  EXPECT_EQ(open_beneath(case_, "Exports/none/a.pdf").error(),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(open_beneath(case_, "Exports/Packets/sub/a.pdf/x").error(), std::errc::not_a_directory);
}

TEST_F(Beneath_, RenameWithoutReplaceKeepsWhatIsThere) {
  write_file(case_ / "Exports/b.pdf", "keep me");
  const auto result =
      layout::rename_beneath(at("Exports/Packets/sub/a.pdf"), at("Exports/b.pdf"), Replace::no);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::file_exists);
  EXPECT_EQ(read_file(case_ / "Exports/b.pdf"), "keep me");
  EXPECT_EQ(read_file(case_ / "Exports/Packets/sub/a.pdf"), "pdf");

  // The same rename now succeeds, which also shows that the refused one left its source in place.
  ASSERT_TRUE(
      layout::rename_beneath(at("Exports/Packets/sub/a.pdf"), at("Exports/b.pdf"), Replace::yes));
  EXPECT_EQ(read_file(case_ / "Exports/b.pdf"), "pdf");
}

TEST_F(Beneath_, RemovingALinkRemovesOnlyTheLink) {
  std::filesystem::create_symlink(root_ / "outside/Packets/sub/a.pdf", case_ / "Exports/l.pdf");
  ASSERT_TRUE(layout::remove_entry(at("Exports/l.pdf")));
  // symlink_status looks at the link itself. A plain exists would follow it and answer for the
  // target.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(case_ / "Exports/l.pdf")));
  EXPECT_EQ(read_file(root_ / "outside/Packets/sub/a.pdf"), "elsewhere");
}

TEST_F(Beneath_, MakeFolderAcceptsAFolderButNotAFileOrLink) {
  // Making a folder that is already there counts as success, so callers need not look first.
  EXPECT_TRUE(layout::make_folder(at("Exports/Packets")));
  EXPECT_EQ(layout::make_folder(at("Exports/Packets/sub/a.pdf")).error(), std::errc::file_exists);
  std::filesystem::create_directory_symlink(root_ / "outside", case_ / "Exports/L");
  // The link leads to a real folder and is still refused, with the link error and not file_exists.
  EXPECT_TRUE(layout::is_link_error(layout::make_folder(at("Exports/L")).error()));
}

TEST(BeneathMessage, WordsOtherFailuresAsFileSystemErrors) {
  // For an error that is not about links the sentence is built from the action, and the path does
  // not appear in it.
  EXPECT_EQ(layout::beneath_message("save a file", "Exports/a.pdf",
                                    std::make_error_code(std::errc::no_space_on_device)),
            "The disk is full, so Tessivane could not save a file. Nothing already saved was "
            "changed.");
}

}  // namespace
