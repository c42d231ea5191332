/*
** The upload probe of this platform and the iCloud Desktop and Documents setting.
**
** Relies on libplist to parse the account property list, which the system may store as XML or in
** the binary form; plist_from_memory accepts both.
*/
#include "storage/sync_status/sync_status.h"

#include <plist/plist.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace storage::sync_status {
namespace {

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// A property list far larger than any account file is not read at all.
constexpr std::uintmax_t kMaxPlistBytes = 16 * 1024 * 1024;

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaxPlistBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::string_view> string_member(plist_t dict, const char* key) {
  const plist_t node = plist_dict_get_item(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (!text) return std::nullopt;
  return std::string_view(text, length);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_active_desktop_service(plist_t service) {
  if (plist_get_node_type(service) != PLIST_DICT) return false;
  const auto name = string_member(service, "Name");
  const auto status = string_member(service, "status");
  return name && *name == "CLOUDDESKTOP" && status && equals_ignoring_ascii_case(*status, "active");
}

bool account_syncs_desktop(plist_t account) {
  if (plist_get_node_type(account) != PLIST_DICT) return false;
  const plist_t services = plist_dict_get_item(account, "Services");
  if (!services || plist_get_node_type(services) != PLIST_ARRAY) return false;
  const std::uint32_t count = plist_array_get_size(services);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (is_active_desktop_service(plist_array_get_item(services, i))) return true;
  }
  return false;
}

}  // namespace

std::optional<bool> uploaded(const std::filesystem::path&) {
  // No file system here marks items as cloud-synced, so there is never an upload to wait for.
  return std::nullopt;
}

bool icloud_syncs_desktop_and_documents(const std::filesystem::path& home) {
  const auto bytes = read_small_file(home / "Library" / "Preferences" / "MobileMeAccounts.plist");
  if (!bytes || bytes->empty()) return false;
  plist_t parsed = nullptr;
  plist_from_memory(bytes->data(), static_cast<std::uint32_t>(bytes->size()), &parsed);
  const PlistPtr root(parsed);
  if (!root || plist_get_node_type(parsed) != PLIST_DICT) return false;
  const plist_t accounts = plist_dict_get_item(parsed, "Accounts");
  if (!accounts || plist_get_node_type(accounts) != PLIST_ARRAY) return false;
  const std::uint32_t count = plist_array_get_size(accounts);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (account_syncs_desktop(plist_array_get_item(accounts, i))) return true;
  }
  return false;
}

}  // namespace storage::sync_status
