/*
** Helpers shared by the files of storage::layout; not part of its surface.
*/
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace storage::layout::internal {

// Decodes UTF-8 strictly (no overlong forms, surrogates or values past U+10FFFF). Each byte that
// does not start a valid sequence becomes U+FFFD. `valid` (when given) says whether none did.
std::u32string decode_utf8(std::string_view text, bool* valid = nullptr);
std::string encode_utf8(std::u32string_view text);

// Valid UTF-8 with no NUL byte: the only text accepted as a name or path from outside.
bool is_clean_text(std::string_view text);

// The text with invalid bytes and NUL shown as U+FFFD, so a refusal can quote it.
std::string displayable(std::string_view text);

// Unicode White_Space.
bool is_white_space(char32_t c);

// Where the extension of a name starts (its last dot, when that is not the first byte and the
// extension is at most 10 bytes), or npos when the name has none.
std::size_t extension_start(std::string_view name);

// The plain components of a relative path, skipping empty and "." ones.
std::vector<std::string> components(const std::filesystem::path& relative);

// "Refused a path through a link in the case folder: {relative}".
std::string link_refusal(const std::filesystem::path& relative);

// Writes "READ ME FIRST.txt" into the case folder whatever stands there now (no error: success).
std::error_code write_readme_into(const std::filesystem::path& case_folder);

}  // namespace storage::layout::internal
