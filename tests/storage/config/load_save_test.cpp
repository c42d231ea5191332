/*
 * Loading, recovering and saving the settings file, on real files in a temporary folder;
 * failures the process cannot provoke as root come from FailingOps.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "storage/config/app_config.h"

namespace storage::config {
namespace {

using testing::Call;
using testing::FailingOps;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The caller passes the time in, so the stamps in a recovered record can be compared exactly.
constexpr std::string_view kNow = "2024-06-01T12:00:00.000Z";
// "computer-" and a 36-character UUID, the same shape and length as a newly made id.
constexpr std::string_view kSalvageable = "computer-0b5c2f3e-9a41-4d6e-8f70-1c2d3e4f5a6b";

// Schema 7 and this id differ from what a fresh record gets, so a test can tell a loaded record
// from a default one.
constexpr std::string_view kValid =
    R"({"schema":7,"computerId":"computer-kept","casesRoot":"/cases","cases":[]})";

// Members are initialised in the order declared, so dir has to stay first: the other two paths are
// built from it. The constructor makes the "app" folder but not home, so a load that needed home
// to exist would fail.
struct Fixture {
  TempDir dir;
  std::filesystem::path settings = dir.path() / "app" / "tessivane.json";
  std::filesystem::path home = dir.path() / "home";
  Fixture() { std::filesystem::create_directories(settings.parent_path()); }
};

TEST(LoadSettings, MissingFileGivesFreshDefaultsAndWritesNothing) {
  Fixture f;
  const auto loaded = AppConfig::load_or_recover(f.settings, f.home, kNow);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->reset);
  const AppConfig& c = loaded->config;
  EXPECT_EQ(c.schema, 1u);
  // Nine characters of "computer-" and 36 of UUID make 45.
  EXPECT_EQ(c.computerId.size(), 45u);
  EXPECT_TRUE(c.computerId.starts_with("computer-"));
  EXPECT_EQ(c.casesRoot, f.home / "Documents" / "Calvenmark Tessivane");
  EXPECT_FALSE(c.migration || c.settingsReset || c.lastStorageMode || c.activeCaseId);
  EXPECT_TRUE(c.cases.empty());
  // The defaults exist in memory alone until save is called; not even a temporary file may appear
  // in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(f.settings.parent_path()));
}

TEST(LoadSettings, ReadableFileIsTakenAsItIs) {
  Fixture f;
  write_file(f.settings, kValid);
  const auto loaded = AppConfig::load_or_recover(f.settings, f.home, kNow);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->reset);
  EXPECT_EQ(loaded->config.schema, 7u);
  EXPECT_EQ(loaded->config.computerId, "computer-kept");
  EXPECT_EQ(read_file(f.settings), kValid);
}

// Damage covers more than broken syntax: a missing "cases" list, a schema beyond 32 bits and a
// repeated key are set aside too. The fresh record is returned but not written, so nothing is left
// at the settings path until the caller saves.
TEST(LoadSettings, DamagedFilesAreSetAsideAndReplacedByAFreshRecord) {
  struct Case {
    std::string name;
    std::string bytes;
    // The id is looked for in the raw bytes, so it can survive text that does not parse: the
    // cut-off case still yields "computer-x". Where the text holds just "c", the value lacks the
    // "computer-" prefix and a new id is made.
    std::optional<std::string> kept_id;  // none: a fresh id
  };
  const std::string salvageable(kSalvageable);
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"plain text", "these are my settings", std::nullopt},
      {"cut off", R"({"schema":1,"computerId":"computer-x","casesRoot":"/c","ca)", "computer-x"},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kValid), "computer-kept"},
      {"cases missing", R"({"schema":1,"computerId":"c","casesRoot":"/c"})", std::nullopt},
      {"schema too wide", R"({"schema":4294967296,"computerId":"c","casesRoot":"/","cases":[]})",
       std::nullopt},
      {"duplicate key",
       R"({"schema":1,"schema":1,"computerId":"computer-dup","casesRoot":"/",)"
       R"("cases":[]})",
       "computer-dup"},
      {"salvageable id", "{\"computerId\" :\t\"" + salvageable + "\", \"cases\": nul", salvageable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    write_file(f.settings, c.bytes);
    const auto loaded = AppConfig::load_or_recover(f.settings, f.home, kNow);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->reset);

    const auto set_aside = f.settings.parent_path() / "tessivane damaged.json";
    EXPECT_FALSE(std::filesystem::exists(f.settings));
    // The bytes must match exactly, since the file set aside is the one remaining copy of what was
    // there.
    EXPECT_EQ(read_file(set_aside), c.bytes);

    const AppConfig& config = loaded->config;
    if (c.kept_id) {
      EXPECT_EQ(config.computerId, *c.kept_id);
    } else {
      EXPECT_EQ(config.computerId.size(), 45u);
      EXPECT_TRUE(config.computerId.starts_with("computer-"));
    }
    // The id is the one value carried over. The byte-order mark case has "casesRoot":"/cases" in
    // its text, yet the record gets the default folder under home.
    EXPECT_EQ(config.casesRoot, f.home / "Documents" / "Calvenmark Tessivane");
    EXPECT_TRUE(config.cases.empty());
    // The migration entry is filled in and already acknowledged, unlike the null of a first start,
    // while the reset notice below starts unacknowledged.
    EXPECT_EQ(config.migration, (MigrationRecord{.finishedAtIso = std::string(kNow),
                                                 .recoveryPath = std::nullopt,
                                                 .projects = {},
                                                 .acknowledged = true}));
    EXPECT_EQ(config.settingsReset, (SettingsReset{.setAsidePath = set_aside,
                                                   .resetAtIso = std::string(kNow),
                                                   .foundCases = 0,
                                                   .acknowledged = false}));
  }
}

// The plain "damaged" name is tried first, then numbers from 2 upwards. With both "damaged" and
// "damaged 2" taken the result is "damaged 3"; with just "damaged 2" present the plain name is
// still free and is used. A stem that is not UTF-8 is replaced by "settings", as the path has to
// be written into the JSON record.
TEST(LoadSettings, SetAsideTakesTheFirstFreeName) {
  struct Case {
    std::string settings_name;
    std::vector<std::string> present;
    std::string expected;
  };
  const Case cases[] = {
      {"tessivane.json", {}, "tessivane damaged.json"},
      {"tessivane.json",
       {"tessivane damaged.json", "tessivane damaged 2.json"},
       "tessivane damaged 3.json"},
      {"tessivane.json", {"tessivane damaged 2.json"}, "tessivane damaged.json"},
      {"settings-file", {}, "settings-file damaged.json"},
      {"\xff\xfe.json", {}, "settings damaged.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TempDir dir;
    const auto settings = dir.path() / c.settings_name;
    for (const auto& name : c.present) write_file(dir.path() / name, "older");
    write_file(settings, "damaged");
    const auto loaded = AppConfig::load_or_recover(settings, dir.path(), kNow);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->config.settingsReset->setAsidePath, dir.path() / c.expected);
    EXPECT_EQ(read_file(dir.path() / c.expected), "damaged");
    // Files set aside earlier must keep their content, since a plain rename onto a taken name
    // would replace them silently.
    for (const auto& name : c.present) EXPECT_EQ(read_file(dir.path() / name), "older");
  }
}

// A file that cannot be read is not treated as damaged: the first case holds valid settings, and
// moving them away over a permission problem would lose them to the user. When the move itself
// fails, the load fails too, with no fresh record that a later save could write over the damaged
// file.
TEST(LoadSettings, FailuresAreWordedAndLeaveTheFileInPlace) {
  struct Case {
    std::string name;
    std::string bytes;
    Call call;
    int error;
    std::string message;
  };
  const Case cases[] = {
      {"unreadable", std::string(kValid), Call::open_read, EACCES,
       "Tessivane's settings file could not be read: Permission denied"},
      {"damaged, cannot move", "{", Call::rename, EACCES,
       "Tessivane's settings file could not be read, and could not be set aside: Permission "
       "denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    write_file(f.settings, c.bytes);
    FailingOps ops(c.call, c.error);
    // This comparison holds when there is no value and the error text is equal, so the full
    // wording is pinned, including the system's own words at the end.
    EXPECT_EQ(AppConfig::load_or_recover(f.settings, f.home, kNow, ops), tl::unexpected(c.message));
    EXPECT_EQ(read_file(f.settings), c.bytes);
    EXPECT_FALSE(std::filesystem::exists(f.settings.parent_path() / "tessivane damaged.json"));
  }
}

// Only a regular file is read, and only up to a size no list of cases reaches: a FIFO in its
// place (which would hold up the start for ever), a link to /dev/zero or a huge file fails the
// start at once with the system's words, and is left where it is.
TEST(LoadSettings, WhatIsNotASmallRegularFileCannotBeRead) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string reason;
  } cases[] = {
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, "Is a directory"},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "Invalid argument"},
      {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       "Invalid argument"},
      {"a file of more than 64 MiB",
       [](const fs::path& at) {
         write_file(at, std::string(kValid));
         // The limit is 64 << 20 = 67108864 bytes, and this makes the file one byte longer. It
         // begins with valid settings, and growing it by resize avoids writing out the 64 MiB.
         fs::resize_file(at, (std::size_t{64} << 20) + 1);
       },
       "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.make(f.settings);
    EXPECT_EQ(AppConfig::load_or_recover(f.settings, f.home, kNow),
              tl::unexpected("Tessivane's settings file could not be read: " + c.reason));
    // symlink_status looks at the entry itself, so the link to /dev/zero is checked as a link and
    // not through the device it points to.
    EXPECT_TRUE(fs::exists(fs::symlink_status(f.settings)));
    EXPECT_FALSE(fs::exists(f.settings.parent_path() / "tessivane damaged.json"));
  }
}

// Neither "data" nor "app" exists, so saving has to create both levels.
TEST(SaveSettings, FirstSaveCreatesTheFolderAndTheFile) {
  TempDir dir;
  const auto settings = dir.path() / "data" / "app" / "tessivane.json";
  AppConfig config = AppConfig::new_(dir.path());
  ASSERT_TRUE(config.save(settings));
  const std::string text = read_file(settings);
  // The file holds exactly the pretty form, with no newline added after the closing brace. An
  // empty settingsReset is left out altogether, whereas other empty optional members are written
  // as null.
  EXPECT_EQ(text, *write_json_text(config, JsonForm::pretty));
  EXPECT_EQ(text.find("settingsReset"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

// The schema number is carried through as read: saving must not set 7 back to the 1 of a fresh
// record. The records are compared, not the bytes, because the saved file is indented and spells
// out members that kValid omits.
TEST(SaveSettings, LoadedRecordIsSavedUnchanged) {
  Fixture f;
  write_file(f.settings, kValid);
  const auto loaded = AppConfig::load_or_recover(f.settings, f.home, kNow);
  ASSERT_TRUE(loaded->config.save(f.settings));
  const auto reloaded = AppConfig::load_or_recover(f.settings, f.home, kNow);
  EXPECT_EQ(reloaded->config, loaded->config);
  EXPECT_EQ(reloaded->config.schema, 7u);
}

TEST(SaveSettings, ResetRecordIsSavedWithItsNoticeAndReadsBack) {
  Fixture f;
  write_file(f.settings, "{");
  const auto loaded = AppConfig::load_or_recover(f.settings, f.home, kNow);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(loaded->config.save(f.settings));
  const std::string text = read_file(f.settings);
  const std::string set_aside = (f.settings.parent_path() / "tessivane damaged.json").string();
  // The path is put into the expected JSON without escaping, which works as long as the temporary
  // folder's name has no quotes, backslashes or control characters.
  EXPECT_NE(text.find("  \"settingsReset\": {\n    \"setAsidePath\": \"" + set_aside + "\""),
            std::string::npos)
      << text;
  const auto reloaded = AppConfig::load_or_recover(f.settings, f.home, kNow);
  ASSERT_TRUE(reloaded) << reloaded.error();
  // The reset flag describes this one load, and the file is now readable. The notice itself lives
  // on in config.settingsReset, so it outlasts a restart.
  EXPECT_FALSE(reloaded->reset);
  EXPECT_EQ(reloaded->config, loaded->config);
}

TEST(SaveSettings, FailuresAreWordedAndKeepTheOldFile) {
  Fixture f;
  write_file(f.settings, kValid);
  // This record has a new id and schema 1, so a save that got through by mistake would visibly
  // change the file.
  AppConfig config = AppConfig::new_(f.home);

  struct Case {
    Call call;
    int error;
    std::string reason;
  };
  const Case cases[] = {
      {Call::write, ENOSPC, "No space left on device"},
      {Call::open_write, EACCES, "Permission denied"},  // a folder that cannot be written
      {Call::rename, EACCES, "Permission denied"},
  };
  for (const auto& c : cases) {
    FailingOps ops(c.call, c.error);
    EXPECT_EQ(config.save(f.settings, ops),
              tl::unexpected("Tessivane's settings could not be saved: " + c.reason));
    EXPECT_EQ(read_file(f.settings), kValid);
  }

  // The byte 0xFF cannot occur in UTF-8, so the record has no JSON form. The message is the JSON
  // writer's own, without the "could not be saved" words used for file errors.
  config.casesRoot = std::filesystem::path("/\xff");
  EXPECT_EQ(config.save(f.settings),
            tl::unexpected(std::string("path contains invalid UTF-8 characters")));
  EXPECT_EQ(read_file(f.settings), kValid);
}

// The search works on raw text and does not parse it. It takes the first quoted "computerId", then
// a colon with optional white space around it, then a quoted value that starts with "computer-".
// If that first key does not fit, the answer is empty, even when a later one would.
TEST(SalvageComputerId, OnlyOurShapeAfterTheFirstKey) {
  const std::string uuid_id(kSalvageable);
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // The whole id may have 64 characters: 9 for the prefix and 55 more pass, while 56 more make 65
  // and are refused. An empty rest after the prefix is accepted. Letters, digits and hyphens pass
  // in these cases; an underscore, a dot and an accented letter do not. Stray bytes such as 0xFF
  // must end in a plain refusal.
  const Case cases[] = {
      {R"({"computerId": ")" + uuid_id + "\"", uuid_id},
      {"\"computerId\"\n\u00a0:\u3000\t\"" + uuid_id + "\"", uuid_id},  // Unicode white space
      {R"("computerId":"computer-")", "computer-"},
      {R"("computerId":"computer-)" + std::string(55, 'a') + "\"",
       "computer-" + std::string(55, 'a')},
      {R"("computerId":"computer-)" + std::string(56, 'a') + "\"", std::nullopt},  // 65
      {R"("computerId":"computer-a_b")", std::nullopt},
      {R"("computerId":"computer-a.b")", std::nullopt},
      {"\"computerId\":\"computer-\u00e9\"", std::nullopt},
      {R"("computerId":"Computer-1")", std::nullopt},
      {R"("computerId":"machine-1")", std::nullopt},
      {R"("computerId":"computer-1)", std::nullopt},  // no closing quote
      {R"("computerId":computer-1")", std::nullopt},
      {R"("computerId"="computer-1")", std::nullopt},
      {R"("computerId":"comp\u0075ter-1")", std::nullopt},  // escapes are not interpreted
      {R"("computerId": 5, "computerId":"computer-1")", std::nullopt},  // only the first counts
      {"\"computerId\":\xff\"computer-1\"", std::nullopt},
      {R"("computerID":"computer-1")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(salvage_computer_id(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace storage::config
