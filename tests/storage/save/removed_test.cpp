/*
 * Removed files: the listing (what is shown, in which order, with which project) and deleting
 * one for good (which names are refused, what a failure says).
 */
#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "save_fixture.h"
#include "storage/store/removed.h"

namespace save_test {
namespace {

using storage::store::RemovedFile;

// Sets access and modification time to the same whole second, so order and printed times do not
// depend on when the test runs. The flag makes it act on a link itself, not on its target.
void set_time(const fs::path& path, std::time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(ListRemoved, ListsPlainFilesNewestFirstWithTheirProject) {
  SaveCase c;
  // Written in an order that differs from the expected one, so the listing has to sort. Six
  // entries are made in all and three of them are listed.
  write_file(c.at(kRemoved + "/b.pdf"), "bb");
  write_file(c.at(kRemoved + "/a.pdf"), "a");
  write_file(c.at(kRemoved + "/new.pdf"), "new");
  // The hidden file, the folder and the link below must all be left out. The link points at a.pdf,
  // which would be listed twice if links were followed.
  write_file(c.at(kRemoved + "/.hidden"), "h");
  fs::create_directories(c.at(kRemoved + "/folder"));
  fs::create_symlink(c.at(kRemoved + "/a.pdf"), c.at(kRemoved + "/link.pdf"));
  set_time(c.at(kRemoved + "/a.pdf"), 1767225600);  // 2026-01-01
  // The same second as a.pdf, so the name has to decide, and a.pdf comes before b.pdf.
  set_time(c.at(kRemoved + "/b.pdf"), 1767225600);
  set_time(c.at(kRemoved + "/new.pdf"), 1767312000);
  // Only b.pdf gets a row, so the other two are listed without a project. The text 'then' is no
  // time at all, which shows that the listed time comes from the file and not from removed_at.
  ASSERT_TRUE(c.db().conn().exec(
      "INSERT INTO removed_files (name, project_id, project_name, removed_at) VALUES "
      "('b.pdf', 'proj-1', 'One', 'then')"));

  c.open(/*read_only=*/true);  // a read-only case lists too
  auto listed = storage::store::list_removed(*c.store, c.id);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0], (RemovedFile{"new.pdf", kRemoved + "/new.pdf", 3,
                                       "2026-01-02T00:00:00.000Z", std::nullopt, std::nullopt}));
  EXPECT_EQ((*listed)[1], (RemovedFile{"a.pdf", kRemoved + "/a.pdf", 1, "2026-01-01T00:00:00.000Z",
                                       std::nullopt, std::nullopt}));
  EXPECT_EQ((*listed)[2], (RemovedFile{"b.pdf", kRemoved + "/b.pdf", 2, "2026-01-01T00:00:00.000Z",
                                       "proj-1", "One"}));
  // Compares the whole text, so the order of the keys counts as well as their values.
  EXPECT_EQ(
      storage::store::to_json((*listed)[2]).dump(),
      R"({"name":"b.pdf","path":")" + kRemoved +
          R"(/b.pdf","byteSize":2,"removedAtIso":"2026-01-01T00:00:00.000Z","projectId":"proj-1","projectName":"One"})");
}

// A folder that is absent simply means nothing was removed, while a link in its place is an error.
// Treating both as empty would hide the second from the user.
TEST(ListRemoved, AMissingFolderIsEmptyAndALinkedOneIsRefused) {
  SaveCase c;
  fs::remove_all(c.at(kRemoved));
  auto empty = storage::store::list_removed(*c.store, c.id);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  fs::create_directories(c.tmp.path() / "elsewhere");
  // The target exists and is empty, so following the link would give a plain empty list instead of
  // the refusal.
  fs::create_directory_symlink(c.tmp.path() / "elsewhere", c.at(kRemoved));
  auto linked = storage::store::list_removed(*c.store, c.id);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(),
            "Removed files could not be listed: that folder is a link to another place on this "
            "Mac.");
  EXPECT_EQ(storage::store::list_removed(*c.store, "case-9").error(), "That case is not open.");
}

TEST(DeleteRemoved, RefusesNamesThatAreNotRemovedFiles) {
  SaveCase c;
  write_file(c.at(kRemoved + "/.hidden"), "h");
  // A real file outside the folder, for the name below that tries to climb out to it.
  write_file(c.at("Originals/a.pdf"), "a");
  // In turn an empty name, the parent folder, a hidden file that does exist, a path with slashes,
  // and a backslash, which is refused even though Unix allows it in a file name.
  for (const char* name : {"", "..", ".hidden", "../../Originals/a.pdf", "a\\b"}) {
    SCOPED_TRACE(name);
    auto deleted = storage::store::delete_removed(*c.store, c.id, name);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), "That is not a removed file.");
  }
  EXPECT_TRUE(present(c.at(kRemoved + "/.hidden")));
  EXPECT_TRUE(present(c.at("Originals/a.pdf")));
  // A well-formed name with no file behind it gets a message of its own, so the user can tell it
  // from a refused name.
  EXPECT_EQ(storage::store::delete_removed(*c.store, c.id, "gone.pdf").error(),
            "gone.pdf is no longer in Removed files.");
}

TEST(DeleteRemoved, DeletesTheFileAndItsRowOrSaysWhyNot) {
  SaveCase c;
  write_file(c.at(kRemoved + "/a.pdf"), "a");
  write_file(c.at(kRemoved + "/b.pdf"), "b");
  ASSERT_TRUE(c.db().conn().exec(
      "INSERT INTO removed_files (name, project_id, project_name, removed_at) VALUES "
      "('a.pdf', 'proj-1', 'One', 'then')"));

  // Stays in force until heal(), and covers both remove and remove_beneath, so the delete fails
  // whichever of them the store uses.
  c.seam.fail(Call::remove, EACCES);
  EXPECT_EQ(storage::store::delete_removed(*c.store, c.id, "a.pdf").error(),
            "Tessivane is not allowed to delete a removed file: Permission denied");
  c.seam.heal();
  // After the failure the file must still be there, so that the same delete can succeed below.
  EXPECT_TRUE(present(c.at(kRemoved + "/a.pdf")));

  ASSERT_TRUE(storage::store::delete_removed(*c.store, c.id, "a.pdf"));
  EXPECT_FALSE(present(c.at(kRemoved + "/a.pdf")));
  // Only a.pdf had a row, so an empty table means that its row went with the file. A count gives
  // one row even when the table is empty, so step() has something to read.
  auto rows = c.db().conn().prepare("SELECT count(*) FROM removed_files");
  ASSERT_TRUE(rows && *rows->step());
  EXPECT_EQ(rows->integer(0), 0);
  // No row of its own: still deleted.
  ASSERT_TRUE(storage::store::delete_removed(*c.store, c.id, "b.pdf"));

  write_file(c.at(kRemoved + "/c.pdf"), "c");
  // Opened again only after c.pdf is written. The refusal comes from how the case is open, not
  // from the name or the file.
  c.open(/*read_only=*/true);
  EXPECT_EQ(storage::store::delete_removed(*c.store, c.id, "c.pdf").error(),
            std::string(storage::store::kReadOnlyRefusal));
  EXPECT_TRUE(present(c.at(kRemoved + "/c.pdf")));
}

}  // namespace
}  // namespace save_test
