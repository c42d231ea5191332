/*
 * What a process killed in the middle of a case operation leaves in the folders around cases, and
 * how the next run finds its way past it.
 *
 * A rename moves the case folder before the settings learn the new path, so a kill in between
 * leaves the case listed at a folder that is gone while the case itself stands beside it: it is
 * found again by its id among the siblings of the recorded folder. A create, a backup and a
 * restore each build under a hidden name and move into place at the end, so a kill leaves that
 * hidden folder. Once it has not changed for a while (the folder may be shared through a sync
 * service, and another computer's work may be under way in it right now) it is deleted when it is
 * surely rubbish: a restore's (the backup it copies is still there), a build holding no committed
 * case, or a copy of a listed case that still stands in its own folder (a backup's).
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "storage/layout/beneath.h"
#include "storage/layout/layout.h"
#include "storage/store/case_store.h"
#include "storage/store/commit_io.h"
#include "storage/store/leftovers.h"
#include "storage/store/paths.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBuildMark = " (in progress)";
constexpr std::string_view kRestoreStart = ".restoring case-";
constexpr auto kSettledFor = std::chrono::hours(1);

// True when the modification time of `path` (links not followed) is within the settling time.
bool changed_lately(const fs::path& path, std::chrono::system_clock::time_point now) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  return now - modified < kSettledFor;
}

// A hidden folder a create or a backup builds in: ".{name} (in progress)", numbered or not.
bool is_build_folder_name(const std::string& name) {
  return name.starts_with('.') && name.find(kBuildMark) != std::string::npos;
}

// The hidden folder a restore builds the restored case in: ".restoring {case id}".
bool is_restore_folder_name(const std::string& name) { return name.starts_with(kRestoreStart); }

// True when the folder's database records the id of a listed case that stands, database and
// all, in a folder of its own: the folder is a copy of that case, as a backup builds one.
bool copies_a_listed_case(const fs::path& folder, const std::vector<config::KnownCase>& cases) {
  const fs::path database = layout::case_database_path(folder);
  if (kind_of(database) != layout::EntryKind::file) return false;
  const auto identity = case_db::read_case_identity(database);
  if (!identity || !*identity) return false;
  return std::any_of(cases.begin(), cases.end(), [&](const config::KnownCase& known) {
    return known.id == (*identity)->case_id && !same_path(known.path, folder) &&
           kind_of(layout::case_database_path(known.path)) == layout::EntryKind::file;
  });
}

// True when the folder holds a case whose database records an id and at least one project, or
// when that cannot be told: only what is surely rubbish is deleted.
bool may_hold_a_case(const fs::path& folder) {
  if (kind_of(folder / "manifest.json") != layout::EntryKind::none) return true;
  const fs::path database = layout::case_database_path(folder);
  const auto kind = kind_of(database);
  if (kind == layout::EntryKind::none) return false;
  if (kind != layout::EntryKind::file) return true;
  const auto identity = case_db::read_case_identity(database);
  if (!identity) return true;
  if (!*identity) return false;
  auto db = case_db::CaseDb::connect(database, false);
  if (!db) return true;
  auto projects = db->list_projects();
  return !projects || !projects->empty();
}

}  // namespace

std::optional<fs::path> moved_case_folder(const config::KnownCase& known) {
  const fs::path folder = without_trailing_slash(known.path);
  if (kind_of(layout::case_database_path(folder)) != layout::EntryKind::none) return std::nullopt;
  if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
  std::optional<fs::path> found;
  for (const auto& entry : visible_folders(folder.parent_path())) {
    const fs::path& sibling = entry.path();
    const auto identity = case_in_folder(sibling);
    if (!identity || identity->id != known.id) continue;
    // Two folders claiming the case: choosing one would be a guess.
    if (found) return std::nullopt;
    found = sibling;
  }
  return found;
}

void clear_build_leftovers(const fs::path& folder, const std::vector<config::KnownCase>& cases,
                           FileSystem& seam) {
  const auto now = std::chrono::system_clock::now();
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  std::vector<std::string> leftovers;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    const bool restore = is_restore_folder_name(name);
    if (!restore && !is_build_folder_name(name)) continue;
    std::error_code kind_error;
    const auto status = it->symlink_status(kind_error);
    if (kind_error || !fs::is_directory(status)) continue;
    const fs::path& build = it->path();
    if (changed_lately(build, now) || changed_lately(build / layout::kCaseData, now) ||
        changed_lately(layout::case_database_path(build), now)) {
      continue;
    }
    if (!restore && !copies_a_listed_case(build, cases) && may_hold_a_case(build)) continue;
    leftovers.push_back(name);
  }
  for (const auto& name : leftovers) {
    const int raw = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0) return;
    (void)seam.remove_tree_beneath(layout::Beneath{layout::UniqueFd(raw), name});
  }
}

}  // namespace storage::store
