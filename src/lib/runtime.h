// The async runtime the command bodies run on: a pool of worker threads for command tasks and a
// separate pool for blocking work (system tools, the firm profile file, search), so that slow work
// never holds a worker thread.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace lib {

class Runtime {
 public:
  Runtime();
  Runtime(std::size_t workers, std::size_t blocking);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs a command task on a worker thread.
  void spawn(std::function<void()> task) { asio::post(workers_, std::move(task)); }

  // Runs blocking work on the blocking pool. Nothing waits for it: the work answers for itself,
  // so the task that handed it over has already freed its worker.
  void spawn_blocking(std::function<void()> work) { asio::post(blocking_, std::move(work)); }

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace lib
