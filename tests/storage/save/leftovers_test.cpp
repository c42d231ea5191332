/*
 * What a killed create leaves: the hidden folder it was building the case in is cleared at a later
 * start, once it has settled, unless it may hold a case.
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

}  // namespace
}  // namespace save_test
