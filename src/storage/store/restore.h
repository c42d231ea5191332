/*
 * Restoring a backup: as a new case in a folder the user chose, or in place of the known case it
 * descends from (which is moved aside under a dated name, never deleted). Both build the whole
 * restored case in a hidden folder first (`stage_restore`): every entry is checked and copied,
 * hashing as it goes, the case and its projects get new ids, references to linked originals the
 * backup holds become copies, and the case is marked for a review of its numbering.
 *
 * A backup folder is outside input. Only the entries a backup writes are accepted (the database
 * snapshot, "Linked originals/{name}" and paths a case may hold), nothing is read through a link,
 * and only regular files are read. Relies on the manifest, backup_files.h, the case database, the
 * project tables and the case store's guards.
 */
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "storage/config/app_config.h"
#include "storage/store/case_store.h"
#include "storage/store/manifest.h"

namespace storage::store {

struct StagedRestore {
  std::filesystem::path folder;  // complete, closed, on disk
  std::string case_id;
  config::CaseSummary summary;
};

// The relative path a manifest entry may name inside a backup, cleaned, or the refusal.
Result<std::filesystem::path> backup_entry_path(std::string_view path);

// Builds the restored case in ".restoring {id}" inside `destination`; on failure nothing of it is
// left (and a destination this call made for a backup that failed its check is removed again).
Result<StagedRestore> stage_restore(CaseStore& store, const std::filesystem::path& backup,
                                    const BackupManifest& manifest,
                                    const std::filesystem::path& destination,
                                    std::string_view case_name);

// Both read the manifest of exactly the folder given. The callers have checked that the user
// chose the backup (and, for a new case, the destination) in the folder window.
Result<CaseInfo> restore_case(CaseStore& store, const std::filesystem::path& backup,
                              const std::filesystem::path& destination);
Result<CaseInfo> replace_case_from_backup(CaseStore& store, std::string_view case_id,
                                          const std::filesystem::path& backup);

}  // namespace storage::store
