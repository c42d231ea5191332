/*
 * The case store's command bodies: arguments read by their keys, replies as the page reads them,
 * failures as the store words them.
 */
#include <gtest/gtest.h>

#include "storage/commands/store_commands.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using storage::commands::Args;

// Runs the command functions against a real store, without the page or a window. The helper puts
// the JSON text into a request as raw bytes and has Args parse it, so each test covers the reading
// of arguments, the store call and the wording of the reply. The command name has to fit the
// function called, since it turns up in the argument errors.
Args args_of(const std::string& command, const std::string& json) {
  desktop::CommandRequest request;
  request.command = command;
  request.body.assign(json.begin(), json.end());
  auto parsed = Args::parse(request);
  EXPECT_TRUE(parsed) << parsed.error();
  return *parsed;
}

TEST(StoreCommands, AppStateAndSetActiveCase) {
  TempFolder tmp;
  Computer mac(tmp.path());
  auto store = mac.start();
  ASSERT_TRUE(store);
  {
    auto locked = (*store)->lock();
    storage::config::KnownCase known;
    known.id = "case-1";
    known.name = "One";
    known.path = tmp.path() / "One";
    locked->app_config.cases = {known};
  }
  const auto state = storage::commands::app_state_command(**store, args_of("tvn_app_state", ""));
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["cases"][0]["id"], "case-1");

  const auto set = storage::commands::set_active_case_command(
      **store, args_of("tvn_set_active_case", R"({"caseId":"case-1"})"));
  ASSERT_TRUE(set) << set.error();
  // Success has nothing to tell the page, so the reply is JSON null and not a missing value.
  EXPECT_TRUE(set->is_null());
  // An empty object parses well, so this failure arises when the command looks for its key, before
  // any case id reaches the store.
  const auto missing =
      storage::commands::set_active_case_command(**store, args_of("tvn_set_active_case", "{}"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "command tvn_set_active_case missing required key caseId");
  const auto unknown = storage::commands::set_active_case_command(
      **store, args_of("tvn_set_active_case", R"({"caseId":"case-9"})"));
  EXPECT_EQ(unknown.error(), "That case is not in Tessivane's list.");
}

TEST(StoreCommands, RecoveryPathWithNulIsRefusedAndTheSettingsSurviveARestart) {
  TempFolder tmp;
  Computer mac(tmp.path());
  {
    // This store ends with the block, so the second start has to rely on the settings file.
    auto store = mac.start();
    ASSERT_TRUE(store);
    ASSERT_TRUE(storage::commands::finish_migration_command(
        **store, args_of("tvn_finish_migration", R"({"recoveryPath":"/r","projects":[]})")));
    const auto refused = storage::commands::finish_migration_command(
        **store, args_of("tvn_finish_migration", R"({"recoveryPath":"/r\u0000/x","projects":[]})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "invalid args `recoveryPath` for command `tvn_finish_migration`: the path contains a "
              "NUL character");
    // The refused call has not touched the path stored by the call before it.
    EXPECT_EQ((*store)->lock()->app_config.migration->recoveryPath, fs::path("/r"));
  }
  // The settings still read at the next start: nothing was set aside.
  auto again = mac.start();
  ASSERT_TRUE(again);
  const auto locked = (*again)->lock();
  EXPECT_FALSE(locked->app_config.settingsReset);
  ASSERT_TRUE(locked->app_config.migration);
  EXPECT_EQ(locked->app_config.migration->recoveryPath, fs::path("/r"));
}

}  // namespace
}  // namespace store_test
