// Reading one command's request: raw-body headers and bytes (`header`, `body`) and the JSON
// arguments of a JSON command (`Args`). Every failure is the sentence the page shows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "desktop/invocation.h"

namespace storage::commands {

// One percent-decoded request header as UTF-8 text: "Missing {name}." when absent; "Bad header."
// for a control byte, a bad %XX escape, or decoded bytes that are not UTF-8.
tl::expected<std::string, std::string> header(const desktop::CommandRequest& request,
                                              std::string_view name);

// The percent-decoding inside `header`, alone (none for a bad escape or non-UTF-8 result).
std::optional<std::string> percent_decode_header(std::string_view value);

// An owned copy of a raw request body; "Expected file bytes." for a JSON body.
tl::expected<std::vector<std::uint8_t>, std::string> body(const desktop::CommandRequest& request);

// A raw request body read as it arrives (up to `room` bytes into `into`, 0 at the end), for a body
// that is written on without ever being held whole; "Expected file bytes." for a JSON body.
using BodyReader =
    std::function<tl::expected<std::size_t, std::string>(char* into, std::size_t room)>;
tl::expected<BodyReader, std::string> body_reader(const desktop::CommandRequest& request);

// The JSON arguments of one command, read by key. Failures name the command and the key.
class Args {
 public:
  static tl::expected<Args, std::string> parse(const desktop::CommandRequest& request);

  tl::expected<std::string, std::string> text(std::string_view key) const;
  tl::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  tl::expected<bool, std::string> boolean(std::string_view key) const;
  tl::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key) const;
  tl::expected<std::int64_t, std::string> integer(std::string_view key) const;
  tl::expected<std::vector<std::string>, std::string> text_list(std::string_view key) const;
  // The raw JSON value of a record argument, present and not null.
  tl::expected<nlohmann::json, std::string> value(std::string_view key) const;
  tl::expected<std::optional<nlohmann::json>, std::string> optional_value(
      std::string_view key) const;

  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  Args(std::string command, nlohmann::json object)
      : command_(std::move(command)), object_(std::move(object)) {}
  const nlohmann::json* find(std::string_view key) const;
  std::string missing(std::string_view key) const;

  std::string command_;
  nlohmann::json object_;
};

using JsonReply = tl::expected<nlohmann::ordered_json, std::string>;

// Null for a success without a value, or the failure's sentence unchanged.
template <class T>
JsonReply null_or_error(const tl::expected<T, std::string>& result) {
  if (!result) return tl::make_unexpected(result.error());
  return nlohmann::ordered_json(nullptr);
}

// The value as its own `to_json` writes it, or the failure's sentence unchanged.
template <class T>
JsonReply json_or_error(const tl::expected<T, std::string>& result) {
  if (!result) return tl::make_unexpected(result.error());
  return to_json(*result);
}

}  // namespace storage::commands

// Reads one argument (or header) into `name`, or returns the reader's failure from the body.
#define TVN_TRY_ARG(name, expr) \
  auto name = (expr);           \
  if (!name) return tl::unexpected(std::move(name).error())
