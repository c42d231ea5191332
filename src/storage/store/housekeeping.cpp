/*
 * Staging clean-up and garbage collection. They run after export reconciliation, so a `.partial`
 * export still to be completed is never taken for rubbish. Entries are judged by their own type
 * (links not followed): a link in Staging is removed as a link, its target untouched.
 */
#include "storage/store/housekeeping.h"

#include <set>
#include <string>

#include "storage/layout/layout.h"
#include "storage/store/paths.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;

bool is_own_folder(const fs::directory_entry& entry) {
  std::error_code error;
  const auto status = entry.symlink_status(error);
  return !error && fs::is_directory(status);
}

}  // namespace

void clean_staging(const fs::path& case_folder, FileSystem& seam) {
  const fs::path relative = fs::path(layout::kCaseData) / layout::kStaging;
  if (!real_case_folder(case_folder, relative)) return;
  const fs::path staging = case_folder / relative;
  std::error_code error;
  fs::directory_iterator it(staging, error);
  if (!error) {
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      entries.push_back(*it);
    }
    for (const auto& entry : entries) {
      if (is_own_folder(entry)) {
        (void)seam.remove_all(entry.path());
      } else {
        (void)seam.remove(entry.path());
      }
    }
  }
  (void)seam.create_directories(staging);
}

tl::expected<void, std::string> collect_garbage(const fs::path& case_folder, case_db::CaseDb& db,
                                                FileSystem& seam) {
  const auto rows = db.files();
  if (!rows) return tl::unexpected(rows.error());
  std::set<std::string> recorded;
  // Rows written before paths were stored clean may hold "./" or "//"; they still count.
  for (const auto& row : *rows) recorded.insert(layout::clean_relative(row.path));

  const fs::path relative = fs::path(layout::kCaseData) / layout::kPrintableCopies;
  if (!real_case_folder(case_folder, relative)) return {};
  std::error_code error;
  fs::directory_iterator it(case_folder / relative, error);
  if (error) return {};
  std::vector<fs::path> unlisted;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code kind_error;
    const auto status = it->symlink_status(kind_error);
    if (kind_error || !fs::is_regular_file(status)) continue;
    if (!recorded.contains(relative_to(case_folder, it->path()))) unlisted.push_back(it->path());
  }
  for (const auto& path : unlisted) (void)seam.remove(path);
  return {};
}

}  // namespace storage::store
