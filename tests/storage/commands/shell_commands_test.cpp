/*
 * Runs the commands that show a folder, write a log line, save a recovery copy and save a
 * download, against a real store in a temporary folder. The desktop side is replaced by objects
 * that record what they were asked and give a preset answer. Showing and logging take parsed JSON
 * arguments, while the two saving commands read the request itself, with names in percent-encoded
 * headers and the file content as raw body. Replacement file systems passed to the store at its
 * start make a step fail or change the disk at a chosen moment.
 */
#include "storage/commands/shell_commands.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "platform/log.h"
#include "storage/store/store_fixture.h"

namespace {

namespace fs = std::filesystem;
using storage::commands::Args;
using store_test::Computer;
using store_test::read_file;
using store_test::TempFolder;
using store_test::write_file;

constexpr const char* kOnlyOwn = "Tessivane only shows its own folders in Finder.";

// Leaves raw_body at its default, which is how the saving commands can tell this body from file
// bytes.
desktop::CommandRequest json_request(const std::string& command, const nlohmann::json& args) {
  desktop::CommandRequest r;
  r.command = command;
  const std::string text = args.dump();
  r.body.assign(text.begin(), text.end());
  return r;
}

// Header values are sent as given, so a caller must percent-encode them itself.
desktop::CommandRequest raw_request(const std::string& command, std::string_view bytes,
                                    std::vector<std::pair<std::string, std::string>> headers) {
  desktop::CommandRequest r;
  r.command = command;
  r.raw_body = true;
  r.body.assign(bytes.begin(), bytes.end());
  r.headers = std::move(headers);
  return r;
}

// value() throws when parsing fails, so a mistake in a test's own arguments stops that test at
// once.
Args args_of(const std::string& command, const nlohmann::json& args) {
  return Args::parse(json_request(command, args)).value();
}

struct Shown {
  fs::path path;
  bool select;
};

// Records each request to show something. A preset failure returns before recording, so the list
// holds the requests that succeeded.
class RecordingHandlers final : public platform::DesktopHandlers {
 public:
  std::vector<Shown> shown;
  std::optional<std::string> failure;
  tl::expected<void, std::string> open_web_page(const std::string&) override { return {}; }
  tl::expected<void, std::string> show_in_file_manager(const fs::path& path, bool select) override {
    if (failure) return tl::make_unexpected(*failure);
    shown.push_back({path, select});
    return {};
  }
};

// The members depend on their order: the computer is built from the folder's path, and the folder,
// declared first, is destroyed last.
struct StoreWithCase : ::testing::Test {
  TempFolder tmp;
  Computer computer{tmp.path()};
  std::shared_ptr<storage::store::CaseStore> store;
  fs::path case_dir;
  void SetUp() override {
    store = computer.start().value();
    auto info =
        store->create_case("Ames and Brook", storage::config::StorageMode::copy, std::nullopt,
                           "case-1", R"({"id":"case-1","name":"Ames"})", true);
    ASSERT_TRUE(info) << info.error();
    // Taken from the store's reply, because the store decides where the case folder goes.
    case_dir = info->path;
  }
};

using Reveal = StoreWithCase;

TEST_F(Reveal, ShowsWhatTheStoreAcceptsAndSelectsOnlyFiles) {
  write_file(case_dir / "Exports" / "a.pdf", "%PDF");
  RecordingHandlers handlers;
  struct Case {
    nlohmann::json args;
    fs::path shown;
    bool select;
  };
  // The three accepted forms: a case id alone means the case folder, a case id with a relative
  // path is resolved inside that folder, and a path alone is absolute. Selecting is asked for the
  // file and not for the folders.
  const std::vector<Case> cases = {
      {{{"caseId", "case-1"}}, case_dir, false},
      {{{"caseId", "case-1"}, {"path", "Exports/a.pdf"}}, case_dir / "Exports" / "a.pdf", true},
      {{{"path", (case_dir / "Exports").string()}}, case_dir / "Exports", false},
  };
  for (const auto& c : cases) {
    // Emptied for each case so that the size check below counts this call's request alone.
    handlers.shown.clear();
    auto reply = storage::commands::reveal_command(*store, handlers, args_of("tvn_reveal", c.args));
    ASSERT_TRUE(reply) << c.args.dump() << ": " << reply.error();
    EXPECT_TRUE(reply->is_null());
    ASSERT_EQ(handlers.shown.size(), 1u);
    EXPECT_EQ(handlers.shown[0].path, c.shown) << c.args.dump();
    EXPECT_EQ(handlers.shown[0].select, c.select) << c.args.dump();
  }
}

TEST_F(Reveal, RefusalsReachThePageUnchanged) {
  RecordingHandlers handlers;
  // This path leads back to the case folder itself, yet it must be refused because it gets there
  // through "..".
  const auto inside = (case_dir / ".." / "Ames and Brook").string();
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {nlohmann::json::object(), kOnlyOwn},
      {{{"path", "/etc"}}, kOnlyOwn},
      {{{"path", inside}}, kOnlyOwn},
      {{{"caseId", "nope"}}, "That case is not in Tessivane's list."},
  };
  for (const auto& [args, sentence] : cases) {
    auto reply = storage::commands::reveal_command(*store, handlers, args_of("tvn_reveal", args));
    ASSERT_FALSE(reply) << args.dump();
    EXPECT_EQ(reply.error(), sentence) << args.dump();
  }
  // A refused target must not reach the file manager, not even before the error is returned.
  EXPECT_TRUE(handlers.shown.empty());

  // The target is one the store accepts, so this error comes from the desktop side and must arrive
  // word for word.
  handlers.failure = "No application is set to show folders on this computer.";
  auto reply = storage::commands::reveal_command(*store, handlers,
                                                 args_of("tvn_reveal", {{"caseId", "case-1"}}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), *handlers.failure);
}

TEST(Log, WritesTheMessageExactlyAsOneInfoRecordOfTheModule) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  // The pattern gives logger name, level and message without a time, so the whole output can be
  // compared exactly.
  sink->set_pattern("%n|%l|%v");
  platform::log::attach_sink(sink);
  // The first message ends in two spaces, which must not be trimmed, and the empty one must still
  // write a record.
  for (const char* message : {"pdf.js Warning: x  ", ""}) {
    // Drops the previous message's record so that each comparison sees one record.
    out.str("");
    auto reply = storage::commands::log_command(args_of("tvn_log", {{"message", message}}));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->is_null());
    EXPECT_EQ(out.str(),
              std::string("calvenmark_tessivane_lib::storage::commands|info|") + message + "\n");
  }
  auto missing = storage::commands::log_command(args_of("tvn_log", nlohmann::json::object()));
  EXPECT_FALSE(missing);
}

using RecoveryCopy = StoreWithCase;

// Sends one copy and returns the path from the reply. Folder and name must come percent-encoded. A
// failure is noted with EXPECT, since ASSERT cannot be used in a function that returns a value,
// and the empty string then makes the caller's comparison fail as well.
std::string write_copy(storage::store::CaseStore& store, std::string_view bytes,
                       const std::string& folder, const std::string& name) {
  auto reply = storage::commands::write_recovery_copy_command(
      store,
      raw_request("tvn_write_recovery_copy", bytes, {{"x-folder", folder}, {"x-name", name}}));
  EXPECT_TRUE(reply) << (reply ? "" : reply.error());
  return reply ? reply->get<std::string>() : "";
}

TEST_F(RecoveryCopy, SameNamesGetNumberedCopiesAndEmptyNamesTheirFallbacks) {
  const fs::path backups = store->lock()->app_config.casesRoot / "Backups";
  const auto first = write_copy(*store, "{\"a\":1}", "Before%20the%20move%20(Dec%2020%2C%202026)",
                                "Ames%20(p1).json");
  // Same folder and name but different bytes, so the first copy must stay and this one gets " (2)"
  // before its extension.
  const auto second = write_copy(*store, "{\"a\":2}", "Before%20the%20move%20(Dec%2020%2C%202026)",
                                 "Ames%20(p1).json");
  const fs::path dir = backups / "Before the move (Dec 20, 2026)";
  EXPECT_EQ(first, (dir / "Ames (p1).json").string());
  EXPECT_EQ(second, (dir / "Ames (p1) (2).json").string());
  EXPECT_EQ(read_file(first), "{\"a\":1}");
  EXPECT_EQ(read_file(second), "{\"a\":2}");

  // The headers decode to " .. " and " . ", which leave no usable name. The folder falls back to
  // "Before the move" and the file to "project.json".
  EXPECT_EQ(write_copy(*store, "x", "%20..%20", "%20.%20"),
            (backups / "Before the move" / "project.json").string());
  // %2F decodes to a slash, which becomes a dash, so the name cannot lead into another folder.
  EXPECT_EQ(write_copy(*store, "x", "F", "a%2Fb.json"), (backups / "F" / "a-b.json").string());
  // Another attempt at the move sends the same bytes again: the copy already there answers.
  EXPECT_EQ(write_copy(*store, "{\"a\":1}", "Before%20the%20move%20(Dec%2020%2C%202026)",
                       "Ames%20(p1).json"),
            first);
  // Nothing but the copies is left in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  // Three writes went to this folder, but the repeated one added no file, and no temporary file
  // stayed behind.
  EXPECT_EQ(entries, 2u);
}

TEST_F(RecoveryCopy, HeadersAndBodyAreRequired) {
  // %E0 decodes to the start of a UTF-8 sequence with nothing after it. The JSON request in the
  // last case also has the wrong kind of body, but the missing header is reported first.
  const std::vector<std::pair<desktop::CommandRequest, std::string>> cases = {
      {raw_request("tvn_write_recovery_copy", "x", {{"x-name", "a.json"}}), "Missing x-folder."},
      {raw_request("tvn_write_recovery_copy", "x", {{"x-folder", "F"}}), "Missing x-name."},
      {raw_request("tvn_write_recovery_copy", "x", {{"x-folder", "%E0"}, {"x-name", "a"}}),
       "Bad header."},
      {json_request("tvn_write_recovery_copy", nlohmann::json::object()), "Missing x-folder."},
  };
  for (const auto& [request, sentence] : cases) {
    auto reply = storage::commands::write_recovery_copy_command(*store, request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), sentence);
  }
  // With both headers present the check gets as far as the body, which is JSON and not file bytes.
  auto json_body = json_request("tvn_write_recovery_copy", nlohmann::json::object());
  json_body.headers = {{"x-folder", "F"}, {"x-name", "a"}};
  auto reply = storage::commands::write_recovery_copy_command(*store, json_body);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Expected file bytes.");
}

// A file that appears under the chosen name just before the copy is renamed into place.
class ArrivingFile : public storage::store::FileSystem {
 public:
  // Limits the interference to the first move, so the second attempt under another name can
  // succeed.
  bool arrived = false;
  storage::store::FsResult<void> move_no_replace(const fs::path& from,
                                                 const fs::path& to) override {
    if (!arrived) {
      arrived = true;
      write_file(to, "someone else's file");
    }
    // The target now exists, so the real move has to report a failure instead of replacing it.
    return FileSystem::move_no_replace(from, to);
  }
};

TEST(RecoveryCopyRace, AFileThatAppearedUnderTheNameIsKeptAndTheCopyTakesTheNextNumber) {
  TempFolder tmp;
  Computer computer(tmp.path());
  // Declared before the store, which is given a pointer to it, so it is destroyed after the store
  // variable.
  ArrivingFile seam;
  auto store = computer.start(&seam).value();
  const auto path = write_copy(*store, "mine", "F", "p.json");
  const fs::path dir = store->lock()->app_config.casesRoot / "Backups" / "F";
  // The copy first aimed for p.json, lost that name at the move, and was placed under the next
  // number.
  EXPECT_EQ(path, (dir / "p (2).json").string());
  EXPECT_EQ(read_file(dir / "p.json"), "someone else's file");
  EXPECT_EQ(read_file(dir / "p (2).json"), "mine");
}

TEST(RecoveryCopyFailures, AreWordedWithTheirAction) {
  TempFolder tmp;
  Computer computer(tmp.path());
  store_test::FailingFs seam;
  auto store = computer.start(&seam).value();
  const auto request =
      raw_request("tvn_write_recovery_copy", "bytes", {{"x-folder", "F"}, {"x-name", "p.json"}});
  // The sentence is compared as a beginning, since for some errors the system's own wording
  // follows the colon.
  struct Case {
    store_test::FsCall call;
    int error;
    std::string sentence;
  };
  // Each case breaks a different step: making the folders, writing the bytes, and reading a copy.
  // A full disk has a complete sentence of its own, while the other two name the action and then
  // give the cause.
  const std::vector<Case> cases = {
      {store_test::FsCall::create_directories, ENOSPC,
       "The disk is full, so Tessivane could not save the recovery copy. Nothing already saved "
       "was changed."},
      {store_test::FsCall::write, EACCES, "Tessivane is not allowed to save the recovery copy: "},
      {store_test::FsCall::read_whole, EIO, "Tessivane could not check the recovery copy: "},
  };
  for (const auto& c : cases) {
    seam.fail(c.call, c.error);
    auto reply = storage::commands::write_recovery_copy_command(*store, request);
    // The file system is restored before the checks, so the next case starts with just its own
    // failure.
    seam.heal();
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with(c.sentence)) << reply.error();
  }
}

// Answers the save window with a preset value and keeps what it was asked. The folder window is
// not part of these tests and acts as cancelled.
class AnsweringDialogs final : public desktop::Dialogs {
 public:
  desktop::ChosenPath answer = std::optional<std::string>{};
  std::optional<std::string> seen_start;
  std::string seen_name, seen_title;
  desktop::ChosenPath choose_folder(const std::string&,
                                    const std::optional<std::string>&) override {
    return std::optional<std::string>{};
  }
  desktop::ChosenPath save_file(const std::string& title, const std::string& name,
                                const std::optional<std::string>& start_in) override {
    seen_title = title;
    seen_name = name;
    seen_start = start_in;
    return answer;
  }
};

using SaveDownload = StoreWithCase;

TEST_F(SaveDownload, SavesWhereTheUserChoseAndMayThenBeShown) {
  AnsweringDialogs dialogs;
  const fs::path downloads = tmp / "Downloads";
  // The test does not make the "out" folder, so saving has to create it.
  const fs::path target = tmp / "out" / "Packet 1.pdf";
  dialogs.answer = std::optional<std::string>(target.string());
  auto reply = storage::commands::save_download_command(
      *store, dialogs, downloads,
      raw_request("tvn_save_download", "%PDF-1.7", {{"x-name", "Packet%201.pdf"}}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->get<std::string>(), target.string());
  EXPECT_EQ(read_file(target), "%PDF-1.7");
  EXPECT_EQ(dialogs.seen_title, "Save");
  // The window is offered the decoded name, not the header's percent-encoded form.
  EXPECT_EQ(dialogs.seen_name, "Packet 1.pdf");
  EXPECT_EQ(dialogs.seen_start, downloads.string());  // no case open here
  // The file lies outside the case folder, yet it may be shown because saving it there made the
  // store accept that path.
  EXPECT_EQ(store->reveal_target(std::nullopt, target.string()).value(), target);

  dialogs.answer = std::optional<std::string>{};
  auto cancelled = storage::commands::save_download_command(
      *store, dialogs, downloads, raw_request("tvn_save_download", "x", {{"x-name", "b.pdf"}}));
  ASSERT_TRUE(cancelled);
  // A cancelled window gives a successful null reply.
  EXPECT_TRUE(cancelled->is_null());
}

TEST_F(SaveDownload, StartsInTheOpenCasesExportFolderOfTheKind) {
  // The case is made active and opened first; without an open case the window would start in the
  // downloads folder passed in below.
  ASSERT_TRUE(store->set_active("case-1"));
  ASSERT_TRUE(store->open_case("case-1", false));
  AnsweringDialogs dialogs;
  auto reply = storage::commands::save_download_command(
      *store, dialogs, tmp / "Downloads",
      raw_request("tvn_save_download", "x", {{"x-name", "a.pdf"}, {"x-folder", "Packets"}}));
  ASSERT_TRUE(reply) << reply.error();
  // The x-folder header names the folder below the open case's Exports, and this takes precedence
  // over the downloads folder.
  EXPECT_EQ(dialogs.seen_start, (case_dir / "Exports" / "Packets").string());
}

TEST_F(SaveDownload, ARefusedFolderAsksForAnotherPlace) {
  AnsweringDialogs dialogs;
  // Even root may not make files in /sys.
  dialogs.answer = std::optional<std::string>("/sys/a.pdf");
  auto reply = storage::commands::save_download_command(
      *store, dialogs, tmp / "Downloads",
      raw_request("tvn_save_download", "x", {{"x-name", "a.pdf"}}));
  ASSERT_FALSE(reply);
  // The reply is a fixed word followed by the folder of the chosen file, so /sys/a.pdf gives /sys.
  // A caller can tell this case apart and ask for another place.
  EXPECT_EQ(reply.error(), "folder-not-allowed:/sys");

  // Here the parent of the chosen path is a plain file. That is not a matter of permission, so the
  // reply is an ordinary sentence without the folder-not-allowed prefix.
  write_file(tmp / "plain", "a file, not a folder");
  dialogs.answer = std::optional<std::string>((tmp / "plain" / "a.pdf").string());
  reply = storage::commands::save_download_command(
      *store, dialogs, tmp / "Downloads",
      raw_request("tvn_save_download", "x", {{"x-name", "a.pdf"}}));
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("Tessivane could not save that file: ")) << reply.error();
}

}  // namespace
