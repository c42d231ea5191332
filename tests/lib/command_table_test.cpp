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
                return lib::BodyOutput{lib::Bytes{1, 2}};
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
  EXPECT_EQ(bytes->future.get().bytes, (std::vector<std::uint8_t>{1, 2}));

  auto now = std::make_shared<Answer>();
  auto inv3 = invocation("tvn_now", now);
  ASSERT_TRUE(table->dispatch(inv3, state, nullptr));
  ASSERT_EQ(now->future.wait_for(std::chrono::seconds(0)),
            std::future_status::ready);  // in the call
  EXPECT_EQ(now->future.get().text, "null");

  EXPECT_EQ(thrown->count + bytes->count + now->count, 3);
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
