/*
 * write_atomically on real files: the temporary name, replacement, parent folders, and what a
 * failure at each step leaves behind.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fixtures.h"
#include "storage/config/atomic_write.h"

namespace storage::config {
namespace {

using testing::Call;
using testing::FailingOps;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Temporary names carry the id of the writing process. The tests call temporary_path_for in this
// same process, so the two ids agree.
const std::string kPid = std::to_string(::getpid());

// Only the last extension is swapped: "x.tar.gz" loses ".gz" but keeps ".tar", and a name without
// an extension just gains the suffix.
TEST(WriteAtomically, TemporaryNameReplacesTheExtension) {
  EXPECT_EQ(temporary_path_for("/a/tessivane.json"), "/a/tessivane.tmp-" + kPid);
  EXPECT_EQ(temporary_path_for("/a/checkout"), "/a/checkout.tmp-" + kPid);
  EXPECT_EQ(temporary_path_for("/a/x.tar.gz"), "/a/x.tar.tmp-" + kPid);
}

TEST(WriteAtomically, ReplacesTheTargetAndCreatesParentFolders) {
  TempDir dir;
  const auto existing = dir.path() / "tessivane.json";
  // Longer than the replacement on purpose: writing "new" over these bytes without truncation
  // would leave a tail and fail the comparison.
  write_file(existing, "old and longer");
  ASSERT_TRUE(write_atomically(existing, "new"));
  EXPECT_EQ(read_file(existing), "new");

  const auto nested = dir.path() / "a" / "b" / "manifest.json";
  ASSERT_TRUE(write_atomically(nested, "{}"));
  EXPECT_EQ(read_file(nested), "{}");
  EXPECT_FALSE(std::filesystem::exists(temporary_path_for(existing)));
  EXPECT_FALSE(std::filesystem::exists(temporary_path_for(nested)));
}

// A failed open has created nothing, so no temporary file is expected. From the write step on the
// file exists, and a failure leaves it beside the untouched target.
TEST(WriteAtomically, FailedStepsKeepTheOldTarget) {
  struct Case {
    std::string name;
    Call call;
    int error;
    bool leaves_temporary;
  };
  const Case cases[] = {
      {"open", Call::open_write, EACCES, false},
      {"write", Call::write, ENOSPC, true},
      {"flush", Call::fsync, EIO, true},
      {"rename", Call::rename, EACCES, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir.path() / "tessivane.json";
    write_file(target, "old");
    FailingOps ops(c.call, c.error);
    const auto result = write_atomically(target, "new", ops);
    ASSERT_FALSE(result);
    // Equality of error codes covers the category as well as the number, so the errno must arrive
    // in generic_category.
    EXPECT_EQ(result.error(), std::error_code(c.error, std::generic_category()));
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(std::filesystem::exists(temporary_path_for(target)), c.leaves_temporary);
  }
}

TEST(WriteAtomically, MissingFolderThatCannotBeMadeFails) {
  TempDir dir;
  // The mkdir error reaches the caller unchanged, instead of showing up later as a failed open in
  // a missing folder.
  FailingOps ops(Call::mkdir, EACCES);
  const auto result = write_atomically(dir.path() / "new" / "x.json", "x", ops);
  EXPECT_EQ(result, tl::unexpected(std::error_code(EACCES, std::generic_category())));
}

// The new content is already in place under the target name, so failing to open the folder does
// not turn the result into an error.
TEST(WriteAtomically, FolderFlushFailureIsIgnored) {
  TempDir dir;
  FailingOps ops(Call::open_read, EIO);  // the folder is opened read-only for its flush
  const auto target = dir.path() / "x.json";
  EXPECT_TRUE(write_atomically(target, "x", ops));
  EXPECT_EQ(read_file(target), "x");
}

TEST(WriteAtomically, LinkAtTheTemporaryNameIsNotFollowed) {
  TempDir dir;
  const auto target = dir.path() / "checkout.json";
  const auto elsewhere = dir.path() / "elsewhere.txt";
  write_file(elsewhere, "untouched");
  // The link sits at exactly the name the writer will open. ELOOP shows that the open refused the
  // link itself; an exclusive create would have reported EEXIST.
  std::filesystem::create_symlink(elsewhere, temporary_path_for(target));
  const auto result = write_atomically(target, "x");
  EXPECT_EQ(result, tl::unexpected(std::error_code(ELOOP, std::generic_category())));
  EXPECT_EQ(read_file(elsewhere), "untouched");
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace storage::config
