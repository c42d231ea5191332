/*
 * Reading and writing `checkout.json`. The text is parsed with the settings' strict JSON reader so
 * that a key given twice (two writers' halves spliced by a sync service) is never half-believed.
 */
#include "storage/store/checkout.h"

#include "storage/config/app_config.h"
#include "storage/config/atomic_write.h"

namespace storage::store {
namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A required text member; none when missing or not text.
std::optional<std::string> required_text(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// An optional text member: absent (or null) is fine, anything but text is not.
bool optional_text(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
  const auto* value = member(object, key);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

}  // namespace

nlohmann::ordered_json to_json(const Checkout& checkout) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["computerId"] = checkout.computerId;
  j["computerName"] = checkout.computerName;
  j["openedAtIso"] = checkout.openedAtIso;
  if (checkout.releasedAtIso) j["releasedAtIso"] = *checkout.releasedAtIso;
  if (checkout.databaseSha256) j["databaseSha256"] = *checkout.databaseSha256;
  return j;
}

std::optional<Checkout> parse_checkout(std::string_view text) {
  const auto parsed = config::parse_strict_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Checkout checkout;
  auto id = required_text(*parsed, "computerId");
  auto name = required_text(*parsed, "computerName");
  auto opened = required_text(*parsed, "openedAtIso");
  if (!id || !name || !opened) return std::nullopt;
  checkout.computerId = std::move(*id);
  checkout.computerName = std::move(*name);
  checkout.openedAtIso = std::move(*opened);
  if (!optional_text(*parsed, "releasedAtIso", checkout.releasedAtIso)) return std::nullopt;
  if (!optional_text(*parsed, "databaseSha256", checkout.databaseSha256)) return std::nullopt;
  return checkout;
}

std::optional<Checkout> read_checkout(const std::filesystem::path& path, FileSystem& fs) {
  // A checkout is a few hundred bytes; anything much larger is not one (a link to /dev/zero, a
  // sync service's garbage) and is no checkout, as any unreadable file is.
  const auto text = fs.read_small(path, kMaxCheckoutBytes);
  if (!text) return std::nullopt;
  return parse_checkout(*text);
}

tl::expected<void, std::error_code> write_checkout(const std::filesystem::path& path,
                                                   const Checkout& checkout, FileSystem& fs) {
  return config::write_atomically(path, to_json(checkout).dump(2), fs);
}

}  // namespace storage::store
