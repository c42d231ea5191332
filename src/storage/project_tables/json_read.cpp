/*
 * The tolerant project JSON reader (see json_read.h). Lone surrogate escapes are mended in the
 * text before parsing, because the parser refuses them outright; the rest is a SAX handler that
 * builds the value while counting depth and watching for repeated members.
 */
#include "storage/project_tables/json_read.h"

#include <limits>
#include <utility>
#include <vector>

namespace storage::project_tables {
namespace {

using nlohmann::json;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 code unit of a "\uXXXX" escape starting at `at` (the backslash), or -1.
int escaped_unit(std::string_view text, size_t at) {
  // The length test comes first, so the indexing below stays inside the text; an escape cut off at
  // the end of the text gives -1 like any other mismatch.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    // For "d83d" the unit grows 13, 216, 3459, 55357, which is 0xD83D, a high surrogate.
    unit = unit * 16 + digit;
  }
  return unit;
}

// Both range tests are false for -1, so the result of escaped_unit can be passed to them
// unchecked.
bool is_high(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The text with every escaped lone surrogate replaced by "\ufffd"; the text itself when none is
// found (the usual case costs one scan and no copy).
std::string_view mend_lone_surrogates(std::string_view text, std::string& storage) {
  std::vector<size_t> lone;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      // A backslash has meaning only inside a string, so quotes are tracked and text between
      // strings is passed over.
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) continue;
    const int unit = escaped_unit(text, i);
    if (unit < 0) {
      ++i;  // some other escape: skip the escaped character
      continue;
    }
    if (is_high(unit) && is_low(escaped_unit(text, i + 6))) {
      // Together with the loop's own step this passes the 12 characters of the two escapes.
      i += 11;  // a whole pair
      continue;
    }
    if (is_high(unit) || is_low(unit)) lone.push_back(i);
    i += 5;
  }
  if (lone.empty()) return text;
  // The replacement has the same six characters as the escape it replaces, so the length is known
  // in advance and byte positions in parse errors still fit the caller's text.
  storage.reserve(text.size());
  size_t copied = 0;
  for (const size_t at : lone) {
    storage.append(text.substr(copied, at - copied));
    storage.append("\\ufffd");
    copied = at + 6;
  }
  storage.append(text.substr(copied));
  // The returned view points into storage, which must outlive it; read_json keeps both until
  // parsing ends.
  return storage;
}

// The parser calls these methods in document order and stops at the first one that returns false.
// Values and new containers go through put, which finds their place from the innermost open
// container and the last key seen.
class ValueBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return put(json(nullptr)); }
  bool boolean(bool value) { return put(json(value)); }
  bool number_integer(number_integer_t value) { return put(json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(json(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(json(value)); }
  bool string(string_t& value) { return put(json(std::move(value))); }
  bool binary(binary_t& value) { return put(json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    // The earlier member is already stored when its name comes again, so {"a":1,"a":2} is refused
    // at the second "a".
    if (open_.back()->contains(name)) {
      error_ = "The JSON repeats the member \"" + name + "\".";
      return false;
    }
    key_ = std::move(name);
    return true;
  }

  // The library's own message is dropped in favour of a plain sentence with the position;
  // returning false ends the parse.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    error_ = "The JSON is malformed or cut off at byte " + std::to_string(position) + ".";
    return false;
  }

  // Moves the value out, so it is meant to be called once, after a successful parse.
  json take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Places a value where the parser is: the root, the next array element or the pending member.
  json* put(json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  bool open(json&& container) {
    // Checked before the container is stored: 256 nested containers pass and the next one is
    // refused. Plain values do not count as a level.
    if (open_.size() >= static_cast<size_t>(kMaxJsonDepth)) {
      error_ = "The JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels.";
      return false;
    }
    open_.push_back(put(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  json root_;
  // The open containers, innermost last. The pointers stay valid because a parent gets its next
  // element only after the child has closed and its pointer is popped, so a growing array cannot
  // move a container that is still open.
  std::vector<json*> open_;
  std::string key_;
  std::string error_;
};

}  // namespace

tl::expected<json, std::string> read_json(std::string_view text) {
  std::string mended_storage;
  const std::string_view mended = mend_lone_surrogates(text, mended_storage);
  ValueBuilder builder;
  bool ok = false;
  try {
    // Refusals from the builder come back as false with their text in error(); exceptions that
    // leave the library are turned into plain text below.
    ok = json::sax_parse(mended.begin(), mended.end(), &builder);
  } catch (const nlohmann::json::exception& ex) {
    return tl::unexpected(plain_json_error(ex));
  }
  if (!ok) {
    return tl::unexpected(builder.error().empty() ? std::string("The JSON could not be read.")
                                                  : builder.error());
  }
  return builder.take_root();
}

std::string plain_json_error(const nlohmann::json::exception& error) {
  const std::string what = error.what();
  if (what.starts_with("[json.exception.parse_error")) return "The JSON is malformed or cut off.";
  // Id 316 is itself a type_error in the library, so it has to be tested before the general
  // type_error prefix.
  if (error.id == 316) return "It holds text that is not UTF-8.";
  if (what.starts_with("[json.exception.type_error")) return "A value has the wrong type.";
  if (what.starts_with("[json.exception.out_of_range"))
    return "A value is missing or out of range.";
  return "The JSON could not be read or written.";
}

std::string write_json(const json& value) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<int64_t> as_integer(const json& value) {
  // is_number_integer is also true for unsigned numbers, so they are excluded here and get their
  // own range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.get<int64_t>();
  }
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<uint64_t>();
    // 9223372036854775807 is still accepted; one more gives none instead of wrapping to a negative
    // number.
    if (unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<int64_t>(unsigned_value);
  }
  return std::nullopt;
}

std::optional<int64_t> integer(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  return as_integer(*value);
}

}  // namespace storage::project_tables
