#include "storage/commands/dialog_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class FakeDialogs final : public desktop::Dialogs {
 public:
  tl::expected<std::optional<std::string>, std::string> answer = std::optional<std::string>{};
  std::string seen_title;
  std::optional<std::string> seen_start;
  tl::expected<std::optional<std::string>, std::string> choose_folder(
      const std::string& title, const std::optional<std::string>& start_in) override {
    seen_title = title;
    seen_start = start_in;
    return answer;
  }
};

desktop::CommandRequest request(const std::string& json) {
  desktop::CommandRequest r;
  r.command = "tvn_choose_folder";
  r.body.assign(json.begin(), json.end());
  return r;
}

// A store on a fresh home folder and dialogs that give a set answer.
class ChooseFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "home");
    store = storage::store::CaseStore::create(
        root / "data" / "tessivane.json", root / "home", "Test computer",
        [](const fs::path&) { return std::optional<bool>{}; });
    ASSERT_TRUE(store) << store.error();
  }

  const test_support::TempFolder tmp;
  const fs::path root = tmp.path();
  storage::store::Result<std::shared_ptr<storage::store::CaseStore>> store;
  FakeDialogs dialogs;
};

TEST_F(ChooseFolder, RemembersTheChosenFolderAndRepliesNullOnCancel) {
  const auto chosen = (root / "Chosen").string();

  EXPECT_FALSE((*store)->require_chosen_folder(chosen));
  dialogs.answer = std::optional<std::string>(chosen);
  auto args = storage::commands::Args::parse(request(R"({"title":"Where?","startIn":null})"));
  auto reply = storage::commands::choose_folder_command(**store, dialogs, *args);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, chosen);
  EXPECT_EQ(dialogs.seen_title, "Where?");
  EXPECT_FALSE(dialogs.seen_start);
  EXPECT_TRUE((*store)->require_chosen_folder(chosen));

  dialogs.answer = std::optional<std::string>{};
  args = storage::commands::Args::parse(request(R"({"title":"Where?","startIn":"/tmp"})"));
  reply = storage::commands::choose_folder_command(**store, dialogs, *args);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->is_null());
  EXPECT_EQ(dialogs.seen_start, "/tmp");

  dialogs.answer = tl::make_unexpected(std::string("The chosen folder is not on this computer."));
  reply = storage::commands::choose_folder_command(**store, dialogs, *args);
  EXPECT_EQ(reply.error(), "The chosen folder is not on this computer.");
}

TEST_F(ChooseFolder, AFolderWhosePathIsNotTextIsRefusedAndNotRemembered) {
  const auto args = storage::commands::Args::parse(request(R"({"title":"Where?"})"));
  for (const auto& chosen : {(root / "Caf\xE9").string(), (root / "\xC0\xAF").string()}) {
    dialogs.answer = std::optional<std::string>(chosen);
    const auto reply = storage::commands::choose_folder_command(**store, dialogs, *args);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(),
              "Tessivane cannot use that folder because its name or the name of a folder it is in "
              "is not valid text. Rename it, or choose another folder.");
    EXPECT_FALSE((*store)->require_chosen_folder(chosen));
  }
}

}  // namespace
