/*
 * Answers the page's update commands by running an updater and turning its result into a JSON
 * reply or a fixed sentence. Both commands get a new updater from the factory and meet only in the
 * mutex-guarded pending slot. A successful check overwrites that slot, and an install empties it
 * before starting work, so each install needs a check before it.
 */
#include "updates/updates.h"

#include <cstdint>

namespace updates {
namespace {

bool unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// True when the UTF-8 text holds nothing but white space (an undecodable byte counts as text).
bool only_white_space(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t c = 0;
    std::size_t length = 1;
    if (b < 0x80)
      c = b;
    else if ((b & 0xe0) == 0xc0)
      c = b & 0x1f, length = 2;
    else if ((b & 0xf0) == 0xe0)
      c = b & 0x0f, length = 3;
    else if ((b & 0xf8) == 0xf0)
      c = b & 0x07, length = 4;
    else
      return false;
    // A sequence cut off by the end of the text counts as text; without this test the loop below
    // would read past the end.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 80 83 goes from 2 to 0x80 to 0x2003, which is a
      // space.
      c = (c << 6) | (next & 0x3f);
    }
    if (!unicode_space(c)) return false;
    i += length;
  }
  return true;
}

}  // namespace

nlohmann::ordered_json info_of(const Release& release) {
  nlohmann::ordered_json info;
  info["version"] = release.version;
  info["currentVersion"] = release.current_version;
  if (release.notes && !only_white_space(*release.notes)) {
    info["notes"] = *release.notes;
  } else {
    info["notes"] = nullptr;
  }
  return info;
}

Reply update_check(const MakeUpdater& make, PendingUpdate& pending) {
  auto updater = make();
  if (!updater) return tl::make_unexpected(updater.error());
  auto found = updater->check();
  if (!found) return tl::make_unexpected(std::string(kCheckFailed));
  // Built before the release is moved into the slot, because the move may empty its strings.
  nlohmann::ordered_json reply = nullptr;
  if (*found) reply = info_of(**found);
  {
    std::lock_guard lock(pending.mutex);
    // A check that finds nothing newer stores none, which also drops an earlier find.
    pending.release = std::move(*found);
  }
  return reply;
}

Reply update_install(const MakeUpdater& make, PendingUpdate& pending) {
  std::optional<Release> release;
  {
    std::lock_guard lock(pending.mutex);
    // Taking the release out under the lock means two installs cannot both get it, and the lock is
    // free again during the download.
    release.swap(pending.release);
  }
  if (!release) return tl::make_unexpected(std::string(kNothingWaiting));
  auto updater = make();
  if (!updater || !updater->install(*release)) {
    return tl::make_unexpected(std::string(kInstallFailed));
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace updates
