/*
 * new_id and iso_from_system_time. UUIDs are version 4 (RFC 4122: version nibble 4, variant bits
 * 10) over OpenSSL's CSPRNG; identifiers end up in other computers' checkout files, so they must
 * not repeat across machines.
 */
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <stdexcept>

#include "storage/config/ids.h"

namespace storage::config {
namespace {

// Builds identifiers as a prefix, a hyphen and a random UUID, and formats time points as
// fixed-width UTC text. Every new_id call draws 16 fresh bytes; if the generator fails,
// random_uuid_v4 throws, so no identifier is ever made from the zeroed array. Nothing is kept
// between calls.
std::string random_uuid_v4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    throw std::runtime_error("the system's random generator failed");
  }
  // Only the top bits are replaced and the rest stay random: 0xAB in byte 6 becomes 0x4B, and 0xFF
  // in byte 8 becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // Room for 32 hex digits, 4 hyphens and the closing NUL.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

}  // namespace

std::string new_id(std::string_view prefix) {
  std::string id(prefix);
  id += '-';
  id += random_uuid_v4();
  return id;
}

std::string iso_from_system_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(time);
  if (ms.time_since_epoch().count() < 0) ms = sys_time<milliseconds>{};
  // Whole days give the date and the remainder the clock: 90061001 ms is one day plus 3661001 ms,
  // hence 1970-01-02T01:01:01.001Z.
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  char out[32];
  std::snprintf(
      out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return out;
}

}  // namespace storage::config
