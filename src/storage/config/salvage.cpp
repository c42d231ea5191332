/*
 * salvage_computer_id: finds this computer's id in the text of a damaged settings file. Only the
 * first quoted "computerId" is looked at, and only a value of our own shape is taken, so a
 * damaged file cannot smuggle an arbitrary text into checkout files. Invalid UTF-8 reads as
 * U+FFFD, which is neither white space nor allowed in a value, so it simply fails the match.
 */
#include <cstdint>

#include "storage/config/app_config.h"
#include "storage/config/utf8.h"

namespace storage::config {
namespace {

// Unicode's White_Space property.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::size_t skip_white_space(std::string_view s, std::size_t at) {
  while (at < s.size()) {
    std::size_t length = 0;
    if (!is_white_space(utf8::decode(s, at, length))) break;
    at += length;
  }
  return at;
}

bool looks_like_computer_id(std::string_view value) {
  if (value.size() < 9 || value.size() > 64 || !value.starts_with("computer-")) return false;
  for (const char c : value) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> salvage_computer_id(std::string_view text) {
  constexpr std::string_view key = "\"computerId\"";
  const auto found = text.find(key);
  if (found == std::string_view::npos) return std::nullopt;

  std::size_t at = skip_white_space(text, found + key.size());
  if (at >= text.size() || text[at] != ':') return std::nullopt;
  at = skip_white_space(text, at + 1);
  if (at >= text.size() || text[at] != '"') return std::nullopt;

  const auto start = at + 1;
  const auto end = text.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  const auto value = text.substr(start, end - start);
  // The allowed characters are all ASCII, so counting bytes here counts characters.
  if (!looks_like_computer_id(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace storage::config
