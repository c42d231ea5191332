// The async runtime the command bodies run on: a pool of worker threads for command tasks and a
// separate pool for blocking work (system tools, the firm profile file, search), so that slow work
// never holds a worker thread.
#pragma once

#include <functional>
#include <future>
#include <string>
#include <utility>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace lib {

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs a command task on a worker thread.
  void spawn(std::function<void()> task) { asio::post(workers_, std::move(task)); }

  // From a task: runs `work` on the blocking pool and waits for it. A failure of the work
  // (it threw) comes back as its description.
  template <typename T>
  T run_blocking(std::function<T()> work) {
    std::packaged_task<T()> job(std::move(work));
    auto done = job.get_future();
    asio::post(blocking_, [&job] { job(); });
    return done.get();
  }

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace lib
