/*
** The checks on every case-relative path the page sends.
**
** The page decides paths inside a case; the shell only accepts the places it hands out: anything
** below "Exports" or "Originals", and files below the five working folders of the case data
** folder, never the case database or the checkout file. Text that is not UTF-8 or holds a NUL byte
** is refused first: the system would cut a path at the NUL, so what was checked would not be what
** is opened.
*/
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "storage/layout/beneath.h"
#include "storage/layout/internal.h"
#include "storage/layout/layout.h"

namespace storage::layout {
namespace {

std::string outside(std::string_view path_text) {
  return "Refused a path outside the case folder: " + internal::displayable(path_text);
}

std::string own_case_data(std::string_view path_text) {
  return "Refused a path to Tessivane's own case data: " + std::string(path_text);
}

bool is_working_folder(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kWorking = {kStaging, kRemoved, kThumbnails,
                                                               kPrintableCopies, kRecoveredExports};
  for (const auto working : kWorking) {
    if (name == working) return true;
  }
  return false;
}

// Splits at "/", dropping empty and "." components; fails on a leading "/" or a "..".
std::optional<std::vector<std::string>> plain_components(std::string_view text) {
  if (text.starts_with('/')) return std::nullopt;
  std::vector<std::string> parts;
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.emplace_back(part);
  }
  return parts;
}

std::string could_not_check(const std::filesystem::path& relative, const std::error_code& error) {
  return "Could not check " + relative.generic_string() + ": " + error.message();
}

}  // namespace

tl::expected<std::filesystem::path, std::string> case_relative(std::string_view path_text) {
  if (!internal::is_clean_text(path_text)) return tl::unexpected(outside(path_text));
  const auto parts = plain_components(path_text);
  if (!parts || parts->size() < 2) return tl::unexpected(outside(path_text));

  const std::string& first = parts->front();
  if (first == kCaseData) {
    if (parts->size() < 3 || !is_working_folder((*parts)[1])) {
      return tl::unexpected(own_case_data(path_text));
    }
  } else if (first != kExports && first != kOriginals) {
    return tl::unexpected(outside(path_text));
  }

  std::filesystem::path cleaned;
  for (const auto& part : *parts) cleaned /= part;
  return cleaned;
}

std::string clean_relative(std::string_view path_text) {
  std::string cleaned;
  while (!path_text.empty()) {
    const std::size_t slash = path_text.find('/');
    const std::string_view part = path_text.substr(0, slash);
    path_text = slash == std::string_view::npos ? std::string_view() : path_text.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (!cleaned.empty()) cleaned += '/';
    cleaned += part;
  }
  return cleaned;
}

tl::expected<void, std::string> no_links_inside(const std::filesystem::path& case_folder,
                                                const std::filesystem::path& relative) {
  const std::vector<std::string> parts = internal::components(relative);
  for (const auto& part : parts) {
    if (part == ".." || part.find('\0') != std::string::npos) {
      return tl::unexpected(
          could_not_check(relative, std::make_error_code(std::errc::invalid_argument)));
    }
  }
  // Looked up through handles, one component at a time, as open_beneath walks it later.
  int raw = open(case_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ENOENT) return {};
    return tl::unexpected(could_not_check(relative, {errno, std::generic_category()}));
  }
  UniqueFd folder(raw);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    struct stat info {};
    if (fstatat(folder.get(), parts[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return {};
      return tl::unexpected(could_not_check(relative, {errno, std::generic_category()}));
    }
    if (S_ISLNK(info.st_mode)) return tl::unexpected(internal::link_refusal(relative));
    if (i + 1 == parts.size()) break;
    if (!S_ISDIR(info.st_mode)) {
      return tl::unexpected(
          could_not_check(relative, std::make_error_code(std::errc::not_a_directory)));
    }
    raw = openat(folder.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) {
      // Swapped between the lookup and the open: look again to word it.
      const std::error_code error(errno, std::generic_category());
      if (error == std::errc::no_such_file_or_directory) return {};
      if (fstatat(folder.get(), parts[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        return tl::unexpected(internal::link_refusal(relative));
      }
      return tl::unexpected(could_not_check(relative, error));
    }
    folder = UniqueFd(raw);
  }
  return {};
}

tl::expected<std::filesystem::path, std::string> case_path(const std::filesystem::path& case_folder,
                                                           std::string_view path_text) {
  auto relative = case_relative(path_text);
  if (!relative) return tl::unexpected(relative.error());
  auto checked = no_links_inside(case_folder, *relative);
  if (!checked) return tl::unexpected(checked.error());
  return case_folder / *relative;
}

}  // namespace storage::layout
