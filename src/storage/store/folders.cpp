/*
 * The folder window's allow-list check, where the save window starts, which paths the file
 * manager may be asked to show, the small project writes outside a save, and the two start-up
 * notices the user acknowledges. The page never names a folder outside the cases on its own
 * authority: it must have been chosen in this run's folder window.
 */
#include <chrono>

#include "storage/config/ids.h"
#include "storage/layout/layout.h"
#include "storage/store/case_store.h"
#include "storage/store/manifest.h"
#include "storage/store/paths.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;

// Decides which folders may be used or shown, and makes small changes to the settings and to the
// projects of open cases. Methods that use the settings or open cases take the store's lock first
// and hold it until they return, so a lookup and the change based on it see the same state.
// Settings are changed in memory and then saved; project changes go to the database of a case that
// `writable` accepts.
constexpr std::string_view kNotChosen =
    "That folder was not chosen in Tessivane's folder window, so nothing was done. Choose it "
    "again.";
constexpr std::string_view kOnlyOwnFolders = "Tessivane only shows its own folders in Finder.";

tl::unexpected<std::string> fail(std::string_view message) {
  return tl::unexpected(std::string(message));
}

// An absolute path of plain names only: no "." or ".." anywhere, no NUL byte.
bool plain_absolute(const std::string& text) {
  // System calls stop at a NUL, so the text checked here and the path they would use could differ.
  if (text.find('\0') != std::string::npos) return false;
  const fs::path path(text);
  if (!path.is_absolute()) return false;
  // Whole names are compared: "/cases/../x" is refused, while "/cases/..x" passes.
  for (const auto& part : path.relative_path()) {
    const std::string name = part.string();
    if (name == "." || name == "..") return false;
  }
  return true;
}

std::string now_iso() { return config::iso_from_system_time(std::chrono::system_clock::now()); }

}  // namespace

Result<void> CaseStore::require_chosen_folder(const fs::path& path) const {
  if (!is_allowed(AllowList::chosen_folders, path)) return fail(kNotChosen);
  return {};
}

std::optional<fs::path> CaseStore::save_start_folder(std::optional<std::string_view> kind) {
  auto locked = lock();
  // A reference into the locked state, valid only while `locked` lives.
  const auto& active = locked->app_config.activeCaseId;
  if (!active) return std::nullopt;
  const auto open = locked->open_cases.find(*active);
  // A case that is not open, or is open read-only, offers no start folder.
  if (open == locked->open_cases.end() || open->second.read_only) return std::nullopt;
  return layout::save_start_folder(open->second.case_dir, kind);
}

Result<fs::path> CaseStore::reveal_target(const std::optional<std::string>& case_id,
                                          const std::optional<std::string>& path) {
  auto locked = lock();
  // With a case id, `path` is taken relative to that case's listed folder, and without a path the
  // folder itself is the target. The case need not be open.
  if (case_id) {
    const auto* known = locked->app_config.case_(*case_id);
    if (known == nullptr) return fail(kNotListed);
    if (!path) return known->path;
    return layout::case_path(known->path, *path);
  }
  if (!path || !plain_absolute(*path)) return fail(kOnlyOwnFolders);
  const fs::path target(*path);
  std::error_code error;
  // The error-code overload does not throw: a missing or unreadable place simply does not count as
  // a backup folder.
  const bool backup_folder = fs::is_regular_file(target / kManifestName, error);
  // One of the three grounds is enough: inside the cases root, holding a manifest file, or on the
  // saved-files list.
  if (path_within(target, locked->app_config.casesRoot) || backup_folder ||
      is_allowed(AllowList::saved_files, target)) {
    return target;
  }
  return fail(kOnlyOwnFolders);
}

Result<void> CaseStore::finish_migration(const std::optional<fs::path>& recovery_path,
                                         std::vector<config::MigratedProject> projects) {
  auto locked = lock();
  // Replaces any earlier record whole, so its acknowledgement starts again at false.
  locked->app_config.migration = config::MigrationRecord{
      now_iso(), recovery_path, std::move(projects), /*acknowledged=*/false};
  return save_settings(*locked);
}

Result<void> CaseStore::acknowledge_migration() {
  auto locked = lock();
  // Without a record nothing changes, but the settings are still saved and a failed save is still
  // returned.
  if (locked->app_config.migration) locked->app_config.migration->acknowledged = true;
  return save_settings(*locked);
}

Result<void> CaseStore::acknowledge_settings_reset() {
  auto locked = lock();
  if (locked->app_config.settingsReset) locked->app_config.settingsReset->acknowledged = true;
  return save_settings(*locked);
}

Result<void> CaseStore::set_active_project(std::string_view case_id, std::string_view project_id) {
  auto locked = lock();
  // `open` points into the locked state, so the lock has to stay held through the database call.
  auto open = writable(*locked, case_id);
  if (!open) return tl::unexpected(open.error());
  return (*open)->db.set_active_project(project_id);
}

Result<void> CaseStore::set_project_positions(std::string_view case_id,
                                              const std::vector<std::string>& order) {
  auto locked = lock();
  auto open = writable(*locked, case_id);
  if (!open) return tl::unexpected(open.error());
  return (*open)->db.set_project_positions(order, now_iso());
}

}  // namespace storage::store
