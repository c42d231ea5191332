// Where this user's data lives: the home folder and the application data folder
// (${XDG_DATA_HOME:-$HOME/.local/share}/<identifier>), the stand-in for the per-user
// application-support folder.
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace platform::paths {

tl::expected<std::filesystem::path, std::string> home_dir();
tl::expected<std::filesystem::path, std::string> app_data_dir(const std::string& identifier);

}  // namespace platform::paths

namespace platform::paths {

// The user's Downloads folder: the desktop's own setting, else home/"Downloads".
std::filesystem::path downloads_dir(const std::filesystem::path& home);

}  // namespace platform::paths
