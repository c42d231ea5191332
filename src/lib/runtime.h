// The async runtime the command bodies run on: a pool of worker threads for command tasks and a
// separate pool for blocking work (system tools, the firm profile file, search), so that slow work
// never holds a worker thread.
//
// Commands that take the case store's lock go through a lane on either pool that lets only some
// of them run at once: the lock lets one through at a time anyway, and the rest would otherwise
// each hold a thread while they wait for it, until none is left for a command that needs no lock.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace lib {

// At most `slots` of the tasks handed to it run at once on the pool; the others wait in order,
// holding no thread.
class Lane {
 public:
  Lane(asio::thread_pool& pool, std::size_t slots) : pool_(pool), slots_(slots) {}
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  void post(std::function<void()> task);

 private:
  void run(std::function<void()> task);

  asio::thread_pool& pool_;
  const std::size_t slots_;
  std::mutex mutex_;
  std::size_t running_ = 0;
  std::deque<std::function<void()>> waiting_;
};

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

  // The same for a command that takes the case store's lock: it never takes the pool's last two
  // threads (the only one of a pool of one).
  void spawn_store(std::function<void()> task) { store_workers_.post(std::move(task)); }
  void spawn_blocking_store(std::function<void()> work) { store_blocking_.post(std::move(work)); }

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
  Lane store_workers_;
  Lane store_blocking_;
};

}  // namespace lib
