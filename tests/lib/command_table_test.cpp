#include "lib/command_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>

#include "lib/commands.h"

namespace {

struct Answer {
  std::promise<desktop::CommandReply> promise;
  std::future<desktop::CommandReply> future = promise.get_future();
  std::atomic<int> count{0};
};

desktop::Invocation invocation(const std::string& name, std::shared_ptr<Answer> answer) {
  desktop::CommandRequest request;
  request.command = name;
  return {std::move(request), desktop::Responder([answer](desktop::CommandReply reply) {
            if (answer->count++ == 0) answer->promise.set_value(std::move(reply));
          })};
}

TEST(CommandTable, EveryBodyAnswersExactlyOnceEvenWhenItThrows) {
  auto table = std::make_shared<lib::CommandTable>(std::make_shared<lib::Runtime>());
  table->add({"tvn_throws", lib::Runs::Task,
              [](lib::CommandContext&) -> lib::BodyResult { throw std::runtime_error("boom"); }});
  table->add({"tvn_blocks", lib::Runs::Blocking, [](lib::CommandContext&) -> lib::BodyResult {
                return lib::BodyOutput{lib::Bytes{"\x01\x02"}};
              }});
  table->add({"tvn_now", lib::Runs::Dispatch, [](lib::CommandContext&) -> lib::BodyResult {
                return lib::BodyOutput{nlohmann::ordered_json(nullptr)};
              }});
  desktop::StateRegistry state;

  auto thrown = std::make_shared<Answer>();
  auto inv = invocation("tvn_throws", thrown);
  ASSERT_TRUE(table->dispatch(inv, state, nullptr));
  const auto reply = thrown->future.get();
  EXPECT_EQ(reply.kind, desktop::CommandReply::Kind::Failure);
  EXPECT_EQ(reply.text, "The command failed: boom");

  auto bytes = std::make_shared<Answer>();
  auto inv2 = invocation("tvn_blocks", bytes);
  ASSERT_TRUE(table->dispatch(inv2, state, nullptr));
  EXPECT_EQ(bytes->future.get().bytes, "\x01\x02");

  auto now = std::make_shared<Answer>();
  auto inv3 = invocation("tvn_now", now);
  ASSERT_TRUE(table->dispatch(inv3, state, nullptr));
  ASSERT_EQ(now->future.wait_for(std::chrono::seconds(0)),
            std::future_status::ready);  // in the call
  EXPECT_EQ(now->future.get().text, "null");

  EXPECT_EQ(thrown->count + bytes->count + now->count, 3);
}

// More slow blocking commands than there are workers: other commands still answer meanwhile.
TEST(CommandTable, BlockingCommandsLeaveTheWorkersFree) {
  auto table = std::make_shared<lib::CommandTable>(std::make_shared<lib::Runtime>(2, 8));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  table->add({"tvn_slow", lib::Runs::Blocking, [released](lib::CommandContext&) -> lib::BodyResult {
                released.wait();
                return lib::BodyOutput{nlohmann::ordered_json("slow")};
              }});
  table->add({"tvn_quick", lib::Runs::Task, [](lib::CommandContext&) -> lib::BodyResult {
                return lib::BodyOutput{nlohmann::ordered_json("quick")};
              }});
  desktop::StateRegistry state;
  std::vector<std::shared_ptr<Answer>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_shared<Answer>());
    auto inv = invocation("tvn_slow", slow.back());
    ASSERT_TRUE(table->dispatch(inv, state, nullptr));
  }
  auto quick = std::make_shared<Answer>();
  auto inv = invocation("tvn_quick", quick);
  ASSERT_TRUE(table->dispatch(inv, state, nullptr));
  const auto status = quick->future.wait_for(std::chrono::seconds(20));
  release.set_value();
  ASSERT_EQ(status, std::future_status::ready) << "a quick command waited for the blocking ones";
  EXPECT_EQ(quick->future.get().text, "\"quick\"");
  for (auto& s : slow) EXPECT_EQ(s->future.get().text, "\"slow\"");
}

// A JSON body arrives unread from the host and is read on the worker, before the body runs.
TEST(CommandTable, ReadsAnUnreadJsonBodyOnTheWorker) {
  struct Pieces final : desktop::BodySource {
    std::string text = R"({"caseId":"case-1"})";
    std::size_t at = 0;
    tl::expected<std::size_t, std::string> read(std::uint8_t* into, std::size_t room) override {
      const std::size_t n = std::min<std::size_t>({room, 3, text.size() - at});
      std::copy_n(text.data() + at, n, into);
      at += n;
      return n;
    }
  };
  auto table = std::make_shared<lib::CommandTable>(std::make_shared<lib::Runtime>(1, 1));
  table->add({"tvn_echo", lib::Runs::Task, [](lib::CommandContext& c) -> lib::BodyResult {
                return lib::BodyOutput{nlohmann::ordered_json(
                    std::string(c.request.body.begin(), c.request.body.end()))};
              }});
  desktop::StateRegistry state;
  auto answer = std::make_shared<Answer>();
  auto inv = invocation("tvn_echo", answer);
  inv.request.source = std::make_shared<Pieces>();
  ASSERT_TRUE(table->dispatch(inv, state, nullptr));
  EXPECT_EQ(answer->future.get().text, R"("{\"caseId\":\"case-1\"}")");
}

// Library text never reaches the page: a reply that cannot be encoded, or a body that throws from
// the JSON library, is answered in plain words.
TEST(CommandTable, JsonLibraryFailuresAreWordedPlainly) {
  auto table = std::make_shared<lib::CommandTable>(std::make_shared<lib::Runtime>(1, 1));
  table->add({"tvn_not_utf8", lib::Runs::Task, [](lib::CommandContext&) -> lib::BodyResult {
                return lib::BodyOutput{nlohmann::ordered_json("caf\xE9")};
              }});
  table->add({"tvn_type", lib::Runs::Task, [](lib::CommandContext&) -> lib::BodyResult {
                return lib::BodyOutput{
                    nlohmann::ordered_json(nlohmann::json::parse("[1]").at(0).get<std::string>())};
              }});
  desktop::StateRegistry state;
  const std::pair<const char*, const char*> expected[] = {
      {"tvn_not_utf8", "Tessivane could not send its answer. It holds text that is not UTF-8."},
      {"tvn_type", "The command failed: A value has the wrong type."},
  };
  for (const auto& [name, text] : expected) {
    auto answer = std::make_shared<Answer>();
    auto inv = invocation(name, answer);
    ASSERT_TRUE(table->dispatch(inv, state, nullptr));
    const auto reply = answer->future.get();
    EXPECT_EQ(reply.kind, desktop::CommandReply::Kind::Failure) << name;
    EXPECT_EQ(reply.text, text) << name;
  }
}

TEST(CommandTable, UnknownNamesAreHandedBackAndNamesMatchExactly) {
  auto table = lib::command_table(std::make_shared<lib::Runtime>());
  desktop::StateRegistry state;
  for (const char* name : {"tvn_nothing", "TVN_APP_STATE", "tvn_app_state "}) {
    auto answer = std::make_shared<Answer>();
    auto inv = invocation(name, answer);
    EXPECT_FALSE(table->dispatch(inv, state, nullptr)) << name;
  }
}

TEST(CommandTable, ResponderDroppedUnansweredStillAnswers) {
  auto answer = std::make_shared<Answer>();
  { auto inv = invocation("tvn_x", answer); }
  EXPECT_EQ(answer->future.get().kind, desktop::CommandReply::Kind::Failure);
  EXPECT_EQ(answer->count, 1);
}

// The command names, kinds and raw-body headers are declared once in commands.json; the shell's
// table must agree with it, as the page's client does in its own test.
TEST(CommandTable, AgreesWithTheSharedCommandList) {
  std::ifstream in(std::string(TVN_SOURCE_DIR) + "/src/lib/commands.json");
  const auto list = nlohmann::json::parse(in);
  ASSERT_EQ(list.size(), 50u);
  std::map<std::string, std::string> runs_of;
  for (const auto& c : list) runs_of[c["name"]] = c["runs"];
  ASSERT_EQ(runs_of.size(), 50u);
  const std::map<lib::Runs, std::string> names{{lib::Runs::Dispatch, "dispatch"},
                                               {lib::Runs::Task, "task"},
                                               {lib::Runs::Blocking, "blocking"},
                                               {lib::Runs::Dialog, "dialog"}};
  for (const auto& command : lib::all_commands()) {
    ASSERT_TRUE(runs_of.contains(command.name)) << command.name;
    EXPECT_EQ(runs_of[command.name], names.at(command.runs)) << command.name;
  }
}

}  // namespace
