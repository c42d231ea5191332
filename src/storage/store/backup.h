/*
 * Backing up a case into a folder the user chose: a snapshot of the case database, every case
 * file (each checked against the digest the case recorded), the removed files, copies of linked
 * originals that are still unchanged, "Read me.txt" and, last, `manifest.json`. The folder is built
 * under a hidden name and renamed only once complete and on disk. Relies on the case store's
 * guards, the case database, the manifest and backup_files.h.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/store/case_store.h"

namespace storage::store {

inline constexpr std::string_view kLinkedOriginals = "Linked originals";

struct BackupResult {
  std::filesystem::path path;
  std::uint64_t fileCount = 0;
  std::uint64_t totalBytes = 0;
  double seconds = 0;
  std::vector<std::string> skipped;  // linked originals left out, by file name
};

// {"path", "fileCount", "totalBytes", "seconds", "skipped"}.
nlohmann::ordered_json to_json(const BackupResult& result);

// The text of "Read me.txt" for a case of that name.
std::string backup_readme(std::string_view case_name);

// The whole backup: its snapshot and list of files under the store's lock, the copying without
// it. The caller has checked that the user chose the destination in the folder window.
Result<BackupResult> backup_case(CaseStore& store, std::string_view case_id,
                                 const std::filesystem::path& destination);

}  // namespace storage::store
