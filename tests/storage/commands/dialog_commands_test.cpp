/*
 * Runs the folder and file choosing commands with dialogs that give a preset answer and a real
 * store in a temporary folder. A request is parsed into arguments, the command asks the dialog,
 * and a chosen path is both returned in the reply and remembered by the store. The tests therefore
 * set the answer before the call, then check the reply, what the dialog was asked, and what the
 * store now accepts. Cancelling is a successful reply, null for a folder and an empty list for
 * files, while a failed dialog gives an error.
 */
#include "storage/commands/dialog_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Stands in for the desktop windows. A preset answer has three forms: a choice, an empty value for
// a cancelled window, or an error text. Both answers start out as cancelled.
class FakeDialogs final : public desktop::Dialogs {
 public:
  tl::expected<std::optional<std::string>, std::string> answer = std::optional<std::string>{};
  desktop::ChosenPaths files = std::vector<std::string>{};
  std::string seen_title;
  std::optional<std::string> seen_start;
  // Optional so that a window that was not opened can be told from one opened for a single file.
  std::optional<bool> seen_multiple;
  desktop::ChosenPaths open_files(const std::string& title, bool multiple) override {
    seen_title = title;
    seen_multiple = multiple;
    return files;
  }
  tl::expected<std::optional<std::string>, std::string> choose_folder(
      const std::string& title, const std::optional<std::string>& start_in) override {
    seen_title = title;
    seen_start = start_in;
    return answer;
  }
};

// Carries the JSON as body bytes, the form in which Args::parse takes it.
desktop::CommandRequest request(const std::string& json,
                                const std::string& command = "tvn_choose_folder") {
  desktop::CommandRequest r;
  r.command = command;
  r.body.assign(json.begin(), json.end());
  return r;
}

// A store on a fresh home folder and dialogs that give a set answer.
class ChooseFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home folder is made before the store is created on it; the data folder is left to the
    // store.
    fs::create_directories(root / "home");
    store = storage::store::CaseStore::create(
        root / "data" / "tessivane.json", root / "home", "Test computer",
        [](const fs::path&) { return std::optional<bool>{}; });
    ASSERT_TRUE(store) << store.error();
  }

  const test_support::TempFolder tmp;
  // Initialised from tmp, so it must stay declared after it: members are set up in declaration
  // order.
  const fs::path root = tmp.path();
  // Holds a result around a shared pointer, which is why the tests write **store to reach the
  // store itself.
  storage::store::Result<std::shared_ptr<storage::store::CaseStore>> store;
  FakeDialogs dialogs;
};

TEST_F(ChooseFolder, RemembersTheChosenFolderAndRepliesNullOnCancel) {
  const auto chosen = (root / "Chosen").string();

  // Checked before the choice, so that acceptance afterwards can only come from the command. The
  // test does not create this folder.
  EXPECT_FALSE((*store)->require_chosen_folder(chosen));
  dialogs.answer = std::optional<std::string>(chosen);
  auto args = storage::commands::Args::parse(request(R"({"title":"Where?","startIn":null})"));
  auto reply = storage::commands::choose_folder_command(**store, dialogs, *args);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, chosen);
  EXPECT_EQ(dialogs.seen_title, "Where?");
  // A null startIn reaches the dialog as no starting folder.
  EXPECT_FALSE(dialogs.seen_start);
  EXPECT_TRUE((*store)->require_chosen_folder(chosen));

  dialogs.answer = std::optional<std::string>{};
  args = storage::commands::Args::parse(request(R"({"title":"Where?","startIn":"/tmp"})"));
  reply = storage::commands::choose_folder_command(**store, dialogs, *args);
  ASSERT_TRUE(reply);
  // A cancelled window is not an error: the call succeeds and the reply is null.
  EXPECT_TRUE(reply->is_null());
  EXPECT_EQ(dialogs.seen_start, "/tmp");

  dialogs.answer = tl::make_unexpected(std::string("The chosen folder is not on this computer."));
  reply = storage::commands::choose_folder_command(**store, dialogs, *args);
  EXPECT_EQ(reply.error(), "The chosen folder is not on this computer.");
}

TEST_F(ChooseFolder, AFolderWhosePathIsNotTextIsRefusedAndNotRemembered) {
  const auto args = storage::commands::Args::parse(request(R"({"title":"Where?"})"));
  // Neither name is valid UTF-8: E9 opens a three-byte sequence that never follows, and C0 AF is
  // an overlong form of a slash. JSON text could not carry such a path back.
  for (const auto& chosen : {(root / "Caf\xE9").string(), (root / "\xC0\xAF").string()}) {
    dialogs.answer = std::optional<std::string>(chosen);
    const auto reply = storage::commands::choose_folder_command(**store, dialogs, *args);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(),
              "Tessivane cannot use that folder because its name or the name of a folder it is in "
              "is not valid text. Rename it, or choose another folder.");
    // The refusal must come before the store remembers the folder, or a path the page was never
    // told about would be accepted later.
    EXPECT_FALSE((*store)->require_chosen_folder(chosen));
  }
}

using PickFiles = ChooseFolder;

// Makes the parent folders first and writes in binary, so the file size equals the length of the
// text.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

storage::commands::JsonReply pick(storage::store::CaseStore& store, FakeDialogs& dialogs) {
  const auto args = storage::commands::Args::parse(
      request(R"({"title":"Add documents to this case"})", "tvn_pick_files"));
  return storage::commands::pick_files_command(store, dialogs, *args);
}

// Every chosen path may be read afterwards; only regular files (links to them too) are listed.
TEST_F(PickFiles, AdmitsEveryChosenPathAndListsTheRegularFiles) {
  const auto scan = root / "Scans" / "Intake scan.pdf";
  const auto note = root / "Scans" / "note.txt";
  const auto folder = root / "Scans" / "Letters";
  const auto to_folder = root / "Scans" / "Letters link";
  const auto to_file = root / "Scans" / "scan link.pdf";
  // Deliberately not created. The dialog still returns it, and the command must leave it out of
  // the list without failing.
  const auto missing = root / "Scans" / "gone.pdf";
  write(scan, "%PDF-1.7 scan");
  write(note, "");
  fs::create_directories(folder);
  // The two links differ by target: the one to a folder is left out of the list, while the one to
  // a file is listed under the link's own path and name.
  fs::create_directory_symlink(folder, to_folder);
  fs::create_symlink(scan, to_file);
  const auto never = root / "Scans" / "never chosen.pdf";
  write(never, "%PDF never");
  dialogs.files = std::vector<std::string>{scan.string(),    folder.string(), to_folder.string(),
                                           to_file.string(), note.string(),   missing.string()};

  const auto reply = pick(**store, dialogs);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(dialogs.seen_title, "Add documents to this case");
  EXPECT_EQ(dialogs.seen_multiple, true);
  // The entries left keep the order in which they were chosen. The size 13 is the length of
  // "%PDF-1.7 scan", and the link reports its target's size. An empty file is still listed, with
  // size 0. Member order counts too, because ordered_json compares objects in sequence.
  const nlohmann::ordered_json expected = {
      {{"path", scan.string()}, {"name", "Intake scan.pdf"}, {"size", 13}},
      {{"path", to_file.string()}, {"name", "scan link.pdf"}, {"size", 13}},
      {{"path", note.string()}, {"name", "note.txt"}, {"size", 0}},
  };
  EXPECT_EQ(*reply, expected);

  const auto read = (*store)->read_picked(scan.string());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "%PDF-1.7 scan");
  EXPECT_TRUE((*store)->read_picked(to_file.string()));
  // A folder entry joins the set although it is not listed.
  EXPECT_TRUE(
      (*store)->is_allowed(storage::store::CaseStore::AllowList::picked_files, folder.string()));
  // This file exists beside the chosen ones, so the refusal comes from its not having been chosen
  // and not from a failed read.
  EXPECT_EQ((*store)->read_picked(never.string()).error(),
            "Refused to read a file that was not chosen in Tessivane.");
}

TEST_F(PickFiles, ACancelledWindowGivesAnEmptyListAndAWindowFailurePassesThrough) {
  dialogs.files = std::vector<std::string>{};
  auto reply = pick(**store, dialogs);
  ASSERT_TRUE(reply) << reply.error();
  // The page gets an empty array here, not null as when choosing a folder.
  EXPECT_EQ(*reply, nlohmann::ordered_json::array());

  dialogs.files = tl::make_unexpected(std::string("The chosen item is not on this computer."));
  reply = pick(**store, dialogs);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "The chosen item is not on this computer.");
}

TEST_F(PickFiles, APathThatIsNotTextIsRefusedAndNothingIsAdmitted) {
  const auto good = root / "good.pdf";
  write(good, "%PDF");
  // The valid path comes first on purpose: a command that admitted paths one by one would have let
  // it in before reaching the bad one.
  dialogs.files = std::vector<std::string>{good.string(), (root / "Caf\xE9.pdf").string()};
  const auto reply = pick(**store, dialogs);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "Tessivane cannot open that file because its name or the name of a folder it is in is "
            "not valid text. Rename it, or choose another file.");
  // The file exists and is readable, so this can fail only because the whole choice was turned
  // down.
  EXPECT_FALSE((*store)->read_picked(good.string()));
}

}  // namespace
