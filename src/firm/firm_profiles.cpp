/*
 * Loading and saving the firm profile. A save checks and trims before it takes the lock, then
 * writes "firm-profile.json.saving", flushes it, renames it over the file and flushes the folder.
 * The flush comes before the rename so that a power cut can leave the old profile or the new one,
 * never an empty file under the real name (which would load as an empty profile).
 */
#include "firm/firm_profiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "storage/config/app_config.h"

namespace firm {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotSaved = "The firm profile could not be saved.";
// Two names and the Bates letters take well under a kilobyte.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// The code point at `at` of valid UTF-8 (the JSON reader has already checked it) and its length.
std::uint32_t code_point(std::string_view s, std::size_t at, std::size_t& length) {
  const auto c = static_cast<unsigned char>(s[at]);
  if (c < 0x80) return length = 1, c;
  length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  std::uint32_t cp = c & (0x7F >> length);
  for (std::size_t k = 1; k < length && at + k < s.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3F);
  }
  return cp;
}

// The characters with the Unicode White_Space property.
bool white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string trim_start(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t length = 0;
    if (!white_space(code_point(s, at, length))) break;
    at += length;
  }
  return std::string(s.substr(at));
}

std::string trim(std::string_view s) {
  std::string front = trim_start(s);
  std::size_t end = 0;  // just past the last character that is not white space
  for (std::size_t at = 0; at < front.size();) {
    std::size_t length = 0;
    const bool space = white_space(code_point(front, at, length));
    at += length;
    if (!space) end = at;
  }
  front.resize(end);
  return front;
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool bates_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '.' || c == '-' || c == '_';
}

bool write_all(storage::config::FileOps& ops, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ops.write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<FirmProfile> profile_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  FirmProfile profile;
  for (auto [key, member] :
       {std::pair{"firmName", &profile.firmName}, std::pair{"attorneyName", &profile.attorneyName},
        std::pair{"batesPrefix", &profile.batesPrefix}}) {
    const auto it = value.find(key);
    if (it == value.end()) continue;
    if (!it->is_string()) return std::nullopt;
    *member = it->get<std::string>();
  }
  return profile;
}

nlohmann::ordered_json to_json(const FirmProfile& profile) {
  nlohmann::ordered_json j;
  j["firmName"] = profile.firmName;
  j["attorneyName"] = profile.attorneyName;
  j["batesPrefix"] = profile.batesPrefix;
  return j;
}

std::string file_text(const FirmProfile& profile) { return to_json(profile).dump(2); }

tl::expected<FirmProfile, std::string> checked_profile(FirmProfile profile) {
  profile.firmName = trim(profile.firmName);
  profile.attorneyName = trim(profile.attorneyName);
  profile.batesPrefix = trim_start(profile.batesPrefix);
  if (code_points(profile.firmName) > kNameLimit ||
      code_points(profile.attorneyName) > kNameLimit) {
    return tl::make_unexpected("Keep the firm and attorney names to " + std::to_string(kNameLimit) +
                               " characters.");
  }
  bool allowed = profile.batesPrefix.size() <= kBatesLimit;
  for (const char c : profile.batesPrefix) allowed = allowed && bates_character(c);
  if (!allowed) {
    return tl::make_unexpected(
        "Bates letters can use letters, numbers, spaces, periods, hyphens, and underscores, up "
        "to " +
        std::to_string(kBatesLimit) + " characters.");
  }
  return profile;
}

FirmProfile FirmProfiles::load() {
  std::lock_guard guard(lock_);
  // Only a regular file of a profile's size is read: a FIFO in its place would never answer, and a
  // link to /dev/zero would never end.
  auto text = storage::config::read_regular_file(ops_, path_, kMaxFileBytes, /*follow_links=*/true);
  if (!text) return {};
  auto json = storage::config::parse_strict_json(*text);
  if (!json) return {};
  return profile_from_json(*json).value_or(FirmProfile{});
}

tl::expected<FirmProfile, std::string> FirmProfiles::save(FirmProfile profile) {
  auto checked = checked_profile(std::move(profile));
  if (!checked) return checked;

  std::lock_guard guard(lock_);
  std::error_code error;
  fs::create_directories(path_.parent_path(), error);
  if (error) return tl::make_unexpected(error.message());

  const fs::path saving = fs::path(path_).replace_extension("json.saving");
  const std::string bytes = file_text(*checked);
  const int fd =
      ops_.open(saving.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return tl::make_unexpected(std::string(kNotSaved));
  const bool written = write_all(ops_, fd, bytes) && ops_.fsync(fd) == 0;
  const bool closed = ops_.close(fd) == 0;
  if (!written || !closed) return tl::make_unexpected(std::string(kNotSaved));
  if (ops_.rename(saving.c_str(), path_.c_str()) != 0) {
    return tl::make_unexpected(std::string(kNotSaved));
  }
  // The rename itself reaches the disk with the folder; a failure here leaves a saved profile.
  const int dir = ops_.open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir >= 0) {
    ops_.fsync(dir);
    ops_.close(dir);
  }
  return checked;
}

}  // namespace firm
