// The store of the firm profile file (firm-profile.json in the application data folder). Made at
// start-up without reading the file; the profile is read and written when the page asks for it.
#pragma once

#include <filesystem>
#include <utility>

namespace firm {

class FirmProfiles {
 public:
  explicit FirmProfiles(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace firm
