/*
 * Housekeeping when a case opens for writing: emptying Staging, and deleting printable copies
 * that the case database no longer lists. Both leave alone what they cannot handle, and neither
 * touches anything reached through a symbolic link.
 */
#pragma once

#include <filesystem>

#include <tl/expected.hpp>

#include "storage/case_db/case_db.h"
#include "storage/store/file_system.h"

namespace storage::store {

// Empties "Case data (managed by Tessivane)/Staging" and makes it again; never fails.
void clean_staging(const std::filesystem::path& case_folder, FileSystem& fs = real_file_system());

// Deletes regular files directly inside "Printable copies" that the files table does not list.
// Fails only when the files table cannot be read (and then deletes nothing).
tl::expected<void, std::string> collect_garbage(const std::filesystem::path& case_folder,
                                                case_db::CaseDb& db,
                                                FileSystem& fs = real_file_system());

}  // namespace storage::store
