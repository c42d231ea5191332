/*
 * Reading project JSON as the page sends it, and the small member readers every writer shares.
 *
 * The page writes project JSON with JSON.stringify, which escapes a lone UTF-16 surrogate (text
 * cut inside a surrogate pair) as "\udXXX". A strict reader refuses that text, which would make
 * the project unsavable for good, so `read_json` reads each lone surrogate as U+FFFD. It refuses
 * nesting deeper than `kMaxJsonDepth` (the walkers over the value recurse) and repeated members
 * (which value would win is undefined across readers). Relies on nlohmann::json's SAX parser.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace storage::project_tables {

inline constexpr int kMaxJsonDepth = 256;

// The parsed value, or the reader's own error text.
tl::expected<nlohmann::json, std::string> read_json(std::string_view text);

// A short plain sentence for a JSON library failure, in place of the library's own text.
std::string plain_json_error(const nlohmann::json::exception& error);

// Compact JSON text (no whitespace between tokens). Never throws.
std::string write_json(const nlohmann::json& value);

// The member `key` of an object as text when it is a JSON string; none when it is missing, of
// another type, or `object` is not an object.
std::optional<std::string> text(const nlohmann::json& object, std::string_view key);

// A whole JSON number within the signed 64-bit range; a fraction (1.0 included), a number out of
// range, or any other type is none.
std::optional<int64_t> as_integer(const nlohmann::json& value);
std::optional<int64_t> integer(const nlohmann::json& object, std::string_view key);

// The member, or nullptr when `object` is not an object or has no such member.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

}  // namespace storage::project_tables
