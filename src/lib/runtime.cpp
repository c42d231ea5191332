#include "lib/runtime.h"

#include <algorithm>
#include <thread>

namespace lib {
namespace {

// Threads a lane may take: all but two, so that commands needing no lock always find one.
std::size_t lane_slots(std::size_t threads) { return threads > 2 ? threads - 2 : 1; }

}  // namespace

void Lane::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (running_ >= slots_) {
      waiting_.push_back(std::move(task));
      return;
    }
    ++running_;
  }
  asio::post(pool_, [this, task = std::move(task)]() mutable { run(std::move(task)); });
}

void Lane::run(std::function<void()> task) {
  // The slot passes to the next waiting task however this one ends.
  struct Next {
    Lane* lane;
    ~Next() {
      std::function<void()> next;
      {
        std::lock_guard<std::mutex> guard(lane->mutex_);
        if (lane->waiting_.empty()) {
          --lane->running_;
          return;
        }
        next = std::move(lane->waiting_.front());
        lane->waiting_.pop_front();
      }
      asio::post(lane->pool_,
                 [lane = lane, next = std::move(next)]() mutable { lane->run(std::move(next)); });
    }
  } next{this};
  task();
}

Runtime::Runtime() : Runtime(std::max(4u, std::thread::hardware_concurrency()), 16) {}

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : workers_(workers),
      blocking_(blocking),
      store_workers_(workers_, lane_slots(workers)),
      store_blocking_(blocking_, lane_slots(blocking)) {}

Runtime::~Runtime() {
  workers_.join();
  blocking_.join();
}

}  // namespace lib
