/*
** The skeleton of a case folder, the Save window's start folder, and how the file manager shows a
** path.
**
** Folders are made through no-follow handles (beneath.h): a link standing where "Staging" should
** be is refused rather than followed, so nothing of a case is ever made outside it.
*/
#include <array>
#include <string>

#include "storage/layout/beneath.h"
#include "storage/layout/internal.h"
#include "storage/layout/layout.h"

namespace storage::layout {
namespace {

std::filesystem::path case_data(const std::filesystem::path& case_folder) {
  return case_folder / std::string(kCaseData);
}

// Makes case folder/relative with every missing parent; an existing folder is fine.
std::error_code make_folders(const std::filesystem::path& case_folder,
                             const std::filesystem::path& relative) {
  auto at = open_beneath(case_folder, relative, Parents::create);
  if (!at) return at.error();
  auto made = make_folder(*at);
  return made ? std::error_code() : made.error();
}

}  // namespace

std::filesystem::path staging_dir(const std::filesystem::path& case_folder) {
  return case_data(case_folder) / std::string(kStaging);
}

std::filesystem::path case_database_path(const std::filesystem::path& case_folder) {
  return case_data(case_folder) / std::string(kCaseDatabase);
}

std::filesystem::path checkout_path(const std::filesystem::path& case_folder) {
  return case_data(case_folder) / std::string(kCheckout);
}

void create_layout(const std::filesystem::path& case_folder, std::error_code& error) {
  const std::filesystem::path data(std::string{kCaseData});
  const std::array<std::filesystem::path, 4> folders = {
      std::filesystem::path(std::string{kOriginals}),
      std::filesystem::path(std::string{kExports}),
      data / std::string(kPrintableCopies),
      data / std::string(kStaging),
  };
  for (const auto& folder : folders) {
    error = make_folders(case_folder, folder);
    if (error) return;
  }
  error = internal::write_readme_into(case_folder);
}

tl::expected<void, std::string> create_layout(const std::filesystem::path& case_folder) {
  std::error_code error;
  create_layout(case_folder, error);
  if (error) return tl::unexpected(error.message());
  return {};
}

std::optional<std::filesystem::path> save_start_folder(const std::filesystem::path& case_folder,
                                                       std::optional<std::string_view> kind) {
  if (!kind) return std::nullopt;
  if (*kind != kPackets && *kind != kProductions && *kind != kHearingSets &&
      *kind != kStampedRecords) {
    return std::nullopt;
  }
  const auto relative = std::filesystem::path(std::string{kExports}) / std::string(*kind);
  if (make_folders(case_folder, relative)) return std::nullopt;
  return case_folder / relative;
}

bool reveal_selects_only(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return true;

  std::string name = path.filename().string();
  if (name.empty()) name = path.parent_path().filename().string();  // "Foo.app/"
  if (name.find('.', 1) != std::string::npos) return true;

  const auto contents = std::filesystem::symlink_status(path / "Contents", error);
  return !error && std::filesystem::exists(contents);
}

}  // namespace storage::layout
