/*
 * Resolves per-user folders from the environment and the desktop's settings. It only computes
 * paths and creates no folders.
 */
#include "platform/paths.h"

#include <cstdlib>

namespace platform::paths {

tl::expected<std::filesystem::path, std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home)
    return tl::make_unexpected(std::string("the home folder is not known (HOME is not set)"));
  return std::filesystem::path(home);
}

tl::expected<std::filesystem::path, std::string> app_data_dir(const std::string& identifier) {
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as an unset or empty one is.
  if (data && *data && std::filesystem::path(data).is_absolute()) {
    return std::filesystem::path(data) / identifier;
  }
  // A missing HOME passes through map() as home_dir()'s error.
  return home_dir().map(
      [&](const std::filesystem::path& home) { return home / ".local" / "share" / identifier; });
}

}  // namespace platform::paths

#include <glib.h>

namespace platform::paths {

std::filesystem::path downloads_dir(const std::filesystem::path& home) {
  // GLib owns the returned text; converting it to a path makes a copy.
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) {
    return dir;
  }
  return home / "Downloads";
}

}  // namespace platform::paths
