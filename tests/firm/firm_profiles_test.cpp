/*
 * Checks how the firm profile is read from and saved to its JSON file. Loading answers any
 * unusable file with the empty profile, while saving reports an error and leaves the earlier file
 * in place. Most tests work on real files in a temporary folder; the durability tests pass in file
 * operations that record their calls and can fail one of them.
 */
#include "firm/firm_profiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using firm::FirmProfile;
using firm::FirmProfiles;
using test_support::TempFolder;
using test_support::write_file;

// The refusal sentences are compared word for word, so a change of wording has to be made here as
// well.
const std::string kNames = "Keep the firm and attorney names to 80 characters.";
const std::string kBates =
    "Bates letters can use letters, numbers, spaces, periods, hyphens, and underscores, up to 32 "
    "characters.";

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

std::string read(const fs::path& path) { return test_support::read_file(path); }

TEST(FirmProfiles, LoadReadsTheFileByItsRulesAndNeverWrites) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    FirmProfile expected;
  };
  // One defect empties the whole profile: with a repeated firmName neither "A" nor "B" is kept. A
  // missing member only leaves its own text empty, and an unknown one is ignored.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {}},
      {"only the firm", R"({"firmName": "Ames LLP"})", {"Ames LLP", "", ""}},
      {"an extra member", R"({"firmName": "A", "batesPrefix": "EX-", "x": 1})", {"A", "", "EX-"}},
      {"a null member", R"({"firmName": null})", {}},
      {"a repeated member", R"({"firmName": "A", "firmName": "B"})", {}},
      {"text after the object", R"({"firmName": "A"} x)", {}},
      {"not an object", R"(["A"])", {}},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    const auto path = dir / "data" / "firm-profile.json";
    if (c.file) write_file(path, *c.file);
    FirmProfiles profiles(path);
    EXPECT_EQ(profiles.load(), c.expected) << c.name;
    // Loading must not create the file when there was none.
    EXPECT_EQ(fs::exists(path), c.file.has_value()) << c.name;
    if (c.file) {
      EXPECT_EQ(read(path), *c.file) << c.name;
    }
  }
}

// Only a regular file of a profile's size is read: a FIFO, a link to /dev/zero or a huge file in
// its place loads at once as the empty profile, and a link to a real profile is followed.
TEST(FirmProfiles, WhatIsNotASmallRegularFileLoadsAsTheEmptyProfile) {
  TempFolder dir;
  const auto path = dir / "firm-profile.json";
  const auto made = [&](const std::function<void()>& make) {
    // Removes what the previous case left; for a link this removes the link and not its target.
    fs::remove(path);
    make();
    return FirmProfiles(path).load();
  };
  // Opening a FIFO that has no writer would normally block, so a plain open for reading would hang
  // here.
  EXPECT_EQ(made([&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }), FirmProfile{});
  // This device never reports an end, so reading until the end would not finish.
  EXPECT_EQ(made([&] { fs::create_symlink("/dev/zero", path); }), FirmProfile{});
  // The file starts as a valid profile and is then grown to 65,537 bytes, one more than 64 KiB.
  EXPECT_EQ(made([&] {
              write_file(path, R"({"firmName": "Ames LLP"})");
              fs::resize_file(path, 64 * 1024 + 1);
            }),
            FirmProfile{});
  write_file(dir / "elsewhere.json", R"({"firmName": "Ames LLP"})");
  EXPECT_EQ(made([&] { fs::create_symlink(dir / "elsewhere.json", path); }).firmName, "Ames LLP");
}

TEST(FirmProfiles, SaveTrimsAndChecksEachText) {
  // Two bytes for each character, so a limit that counted bytes would refuse this name at half its
  // allowed length.
  const std::string eighty = repeat("\xC3\xA9", 80);  // 80 characters, 160 bytes
  struct Case {
    FirmProfile given;
    std::optional<FirmProfile> saved;  // none: refused with `message`
    std::string message;
  };
  // The names lose white space at both ends, including the Unicode space E2 80 83, but the Bates
  // prefix only at its start: "EXL- " keeps its last space. Trimming comes before counting, so 80
  // characters between two spaces pass although the raw text has 82. The accented letter in the
  // Bates prefix is refused because only ASCII letters are allowed there.
  const std::vector<Case> cases = {
      {{"  Ames LLP  ", "\xE2\x80\x83Jo Ames\n", "  EXL-"},
       FirmProfile{"Ames LLP", "Jo Ames", "EXL-"}},
      {{"", "", "EXL- "}, FirmProfile{"", "", "EXL- "}},
      {{"", "", "Ab 9.-_"}, FirmProfile{"", "", "Ab 9.-_"}},
      {{eighty, "", ""}, FirmProfile{eighty, "", ""}},
      {{" " + eighty + " ", "", ""}, FirmProfile{eighty, "", ""}},
      {{eighty + "x", "", ""}, std::nullopt, kNames},
      {{"", eighty + "x", ""}, std::nullopt, kNames},
      {{"", "", repeat("A", 32)}, FirmProfile{"", "", repeat("A", 32)}},
      {{"", "", repeat("A", 33)}, std::nullopt, kBates},
      {{"", "", "EX/"}, std::nullopt, kBates},
      {{"", "", "\xC3\x89X"}, std::nullopt, kBates},
      {{"", "", "EX\t1"}, std::nullopt, kBates},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    FirmProfiles profiles(dir / "data" / "firm-profile.json");
    auto saved = profiles.save(c.given);
    if (c.saved) {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(*saved, *c.saved);
      // Reading back shows that the file holds the trimmed text, not only the returned value.
      EXPECT_EQ(profiles.load(), *c.saved);
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), c.message);
      // A refused text must be caught before anything is written.
      EXPECT_FALSE(fs::exists(dir / "data" / "firm-profile.json"));
    }
  }
}

TEST(FirmProfiles, TheFileHasItsExactFormAndNoLeftover) {
  TempFolder dir;
  FirmProfiles profiles(dir / "data" / "firm-profile.json");
  ASSERT_TRUE(profiles.save({"Ames \"& Co\"", "Jo", "EX-"}));
  // Pins the bytes: two-space indent, members in this order, the quote escaped, the ampersand left
  // alone and no newline at the end.
  EXPECT_EQ(read(dir / "data" / "firm-profile.json"),
            "{\n  \"firmName\": \"Ames \\\"& Co\\\"\",\n  \"attorneyName\": \"Jo\",\n  "
            "\"batesPrefix\": \"EX-\"\n}");
  // The new text is written under this name first; a successful save must have renamed it away.
  EXPECT_FALSE(fs::exists(dir / "data" / "firm-profile.json.saving"));
  ASSERT_TRUE(profiles.save({}));
  EXPECT_EQ(read(dir / "data" / "firm-profile.json"),
            "{\n  \"firmName\": \"\",\n  \"attorneyName\": \"\",\n  \"batesPrefix\": \"\"\n}");
}

// Records the order of the calls that matter for durability, and can fail one.
class RecordingOps : public storage::config::FileOps {
 public:
  std::vector<std::string> calls;
  // Name of the call to fail; empty lets every call through.
  std::string fail;
  int fsync(int fd) override {
    calls.push_back("fsync");
    // The comma sets errno and then yields -1, as a failing system call would, without reaching
    // the real one.
    return fail == "fsync" ? (errno = EIO, -1) : FileOps::fsync(fd);
  }
  int rename(const char* from, const char* to) override {
    calls.push_back("rename");
    return fail == "rename" ? (errno = EIO, -1) : FileOps::rename(from, to);
  }
  ssize_t write(int fd, const void* b, std::size_t n) override {
    calls.push_back("write");
    return fail == "write" ? (errno = ENOSPC, -1) : FileOps::write(fd, b, n);
  }
};

TEST(FirmProfiles, TheNewFileReachesTheDiskBeforeItsRename) {
  TempFolder dir;
  RecordingOps ops;
  FirmProfiles profiles(dir / "firm-profile.json", ops);
  ASSERT_TRUE(profiles.save({"A", "B", "C"}));
  // A rename before the first fsync could leave an incomplete file under the real name after a
  // power cut. The second fsync comes after the rename, to make the new name itself durable.
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"write", "fsync", "rename", "fsync"}));
}

TEST(FirmProfiles, AFailedWriteOrRenameKeepsTheEarlierFile) {
  for (const char* step : {"write", "fsync", "rename"}) {
    TempFolder dir;
    RecordingOps ops;
    FirmProfiles profiles(dir / "firm-profile.json", ops);
    ASSERT_TRUE(profiles.save({"Old", "", ""}));
    // Set only after the first save, which has to succeed so that there is an earlier file to
    // keep.
    ops.fail = step;
    auto saved = profiles.save({"New", "", ""});
    ASSERT_FALSE(saved) << step;
    EXPECT_EQ(saved.error(), "The firm profile could not be saved.");
    // With "fsync" the earlier file survives only if the save stops at the first flush, before the
    // rename.
    EXPECT_EQ(profiles.load().firmName, "Old") << step;
  }
}

TEST(FirmProfiles, AFolderThatCannotBeMadeGivesTheSystemsWords) {
  TempFolder dir;
  // A plain file named "data" makes it impossible to create "data/sub" below it.
  write_file(dir / "data", "a file where the folder should be");
  FirmProfiles profiles(dir / "data" / "sub" / "firm-profile.json");
  auto saved = profiles.save({});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  // The system's text varies, so the test only requires that there is one and that it is not the
  // fixed sentence.
  EXPECT_NE(saved.error(), "The firm profile could not be saved.");
}

}  // namespace
