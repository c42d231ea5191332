/*
 * Small file moves and flushes shared by the save, its repair at open and the maintenance
 * commands. Every call goes through the file-system seam, so a test sees (and can fail) each
 * flush and rename, and every rename below a case folder goes through beneath.h, so no link is
 * followed on the way.
 */
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "storage/layout/beneath.h"
#include "storage/store/file_system.h"

namespace storage::store {

// The flush (sync_path) of a place where its failure can no longer be reported, such as after a
// save has committed or in a clean-up: the failure goes to the log.
void sync_or_log(FileSystem& fs, const std::filesystem::path& path);

// Renames `from` onto `to` (both relative to the case folder), never replacing what is at `to`.
FsResult<void> move_in_case(FileSystem& fs, const std::filesystem::path& case_folder,
                            const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes the file (or link, or empty folder) at `relative` below the case folder, reached without
// following links; a link on the way fails with ELOOP and deletes nothing.
FsResult<void> remove_in_case(FileSystem& fs, const std::filesystem::path& case_folder,
                              const std::filesystem::path& relative);
// The same for a folder and everything inside it; nothing at `relative` is success.
FsResult<void> remove_tree_in_case(FileSystem& fs, const std::filesystem::path& case_folder,
                                   const std::filesystem::path& relative);

// The folders of `relative` (below the case folder) that do not exist yet, outermost first.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& case_folder,
                                                   const std::filesystem::path& relative);

// Makes the folder `relative` below the case folder with its missing parents, and flushes the
// parent of each folder it made, so the new entries survive a crash; a failed flush fails it.
// Returns the folders made (outermost first).
FsResult<std::vector<std::filesystem::path>> make_folders(FileSystem& fs,
                                                          const std::filesystem::path& case_folder,
                                                          const std::filesystem::path& relative);

// What stands at a path, its own type (links not followed).
layout::EntryKind kind_of(const std::filesystem::path& path);

// The store's time stamp of this moment.
std::string now_iso();

// True when the text is valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text);

}  // namespace storage::store
