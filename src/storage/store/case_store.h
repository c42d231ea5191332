/*
 * The case store: the shell's one owner of the settings record, of every case open in this
 * application and of the allow-lists of paths the user chose. Every command reaches cases only
 * through it. The settings and the open cases sit behind one lock; an operation that threw while
 * holding it leaves the state as it was at that moment, and later operations go on with it.
 *
 * The allow-lists have a small lock of their own: the main thread adds to them (a folder chosen, a
 * file dropped), and it must never wait there while an open or a backup holds the store's lock.
 *
 * Relies on storage::config (the settings record), storage::layout (case folder names and path
 * checks), storage::case_db (each open case's connection) and the file-system seam.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "storage/case_db/case_db.h"
#include "storage/config/app_config.h"
#include "storage/store/checkout.h"
#include "storage/store/file_system.h"
#include "storage/sync_status/sync_status.h"

namespace storage::store {

template <class T>
using Result = tl::expected<T, std::string>;

inline constexpr std::string_view kNotOpen = "That case is not open.";
inline constexpr std::string_view kNotListed = "That case is not in Tessivane's list.";
inline constexpr std::string_view kReadOnlyRefusal =
    "This case is open read-only here because another computer has it checked out. Nothing was "
    "changed.";

// One case open in this application. Dropping it closes its database connection.
struct OpenCase {
  std::filesystem::path case_dir;
  std::optional<std::string> opened_at;  // our checkout's openedAtIso; none when read-only
  case_db::CaseDb db;
  bool read_only = false;
};

// A case as the page sees it.
struct CaseInfo {
  std::string id;
  std::string name;
  std::filesystem::path path;
  std::optional<config::StorageMode> storageMode;  // none when the database cannot be read
  std::optional<std::string> syncService;
  config::CaseSummary summary;
  bool missing = false;
  std::optional<std::string> side;
};

// {"id", "name", "path", "storageMode", "syncService", "summary", "missing", "side"}.
nlohmann::ordered_json to_json(const CaseInfo& info);

// The case identity of a folder, or none: a folder holding `manifest.json` is a backup, and a
// folder whose case database names no case is not a case.
std::optional<config::KnownCase> case_in_folder(const std::filesystem::path& folder);

// The cases directly inside a folder (links not followed), the first of each id, sorted by
// lower-cased name with the listing order kept between equal names.
std::vector<config::KnownCase> find_cases_in(const std::filesystem::path& folder);

// The case's side from its database: one of the four side texts, else none.
std::optional<std::string> side_of(case_db::CaseDb& db);

class CaseStore {
 public:
  struct Inner;
  // Work held back until the backups of a case end; it runs with the lock held.
  using HeldBack = std::function<void(Inner&)>;

  // What runs on one case outside the lock, for the operations that must not cut it short.
  struct CaseActivity {
    int writes = 0;         // writes streaming bytes into the case
    int opens_waiting = 0;  // opens of the case waiting for those writes to end
    int backups = 0;        // backups copying the case
    int planning = 0;       // of those, the ones still reading their list of files
    // Case-relative paths the backups copy: none of them is removed or replaced meanwhile.
    std::multiset<std::string> copying;
    std::vector<HeldBack> held_back;  // removals and clean-up, in the order they were asked for
  };

  // State reachable only while holding the lock.
  struct Inner {
    config::AppConfig app_config;
    std::map<std::string, OpenCase> open_cases;
    std::map<std::string, CaseActivity> activity;  // only cases with something running
  };

  // Paths the user chose in this run, each list compared part by part.
  enum class AllowList { picked_files, chosen_folders, saved_files };

  // The lock held, with access to Inner. Leaving through an exception marks the lock as left by a
  // failed holder, which only the upload question reads.
  class Locked {
   public:
    Locked(Locked&&) noexcept = default;
    Locked& operator=(Locked&&) = delete;
    ~Locked();
    Inner& operator*() const { return *inner_; }
    Inner* operator->() const { return inner_; }

    // Lets go of the lock until `done` holds (judged with the lock held), then holds it again.
    // Whatever was read from Inner before may have changed meanwhile.
    void wait_until(const std::function<bool(Inner&)>& done);

   private:
    friend class CaseStore;
    explicit Locked(CaseStore& store);
    std::unique_lock<std::mutex> lock_;
    Inner* inner_;
    std::condition_variable* changed_;
    std::atomic<bool>* abandoned_;
    int exceptions_;
  };

  // Loads (or recovers) the settings, rebuilds the list of cases after a reset, and saves the
  // settings at once. `fs` is the file-system seam (the real one when null); it must outlive the
  // store.
  static Result<std::shared_ptr<CaseStore>> create(std::filesystem::path settings_path,
                                                   std::filesystem::path home_dir,
                                                   std::string computer_name,
                                                   sync_status::UploadProbe upload_probe,
                                                   FileSystem* fs = nullptr);

  CaseStore(const CaseStore&) = delete;
  CaseStore& operator=(const CaseStore&) = delete;

  Locked lock() { return Locked(*this); }

  const std::filesystem::path& settings_path() const { return settings_path_; }
  const std::filesystem::path& home_dir() const { return home_dir_; }
  const std::string& computer_name() const { return computer_name_; }
  FileSystem& fs() const { return *fs_; }

  // --- Reports
  // ------------------------------------------------------------------------------------

  // {"computerName", "casesRoot", "backupsRoot", "casesRootSyncService", "lastStorageMode",
  //  "cases", "activeCaseId", "migration", "settingsReset"}.
  nlohmann::ordered_json app_state();
  std::vector<config::KnownCase> known_cases();
  // A case as the page sees it; `db` is the open case's connection, or none to read the database
  // read-only for this one report. Needs no lock of its own; callers hold it for `known`.
  CaseInfo case_info(const config::KnownCase& known, case_db::CaseDb* db) const;

  // --- Guards (called with the lock held)
  // ---------------------------------------------------------

  // The open case's folder (read-only opens included), or "That case is not open.".
  Result<std::filesystem::path> open_dir(Inner& inner, std::string_view case_id) const;
  // The open case when this computer may still change it, else the sentence saying why not.
  Result<OpenCase*> writable(Inner& inner, std::string_view case_id) const;
  // Saves the settings record whole.
  Result<void> save_settings(const Inner& inner) const;

  // --- Small operations
  // ---------------------------------------------------------------------------

  Result<void> set_active(std::string_view case_id);
  // The KnownCase of a folder the user points at, or the "not a Tessivane case" sentence.
  Result<config::KnownCase> case_folder(const std::filesystem::path& folder) const;
  void add_picked(const std::vector<std::filesystem::path>& paths);
  void add_saved(const std::filesystem::path& path);
  bool is_allowed(AllowList list, const std::filesystem::path& path) const;
  // A copy of the folders chosen in the folder window during this run.
  std::vector<std::filesystem::path> chosen_folders() const;

  // --- Creating and opening
  // -----------------------------------------------------------------------

  // Makes a new case folder (built aside, then moved into place) with its database and first
  // project, and adds it to the list. The CaseInfo, or the sentence; "folder-not-allowed:{folder}"
  // when the system refused the parent folder.
  Result<CaseInfo> create_case(std::string_view name, config::StorageMode mode,
                               const std::optional<std::filesystem::path>& parent_dir,
                               std::string_view case_id, std::string_view project_json,
                               bool remember_mode);
  // The OpenResult: {"status": "open" | "elsewhere" | "arriving", ...}.
  Result<nlohmann::ordered_json> open_case(std::string_view case_id, bool take_over);
  Result<nlohmann::ordered_json> open_case_read_only(std::string_view case_id);

  // --- Case files
  // ---------------------------------------------------------------------------------

  // Bytes that arrive in pieces (a request body read as it comes): up to `room` bytes into
  // `into`, 0 at the end, or the sentence that says why reading stopped.
  using ByteReader = std::function<Result<std::size_t>(char* into, std::size_t room)>;

  // Writes bytes durably into the open case; the FileRow. `expected_sha256` empty means no check.
  Result<case_db::FileRow> write_case_file(std::string_view case_id, std::string_view path,
                                           bool replace, std::string_view bytes,
                                           std::string_view expected_sha256);
  // The same, streamed: the bytes are hashed as they are written, never held whole.
  Result<case_db::FileRow> write_case_file(std::string_view case_id, std::string_view path,
                                           bool replace, const ByteReader& bytes,
                                           std::string_view expected_sha256);
  Result<std::string> read_case_file(std::string_view case_id, std::string_view path,
                                     const std::optional<std::string>& sha256);
  Result<std::string> read_linked(std::string_view case_id, std::string_view path,
                                  std::string_view sha256);
  // A file the user picked in an Open panel or dropped on the window, and no other.
  Result<std::string> read_picked(std::string_view path);

  // --- Projects
  // -----------------------------------------------------------------------------------

  Result<void> set_active_project(std::string_view case_id, std::string_view project_id);
  Result<void> set_project_positions(std::string_view case_id,
                                     const std::vector<std::string>& order);

  // --- Production page maps (read-only opens answer too)
  // -----------------------------------------------------

  Result<std::vector<case_db::PageMapRow>> production_page_map(std::string_view case_id,
                                                               std::string_view revision_id);
  Result<std::vector<std::string>> bates_labels_for_source_pages(std::string_view case_id,
                                                                 std::string_view revision_id,
                                                                 std::string_view document_id,
                                                                 int64_t start_page,
                                                                 int64_t end_page);

  // --- Folder window, reveal targets, notices ---------------------------------------------------

  void add_chosen_folder(const std::filesystem::path& path);
  // Nothing when the path is a folder chosen in the folder window, else the refusal.
  Result<void> require_chosen_folder(const std::filesystem::path& path) const;
  std::optional<std::filesystem::path> save_start_folder(std::optional<std::string_view> kind);
  Result<std::filesystem::path> reveal_target(const std::optional<std::string>& case_id,
                                              const std::optional<std::string>& path);
  // Writes a recovery copy into casesRoot/"Backups"/<folder>/<name> under a free name and reads it
  // back; the written file's path.
  Result<std::filesystem::path> write_recovery_copy(std::string_view folder, std::string_view name,
                                                    std::string_view bytes);
  // Writes a download to the path chosen in the Save window and remembers it as saved; the path,
  // "folder-not-allowed:{folder}" when the system refused the folder, or the worded failure.
  Result<std::filesystem::path> save_download(const std::filesystem::path& path,
                                              std::string_view bytes);
  Result<void> finish_migration(const std::optional<std::filesystem::path>& recovery_path,
                                std::vector<config::MigratedProject> projects);
  Result<void> acknowledge_migration();
  Result<void> acknowledge_settings_reset();

  // --- Work running outside the lock (case_activity.cpp)
  // ------------------------------------------

  // Waits, without the lock, while an open of the case waits for its writes to end.
  void wait_for_opens(Locked& locked, std::string_view case_id);
  // Marks a write into the case as running until `end_write`.
  void begin_write(Inner& inner, std::string_view case_id);
  void end_write(std::string_view case_id);
  // Waits, without the lock, until neither a write into the case nor a backup of it runs; writes
  // asked for meanwhile wait for this open.
  void wait_for_writes_and_backups(Locked& locked, std::string_view case_id);
  // Waits, without the lock, until no backup of the case runs.
  void wait_for_backups(Locked& locked, std::string_view case_id);

  // A backup of the case runs until `end_backup`. Until `backup_planned` names the case-relative
  // paths it copies, every path counts as one it copies.
  void begin_backup(Inner& inner, std::string_view case_id);
  void backup_planned(Inner& inner, std::string_view case_id,
                      const std::vector<std::string>& paths);
  // Runs what was held back once the last backup of the case has ended; `paths` as planned, or
  // none when the backup ended before it was planned.
  void end_backup(Inner& inner, std::string_view case_id,
                  const std::optional<std::vector<std::string>>& paths);
  bool backing_up(const Inner& inner, std::string_view case_id) const;
  // Whether a running backup of the case still has to copy that case-relative path.
  bool copying(const Inner& inner, std::string_view case_id, std::string_view path) const;
  // Runs `work` now, or once the backups of the case have ended when one runs.
  void after_backups(Inner& inner, std::string_view case_id, HeldBack work);

  // --- Closing and uploads
  // ------------------------------------------------------------------------

  Result<void> close_case(std::string_view case_id);
  // The close itself, for callers that hold the lock.
  Result<void> close_open_case(Inner& inner, std::string_view case_id);
  // Closes every open case, one at a time, dropping failures.
  void close_all();
  // {"syncService", "pending"}, or "That case is not open.".
  Result<nlohmann::ordered_json> release_status(std::string_view case_id);
  // The files of a case folder that the sync service reports as not uploaded yet.
  std::uint64_t pending_uploads(const std::filesystem::path& case_folder) const;
  // Never waits for the lock: a busy lock, one left by a failed holder, or a backup still
  // copying, counts as uploading.
  bool any_upload_pending();

 private:
  CaseStore(std::filesystem::path settings_path, std::filesystem::path home_dir,
            std::string computer_name, sync_status::UploadProbe upload_probe, FileSystem& fs,
            config::AppConfig app_config);

  // Marks this computer's checkout of the case released, with the database's digest; nothing for
  // a checkout of another computer.
  Result<void> release_checkout(const std::filesystem::path& case_dir,
                                const std::string& computer_id);
  // The same for a checkout of ours that is still held, and when even that cannot be written,
  // deletes it.
  void release_or_drop_checkout(const std::filesystem::path& case_dir,
                                const std::string& computer_id);

  // Points the known case at the folder beside its recorded one that now holds it (a rename cut
  // off before the settings were saved), and saves the settings.
  void follow_moved_folder(Inner& inner, std::string_view case_id);

  // Copies a first-layout database into the cases folder's "Backups" before it is upgraded.
  Result<void> keep_schema_recovery_copy(const config::AppConfig& settings,
                                         const config::KnownCase& known);

  const std::filesystem::path settings_path_;
  const std::filesystem::path home_dir_;
  const std::string computer_name_;
  const sync_status::UploadProbe upload_probe_;
  FileSystem* const fs_;

  std::mutex mutex_;
  std::condition_variable activity_changed_;  // with mutex_: a write or a backup ended
  std::atomic<bool> abandoned_{false};
  Inner inner_;

  mutable std::mutex allow_mutex_;
  std::vector<std::filesystem::path> picked_files_;
  std::vector<std::filesystem::path> chosen_folders_;
  std::vector<std::filesystem::path> saved_files_;
};

}  // namespace storage::store
