/*
 * Creating a case. The new folder is built whole under a hidden name beside its final place (the
 * layout, the database with its identity and the first project) and only then renamed into place
 * without replacing anything, so a failure at any step leaves no half-made case folder behind and
 * a case folder under its final name is always complete.
 */
#include <fcntl.h>

#include <cerrno>
#include <chrono>

#include "storage/config/ids.h"
#include "storage/layout/beneath.h"
#include "storage/layout/layout.h"
#include "storage/store/case_store.h"
#include "storage/store/paths.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAppVersion = "1.0.0";
constexpr int kPlacingAttempts = 16;

tl::unexpected<std::string> fail(std::string message) { return tl::unexpected(std::move(message)); }

bool is_permission_error(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

// A refused permission sends the user to choose another folder; anything else is worded.
tl::unexpected<std::string> folder_failure(const std::error_code& error, const fs::path& parent) {
  if (is_permission_error(error)) return fail("folder-not-allowed:" + parent.string());
  return fail(layout::io_message("make the case folder", error));
}

// The database of the case being built: identity, first project and its history line.
Result<void> build_database(const fs::path& folder, std::string_view case_id, std::string_view name,
                            config::StorageMode mode, std::string_view project_json,
                            const std::string& created_at) {
  auto db = case_db::CaseDb::connect(folder / layout::kCaseData / layout::kCaseDatabase, true);
  if (!db) return tl::unexpected(db.error());
  const std::string mode_text(config::storage_mode_text(mode));
  const std::pair<std::string_view, std::string_view> meta[] = {
      {"case_id", case_id},         {"name", name},
      {"created_at", created_at},   {"storage_mode", mode_text},
      {"app_version", kAppVersion},
  };
  for (const auto& [key, value] : meta) {
    if (auto set = db->set_meta(key, value); !set) return set;
  }
  config::CaseSummary summary;
  summary.updatedAtIso = created_at;
  const auto summary_json = config::write_json_text(summary, config::JsonForm::compact);
  if (!summary_json) return tl::unexpected(summary_json.error());
  const std::vector<case_db::HistoryEvent> events = {
      {"case-created", std::string(name) + " (" + mode_text + ")"}};
  auto committed = db->commit(project_json, *summary_json, {}, {}, events, created_at);
  if (!committed) return tl::unexpected(committed.error());
  return {};
}

}  // namespace

Result<CaseInfo> CaseStore::create_case(std::string_view name, config::StorageMode mode,
                                        const std::optional<fs::path>& parent_dir,
                                        std::string_view case_id, std::string_view project_json,
                                        bool remember_mode) {
  auto locked = lock();
  config::AppConfig& settings = locked->app_config;
  if (settings.case_(case_id) != nullptr) return fail("A case with that ID already exists.");

  const fs::path parent = parent_dir ? *parent_dir : settings.casesRoot;
  if (auto made = fs_->create_directories(parent); !made)
    return folder_failure(made.error(), parent);

  const std::string folder_name = layout::safe_name(name, "Untitled case");
  const fs::path aside = layout::unique_child(parent, "." + folder_name + " (in progress)");
  // Deleted through a handle of the parent, so nothing inside is followed if swapped for a link.
  auto discard_aside = [&] {
    const int raw = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0) return;
    (void)fs_->remove_tree_beneath(
        layout::Beneath{layout::UniqueFd(raw), aside.filename().string()});
  };

  if (auto laid = fs_->create_layout(aside); !laid) {
    discard_aside();
    return folder_failure(laid.error(), parent);
  }
  const std::string created_at = config::iso_from_system_time(std::chrono::system_clock::now());
  if (auto built = build_database(aside, case_id, name, mode, project_json, created_at); !built) {
    discard_aside();
    return fail(built.error());
  }

  // Another process may take the free name between choosing and renaming: choose again.
  fs::path folder;
  for (int attempt = 0; attempt < kPlacingAttempts && folder.empty(); ++attempt) {
    const fs::path target = layout::unique_child(parent, folder_name);
    auto moved = fs_->move_no_replace(aside, target);
    if (moved) {
      folder = target;
    } else if (moved.error() != std::errc::file_exists) {
      discard_aside();
      return folder_failure(moved.error(), parent);
    }
  }
  if (folder.empty()) {
    discard_aside();
    return folder_failure(std::make_error_code(std::errc::file_exists), parent);
  }
  // A parent that cannot be flushed may lose the new name in a power cut: the create is not
  // reported as done, and the folder goes back under its hidden name and with it.
  if (auto synced = sync_path(*fs_, parent); !synced) {
    if (fs_->move_no_replace(folder, aside)) discard_aside();
    return fail(layout::io_message("make the case folder", synced.error()));
  }

  config::KnownCase known;
  known.id = std::string(case_id);
  known.name = std::string(name);
  known.path = folder;
  known.summary.updatedAtIso = created_at;
  settings.cases.push_back(known);
  if (remember_mode) settings.lastStorageMode = mode;
  if (auto saved = save_settings(*locked); !saved) return fail(saved.error());
  return case_info(known, nullptr);
}

}  // namespace storage::store
