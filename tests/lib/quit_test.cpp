#include "lib/quit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace {

using namespace std::chrono_literals;

class FakeHost final : public lib::QuitHost {
 public:
  std::optional<bool> pending = false;  // none: no case store registered
  bool can_send = true;
  std::atomic<int> sent{0};
  std::atomic<int> exits{0};
  std::optional<bool> uploads_pending() override { return pending; }
  bool send_release_wait(bool) override {
    if (can_send) ++sent;
    return can_send;
  }
  void request_exit(int) override { ++exits; }
};

class Quit : public ::testing::Test {
 protected:
  void SetUp() override {
    lib::QUIT_ALLOWED = false;
    lib::QUIT_HELD = false;
    lib::QUIT_ROUND = 0;
    share();
  }
  // Waits until every limit thread started so far has made its decision: each holds a copy of
  // `host`, and the handle's deleter runs once the last copy is gone (it owns the fake, so a limit
  // thread that outlives its test still has one).
  void after_limit() {
    auto released = released_->get_future();
    host.reset();
    ASSERT_EQ(released.wait_for(30s), std::future_status::ready) << "a limit thread never ended";
    share();
  }
  void share() {
    released_ = std::make_shared<std::promise<void>>();
    host = std::shared_ptr<FakeHost>(
        fake_.get(), [fake = fake_, released = released_](FakeHost*) { released->set_value(); });
  }
  std::shared_ptr<FakeHost> fake_ = std::make_shared<FakeHost>();
  std::shared_ptr<std::promise<void>> released_;
  std::shared_ptr<FakeHost> host;
  static constexpr auto kLimit = 40ms;
};

TEST_F(Quit, AHoldAnnouncesAndTheLimitEndsTheProcessWhenThePageIsSilent) {
  EXPECT_TRUE(lib::hold_quit(host, kLimit));
  EXPECT_EQ(host->sent, 1);
  EXPECT_TRUE(lib::QUIT_HELD);
  after_limit();
  EXPECT_EQ(host->exits, 1);
  EXPECT_TRUE(lib::QUIT_ALLOWED);
}

TEST_F(Quit, ASecondRequestWhileHeldGoesThrough) {
  EXPECT_TRUE(lib::hold_quit(host, 10s));
  EXPECT_FALSE(lib::hold_quit(host, 10s));
  EXPECT_EQ(host->sent, 1);
}

TEST_F(Quit, NothingIsHeldWithoutAStoreOrWhenTheEventCannotBeSent) {
  host->pending = std::nullopt;
  EXPECT_FALSE(lib::hold_quit(host, kLimit));
  host->pending = false;
  host->can_send = false;
  EXPECT_FALSE(lib::hold_quit(host, kLimit));
  EXPECT_FALSE(lib::QUIT_HELD);
  EXPECT_EQ(lib::QUIT_ROUND, 1u);  // the number stays increased
}

TEST_F(Quit, UploadsPendingMeanNoLimit) {
  host->pending = true;
  EXPECT_TRUE(lib::hold_quit(host, kLimit));
  after_limit();
  EXPECT_EQ(host->exits, 0);
}

TEST_F(Quit, AskingLapsesTheLimitAndAnsweringStartsANewOne) {
  EXPECT_TRUE(lib::hold_quit(host, kLimit));
  lib::quit_asking();
  after_limit();
  EXPECT_EQ(host->exits, 0);  // the limit found another number
  lib::quit_answered(host, kLimit);
  after_limit();
  EXPECT_EQ(host->exits, 1);
}

TEST_F(Quit, CancelReleasesTheHoldAndAnsweredAfterCancelStartsNothing) {
  EXPECT_TRUE(lib::hold_quit(host, kLimit));
  lib::quit_cancel();
  lib::quit_answered(host, kLimit);
  after_limit();
  EXPECT_EQ(host->exits, 0);
  EXPECT_FALSE(lib::QUIT_HELD);
  EXPECT_TRUE(lib::hold_quit(host, 10s));  // a later quit is held again, with the next number
  EXPECT_EQ(lib::QUIT_ROUND, 2u);
}

TEST_F(Quit, QuitAllowsAndExits) {
  lib::quit_now(*host);
  EXPECT_TRUE(lib::QUIT_ALLOWED);
  EXPECT_EQ(host->exits, 1);
  EXPECT_FALSE(lib::hold_quit(host, kLimit));  // the exit request that follows is not held
}

}  // namespace
