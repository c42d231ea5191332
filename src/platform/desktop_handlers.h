// The desktop's own handlers for what the program asks it to show: the default web browser for
// https pages, and the file manager for folders and files. They stand in for the macOS "open"
// tool. Handlers are looked up in the user's applications folder and handler list (XDG), which is
// also how tests record what would have been opened without launching anything.
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace platform {

class DesktopHandlers {
 public:
  virtual ~DesktopHandlers() = default;
  // Hands an https address to the default handler of https addresses; the system's error text
  // when there is none or it cannot be started. Any other address is refused.
  virtual tl::expected<void, std::string> open_web_page(const std::string& address) = 0;
  // Shows `path` in the file manager: selected in its folder when `select` (the file manager's
  // ShowItems call, else its folder opened), the folder itself opened when not. A file is never
  // opened. Does not wait for the file manager.
  virtual tl::expected<void, std::string> show_in_file_manager(const std::filesystem::path& path,
                                                               bool select) = 0;
};

class SystemDesktopHandlers final : public DesktopHandlers {
 public:
  tl::expected<void, std::string> open_web_page(const std::string& address) override;
  tl::expected<void, std::string> show_in_file_manager(const std::filesystem::path& path,
                                                       bool select) override;
};

}  // namespace platform
