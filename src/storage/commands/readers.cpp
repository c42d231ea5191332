// Request readers for command bodies. Header values arrive percent-encoded by the page (UTF-8,
// every byte outside the unreserved set as %XX); a header is checked before it is decoded so that
// no control byte ever reaches a path or a name.

#include "storage/commands/readers.h"

#include "storage/project_tables/json_read.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace storage::commands {
namespace {

// The numeric value of one hex digit in either letter case, or -1 for any other character, which
// percent_decode_header takes as a broken escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The JSON library's word for the value's kind. Whole and fractional numbers share the word
// "number", so 3.5 given for an integer reads "invalid type: number, expected an integer".
const char* json_type_name(const nlohmann::json& v) { return v.type_name(); }

}  // namespace

// Decodes in one pass and checks UTF-8 only on the finished text, since one character may be
// spread over several escapes: "%C3%A9" is valid as a pair, while "%C3" alone is refused. A
// decoded zero byte (%00) is refused too, because g_utf8_validate_len accepts none. Empty input
// gives empty text, not a failure.
std::optional<std::string> percent_decode_header(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A '%' among the last two bytes, and the byte after it, pass through unchanged.
    if (value[i] == '%' && i + 2 < value.size()) {
      const int hi = hex_value(value[i + 1]);
      const int lo = hex_value(value[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For "%C3" hi is 12 and lo is 3, so the byte is 12 * 16 + 3 = 195.
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own increment then steps past the '%'.
      i += 2;
    } else {
      out += value[i];
    }
  }
  // GLib's check refuses overlong forms, surrogates and values past U+10FFFF.
  if (!g_utf8_validate_len(out.data(), out.size(), nullptr)) return std::nullopt;
  return out;
}

// Absence and bad content are separate failures, so a caller with an optional header must test
// request.header(name) first and call this only when it is there. A header that is present but
// empty succeeds with empty text.
tl::expected<std::string, std::string> header(const desktop::CommandRequest& request,
                                              std::string_view name) {
  const auto raw = request.header(name);
  if (!raw) return tl::make_unexpected("Missing " + std::string(name) + ".");
  for (const char ch : *raw) {
    const auto c = static_cast<unsigned char>(ch);
    // Looks at the bytes as sent, before decoding: tab and 0x20 to 0x7E pass. Text outside ASCII
    // therefore has to arrive as escapes; a raw UTF-8 byte such as 0xC3 is refused here.
    if ((c < 0x20 && c != '\t') || c > 0x7E) return tl::make_unexpected(std::string("Bad header."));
  }
  auto decoded = percent_decode_header(*raw);
  if (!decoded) return tl::make_unexpected(std::string("Bad header."));
  return *decoded;
}

// The bytes are either already in request.body or still waiting behind request.source, and a set
// source takes precedence. The whole body ends up in memory; body_reader is the way to pass a
// large one on in pieces.
tl::expected<std::vector<std::uint8_t>, std::string> body(const desktop::CommandRequest& request) {
  if (!request.raw_body) return tl::make_unexpected(std::string("Expected file bytes."));
  if (!request.source) return request.body;
  // The bytes collect in a scratch request that shares the source, so the caller's const request
  // keeps its own body as it was and the result can be moved out instead of copied.
  desktop::CommandRequest unread;
  unread.source = request.source;
  if (auto read = unread.read_all(); !read) return tl::make_unexpected(std::move(read.error()));
  return std::move(unread.body);
}

// Gives one pulling function over both forms of body, so the consumer need not know whether the
// bytes are in memory or still arriving. When they are in memory the reader refers to the request
// itself, so the request must outlive it.
tl::expected<BodyReader, std::string> body_reader(const desktop::CommandRequest& request) {
  if (!request.raw_body) return tl::make_unexpected(std::string("Expected file bytes."));
  // The closure holds its own copy of the source handle and does not touch the request afterwards.
  if (auto source = request.source) {
    return BodyReader([source](char* into, std::size_t room) {
      return source->read(reinterpret_cast<std::uint8_t*>(into), room);
    });
  }
  // The position is shared because a std::function may be copied: with a counter in each copy, a
  // copied reader would start again from its own position and repeat bytes.
  auto offset = std::make_shared<std::size_t>(0);
  return BodyReader([&request, offset](char* into, std::size_t room) {
    // The smaller of the room and what is left. With a 10 byte body and room for 4, successive
    // calls give 4, 4, 2 and then 0, which marks the end.
    const std::size_t n = std::min(room, request.body.size() - *offset);
    std::copy_n(request.body.data() + *offset, n, into);
    *offset += n;
    return tl::expected<std::size_t, std::string>(n);
  });
}

// The one way to obtain an Args, as the constructor is private. It guarantees that object_ is a
// JSON object, which the readers by key build on. The command name is stored along with it for
// their failure sentences.
tl::expected<Args, std::string> Args::parse(const desktop::CommandRequest& request) {
  if (request.raw_body) {
    return tl::make_unexpected("invalid args for command `" + request.command +
                               "`: expected JSON arguments");
  }
  const std::string_view text(reinterpret_cast<const char*>(request.body.data()),
                              request.body.size());
  // An empty or blank body is not valid JSON, yet it is what a command without arguments may send,
  // so it counts as an empty object before the parser sees it.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Args(request.command, nlohmann::json::object());
  }
  // The page's JSON.stringify writes text cut inside a surrogate pair as a lone escape; the
  // project reader takes it as U+FFFD (a strict parse would refuse the save for good), and refuses
  // repeated keys and runaway nesting.
  auto read = project_tables::read_json(text);
  if (!read) {
    return tl::make_unexpected("invalid args for command `" + request.command +
                               "`: " + read.error());
  }
  auto parsed = std::move(*read);
  // A JSON null also counts as no arguments; a required key then fails by its own name instead of
  // the whole body being refused.
  if (parsed.is_null()) parsed = nlohmann::json::object();
  // On a list or a plain value each key lookup would find nothing, and the failure would speak of
  // a missing key instead of the wrong shape.
  if (!parsed.is_object()) {
    return tl::make_unexpected("invalid args for command `" + request.command +
                               "`: the arguments must be a JSON object");
  }
  return Args(request.command, std::move(parsed));
}

// Treats a key set to null like an absent one, which gives the required and the optional readers
// the same idea of "missing". The pointer leads into object_, so it is good only while this Args
// lives.
const nlohmann::json* Args::find(std::string_view key) const {
  const auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

// For command tvn_open_case and key caseId: "command tvn_open_case missing required key caseId".
std::string Args::missing(std::string_view key) const {
  return "command " + command_ + " missing required key " + std::string(key);
}

// Public because command bodies also use it, for values that have the right JSON type but fail a
// later conversion.
std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ +
         "`: " + std::string(reason);
}

tl::expected<std::string, std::string> Args::text(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return tl::make_unexpected(missing(key));
  if (!v->is_string()) {
    return tl::make_unexpected(
        invalid(key, std::string("invalid type: ") + json_type_name(*v) + ", expected a string"));
  }
  return v->get<std::string>();
}

// Only an absent or null key gives an empty optional. A value of the wrong type still fails
// through text, so a mistake is not taken for "not given".
tl::expected<std::optional<std::string>, std::string> Args::optional_text(
    std::string_view key) const {
  if (!find(key)) return std::optional<std::string>{};
  return text(key).map([](std::string s) { return std::optional<std::string>(std::move(s)); });
}

tl::expected<bool, std::string> Args::boolean(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return tl::make_unexpected(missing(key));
  if (!v->is_boolean()) {
    return tl::make_unexpected(
        invalid(key, std::string("invalid type: ") + json_type_name(*v) + ", expected a boolean"));
  }
  return v->get<bool>();
}

// Keeps "not given" apart from false, so each command can choose its own default.
tl::expected<std::optional<bool>, std::string> Args::optional_boolean(std::string_view key) const {
  if (!find(key)) return std::optional<bool>{};
  return boolean(key).map([](bool b) { return std::optional<bool>(b); });
}

// Accepts only numbers held as integers; one held as floating point fails even when it is whole.
tl::expected<std::int64_t, std::string> Args::integer(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return tl::make_unexpected(missing(key));
  if (v->is_number_integer()) {
    // The library keeps large positive numbers as unsigned 64-bit. Without this test
    // 9223372036854775808, one past INT64_MAX, would turn negative in the conversion below.
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return tl::make_unexpected(invalid(key, "the number is too large"));
    }
    return v->get<std::int64_t>();
  }
  return tl::make_unexpected(
      invalid(key, std::string("invalid type: ") + json_type_name(*v) + ", expected an integer"));
}

// All or nothing: one item that is not a string, null included, fails the whole list. An empty
// list is a valid result, and order and duplicates are kept as sent.
tl::expected<std::vector<std::string>, std::string> Args::text_list(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return tl::make_unexpected(missing(key));
  if (!v->is_array()) {
    return tl::make_unexpected(
        invalid(key, std::string("invalid type: ") + json_type_name(*v) + ", expected a list"));
  }
  std::vector<std::string> out;
  for (const auto& item : *v) {
    if (!item.is_string()) return tl::make_unexpected(invalid(key, "expected a list of strings"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Returns a copy, so the result stays usable after this Args is gone. The type is not checked;
// that is left to the caller.
tl::expected<nlohmann::json, std::string> Args::value(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return tl::make_unexpected(missing(key));
  return *v;
}

tl::expected<std::optional<nlohmann::json>, std::string> Args::optional_value(
    std::string_view key) const {
  const auto* v = find(key);
  if (!v) return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>(*v);
}

}  // namespace storage::commands
