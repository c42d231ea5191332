/*
** Which cloud service syncs a folder, judged from its path.
**
** Each service keeps its folders at recognisable places, so a substring of the lower-cased path is
** enough. Every pattern is ASCII, and no character outside ASCII lower-cases to one that could
** complete a pattern (U+0130 becomes "i" plus a combining dot, which no pattern holds), so
** lower-casing ASCII letters of the raw bytes finds exactly what full Unicode lower-casing would,
** and bytes that are not UTF-8 can match nothing. The Desktop and Documents folders are synced
** only when the user turned that on in iCloud, which only the account settings tell.
*/
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "storage/layout/layout.h"
#include "storage/sync_status/sync_status.h"

namespace storage::layout {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kPatterns = {{
    {"/library/mobile documents/", "iCloud Drive"},
    {"/library/cloudstorage/googledrive", "Google Drive"},
    {"/google drive/", "Google Drive"},
    {"/library/cloudstorage/dropbox", "Dropbox"},
    {"/dropbox/", "Dropbox"},
    {"/library/cloudstorage/onedrive", "OneDrive"},
    {"/onedrive", "OneDrive"},
    {"/library/cloudstorage/box", "Box"},
}};

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::vector<std::string> named_components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (!text.empty() && text != ".") parts.push_back(text);
  }
  return parts;
}

bool is_at_or_below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto inner = named_components(path);
  const auto outer = named_components(folder);
  if (outer.empty() || inner.size() < outer.size()) return false;
  return std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace

std::optional<std::string> sync_service_for(const std::filesystem::path& path,
                                            const std::filesystem::path& home) {
  const std::string lower = ascii_lower(path.string());
  for (const auto& [pattern, service] : kPatterns) {
    if (lower.find(pattern) != std::string::npos) return std::string(service);
  }
  const bool desktop_or_documents =
      is_at_or_below(path, home / "Documents") || is_at_or_below(path, home / "Desktop");
  if (desktop_or_documents && sync_status::icloud_syncs_desktop_and_documents(home)) {
    return "iCloud Drive";
  }
  return std::nullopt;
}

}  // namespace storage::layout
