/*
 * Commands are registered in a CommandTable, dispatched by name and answered through a Responder
 * that fills an Answer, whose future the tests wait on. The cases check that each request is
 * answered once, on which threads bodies run, how failures are worded, and that slow or lock-bound
 * commands do not starve others. The last two tests hold the registered commands against the
 * shared JSON list. Tests that block bodies must release them before asserting on the result.
 */
#include "lib/command_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>

#include "lib/commands.h"
#include "storage/store/case_store.h"
#include "support/temp_folder.h"

namespace {

// Collects the reply to one request. The count is atomic because replies can arrive from worker
// threads.
struct Answer {
  std::promise<desktop::CommandReply> promise;
  // Must be declared after promise: members are initialised in declaration order, and this one is
  // taken from it.
  std::future<desktop::CommandReply> future = promise.get_future();
  std::atomic<int> count{0};
};

// The responder shares ownership of the answer, so a late reply still has somewhere to go after
// the test has dropped its own pointer.
desktop::Invocation invocation(const std::string& name, std::shared_ptr<Answer> answer,
                               const std::string& arguments = "") {
  desktop::CommandRequest request;
  request.command = name;
  request.body.assign(arguments.begin(), arguments.end());
  return {std::move(request), desktop::Responder([answer](desktop::CommandReply reply) {
            // Only the first reply sets the promise, since a second set_value would throw. Later
            // replies still raise the count, so a double answer shows up as a wrong number instead
            // of an exception on a worker.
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
  // The text of the exception follows a fixed prefix.
  EXPECT_EQ(reply.text, "The command failed: boom");

  auto bytes = std::make_shared<Answer>();
  auto inv2 = invocation("tvn_blocks", bytes);
  ASSERT_TRUE(table->dispatch(inv2, state, nullptr));
  EXPECT_EQ(bytes->future.get().bytes, "\x01\x02");

  auto now = std::make_shared<Answer>();
  auto inv3 = invocation("tvn_now", now);
  ASSERT_TRUE(table->dispatch(inv3, state, nullptr));
  // A wait of zero succeeds only if the answer was there when dispatch() returned, so the body ran
  // on the calling thread.
  ASSERT_EQ(now->future.wait_for(std::chrono::seconds(0)),
            std::future_status::ready);  // in the call
  EXPECT_EQ(now->future.get().text, "null");

  // Each future has delivered, so each count is at least one, and a sum of 3 means exactly one
  // reply apiece.
  EXPECT_EQ(thrown->count + bytes->count + now->count, 3);
}

// More slow blocking commands than there are workers: other commands still answer meanwhile.
TEST(CommandTable, BlockingCommandsLeaveTheWorkersFree) {
  // Two workers face four slow commands. If blocking bodies ran on the workers, both would be
  // taken and the quick command would never start.
  auto table = std::make_shared<lib::CommandTable>(std::make_shared<lib::Runtime>(2, 8));
  std::promise<void> release;
  // Shared, so that each copy of the body can wait for the same release.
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
  // The wait is bounded, so a starved command fails the test instead of hanging it.
  const auto status = quick->future.wait_for(std::chrono::seconds(20));
  // Released before the assertion: a failed ASSERT leaves the test at once, and the slow bodies
  // would otherwise still be waiting.
  release.set_value();
  ASSERT_EQ(status, std::future_status::ready) << "a quick command waited for the blocking ones";
  EXPECT_EQ(quick->future.get().text, "\"quick\"");
  for (auto& s : slow) EXPECT_EQ(s->future.get().text, "\"slow\"");
}

// Commands queued for the store's lock, far more than there are threads, each waiting: a command
// that takes no lock still finds a thread on either pool.
TEST(CommandTable, CommandsWaitingForTheStoreLockLeaveThreadsForTheRest) {
  auto table = std::make_shared<lib::CommandTable>(std::make_shared<lib::Runtime>(4, 4));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const lib::Body waits = [released](lib::CommandContext&) -> lib::BodyResult {
    released.wait();
    return lib::BodyOutput{nlohmann::ordered_json("stored")};
  };
  const lib::Body quick = [](lib::CommandContext&) -> lib::BodyResult {
    return lib::BodyOutput{nlohmann::ordered_json("quick")};
  };
  // Only the two waiting commands pass the trailing true; the quick pair below leave it out. One
  // of each kind is used, so both pools are put under pressure.
  table->add({"tvn_store", lib::Runs::Task, waits, false, true});
  table->add({"tvn_store_blocking", lib::Runs::Blocking, waits, false, true});
  table->add({"tvn_quick", lib::Runs::Task, quick});
  table->add({"tvn_quick_blocking", lib::Runs::Blocking, quick});
  desktop::StateRegistry state;
  std::vector<std::shared_ptr<Answer>> stored;
  // Alternates between the kinds, giving 110 waiting commands each against 4 threads per pool.
  for (int i = 0; i < 220; ++i) {
    stored.push_back(std::make_shared<Answer>());
    auto inv = invocation(i % 2 == 0 ? "tvn_store" : "tvn_store_blocking", stored.back());
    ASSERT_TRUE(table->dispatch(inv, state, nullptr));
  }
  std::vector<std::shared_ptr<Answer>> quick_answers;
  for (const char* name : {"tvn_quick", "tvn_quick_blocking"}) {
    quick_answers.push_back(std::make_shared<Answer>());
    auto inv = invocation(name, quick_answers.back());
    ASSERT_TRUE(table->dispatch(inv, state, nullptr));
  }
  // Gathered while the others are still held, and checked only after the release.
  std::vector<std::future_status> statuses;
  for (auto& answer : quick_answers) {
    statuses.push_back(answer->future.wait_for(std::chrono::seconds(20)));
  }
  release.set_value();
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    ASSERT_EQ(statuses[i], std::future_status::ready) << "command " << i << " waited for the lock";
    EXPECT_EQ(quick_answers[i]->future.get().text, "\"quick\"");
  }
  // Holding commands back must not lose them: all 220 still answer.
  for (auto& answer : stored) EXPECT_EQ(answer->future.get().text, "\"stored\"");
}

// The same with the real table and a real store whose lock is held: tvn_log answers while 220
// store commands wait, and each of those answers once the lock is free.
TEST(CommandTable, TheLogAnswersWhileStoreCommandsQueueForTheLock) {
  test_support::TempFolder tmp;
  auto store = storage::store::CaseStore::create(
      tmp / "appdata" / "tessivane.json", tmp.path(), "Test Mac",
      [](const std::filesystem::path&) { return std::optional<bool>(); });
  ASSERT_TRUE(store) << store.error();
  desktop::StateRegistry state;
  state.manage<storage::store::CaseStore>(*store);
  auto table = lib::command_table(std::make_shared<lib::Runtime>(4, 4));

  std::vector<std::shared_ptr<Answer>> queued;
  auto log = std::make_shared<Answer>();
  // Declared outside the block so that it can be checked after the lock is gone.
  std::future_status status;
  {
    // Held until the closing brace. It needs a name, because an unnamed guard would unlock at the
    // end of this statement.
    auto held = (*store)->lock();
    const char* names[] = {"tvn_app_state", "tvn_search_cases", "tvn_read_case_file"};
    const char* arguments[] = {"{}", R"({"query":"x"})",
                               R"({"caseId":"case-1","path":"a.pdf","sha256":null})"};
    // Cycles through three store commands, so queued[0] is tvn_app_state and queued[2] is
    // tvn_read_case_file; the checks at the end rely on those positions.
    for (int i = 0; i < 220; ++i) {
      queued.push_back(std::make_shared<Answer>());
      auto inv = invocation(names[i % 3], queued.back(), arguments[i % 3]);
      ASSERT_TRUE(table->dispatch(inv, state, nullptr));
    }
    auto inv = invocation("tvn_log", log, R"({"message":"still here"})");
    ASSERT_TRUE(table->dispatch(inv, state, nullptr));
    // Measured while the lock is still held; after the block, the log could answer merely because
    // the queue had drained.
    status = log->future.wait_for(std::chrono::seconds(20));
  }
  ASSERT_EQ(status, std::future_status::ready) << "tvn_log waited for the store's lock";
  EXPECT_EQ(log->future.get().text, "null");
  for (auto& answer : queued)
    EXPECT_EQ(answer->future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The first command succeeds on the new store. The third names a case that was never opened, so
  // it gets a plain refusal, which still counts as an answer.
  EXPECT_EQ(queued[0]->future.get().kind, desktop::CommandReply::Kind::Json);
  EXPECT_EQ(queued[2]->future.get().text, "That case is not open.");
}

// A JSON body arrives unread from the host and is read on the worker, before the body runs.
TEST(CommandTable, ReadsAnUnreadJsonBodyOnTheWorker) {
  // Hands out at most three bytes per read, so the reader has to keep going until it gets 0. The
  // 19 bytes of text take seven reads: six of three bytes and one of a single byte.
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
                // Echoes the body as it stands when the command runs. It comes back as a JSON
                // string, which is why its quotes are escaped in the expected text.
                return lib::BodyOutput{nlohmann::ordered_json(
                    std::string(c.request.body.begin(), c.request.body.end()))};
              }});
  desktop::StateRegistry state;
  auto answer = std::make_shared<Answer>();
  auto inv = invocation("tvn_echo", answer);
  // The body itself is left empty; the text can come only from this source.
  inv.request.source = std::make_shared<Pieces>();
  ASSERT_TRUE(table->dispatch(inv, state, nullptr));
  EXPECT_EQ(answer->future.get().text, R"("{\"caseId\":\"case-1\"}")");
}

// Library text never reaches the page: a reply that cannot be encoded, or a body that throws from
// the JSON library, is answered in plain words.
TEST(CommandTable, JsonLibraryFailuresAreWordedPlainly) {
  auto table = std::make_shared<lib::CommandTable>(std::make_shared<lib::Runtime>(1, 1));
  table->add({"tvn_not_utf8", lib::Runs::Task, [](lib::CommandContext&) -> lib::BodyResult {
                // The byte E9 opens a three-byte UTF-8 sequence that never continues. The body
                // returns normally, and the failure comes later, when the reply is encoded.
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
  // The second name differs only in case and the third only by a trailing space. A false result
  // means that the table did not take the request.
  for (const char* name : {"tvn_nothing", "TVN_APP_STATE", "tvn_app_state "}) {
    auto answer = std::make_shared<Answer>();
    auto inv = invocation(name, answer);
    EXPECT_FALSE(table->dispatch(inv, state, nullptr)) << name;
  }
}

TEST(CommandTable, ResponderDroppedUnansweredStillAnswers) {
  auto answer = std::make_shared<Answer>();
  { auto inv = invocation("tvn_x", answer); }
  // The braces above destroy the invocation, and with it the responder, before any reply. The
  // failure must come from that destruction, or get() would wait forever.
  EXPECT_EQ(answer->future.get().kind, desktop::CommandReply::Kind::Failure);
  EXPECT_EQ(answer->count, 1);
}

// The command names, kinds and raw-body headers are declared once in commands.json; the shell's
// table must agree with it, as the page's client does in its own test.
TEST(CommandTable, AgreesWithTheSharedCommandList) {
  std::ifstream in(std::string(TVN_SOURCE_DIR) + "/src/lib/commands.json");
  const auto list = nlohmann::json::parse(in);
  // Both sizes are checked because a map merges equal keys: 50 entries in the list and 50 in the
  // map together show that no name is declared twice. Adding a command means changing both
  // numbers.
  ASSERT_EQ(list.size(), 50u);
  std::map<std::string, std::string> runs_of;
  for (const auto& c : list) runs_of[c["name"]] = c["runs"];
  ASSERT_EQ(runs_of.size(), 50u);
  const std::map<lib::Runs, std::string> names{{lib::Runs::Dispatch, "dispatch"},
                                               {lib::Runs::Task, "task"},
                                               {lib::Runs::Blocking, "blocking"},
                                               {lib::Runs::Dialog, "dialog"}};
  for (const auto& command : lib::all_commands()) {
    // Asserted first, since operator[] on the next line would quietly insert an empty entry for an
    // unknown name.
    ASSERT_TRUE(runs_of.contains(command.name)) << command.name;
    EXPECT_EQ(runs_of[command.name], names.at(command.runs)) << command.name;
  }
}

// A command declared in the shared list but given no body answers "Command ... not found" in the
// real program, so every declared name must be registered.
TEST(CommandTable, EveryDeclaredCommandHasABody) {
  std::ifstream in(std::string(TVN_SOURCE_DIR) + "/src/lib/commands.json");
  const auto list = nlohmann::json::parse(in);
  std::set<std::string> bodies;
  // The opposite direction to the test above: that one finds registered names absent from the
  // list, this one finds listed names that were never registered.
  for (const auto& command : lib::all_commands()) bodies.insert(command.name);
  for (const auto& c : list)
    EXPECT_TRUE(bodies.contains(c["name"].get<std::string>())) << c["name"];
}

}  // namespace
