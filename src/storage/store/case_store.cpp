/*
 * Building the case store, its two reports (CaseInfo, AppState) and the guards every case
 * operation uses. The reports never fail: a case database that cannot be read only turns the
 * values read from it into null.
 */
#include "storage/store/case_store.h"

#include <glib.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "storage/config/ids.h"
#include "storage/layout/layout.h"
#include "storage/store/leftovers.h"
#include "storage/store/paths.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;

tl::unexpected<std::string> fail(std::string_view message) {
  return tl::unexpected(std::string(message));
}

std::string now_iso() { return config::iso_from_system_time(std::chrono::system_clock::now()); }

// An absent value becomes JSON null, so its key still appears in the report; an empty string stays
// an empty string.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// What case_info takes from a case's database. Each value can be empty on its own, and to_json
// then writes null for it.
struct DatabaseReading {
  std::optional<config::StorageMode> storage_mode;
  std::optional<std::string> side;
};

// "linked" only for exactly that stored text; anything else (or nothing) is "copy".
std::optional<config::StorageMode> storage_mode_of(case_db::CaseDb& db) {
  // The result has two levels: the outer one is empty when the read failed, the inner one when
  // nothing is stored. Just the failure gives nullopt, so a case that never stored a mode reports
  // "copy" while an unreadable one reports null.
  const auto stored = db.meta("storage_mode");
  if (!stored) return std::nullopt;
  return *stored && **stored == "linked" ? config::StorageMode::linked : config::StorageMode::copy;
}

DatabaseReading read_database(case_db::CaseDb& db) { return {storage_mode_of(db), side_of(db)}; }

}  // namespace

// --- Free helpers
// ---------------------------------------------------------------------------------

nlohmann::ordered_json to_json(const CaseInfo& info) {
  // ordered_json keeps insertion order, so the keys come out in the order they are set here.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = info.id;
  j["name"] = info.name;
  j["path"] = info.path.string();
  j["storageMode"] =
      info.storageMode
          ? nlohmann::ordered_json(std::string(config::storage_mode_text(*info.storageMode)))
          : nlohmann::ordered_json(nullptr);
  j["syncService"] = text_or_null(info.syncService);
  j["summary"] = nlohmann::ordered_json(info.summary);
  j["missing"] = info.missing;
  j["side"] = text_or_null(info.side);
  return j;
}

// Passes on a stored side when it matches one of the four words exactly; "Plaintiff" with a
// capital gives nullopt. Unlike storage_mode_of, a failed read, a missing value and an unknown
// word all look the same to the caller.
std::optional<std::string> side_of(case_db::CaseDb& db) {
  const auto stored = db.meta("side");
  if (!stored || !*stored) return std::nullopt;
  static constexpr std::string_view kSides[] = {"petitioner", "plaintiff", "respondent",
                                                "defendant"};
  for (const auto side : kSides) {
    if (**stored == side) return std::string(side);
  }
  return std::nullopt;
}

std::optional<config::KnownCase> case_in_folder(const fs::path& folder) {
  std::error_code error;
  // Tested before the database is touched. symlink_status looks at the entry itself, so a link
  // named manifest.json rules the folder out even when its target is gone.
  if (fs::exists(fs::symlink_status(folder / "manifest.json", error))) return std::nullopt;
  // The settings file holds UTF-8 text only: a folder or id that is not is passed over, and a name
  // that is not is repaired, so that one odd folder cannot keep the settings from being saved.
  if (!g_utf8_validate(folder.c_str(), -1, nullptr)) return std::nullopt;
  const auto identity = case_db::read_case_identity(layout::case_database_path(folder));
  if (!identity || !*identity) return std::nullopt;
  const std::string& id = (*identity)->case_id;
  // The length is passed because an id may hold a NUL byte: this call then fails and the folder is
  // passed over, where a check up to the first NUL would accept the id.
  if (!g_utf8_validate_len(id.data(), id.size(), nullptr)) return std::nullopt;
  config::KnownCase known;
  known.id = id;
  known.name = valid_utf8((*identity)->name);
  known.path = folder;
  // A summary that does not parse is dropped and the case is still returned, with the default
  // summary.
  if ((*identity)->summary) {
    if (auto summary = config::read_json_text<config::CaseSummary>(*(*identity)->summary)) {
      known.summary = std::move(*summary);
    }
  }
  return known;
}

std::vector<config::KnownCase> find_cases_in(const fs::path& folder) {
  std::vector<config::KnownCase> cases;
  // Hidden folders are left out: a backup or create cut off in its hidden build folder holds a
  // copy of a case, or half of one, under the case's own id.
  for (const auto& entry : visible_folders(folder)) {
    auto known = case_in_folder(entry.path());
    if (!known) continue;
    // Two folders can carry the same case id, for example after a case folder was copied by hand.
    // The first one visible_folders yields is kept and later ones are dropped, so an id stands for
    // one path in the list.
    const bool seen = std::any_of(cases.begin(), cases.end(),
                                  [&](const config::KnownCase& c) { return c.id == known->id; });
    if (!seen) cases.push_back(std::move(*known));
  }
  // Compared in lower case, "apple" comes before "Banana"; by raw bytes "B" (66) would sort ahead
  // of "a" (97). The sort is stable, so "Smith" and "smith" keep the order in which they were
  // found.
  std::stable_sort(cases.begin(), cases.end(), [](const auto& a, const auto& b) {
    return lower_ascii(a.name) < lower_ascii(b.name);
  });
  return cases;
}

// --- The lock
// -------------------------------------------------------------------------------------

CaseStore::Locked::Locked(CaseStore& store)
    : lock_(store.mutex_),
      inner_(&store.inner_),
      changed_(&store.activity_changed_),
      abandoned_(&store.abandoned_),
      exceptions_(std::uncaught_exceptions()) {}

// Marks the store as abandoned when an exception leaves the scope that holds the lock, since the
// guarded state may be half changed. The count is compared with the one taken at construction, so
// a lock taken while another exception is already unwinding (1 then, 1 now) is not mistaken for a
// failure. The body runs before lock_ is destroyed, so the flag is set while the mutex is still
// held.
CaseStore::Locked::~Locked() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) abandoned_->store(true);
}

// --- Building
// -------------------------------------------------------------------------------------

CaseStore::CaseStore(fs::path settings_path, fs::path home_dir, std::string computer_name,
                     sync_status::UploadProbe upload_probe, FileSystem& fs,
                     config::AppConfig app_config)
    : settings_path_(std::move(settings_path)),
      home_dir_(std::move(home_dir)),
      computer_name_(std::move(computer_name)),
      upload_probe_(std::move(upload_probe)),
      fs_(&fs) {
  // Set without the lock: no other thread can reach the store while it is being built.
  inner_.app_config = std::move(app_config);
}

Result<std::shared_ptr<CaseStore>> CaseStore::create(fs::path settings_path, fs::path home_dir,
                                                     std::string computer_name,
                                                     sync_status::UploadProbe upload_probe,
                                                     FileSystem* fs) {
  // A null fs selects the real file system. One passed in must outlive the store, which keeps a
  // pointer to it.
  FileSystem& seam = fs ? *fs : real_file_system();
  auto loaded = config::AppConfig::load_or_recover(settings_path, home_dir, now_iso(), seam);
  if (!loaded) return tl::unexpected(loaded.error());
  config::AppConfig app_config = std::move(loaded->config);
  // After a reset the case list is rebuilt from what is found in casesRoot, so cases kept
  // elsewhere are not picked up here. The number found goes into settingsReset, which app_state
  // reports.
  if (loaded->reset) {
    app_config.cases = find_cases_in(app_config.casesRoot);
    if (app_config.settingsReset) app_config.settingsReset->foundCases = app_config.cases.size();
  }
  // What a run killed in the middle of a rename, a create, a backup or a restore left behind.
  std::vector<fs::path> parents{app_config.casesRoot, app_config.casesRoot / "Backups"};
  const auto add_parent = [&](const fs::path& path) {
    // Without the trimming, the parent of "/a/b/" would be "/a/b", the case folder itself, and the
    // folder beside it would not be searched for leftovers.
    const fs::path parent = without_trailing_slash(path).parent_path();
    if (std::none_of(parents.begin(), parents.end(),
                     [&](const fs::path& seen) { return same_path(seen, parent); })) {
      parents.push_back(parent);
    }
  };
  for (auto& known : app_config.cases) {
    // The new path is taken over before add_parent runs, so the folder searched is the one the
    // case lives in now. The loop works on the settings themselves, so the save below records the
    // move.
    if (auto moved = moved_case_folder(known)) known.path = std::move(*moved);
    add_parent(known.path);
    for (const auto& backup : known.backups) add_parent(backup.path);
  }
  // Runs before the store exists, so none of its own operations can have a build folder in
  // progress in these places.
  for (const auto& parent : parents) clear_build_leftovers(parent, app_config.cases, seam);
  if (auto saved = app_config.save(settings_path, seam); !saved) {
    return tl::unexpected(saved.error());
  }
  return std::shared_ptr<CaseStore>(new CaseStore(std::move(settings_path), std::move(home_dir),
                                                  std::move(computer_name), std::move(upload_probe),
                                                  seam, std::move(app_config)));
}

// --- Reports
// --------------------------------------------------------------------------------------

CaseInfo CaseStore::case_info(const config::KnownCase& known, case_db::CaseDb* db) const {
  CaseInfo info;
  info.id = known.id;
  info.name = known.name;
  info.path = known.path;
  info.summary = known.summary;
  info.syncService = layout::sync_service_for(known.path, home_dir_);

  const fs::path database = layout::case_database_path(known.path);
  std::error_code error;
  // Follows links, so a link to a database counts by its target. A path that cannot be examined,
  // say for lack of permission, is reported as missing too.
  const auto status = fs::status(database, error);
  info.missing = error || !fs::exists(status);

  // An open case is read through the connection it already has. For any other case the database is
  // opened read-only for this block alone, and if that fails both values stay empty.
  if (db != nullptr) {
    const auto reading = read_database(*db);
    info.storageMode = reading.storage_mode;
    info.side = reading.side;
  } else if (!info.missing) {
    if (auto opened = case_db::CaseDb::open_read_only(database)) {
      const auto reading = read_database(*opened);
      info.storageMode = reading.storage_mode;
      info.side = reading.side;
    }
  }
  return info;
}

nlohmann::ordered_json CaseStore::app_state() {
  // Held until the report is complete: settings and the database pointers below refer into the
  // guarded state, and another thread could otherwise close a case while it is being read.
  auto locked = lock();
  const config::AppConfig& settings = locked->app_config;

  nlohmann::ordered_json cases = nlohmann::ordered_json::array();
  for (const auto& known : settings.cases) {
    const auto open = locked->open_cases.find(known.id);
    case_db::CaseDb* db = open == locked->open_cases.end() ? nullptr : &open->second.db;
    cases.push_back(to_json(case_info(known, db)));
  }

  std::optional<std::string> root_service;
  // The root's sync service is looked up when at least one known case lies inside the root; with
  // none there it is null, even if a service does sync the folder.
  const bool any_inside = std::any_of(
      settings.cases.begin(), settings.cases.end(),
      [&](const config::KnownCase& known) { return path_within(known.path, settings.casesRoot); });
  if (any_inside) root_service = layout::sync_service_for(settings.casesRoot, home_dir_);

  nlohmann::ordered_json state = nlohmann::ordered_json::object();
  state["computerName"] = computer_name_;
  state["casesRoot"] = settings.casesRoot.string();
  state["backupsRoot"] = (settings.casesRoot / "Backups").string();
  state["casesRootSyncService"] = text_or_null(root_service);
  state["lastStorageMode"] = settings.lastStorageMode
                                 ? nlohmann::ordered_json(std::string(
                                       config::storage_mode_text(*settings.lastStorageMode)))
                                 : nlohmann::ordered_json(nullptr);
  state["cases"] = std::move(cases);
  state["activeCaseId"] = text_or_null(settings.activeCaseId);
  state["migration"] = settings.migration ? nlohmann::ordered_json(*settings.migration)
                                          : nlohmann::ordered_json(nullptr);
  state["settingsReset"] = settings.settingsReset ? nlohmann::ordered_json(*settings.settingsReset)
                                                  : nlohmann::ordered_json(nullptr);
  return state;
}

std::vector<config::KnownCase> CaseStore::known_cases() {
  auto locked = lock();
  // Returns a copy, so the caller can go through the list after the lock is released.
  return locked->app_config.cases;
}

// --- Guards
// ---------------------------------------------------------------------------------------

Result<fs::path> CaseStore::open_dir(Inner& inner, std::string_view case_id) const {
  // Read-only cases pass this guard as well. The folder is returned by value, which lets
  // read_case_file release the lock before it reads.
  const auto it = inner.open_cases.find(std::string(case_id));
  if (it == inner.open_cases.end()) return fail(kNotOpen);
  return it->second.case_dir;
}

// The guard for changes. It reads the checkout file again on each call, so a case taken over
// elsewhere is noticed at the next write rather than at the next open. The pointer leads into
// inner.open_cases: use it under the lock, and copy out what is needed later, as write_case_file
// does with case_dir.
Result<OpenCase*> CaseStore::writable(Inner& inner, std::string_view case_id) const {
  const auto it = inner.open_cases.find(std::string(case_id));
  if (it == inner.open_cases.end()) return fail(kNotOpen);
  OpenCase& open = it->second;
  if (open.read_only) return fail(kReadOnlyRefusal);

  const auto checkout = read_checkout(layout::checkout_path(open.case_dir), *fs_);
  const bool ours = checkout && checkout->computerId == inner.app_config.computerId;
  // The computer id alone is not enough: the time must match this opening as well. If the case was
  // opened here at 10:00 and the file now names this computer with 10:05, the checkout belongs to
  // a different opening and the write is refused.
  if (ours && checkout->held() && open.opened_at && checkout->openedAtIso == *open.opened_at) {
    return &open;
  }
  // A name is given when the file could be read and carries another computer's id. An unreadable
  // file, or one with our own id that failed the test above, falls back to the general wording.
  const std::string holder =
      checkout && !ours ? checkout->computerName : std::string("another computer");
  return fail("This case was opened on " + holder +
              " after it was opened here, so this computer no longer has it checked out. Nothing "
              "was changed here. Close the case and open it again.");
}

// Needs the lock, which is how callers get at Inner; it keeps two threads from saving the settings
// at once.
Result<void> CaseStore::save_settings(const Inner& inner) const {
  return inner.app_config.save(settings_path_, *fs_);
}

// --- Small operations
// -----------------------------------------------------------------------------

Result<void> CaseStore::set_active(std::string_view case_id) {
  auto locked = lock();
  // Being listed is enough; the case need not be open.
  if (locked->app_config.case_(case_id) == nullptr) return fail(kNotListed);
  locked->app_config.activeCaseId = std::string(case_id);
  return save_settings(*locked);
}

Result<config::KnownCase> CaseStore::case_folder(const fs::path& folder) const {
  static constexpr std::string_view kNotACase =
      "That folder is not a Tessivane case. Choose the case's own folder, the one that holds "
      "\"Case data (managed by Tessivane)\".";
  // A trailing slash would make lstat follow a link to its target.
  fs::path own = folder;
  // "/cases/x/" has an empty filename and becomes "/cases/x". The root "/" also has an empty
  // filename but is its own parent, so the last condition is what ends the loop there.
  while (own.filename().empty() && own.has_parent_path() && own.parent_path() != own) {
    own = own.parent_path();
  }
  struct stat info {};
  if (::lstat(own.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return fail(kNotACase);
  // The folder goes in as it was given, not trimmed, so known.path may keep a trailing slash.
  auto known = case_in_folder(folder);
  if (!known) return fail(kNotACase);
  return std::move(*known);
}

// The allow lists have their own mutex. read_linked calls is_allowed with the store's lock held,
// so the order is store lock first, then allow_mutex_; code holding allow_mutex_ must not take the
// store's lock, or the two could deadlock.
void CaseStore::add_picked(const std::vector<fs::path>& paths) {
  std::lock_guard<std::mutex> guard(allow_mutex_);
  for (const auto& path : paths) picked_files_.push_back(path);
}

void CaseStore::add_saved(const fs::path& path) {
  std::lock_guard<std::mutex> guard(allow_mutex_);
  saved_files_.push_back(path);
}

void CaseStore::add_chosen_folder(const fs::path& path) {
  std::lock_guard<std::mutex> guard(allow_mutex_);
  chosen_folders_.push_back(path);
}

std::vector<fs::path> CaseStore::chosen_folders() const {
  std::lock_guard<std::mutex> guard(allow_mutex_);
  // Copied while the guard is held; a reference would let the caller read the list while
  // add_chosen_folder grows it.
  return chosen_folders_;
}

bool CaseStore::is_allowed(AllowList list, const fs::path& path) const {
  std::lock_guard<std::mutex> guard(allow_mutex_);
  const auto& paths = list == AllowList::picked_files     ? picked_files_
                      : list == AllowList::chosen_folders ? chosen_folders_
                                                          : saved_files_;
  // An empty list allows nothing, so until the first add_picked call read_picked refuses any path.
  return std::any_of(paths.begin(), paths.end(),
                     [&](const fs::path& allowed) { return same_path(allowed, path); });
}

}  // namespace storage::store
