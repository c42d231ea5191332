// The shell's side of quitting: every close, Quit-item or exit request is held once while the page
// finishes its work and closes the open case, announced with "tessivane://release-wait". When
// nothing uploads, a 5-second limit ends the process even if the page never answers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace lib {

inline std::atomic<bool> QUIT_ALLOWED{false};
inline std::atomic<bool> QUIT_HELD{false};
inline std::atomic<std::uint64_t> QUIT_ROUND{0};

inline constexpr const char* kReleaseWaitEvent = "tessivane://release-wait";
inline constexpr std::chrono::seconds kQuitLimit{5};

// What the quit logic needs of the application; the shell's adapter wraps the host and case store.
class QuitHost {
 public:
  virtual ~QuitHost() = default;
  // None while no case store is registered; else whether an open case still uploads (or the store
  // is busy).
  virtual std::optional<bool> uploads_pending() = 0;
  // Sends "tessivane://release-wait" with the upload flag; false when it cannot be sent.
  virtual bool send_release_wait(bool uploading) = 0;
  virtual void request_exit(int code) = 0;
};

// True when the quit is now held (the caller prevents the close or exit).
bool hold_quit(const std::shared_ptr<QuitHost>& host, std::chrono::milliseconds limit = kQuitLimit);

// Starts the limit thread for hold `number`; it ends the process only while that same hold is
// still in force and nothing uploads.
void start_quit_limit(const std::shared_ptr<QuitHost>& host, std::uint64_t number,
                      std::chrono::milliseconds limit = kQuitLimit);

// The four synchronous commands.
void quit_now(QuitHost& host);  // tvn_quit
void quit_asking();             // tvn_quit_asking
void quit_answered(const std::shared_ptr<QuitHost>& host,
                   std::chrono::milliseconds limit = kQuitLimit);  // tvn_quit_answered
void quit_cancel();                                                // tvn_quit_cancel

}  // namespace lib
