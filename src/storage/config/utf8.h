/*
 * UTF-8 decoding for this module only: checking that a path can be written as JSON text, and
 * reading a damaged settings file character by character. Overlong forms, surrogates and values
 * past U+10FFFF are invalid, as in every strict decoder.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace storage::config::utf8 {

inline constexpr std::uint32_t kReplacement = 0xFFFD;

// The code point at `at` and its length in bytes; an invalid sequence gives U+FFFD, length 1.
inline std::uint32_t decode(std::string_view s, std::size_t at, std::size_t& length) {
  const auto c = static_cast<unsigned char>(s[at]);
  length = 1;
  if (c < 0x80) return c;
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
  } else {
    return kReplacement;
  }
  if (at + len > s.size()) return kReplacement;
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[at + k]);
    if ((cc & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return kReplacement;
  }
  length = len;
  return cp;
}

inline bool valid(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    std::size_t length = 0;
    // A literal U+FFFD is three bytes long; a decoding failure is one.
    if (decode(s, at, length) == kReplacement && length == 1) return false;
    at += length;
  }
  return true;
}

}  // namespace storage::config::utf8
