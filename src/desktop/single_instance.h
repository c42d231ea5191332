// One running program per user: the first start holds a lock in the application data folder and
// listens on a socket beside it; a later start asks the running one to bring its window to the
// front and then ends, so two processes never write the same settings.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace desktop {

class SingleInstance {
 public:
  // The instance when this process is the first to start on `folder`; null when a running copy
  // holds it and was asked to come to the front; the reason when that copy could not be reached.
  static tl::expected<std::unique_ptr<SingleInstance>, std::string> claim(
      const std::filesystem::path& folder);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Calls `activate` on the calling thread's main context for every later start.
  void listen(std::function<void()> activate);
  // The program is ending: a later start waits for it to end (the lock goes with the process)
  // rather than handing over to a window about to close.
  void stop_listening();

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace desktop
