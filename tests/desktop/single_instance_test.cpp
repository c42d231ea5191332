#include "desktop/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/temp_folder.h"

namespace {

// Runs the first instance's listener on a main loop of its own, as the program's main thread does.
class Listening {
 public:
  explicit Listening(desktop::SingleInstance& first) {
    thread_ = std::thread([this, &first] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      first.listen([this] { ++shown; });
      started_ = true;
      while (!stop_) {
        g_main_context_iteration(context, FALSE);
        g_usleep(1000);
      }
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    while (!started_) std::this_thread::yield();
  }
  ~Listening() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<int> shown{0};

 private:
  std::atomic<bool> started_{false}, stop_{false};
  std::thread thread_;
};

TEST(SingleInstance, ALaterStartHandsOverToTheRunningOne) {
  test_support::TempFolder tmp;
  const auto folder = tmp / "data" / "com.example.app";
  auto first = desktop::SingleInstance::claim(folder);
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);
  {
    Listening running(**first);
    for (int start = 1; start <= 2; ++start) {
      auto later = desktop::SingleInstance::claim(folder);
      ASSERT_TRUE(later) << later.error();
      EXPECT_EQ(*later, nullptr) << "a second copy would run beside the first";
      EXPECT_EQ(running.shown, start) << "the running window was not brought forward";
    }
  }
  first->reset();
  // The first one has ended: the next start is the running one, despite the socket left behind.
  auto next = desktop::SingleInstance::claim(folder);
  ASSERT_TRUE(next);
  EXPECT_NE(*next, nullptr);
}

TEST(SingleInstance, APeerThatEndedWithoutCleaningUpLocksNobodyOut) {
  test_support::TempFolder tmp;
  const pid_t child = fork();
  if (child == 0) {
    auto held = desktop::SingleInstance::claim(tmp.path());
    _exit(held && *held ? 0 : 1);  // no destructor runs: as if it crashed
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto claim = desktop::SingleInstance::claim(tmp.path());
  ASSERT_TRUE(claim);
  EXPECT_NE(*claim, nullptr);
}

TEST(SingleInstance, AStartWhileTheRunningOneEndsWaitsForItAndThenRuns) {
  test_support::TempFolder tmp;
  auto first = desktop::SingleInstance::claim(tmp.path());
  ASSERT_TRUE(first && *first);
  (*first)->stop_listening();  // quitting: it no longer hands its window over
  std::thread ending([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    first->reset();
  });
  auto next = desktop::SingleInstance::claim(tmp.path());
  ending.join();
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(*next, nullptr) << "the start after a quit should run";
}

TEST(SingleInstance, ARunningCopyThatDoesNotAnswerStillKeepsASecondFromStarting) {
  test_support::TempFolder tmp;
  auto first = desktop::SingleInstance::claim(tmp.path());
  ASSERT_TRUE(first && *first);
  // Holding the folder but never serving its socket (hung): the later start refuses to run.
  auto later = desktop::SingleInstance::claim(tmp.path());
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(),
            "Calvenmark Tessivane is already running, but it did not answer. Quit it and open "
            "Tessivane again.");
}

}  // namespace
