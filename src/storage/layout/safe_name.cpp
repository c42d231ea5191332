/*
** File names made from user text, and free names found by numbering.
**
** The rules aim at every file system a case meets (the Mac's, a Windows share, a cloud drive), so
** they refuse what any of them refuses: the nine characters Windows reserves, control characters,
** leading and trailing dots and spaces, over-long names and the old device names. Lengths are
** counted in Unicode scalar values, and capped in bytes too, since a path component holds at most
** 255 bytes and a name in Chinese or Japanese takes three per character; extensions (at most 10
** bytes) are counted in bytes.
*/
#include <string>

#include "storage/layout/internal.h"
#include "storage/layout/layout.h"

namespace storage::layout {
namespace {

constexpr std::size_t kMaxChars = 120;

// A name is one path component, and file systems hold at most 255 bytes there. A new case is
// built under ". (in progress)" around its name, and a taken name gets " (n)": room for both.
constexpr std::size_t kComponentBytes = 255;
constexpr std::size_t kBuildNameBytes = 15;
constexpr std::size_t kNumberBytes = 10;
constexpr std::size_t kMaxBytes = kComponentBytes - kBuildNameBytes - kNumberBytes;

bool is_forbidden(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return false;
  }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::u32string map_characters(std::u32string text) {
  for (char32_t& c : text) {
    if (is_forbidden(c)) {
      c = U'-';
    } else if (is_control(c)) {
      c = U' ';
    }
  }
  return text;
}

// Runs of white space become one space; white space at the ends disappears.
std::u32string collapse_white_space(const std::u32string& text) {
  std::u32string out;
  bool pending_space = false;
  for (const char32_t c : text) {
    if (internal::is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

std::u32string trim_dots_and_spaces(const std::u32string& text) {
  const auto keep = [](char32_t c) { return c != U'.' && c != U' '; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && !keep(text[begin])) ++begin;
  while (end > begin && !keep(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// At most kMaxChars characters and kMaxBytes bytes, cut on whole characters, extension kept.
std::string shorten(const std::string& name) {
  const std::u32string chars = internal::decode_utf8(name);
  if (chars.size() <= kMaxChars && name.size() <= kMaxBytes) return name;
  const std::size_t dot = internal::extension_start(name);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  const std::size_t extension_chars = internal::decode_utf8(extension).size();
  const std::size_t max_chars = extension_chars + 1 > kMaxChars ? 1 : kMaxChars - extension_chars;
  const std::size_t max_bytes = kMaxBytes - extension.size();  // an extension is at most 10 bytes
  std::u32string stem;
  std::size_t stem_bytes = 0;
  for (const char32_t c : chars) {
    if (stem.size() == max_chars || stem_bytes + utf8_length(c) > max_bytes) break;
    stem.push_back(c);
    stem_bytes += utf8_length(c);
  }
  if (stem.empty() && !chars.empty()) stem.push_back(chars.front());
  while (!stem.empty() && internal::is_white_space(stem.back())) stem.pop_back();
  return internal::encode_utf8(stem) + extension;
}

// The stem cut, on a character boundary, so that stem + suffix stays within one component.
std::string fitting_stem(const std::string& stem, std::size_t suffix_bytes) {
  if (stem.size() + suffix_bytes <= kComponentBytes) return stem;
  std::size_t end = suffix_bytes >= kComponentBytes ? 0 : kComponentBytes - suffix_bytes;
  while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end;
  return stem.substr(0, end);
}

bool is_reserved_device(const std::string& name) {
  std::string head = name.substr(0, name.find('.'));
  for (char& c : head) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
  return head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) &&
         head[3] >= '1' && head[3] <= '9';
}

bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::exists(path, error)) return true;
  // A dangling link counts as taken too: whoever creates the name next must not follow it.
  return !error && std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

}  // namespace

std::string safe_name(std::string_view name, std::string_view fallback) {
  const std::u32string cleaned =
      trim_dots_and_spaces(collapse_white_space(map_characters(internal::decode_utf8(name))));
  std::string result =
      cleaned.empty() ? internal::displayable(fallback) : internal::encode_utf8(cleaned);
  result = shorten(result);
  if (is_reserved_device(result)) result += " file";
  return result;
}

std::filesystem::path unique_child(const std::filesystem::path& folder, std::string_view name) {
  const std::string whole(name);
  std::filesystem::path candidate = folder / whole;
  if (!entry_exists(candidate)) return candidate;

  const std::size_t dot = internal::extension_start(whole);
  const std::string stem = dot == std::string::npos ? whole : whole.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : whole.substr(dot);
  for (unsigned long long n = 2;; ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")" + extension;
    candidate = folder / (fitting_stem(stem, suffix.size()) + suffix);
    if (!entry_exists(candidate)) return candidate;
  }
}

}  // namespace storage::layout
