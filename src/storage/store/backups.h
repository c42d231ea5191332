/*
 * Finding and telling apart backups: the backups a known case remembers, the backup folder near a
 * path the user picked, the guard that lets only remembered or picked backups be read, and the
 * lineage (the case ids a case or backup descends from) that says which known case a backup
 * belongs to. Databases are only ever opened read-only here, and never while the store's lock is
 * held.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/store/case_store.h"

namespace storage::store {

struct BackupListing {
  std::filesystem::path path;
  std::string createdAtIso;
  std::uint64_t fileCount = 0;
  std::uint64_t pageCount = 0;
  bool found = false;
};

struct BackupInspection {
  std::filesystem::path path;
  std::string caseName;
  std::string createdAtIso;
  std::optional<std::string> sameCaseId;
};

// {"path", "createdAtIso", "fileCount", "pageCount", "found"}.
nlohmann::ordered_json to_json(const BackupListing& listing);
// {"path", "caseName", "createdAtIso", "sameCaseId"}.
nlohmann::ordered_json to_json(const BackupInspection& inspection);

using Lineage = std::set<std::string>;

// The backup folder at or near a picked path: the path, its parent, its grandparent, or its one
// child holding a manifest; else the path itself. Never fails.
std::filesystem::path locate_backup(const std::filesystem::path& path);

// The case id, the database's `case_id` and every id of its `lineage` array. Never fails.
Lineage case_lineage(const std::filesystem::path& case_folder, std::string_view case_id);
// The same for a backup folder, seeded with the manifest's case id; a backup whose database has
// side files beside it (or is not a plain file) is matched by that id alone.
Lineage backup_lineage(const std::filesystem::path& backup_folder, std::string_view case_id);
bool shares_id(const Lineage& a, const Lineage& b);

// Nothing when the backup is remembered by a known case or was picked in the folder window.
Result<void> require_known_backup(CaseStore& store, const std::filesystem::path& path);

// The remembered backups of a known case, newest first.
Result<std::vector<BackupListing>> case_backups(CaseStore& store, std::string_view case_id);

Result<BackupInspection> inspect_backup(CaseStore& store, const std::filesystem::path& path);

}  // namespace storage::store
