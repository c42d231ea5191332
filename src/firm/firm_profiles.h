// The firm profile: the firm's name, the attorney's name and the firm's Bates letters, kept in
// firm-profile.json in the application data folder. The store holds no copy in memory: every load
// reads the file, and one lock serialises every read and write of it, so a load never sees half a
// save and two saves never interleave.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "storage/config/file_ops.h"

namespace firm {

struct FirmProfile {
  std::string firmName;
  std::string attorneyName;
  std::string batesPrefix;
  bool operator==(const FirmProfile&) const = default;
};

inline constexpr std::size_t kNameLimit = 80;   // code points, after trimming
inline constexpr std::size_t kBatesLimit = 32;  // bytes

// Reads a profile from a JSON value: an object whose three members are optional strings (others
// ignored). None when it is not such an object. Repeated members are caught by the strict parser.
std::optional<FirmProfile> profile_from_json(const nlohmann::json& value);
// {"firmName", "attorneyName", "batesPrefix"} in that order.
nlohmann::ordered_json to_json(const FirmProfile& profile);
// The file form: pretty, two-space indent, no line feed after the closing brace.
std::string file_text(const FirmProfile& profile);

// The trimmed profile, or the sentence refusing it.
tl::expected<FirmProfile, std::string> checked_profile(FirmProfile profile);

class FirmProfiles {
 public:
  explicit FirmProfiles(std::filesystem::path path,
                        storage::config::FileOps& ops = storage::config::real_file_ops())
      : path_(std::move(path)), ops_(ops) {}
  const std::filesystem::path& path() const { return path_; }

  // The stored profile; the empty profile when the file is missing or unreadable. Never writes.
  FirmProfile load();
  // Checks and trims the profile, then replaces the file whole; the profile as saved.
  tl::expected<FirmProfile, std::string> save(FirmProfile profile);

 private:
  const std::filesystem::path path_;
  storage::config::FileOps& ops_;
  std::mutex lock_;
};

}  // namespace firm
