/*
 * Removed files: what a save gave up but asked to keep lies in the case's Removed folder, with a
 * row in `removed_files` saying which project it came from. Listing them, deleting one for good,
 * and the step of a save that carries out its removals. Relies on the case store's guards, the
 * case database and the seam.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/case_db/case_db.h"
#include "storage/store/case_store.h"
#include "storage/store/commit.h"

namespace storage::store {

struct RemovedFile {
  std::string name;  // in the Removed folder
  std::string path;  // "Case data (managed by Tessivane)/Removed/{name}"
  std::uint64_t byteSize = 0;
  std::string removedAtIso;  // the file's modification time; empty when unreadable
  std::optional<std::string> projectId;
  std::optional<std::string> projectName;
  bool operator==(const RemovedFile&) const = default;
};

// {"name", "path", "byteSize", "removedAtIso", "projectId", "projectName"}.
nlohmann::ordered_json to_json(const RemovedFile& file);

// The removed files of an open case (read-only opens included), newest first.
Result<std::vector<RemovedFile>> list_removed(CaseStore& store, std::string_view case_id);

// Deletes one removed file for good.
Result<void> delete_removed(CaseStore& store, std::string_view case_id, std::string_view name);

// A save's removals, after its transaction: each file is deleted or moved into Removed unless a
// project still refers to it, the save lists it, its path is refused, or it is not a regular file
// (a folder may hold files the save refers to). Every failure is silent. A file below Originals is
// never deleted: it is moved into Removed instead.
void carry_out_removals(FileSystem& fs, const std::filesystem::path& case_folder,
                        case_db::CaseDb& db, const std::vector<Removal>& removals,
                        const std::vector<case_db::FileRow>& files, std::string_view project_json);

}  // namespace storage::store
