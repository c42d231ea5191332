/*
 * Backing up a case (see backup.h).
 *
 * The backup belongs to one moment without holding the store's lock while it copies: under the
 * lock it copies the database into memory (a snapshot), lists the removed files and marks the case
 * as being backed up. Until it ends, nothing the snapshot refers to is removed or replaced: a save
 * may add files, but its removals wait, and so do opens, renames and deletes of the case, and a
 * replace of a file on the backup's list (case_activity.cpp). Everything slow runs without the
 * lock: writing and flushing the snapshot, reading from it the list of what to copy (the files
 * table, the files only a project names, the linked originals), copying and hashing. So every
 * other command keeps answering.
 *
 * Case files are read below the case folder without following links and hashed as they are
 * copied; a file whose bytes no longer match what the case recorded stops the backup. A file a
 * project refers to that the files table lacks is copied too, checked against the reference's
 * digest, so a backup reported as good holds everything the case needs.
 *
 * Nothing is flushed file by file: the file system is synced once before the hidden folder gets
 * its final name (backup_files.h says why).
 */
#include "storage/store/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "platform/log.h"
#include "storage/config/atomic_write.h"
#include "storage/config/ids.h"
#include "storage/layout/beneath.h"
#include "storage/layout/layout.h"
#include "storage/project_tables/json_read.h"
#include "storage/project_tables/sqlite.h"
#include "storage/store/backup_files.h"
#include "storage/store/commit_io.h"
#include "storage/store/manifest.h"
#include "storage/store/paths.h"
#include "storage/store/switch_copies.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;
namespace pt = project_tables;
using Json = nlohmann::ordered_json;

tl::unexpected<std::string> fail(std::string message) { return tl::unexpected(std::move(message)); }

// The path as far as it exists, with its links resolved; the path itself when that fails.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return path;
  const fs::path canonical = fs::weakly_canonical(absolute, error);
  return error ? absolute : canonical;
}

// The document's file name as the case recorded it, or none.
std::optional<std::string> document_file_name(case_db::CaseDb& db, const std::string& id) {
  auto stmt = db.conn().prepare("SELECT file_name FROM documents WHERE id = ?1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->text(0);
}

const fs::path& removed_relative() {
  static const fs::path path = fs::path(layout::kCaseData) / layout::kRemoved;
  return path;
}

// The open database copied into memory, page by page in one pass: quick enough for the store's
// lock, while writing it to disk (and flushing it) waits until the lock is let go. Another
// connection writing the case answers "busy": the copy waits a little and tries again, for a
// bounded time.
Result<pt::sqlite::Connection> copy_into_memory(case_db::CaseDb& db) {
  auto memory = pt::sqlite::Connection::open(
      ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!memory) return fail(memory.error());
  // An in-memory copy takes the page size of its source only when told before the copy.
  auto size = db.conn().prepare("PRAGMA page_size");
  if (!size) return fail(size.error());
  if (auto row = size->step(); !row || !*row) return fail(row ? db.conn().error() : row.error());
  const std::string set_size = "PRAGMA page_size = " + std::to_string(size->integer(0)) + ";";
  if (auto set = memory->exec(set_size.c_str()); !set) return fail(set.error());

  sqlite3_backup* backup =
      sqlite3_backup_init(memory->handle(), "main", db.conn().handle(), "main");
  if (backup == nullptr) return fail(memory->error());
  constexpr int kBusyWaits = 50;
  int rc = SQLITE_OK;
  for (int waits = 0;; ++waits) {
    rc = sqlite3_backup_step(backup, -1);
    const bool busy = (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
    if (!busy || waits >= kBusyWaits) break;
    sqlite3_sleep(100);
  }
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return fail(pt::db_error(sqlite3_errstr(rc)));
  return memory;
}

// The snapshot written into the backup as a database file of its own, with no journal beside it.
// Not flushed here: the whole backup is synced once at the end.
Result<void> write_snapshot(pt::sqlite::Connection& memory, const fs::path& path) {
  auto file = pt::sqlite::Connection::open(
      path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!file) return fail(file.error());
  if (auto set = file->exec("PRAGMA trusted_schema = OFF; PRAGMA journal_mode = DELETE; "
                            "PRAGMA synchronous = OFF;");
      !set) {
    return fail(set.error());
  }
  sqlite3_backup* backup = sqlite3_backup_init(file->handle(), "main", memory.handle(), "main");
  if (backup == nullptr) return fail(file->error());
  const int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return fail(pt::db_error(sqlite3_errstr(rc)));
  return {};
}

// What one backup copies, as its snapshot and the Removed folder had it at its moment.
struct Plan {
  struct CaseFile {
    std::string path;      // as the case recorded it
    std::string expected;  // the digest it recorded
  };
  struct Original {
    LinkedOriginal document;
    std::string name;          // the file name of its location, as it goes into the backup
    std::string skipped_name;  // the name `skipped` gives when it is left out
  };
  std::vector<CaseFile> case_files;
  std::vector<std::string> removed;  // names in the Removed folder, sorted
  std::vector<Original> originals;
  bool linked = false;

  // The case-relative paths of the case that the backup copies.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& file : case_files) {
      if (auto relative = layout::case_relative(file.path))
        out.push_back(relative->generic_string());
    }
    for (const auto& name : removed) out.push_back((removed_relative() / name).generic_string());
    return out;
  }
};

// The regular files directly in Removed, by name; none when the folder is reached through a
// link or cannot be listed.
std::vector<std::string> removed_names(FileSystem& seam, const fs::path& case_folder) {
  std::vector<std::string> names;
  if (!layout::no_links_inside(case_folder, removed_relative())) return names;
  // The Removed folder's own handle (the name below it is a placeholder), reached without links.
  auto holder =
      seam.open_beneath(case_folder, removed_relative() / "-", layout::Parents::must_exist);
  if (!holder) return names;
  const int listing = ::dup(holder->folder.get());
  if (listing < 0) return names;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.front() == '.' || !is_utf8(name)) continue;
    struct stat info {};
    if (::fstatat(holder->folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Read from the backup's own snapshot, without the store's lock.
Result<Plan> plan_backup(case_db::CaseDb& db, std::vector<std::string> removed) {
  Plan plan;
  plan.removed = std::move(removed);
  auto rows = db.files();
  if (!rows) return fail(rows.error());
  std::set<std::string> listed;
  for (const auto& row : *rows) {
    plan.case_files.push_back({row.path, row.sha256});
    if (auto relative = layout::case_relative(row.path)) listed.insert(relative->generic_string());
  }

  // A reference the files table lacks still belongs in the backup.
  auto projects = db.list_projects();
  if (!projects) return fail(projects.error());
  std::map<std::string, FileRef> refs;
  for (const auto& project : *projects) {
    if (auto value = pt::read_json(project.recordJson)) collect_file_refs(*value, refs);
  }
  for (const auto& [path, ref] : refs) {
    // A reference to a place no case file may be is no file of the case.
    auto relative = layout::case_relative(path);
    if (!relative || !listed.insert(relative->generic_string()).second) continue;
    plan.case_files.push_back({path, ref.sha256});
  }

  auto linked = linked_documents(db);
  if (!linked) return fail(linked.error());
  for (auto& document : *linked) {
    std::string name = fs::path(document.location).filename().string();
    if (!is_utf8(name)) name = "original";
    std::string skipped_name = document_file_name(db, document.id).value_or(name);
    plan.originals.push_back({std::move(document), std::move(name), std::move(skipped_name)});
  }

  auto mode = db.storage_mode();
  if (!mode) return fail(mode.error());
  plan.linked = *mode;
  return plan;
}

// The backup being built in its hidden folder, with the manifest's entries in order. Runs
// without the store's lock: it touches the case folder only to read what the plan names.
class Builder {
 public:
  Builder(FileSystem& fs, const fs::path& case_folder, const fs::path& staging)
      : fs_(fs), case_folder_(case_folder), staging_(staging) {}

  Result<void> snapshot_entry();
  Result<void> case_files(const Plan& plan);
  Result<void> removed_files(const Plan& plan);
  Result<void> linked_originals(const Plan& plan);
  Result<void> finish(const Plan& plan, const BackupManifest& identity);

  std::vector<ManifestFile> files;
  std::vector<std::string> skipped;

 private:
  // Copies one file of the case to the same path in the backup; `expected` empty means unchecked.
  Result<void> copy_case_file(const std::string& path, const std::string& expected);
  Result<void> copy_entry(const layout::Beneath& from, const fs::path& relative,
                          const std::string& path, const std::string& expected);

  FileSystem& fs_;
  const fs::path& case_folder_;
  const fs::path& staging_;
  NewFolders folders_;
};

Result<void> Builder::snapshot_entry() {
  auto entry = manifest_entry(staging_, case_database_relative().generic_string(), fs_);
  if (!entry) return fail(entry.error());
  folders_.add_parents_of(case_database_relative());
  files.push_back(std::move(*entry));
  return {};
}

Result<void> Builder::copy_case_file(const std::string& path, const std::string& expected) {
  auto relative = layout::case_relative(path);
  if (!relative) return fail(relative.error());
  if (auto checked = layout::no_links_inside(case_folder_, *relative); !checked) {
    return fail(checked.error());
  }
  auto from = fs_.open_beneath(case_folder_, *relative, layout::Parents::must_exist);
  if (!from) return fail(layout::beneath_message("copy " + path, *relative, from.error()));
  return copy_entry(*from, *relative, path, expected);
}

Result<void> Builder::copy_entry(const layout::Beneath& from, const fs::path& relative,
                                 const std::string& path, const std::string& expected) {
  auto to = fs_.open_beneath(staging_, relative, layout::Parents::create);
  if (!to) return fail(layout::io_message("write the backup", to.error()));
  folders_.add_parents_of(relative);
  auto digest = copy_hashing(fs_, from, *to);
  if (!digest) return fail(layout::beneath_message("copy " + path, relative, digest.error()));
  if (!expected.empty() && digest->sha256 != expected) {
    return fail(path +
                " no longer matches the fingerprint the case recorded, so the backup stopped. The "
                "case file may be damaged.");
  }
  files.push_back({relative.generic_string(), digest->size, digest->sha256});
  return {};
}

Result<void> Builder::case_files(const Plan& plan) {
  for (const auto& file : plan.case_files) {
    if (auto copied = copy_case_file(file.path, file.expected); !copied) return copied;
  }
  return {};
}

Result<void> Builder::removed_files(const Plan& plan) {
  if (plan.removed.empty()) return {};
  auto holder =
      fs_.open_beneath(case_folder_, removed_relative() / "-", layout::Parents::must_exist);
  if (!holder) {
    return fail(layout::beneath_message("copy " + removed_relative().generic_string(),
                                        removed_relative(), holder.error()));
  }
  for (const auto& name : plan.removed) {
    const fs::path relative = removed_relative() / name;
    const int folder = ::dup(holder->folder.get());
    if (folder < 0) {
      return fail(layout::io_message("copy " + relative.generic_string(),
                                     {errno, std::generic_category()}));
    }
    const layout::Beneath from{layout::UniqueFd(folder), name};
    if (auto copied = copy_entry(from, relative, relative.generic_string(), ""); !copied) {
      return copied;
    }
  }
  return {};
}

Result<void> Builder::linked_originals(const Plan& plan) {
  for (const auto& original : plan.originals) {
    const LinkedOriginal& document = original.document;
    const fs::path relative = fs::path(kLinkedOriginals) /
                              layout::safe_name(document.id + " " + original.name, "original");
    auto to = fs_.open_beneath(staging_, relative, layout::Parents::create);
    if (!to) return fail(layout::io_message("write the backup", to.error()));

    // Read whole once, so the bytes hashed are the bytes written.
    auto bytes = fs_.read_whole(document.location);
    const bool unchanged = bytes && document.sha256 && !document.sha256->empty() &&
                           sha256_hex(*bytes) == *document.sha256;
    if (!unchanged) {
      skipped.push_back(original.skipped_name);
      continue;
    }
    if (auto written = write_new_file(fs_, *to, *bytes); !written) {
      return fail(layout::io_message("write the backup", written.error()));
    }
    folders_.add_parents_of(relative);
    files.push_back({relative.generic_string(), bytes->size(), *document.sha256});
  }
  return {};
}

Result<void> Builder::finish(const Plan& plan, const BackupManifest& identity) {
  auto readme = fs_.open_beneath(staging_, fs::path(kBackupReadmeName), layout::Parents::create);
  if (!readme) return fail(layout::io_message("write the backup", readme.error()));
  if (auto written = write_new_file(fs_, *readme, backup_readme(identity.caseName)); !written) {
    return fail(layout::io_message("write the backup", written.error()));
  }

  BackupManifest manifest = identity;
  manifest.createdAtIso = now_iso();
  manifest.storageMode = plan.linked ? "linked" : "copy";
  manifest.files = files;
  const std::string text = to_json(manifest).dump(2);
  if (auto written = config::write_atomically(staging_ / kManifestName, text, fs_); !written) {
    return fail(layout::io_message("write the backup", written.error()));
  }
  if (auto synced = folders_.sync(fs_, staging_); !synced) {
    return fail(layout::io_message("write the backup", synced.error()));
  }
  return {};
}

Result<void> copy_case(Builder& builder, const Plan& plan, const BackupManifest& identity) {
  if (auto done = builder.snapshot_entry(); !done) return done;
  if (auto done = builder.case_files(plan); !done) return done;
  if (auto done = builder.removed_files(plan); !done) return done;
  if (auto done = builder.linked_originals(plan); !done) return done;
  return builder.finish(plan, identity);
}

// Marks the case as being backed up for as long as it lives; the end runs, under the lock, what
// the backup held back.
class BackingUp {
 public:
  BackingUp(CaseStore& store, CaseStore::Inner& inner, std::string case_id)
      : store_(store), case_id_(std::move(case_id)) {
    store_.begin_backup(inner, case_id_);
  }
  BackingUp(const BackingUp&) = delete;
  BackingUp& operator=(const BackingUp&) = delete;
  ~BackingUp() {
    if (ended_) return;
    auto locked = store_.lock();
    end(*locked);
  }
  // The paths it copies; until now every replace in the case waited.
  void planned(std::vector<std::string> paths) {
    auto locked = store_.lock();
    paths_ = std::move(paths);
    store_.backup_planned(*locked, case_id_, *paths_);
  }
  void end(CaseStore::Inner& inner) {
    if (ended_) return;
    ended_ = true;
    store_.end_backup(inner, case_id_, paths_);
  }

 private:
  CaseStore& store_;
  const std::string case_id_;
  std::optional<std::vector<std::string>> paths_;
  bool ended_ = false;
};

}  // namespace

Json to_json(const BackupResult& result) {
  Json j = Json::object();
  j["path"] = result.path.string();
  j["fileCount"] = result.fileCount;
  j["totalBytes"] = result.totalBytes;
  j["seconds"] = result.seconds;
  j["skipped"] = result.skipped;
  return j;
}

std::string backup_readme(std::string_view case_name) {
  return "This folder is a complete backup of the case \"" + std::string(case_name) +
         "\" from Calvenmark Tessivane.\n\n"
         "To bring it back, open Tessivane and choose Restore a case backup, then pick this "
         "folder. The restored case opens as a new case; the original is never changed.\n\n"
         "manifest.json lists every file with its size and SHA-256 checksum. Restore checks all "
         "of them before it brings anything back.\n";
}

Result<BackupResult> backup_case(CaseStore& store, std::string_view case_id,
                                 const fs::path& destination) {
  const auto started = std::chrono::steady_clock::now();
  FileSystem& seam = store.fs();
  BackupManifest identity;
  std::uint64_t page_count = 0;
  fs::path case_folder;
  std::optional<pt::sqlite::Connection> snapshot;
  std::vector<std::string> removed;
  std::optional<BackingUp> backing_up;
  {
    auto locked = store.lock();
    auto open = store.writable(*locked, case_id);
    if (!open) return fail(open.error());
    const config::KnownCase* known = locked->app_config.case_(case_id);
    if (known == nullptr) return fail(std::string(kNotListed));
    identity.caseId = std::string(case_id);
    identity.caseName = known->name;
    identity.computerName = store.computer_name();
    page_count = known->summary.pageCount;
    case_folder = (*open)->case_dir;

    // The one moment the backup belongs to.
    auto copied = copy_into_memory((*open)->db);
    if (!copied) return fail(copied.error());
    snapshot = std::move(*copied);
    removed = removed_names(seam, case_folder);
    backing_up.emplace(store, *locked, identity.caseId);
  }

  // Judged on resolved paths before anything is made, so a link to the case folder cannot carry
  // a new folder into it.
  if (path_within(destination, case_folder) ||
      path_within(resolved(destination), resolved(case_folder))) {
    return fail(
        "Choose a place outside the case folder. A backup kept inside the case is lost with it.");
  }
  if (auto made = seam.create_directories(destination); !made) {
    return fail(layout::io_message("make the backup folder", made.error()));
  }

  const std::string name =
      layout::safe_name(identity.caseName + " backup " + chrono_like_stamp(), "Case backup");
  const fs::path staging = destination / ("." + name + " (in progress)");
  (void)seam.remove_all(staging);  // what an interrupted backup left
  if (auto made = seam.create_directories(staging / layout::kCaseData); !made) {
    return fail(layout::io_message("make the backup folder", made.error()));
  }
  auto failed = [&](std::string message) {
    (void)seam.remove_all(staging);
    return fail(std::move(message));
  };

  const fs::path snapshot_file = staging / case_database_relative();
  if (auto written = write_snapshot(*snapshot, snapshot_file); !written) {
    return failed(written.error());
  }
  snapshot.reset();
  auto plan = [&]() -> Result<Plan> {
    auto db = case_db::CaseDb::open_read_only(snapshot_file);
    if (!db) return fail(db.error());
    return plan_backup(*db, std::move(removed));
  }();
  if (!plan) return failed(plan.error());
  backing_up->planned(plan->paths());

  Builder builder(seam, case_folder, staging);
  if (auto copied = copy_case(builder, *plan, identity); !copied) return failed(copied.error());
  auto placed = move_to_free_name(seam, staging, destination, name);
  if (!placed) return fail(layout::io_message("finish the backup", placed.error()));

  auto locked = store.lock();
  backing_up->end(*locked);
  const std::string created_at = now_iso();
  // The history goes into the case as it is open now; a case closed meanwhile keeps its released
  // database unchanged.
  if (auto open = store.writable(*locked, case_id);
      open && same_path((*open)->case_dir, case_folder)) {
    (void)(*open)->db.add_history("backup", placed->string(), created_at);
  }

  BackupResult result;
  result.path = *placed;
  result.fileCount = builder.files.size();
  for (const auto& file : builder.files) result.totalBytes += file.size;
  result.skipped = builder.skipped;
  if (config::KnownCase* still = locked->app_config.case_mut(case_id)) {
    still->backups.push_back({*placed, created_at, result.fileCount, page_count});
    if (auto saved = store.save_settings(*locked); !saved) {
      platform::log::logger("storage::store")
          ->warn("backup not added to the list: {}", saved.error());
    }
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

}  // namespace storage::store
