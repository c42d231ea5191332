/*
 * Backing up a case (see backup.h).
 *
 * The store's lock is held for the whole backup, so the snapshot, the files table and the files on
 * disk belong to one moment. Case files are read below the case folder without following links
 * and hashed as they are copied; a file whose bytes no longer match what the case recorded stops
 * the backup. A file a project refers to that the files table lacks is copied too, checked against
 * the reference's digest, so a backup reported as good holds everything the case needs.
 *
 * Nothing is flushed file by file: the file system is synced once before the hidden folder gets
 * its final name (backup_files.h says why).
 */
#include "storage/store/backup.h"

#include <dirent.h>
#include <fcntl.h>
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

// The backup being built in its hidden folder, with the manifest's entries in order.
class Builder {
 public:
  Builder(FileSystem& fs, const fs::path& case_folder, const fs::path& staging)
      : fs_(fs), case_folder_(case_folder), staging_(staging) {}

  Result<void> snapshot(case_db::CaseDb& db);
  Result<void> case_files(case_db::CaseDb& db);
  Result<void> removed_files();
  Result<void> linked_originals(case_db::CaseDb& db);
  Result<void> finish(case_db::CaseDb& db, const BackupManifest& identity);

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

Result<void> Builder::snapshot(case_db::CaseDb& db) {
  if (auto copied = db.snapshot_to(staging_ / case_database_relative()); !copied) return copied;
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

Result<void> Builder::case_files(case_db::CaseDb& db) {
  auto rows = db.files();
  if (!rows) return fail(rows.error());
  std::set<std::string> listed;
  for (const auto& row : *rows) {
    if (auto copied = copy_case_file(row.path, row.sha256); !copied) return copied;
    listed.insert(files.back().path);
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
    if (!relative || listed.count(relative->generic_string()) != 0) continue;
    if (auto copied = copy_case_file(path, ref.sha256); !copied) return copied;
    listed.insert(files.back().path);
  }
  return {};
}

Result<void> Builder::removed_files() {
  const fs::path removed = fs::path(layout::kCaseData) / layout::kRemoved;
  if (!layout::no_links_inside(case_folder_, removed)) return {};
  // The Removed folder's own handle (the name below it is a placeholder), reached without links.
  auto holder = fs_.open_beneath(case_folder_, removed / "-", layout::Parents::must_exist);
  if (!holder) return {};
  const int listing = ::dup(holder->folder.get());
  if (listing < 0) return {};
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return {};
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.front() == '.' || !is_utf8(name)) continue;
    struct stat info {};
    if (::fstatat(holder->folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());

  for (const auto& name : names) {
    const fs::path relative = removed / name;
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

// The document's file name as the case recorded it, or none.
std::optional<std::string> document_file_name(case_db::CaseDb& db, const std::string& id) {
  auto stmt = db.conn().prepare("SELECT file_name FROM documents WHERE id = ?1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->text(0);
}

Result<void> Builder::linked_originals(case_db::CaseDb& db) {
  auto linked = linked_documents(db);
  if (!linked) return fail(linked.error());
  for (const auto& document : *linked) {
    std::string name = fs::path(document.location).filename().string();
    if (!is_utf8(name)) name = "original";
    const fs::path relative =
        fs::path(kLinkedOriginals) / layout::safe_name(document.id + " " + name, "original");
    auto to = fs_.open_beneath(staging_, relative, layout::Parents::create);
    if (!to) return fail(layout::io_message("write the backup", to.error()));

    // Read whole once, so the bytes hashed are the bytes written.
    auto bytes = fs_.read_whole(document.location);
    const bool unchanged = bytes && document.sha256 && !document.sha256->empty() &&
                           sha256_hex(*bytes) == *document.sha256;
    if (!unchanged) {
      skipped.push_back(document_file_name(db, document.id).value_or(name));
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

Result<void> Builder::finish(case_db::CaseDb& db, const BackupManifest& identity) {
  auto readme = fs_.open_beneath(staging_, fs::path(kBackupReadmeName), layout::Parents::create);
  if (!readme) return fail(layout::io_message("write the backup", readme.error()));
  if (auto written = write_new_file(fs_, *readme, backup_readme(identity.caseName)); !written) {
    return fail(layout::io_message("write the backup", written.error()));
  }

  auto linked = db.storage_mode();
  if (!linked) return fail(linked.error());
  BackupManifest manifest = identity;
  manifest.createdAtIso = now_iso();
  manifest.storageMode = *linked ? "linked" : "copy";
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

Result<void> copy_case(Builder& builder, case_db::CaseDb& db, const BackupManifest& identity) {
  if (auto done = builder.snapshot(db); !done) return done;
  if (auto done = builder.case_files(db); !done) return done;
  if (auto done = builder.removed_files(); !done) return done;
  if (auto done = builder.linked_originals(db); !done) return done;
  return builder.finish(db, identity);
}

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
  auto locked = store.lock();
  auto open = store.writable(*locked, case_id);
  if (!open) return fail(open.error());
  const config::KnownCase* known = locked->app_config.case_(case_id);
  if (known == nullptr) return fail(std::string(kNotListed));
  const std::string case_name = known->name;
  const std::uint64_t page_count = known->summary.pageCount;
  const fs::path case_folder = (*open)->case_dir;
  FileSystem& seam = store.fs();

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
      layout::safe_name(case_name + " backup " + chrono_like_stamp(), "Case backup");
  const fs::path staging = destination / ("." + name + " (in progress)");
  (void)seam.remove_all(staging);  // what an interrupted backup left
  if (auto made = seam.create_directories(staging / layout::kCaseData); !made) {
    return fail(layout::io_message("make the backup folder", made.error()));
  }

  BackupManifest identity;
  identity.caseId = std::string(case_id);
  identity.caseName = case_name;
  identity.computerName = store.computer_name();
  Builder builder(seam, case_folder, staging);
  if (auto copied = copy_case(builder, (*open)->db, identity); !copied) {
    (void)seam.remove_all(staging);
    return fail(copied.error());
  }

  auto placed = move_to_free_name(seam, staging, destination, name);
  if (!placed) return fail(layout::io_message("finish the backup", placed.error()));
  const std::string created_at = now_iso();
  (void)(*open)->db.add_history("backup", placed->string(), created_at);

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
