/*
 * The repair of interrupted saves when a case opens for writing: export folders on disk are
 * compared with what the case database records; a `.partial` item whose content proves complete
 * is renamed into place, an incomplete or unrecorded one is moved aside into "Recovered exports",
 * and every problem becomes a plain sentence for the page. It never fails.
 * Relies on the case database (files table, project records, history) and the seam.
 */
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/case_db/case_db.h"
#include "storage/store/case_store.h"
#include "storage/store/file_system.h"

namespace storage::store {

// The files of one export folder: path inside it ("/"-separated) -> expected SHA-256 (lower- or
// upper-case hex; empty means the content is not checked).
using RecordedFiles = std::map<std::string, std::string>;

// Finishes or sets aside what an interrupted save left in the case folder; the notices for the
// page (possibly none). Writes a history row for each repair.
std::vector<std::string> reconcile_exports(const std::filesystem::path& case_folder,
                                           case_db::CaseDb& db,
                                           FileSystem& fs = real_file_system());
// The same for a case the store has just opened for writing (the lock held).
std::vector<std::string> reconcile_exports(CaseStore& store, CaseStore::Inner& inner,
                                           OpenCase& open);

// Moves a file or folder of the case into "Recovered exports", under a name made from its path
// inside the case; the new path, or the error that kept it in place.
FsResult<std::filesystem::path> move_aside(const std::filesystem::path& case_folder,
                                           const std::filesystem::path& path, FileSystem& fs);
// The same, none when it could not be moved.
std::optional<std::filesystem::path> move_aside_to_recovered(
    const std::filesystem::path& case_folder, const std::filesystem::path& path,
    FileSystem& fs = real_file_system());

// Checks a `.partial` folder completely against its recorded files (and its own manifest.json);
// the reason it fails, or none.
std::optional<std::string> verify_revision_folder(const std::filesystem::path& folder,
                                                  const RecordedFiles& files,
                                                  FileSystem& fs = real_file_system());

}  // namespace storage::store
