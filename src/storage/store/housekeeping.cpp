/*
 * Staging clean-up and garbage collection. They run after export reconciliation, so a `.partial`
 * export still to be completed is never taken for rubbish. Entries are judged by their own type
 * (links not followed): a link in Staging is removed as a link, its target untouched.
 */
#include "storage/store/housekeeping.h"

#include <set>
#include <string>

#include "storage/layout/layout.h"
#include "storage/store/commit_io.h"
#include "storage/store/paths.h"

namespace storage::store {

namespace fs = std::filesystem;

// The listing only names the entries; each is deleted through handles opened from the case folder
// down, so a Staging folder (or a folder in it) swapped for a link meanwhile is never followed.
void clean_staging(const fs::path& case_folder, FileSystem& seam) {
  const fs::path relative = fs::path(layout::kCaseData) / layout::kStaging;
  if (!real_case_folder(case_folder, relative)) return;
  const fs::path staging = case_folder / relative;
  std::error_code error;
  fs::directory_iterator it(staging, error);
  if (!error) {
    std::vector<fs::path> names;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      names.push_back(it->path().filename());
    }
    for (const auto& name : names) (void)remove_tree_in_case(seam, case_folder, relative / name);
  }
  if (!real_case_folder(case_folder, relative)) return;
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
    const fs::path name = it->path().filename();
    if (!recorded.contains(relative_to(fs::path(), relative / name))) unlisted.push_back(name);
  }
  for (const auto& name : unlisted) {
    auto at = seam.open_beneath(case_folder, relative / name, layout::Parents::must_exist);
    // Only a regular file is ever deleted here: what took its place meanwhile stays.
    if (!at || layout::entry_kind(*at).value_or(layout::EntryKind::none) != layout::EntryKind::file)
      continue;
    (void)seam.remove_beneath(*at);
  }
  return {};
}

}  // namespace storage::store
