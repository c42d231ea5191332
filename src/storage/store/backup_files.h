/*
 * The file copies that backups and restores make, and the one flush that ends each.
 *
 * A backup or restore writes thousands of files. Flushing each on its own costs about three times
 * the copy, so none is: the file system is synced once at the end, then each folder that got new
 * entries is flushed, and only then does the folder get its final name. A crash before that leaves
 * a hidden folder, never a finished-looking one with missing bytes.
 *
 * Every copy hashes the bytes as they pass, so the bytes compared with a recorded digest are the
 * bytes written, never a second read. Sources are opened without following links and must be
 * regular files. Relies on beneath.h and the file-system seam (reads and writes go through it).
 */
#pragma once

#include <filesystem>
#include <set>
#include <string_view>

#include "storage/layout/beneath.h"
#include "storage/store/file_system.h"
#include "storage/store/manifest.h"

namespace storage::store {

// The case database inside a case folder, and inside a backup, which keeps the case's layout.
const std::filesystem::path& case_database_relative();

// Copies the regular file at `from` (a link or anything but a regular file fails; a link with
// ELOOP) into a new file at `to` (never replacing, never through a link), unflushed. The digest
// and length of the bytes written.
FsResult<FileDigest> copy_hashing(FileSystem& fs, const layout::Beneath& from,
                                  const layout::Beneath& to);

// Writes the bytes into a new file at `to` (never replacing, never through a link), unflushed.
FsResult<void> write_new_file(FileSystem& fs, const layout::Beneath& to, std::string_view bytes);

// The folders below a root that received new entries, to be flushed once all is written.
class NewFolders {
 public:
  // Records the folder holding `relative` and every folder above it, up to the root.
  void add_parents_of(const std::filesystem::path& relative);
  // Syncs the file system holding `root` once, then flushes every recorded folder (deepest
  // first) and the root itself.
  FsResult<void> sync(FileSystem& fs, const std::filesystem::path& root) const;

 private:
  std::set<std::filesystem::path> folders_;
};

// The folder `root` made and filled elsewhere, moved to `unique_child(parent, name)` without
// replacing anything: when another entry takes the free name first, the next free name is taken.
// The parent is flushed afterwards; when that fails the folder goes back to `from` and the
// failure is the answer. The final path.
FsResult<std::filesystem::path> move_to_free_name(FileSystem& fs, const std::filesystem::path& from,
                                                  const std::filesystem::path& parent,
                                                  std::string_view name);

}  // namespace storage::store
