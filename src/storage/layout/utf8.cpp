/*
** UTF-8 decoding and the small text rules that names and paths share.
**
** Paths come from the page and from the disk; neither is trusted to be UTF-8. Decoding is strict
** so that an overlong "/" or "." can never turn into a separator or a dot component later.
*/
#include <cstdint>

#include "storage/layout/internal.h"

namespace storage::layout::internal {
namespace {

// Converts between UTF-8 bytes and code points, and holds the small character, extension and path
// tests built beside that. decode_utf8 walks the bytes with decode_one, which alone decides what
// is valid; is_clean_text keeps just that verdict, while displayable decodes, patches and encodes
// again. Decoding yields Unicode scalar values and nothing else, so what it produces always
// encodes back to valid UTF-8. No state is shared, and no call has to come before another.
constexpr char32_t kReplacement = 0xFFFD;

// Length of the sequence starting at text[i] and its value, or 0 when it is not valid.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop reads on, so a sequence cut off by the end of the text is refused
  // without indexing past it.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // The lead byte alone cannot rule these out: E0 80 AF decodes to 0x2F, an overlong "/", below
  // the least of 0x800; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  out = value;
  return length;
}

}  // namespace

std::u32string decode_utf8(std::string_view text, bool* valid) {
  std::u32string out;
  out.reserve(text.size());
  bool all_valid = true;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = decode_one(text, i, c);
    if (length == 0) {
      all_valid = false;
      out.push_back(kReplacement);
      // One byte, not the length the lead promised, so a good character after a broken lead
      // survives: E2 41 becomes U+FFFD, then "A".
      ++i;
      continue;
    }
    out.push_back(c);
    i += length;
  }
  if (valid) *valid = all_valid;
  return out;
}

// Values are not checked here: the caller passes scalar values, as decode_utf8 returns them.
std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool is_clean_text(std::string_view text) {
  // NUL is valid UTF-8, so decoding would let it through.
  if (text.find('\0') != std::string_view::npos) return false;
  bool valid = false;
  decode_utf8(text, &valid);
  return valid;
}

std::string displayable(std::string_view text) {
  std::u32string decoded = decode_utf8(text);
  for (char32_t& c : decoded) {
    if (c == 0) c = kReplacement;
  }
  return encode_utf8(decoded);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // The length includes the dot, so at most nine bytes may follow it.
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 10) {
    return std::string_view::npos;
  }
  return dot;
}

std::vector<std::string> components(const std::filesystem::path& relative) {
  std::vector<std::string> parts;
  for (const auto& part : relative) {
    const std::string text = part.string();
    // Dropping the root "/" makes an absolute path look relative, and ".." is kept, so a caller
    // that must refuse either has to test for it.
    if (text.empty() || text == "." || text == "/") continue;
    parts.push_back(text);
  }
  return parts;
}

std::string link_refusal(const std::filesystem::path& relative) {
  return "Refused a path through a link in the case folder: " + relative.generic_string();
}

}  // namespace storage::layout::internal
