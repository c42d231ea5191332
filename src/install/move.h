// Moving the application from a disk image into "/Applications": the offer at launch, the copy
// under a hidden partial name, setting an older copy aside, the rename into place, the start of the
// new copy and, in that copy, ejecting the image. Every system facility goes through `System`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace install {

struct ToolResult {
  bool started = false;
  int status = -1;
  std::string out;  // standard output, or nothing when not captured
  std::string err;  // standard error
};

class System {
 public:
  virtual ~System() = default;
  virtual std::vector<std::string> arguments() = 0;
  // The running executable, none when the system does not say.
  virtual std::optional<std::filesystem::path> executable() = 0;
  // Runs a tool directly (no shell); `capture` collects its output.
  virtual ToolResult run(const std::string& tool, const std::vector<std::string>& args,
                         bool capture) = 0;
  virtual bool exists(const std::filesystem::path& path) = 0;
  virtual void remove_all(const std::filesystem::path& path) = 0;  // errors ignored
  virtual tl::expected<void, std::string> rename(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) = 0;
  virtual tl::expected<void, std::string> trash(const std::filesystem::path& path) = 0;
  virtual std::uint32_t own_pid() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  virtual void start_thread(std::function<void()> body) = 0;
  // A message dialog; the callback learns whether the accepting (first) button was pressed.
  virtual void show(const std::string& title, const std::string& message,
                    const std::vector<std::string>& buttons, std::function<void(bool)> done) = 0;
  virtual void request_exit(int code) = 0;
  virtual void warn(const std::string& text) = 0;
};

inline constexpr const char* kApplications = "/Applications";

// The mount points "hdiutil info" lists, in its order; none when the listing could not be read
// (the tool did not start or failed), which is not the same as no image attached.
std::optional<std::vector<std::filesystem::path>> disk_images(System& system);

// The bundle three levels above the executable, when that folder's extension is "app".
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// True when `path` lies at or below `folder`, comparing whole components.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder);

void at_launch(System& system);
void move_and_reopen(System& system, const std::filesystem::path& bundle,
                     const std::optional<std::filesystem::path>& source_mount);
void confirm_move(System& system, const std::optional<std::filesystem::path>& source_mount);

}  // namespace install
