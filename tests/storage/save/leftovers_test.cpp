/*
 * What a killed create, backup or restore leaves: the hidden folder it was building in is never
 * listed as a case, and is cleared at a later start once it has settled, unless it may hold a case
 * of its own.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "save_fixture.h"
#include "support/process.h"

namespace save_test {
namespace {

// Every entry below `folder`, and the folder itself, last changed two hours ago.
void settle(const fs::path& folder) {
  const auto then = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(folder, then);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_symlink()) fs::last_write_time(entry.path(), then);
  }
}

std::vector<std::string> hidden_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.')) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Leftovers, AKilledCreateLeavesNoHiddenFolderForGood) {
  TempFolder tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path settings = tmp.path() / "appdata" / "tessivane.json";
  const fs::path cases = tmp.path() / "Cases";
  fs::create_directories(home);
  fs::create_directories(cases);
  ASSERT_EQ(test_support::run_and_wait({TVN_CASE_CRASH_HELPER, "create", home.string(),
                                        settings.string(), cases.string(), "case-new"}),
            42);
  const std::string leftover = ".Half made (in progress)";
  ASSERT_EQ(hidden_in(cases), std::vector<std::string>{leftover});

  // Hidden folders that are not rubbish: a build that holds a committed case (killed just before
  // its move into place), and a folder that only looks alike from outside.
  SaveCase::make_case_folder(cases / ".Whole (in progress)", "case-whole");
  fs::create_directories(cases / ".Smith backup 2026-01-01 120000 (in progress)");
  write_file(cases / ".Smith backup 2026-01-01 120000 (in progress)" / "manifest.json", "{}");

  const auto start = [&] {
    auto store = CaseStore::create(settings, home, "Test Mac",
                                   [](const fs::path&) { return std::optional<bool>(); });
    ASSERT_TRUE(store) << store.error();
  };
  // Soon after, it is left: another computer's create may look just like it while under way.
  start();
  EXPECT_EQ(hidden_in(cases).size(), 3u);

  settle(cases);
  start();
  EXPECT_EQ(hidden_in(cases),
            (std::vector<std::string>{".Smith backup 2026-01-01 120000 (in progress)",
                                      ".Whole (in progress)"}));
  EXPECT_TRUE(present(SaveCase::database(cases / ".Whole (in progress)")));
}

// Backups into the cases folder and a restore cut off, then the settings reset: the rebuilt list
// names the case's own folder, never a hidden copy of it, and once settled the copies go while a
// create's build holding a case of its own stays.
TEST(Leftovers, CutOffBackupsAndRestoresAreNeitherListedNorKept) {
  TempFolder tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path settings = tmp.path() / "appdata" / "tessivane.json";
  const fs::path cases = home / "Documents" / "Calvenmark Tessivane";
  fs::create_directories(home);
  SaveCase::make_case_folder(cases / "Smith", "case-smith");
  // Several half-made backups, so that a listing taking hidden folders would meet one first.
  std::vector<fs::path> copies;
  for (const char* day : {"01", "02", "03", "04"}) {
    copies.push_back(cases /
                     (std::string(".Case backup 2026-01-") + day + " 120000 (in progress)"));
  }
  copies.push_back(cases / "Backups" / ".Case backup 2026-01-05 120000 (in progress)");
  for (const auto& copy : copies) {
    fs::create_directories(SaveCase::database(copy).parent_path());
    fs::copy_file(SaveCase::database(cases / "Smith"), SaveCase::database(copy));
  }
  SaveCase::make_case_folder(cases / ".restoring case-6b1c4f0e-2d7a-4c55-9e0b-1f2a3b4c5d6e",
                             "case-restored");
  SaveCase::make_case_folder(cases / ".Whole (in progress)", "case-whole");
  write_file(settings, "{ damaged");

  const auto start = [&] {
    auto store = CaseStore::create(settings, home, "Test Mac",
                                   [](const fs::path&) { return std::optional<bool>(); });
    EXPECT_TRUE(store) << store.error();
    return store ? *store : nullptr;
  };
  const auto store = start();
  ASSERT_TRUE(store);
  const auto listed = store->known_cases();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "case-smith");
  EXPECT_EQ(listed[0].path, cases / "Smith");
  EXPECT_EQ(hidden_in(cases).size(), 6u) << "nothing is cleared before it has settled";

  settle(cases);
  ASSERT_TRUE(start());
  EXPECT_EQ(hidden_in(cases), std::vector<std::string>{".Whole (in progress)"});
  EXPECT_TRUE(hidden_in(cases / "Backups").empty());
  EXPECT_TRUE(present(SaveCase::database(cases / "Smith")));
}

}  // namespace
}  // namespace save_test
