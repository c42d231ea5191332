/*
 * `checkout.json`, the lock between computers: which computer opened the case, when, and (after
 * it closed the case) when it let go and what the case database's SHA-256 was then. The file is the
 * only thing two computers share about an open case, so reading it is forgiving (a damaged file is
 * no checkout at all) and writing it always replaces it whole, durably.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "storage/store/file_system.h"

namespace storage::store {

struct Checkout {
  std::string computerId;
  std::string computerName;
  std::string openedAtIso;
  std::optional<std::string> releasedAtIso;   // absent while held
  std::optional<std::string> databaseSha256;  // absent while held
  bool operator==(const Checkout&) const = default;

  bool held() const { return !releasedAtIso.has_value(); }
};

// {"computerId", "computerName", "openedAtIso"[, "releasedAtIso"][, "databaseSha256"]}.
nlohmann::ordered_json to_json(const Checkout& checkout);

// Strict reading of the file's text: unknown keys are ignored, a repeated key, a missing required
// key or a value that is not text makes it no checkout.
std::optional<Checkout> parse_checkout(std::string_view text);

inline constexpr std::size_t kMaxCheckoutBytes = 16 * 1024;

// The checkout in the file at `path`; none when missing, unreadable or not a valid checkout. Only
// a regular file of at most kMaxCheckoutBytes is read: a link, FIFO or device in its place, or a
// larger file, counts as no checkout.
std::optional<Checkout> read_checkout(const std::filesystem::path& path,
                                      FileSystem& fs = real_file_system());

// Writes the checkout pretty-printed through write_atomically.
tl::expected<void, std::error_code> write_checkout(const std::filesystem::path& path,
                                                   const Checkout& checkout,
                                                   FileSystem& fs = real_file_system());

}  // namespace storage::store
