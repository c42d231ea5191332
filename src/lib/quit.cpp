// Quit flags are sequentially consistent atomics. The limit thread reads them one after another,
// not as a snapshot: only a thread whose number still equals QUIT_ROUND can act, so a hold that was
// asked, answered or cancelled since it started makes it lapse.

#include "lib/quit.h"

#include <memory>
#include <thread>

namespace lib {

void start_quit_limit(const std::shared_ptr<QuitHost>& host, std::uint64_t number,
                      std::chrono::milliseconds limit) {
  std::thread([host, number, limit] {
    std::this_thread::sleep_for(limit);
    const auto pending = host->uploads_pending();
    const bool nothing_uploading = !pending.has_value() || !*pending;
    const bool allowed = QUIT_ALLOWED.load();
    const bool held = QUIT_HELD.load();
    const std::uint64_t round = QUIT_ROUND.load();
    if (nothing_uploading && !allowed && held && round == number) {
      QUIT_ALLOWED.exchange(true);
      host->request_exit(0);
    }
  }).detach();
}

bool hold_quit(const std::shared_ptr<QuitHost>& host, std::chrono::milliseconds limit) {
  if (QUIT_ALLOWED.load() || QUIT_HELD.load()) return false;
  const auto pending = host->uploads_pending();
  if (!pending.has_value()) return false;  // no case store yet: nothing to protect
  const bool uploading = *pending;
  QUIT_HELD.exchange(true);
  const std::uint64_t number = QUIT_ROUND.fetch_add(1) + 1;
  if (!host->send_release_wait(uploading)) {
    QUIT_HELD.exchange(false);
    return false;
  }
  if (!uploading) start_quit_limit(host, number, limit);
  return true;
}

void quit_now(QuitHost& host) {
  QUIT_ALLOWED.exchange(true);
  host.request_exit(0);
}

void quit_asking() { QUIT_ROUND.fetch_add(1); }

void quit_answered(const std::shared_ptr<QuitHost>& host, std::chrono::milliseconds limit) {
  if (!QUIT_HELD.load() || QUIT_ALLOWED.load()) return;
  const std::uint64_t number = QUIT_ROUND.fetch_add(1) + 1;
  start_quit_limit(host, number, limit);
}

void quit_cancel() { QUIT_HELD.exchange(false); }

}  // namespace lib
