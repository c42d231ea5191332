/*
 * The file-system calls of the case store, behind one small interface, so that a test can fail a
 * chosen call with a chosen error (CI runs as root, so a refused permission or a full disk cannot
 * be made with chmod or a small partition).
 *
 * The POSIX primitives inherited from config::FileOps (open, read, write, fsync, close, rename,
 * mkdir, stat) carry the settings file, checkout files and streamed digests; the calls added here
 * carry the case folder work. Every real call below a case folder goes through beneath.h, so no
 * link is followed on the way.
 */
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "storage/config/file_ops.h"
#include "storage/layout/beneath.h"

namespace storage::store {

template <class T>
using FsResult = tl::expected<T, std::error_code>;

class FileSystem : public config::FileOps {
 public:
  // Makes the folder and its missing parents; an existing folder is fine.
  virtual FsResult<void> create_directories(const std::filesystem::path& path);
  // The standard folders and read-me of a new case (layout::create_layout).
  virtual FsResult<void> create_layout(const std::filesystem::path& case_folder);
  // The folder holding `relative` below the case folder, without following links.
  virtual FsResult<layout::Beneath> open_beneath(const std::filesystem::path& case_folder,
                                                 const std::filesystem::path& relative,
                                                 layout::Parents parents);
  // Creates a new file that must not exist yet, for writing.
  virtual FsResult<layout::UniqueFd> create_file(const layout::Beneath& at);
  // Every byte to the descriptor (through write), then a flush to disk (through fsync).
  virtual FsResult<void> write_and_sync(int fd, std::string_view bytes);
  virtual FsResult<void> rename_beneath(const layout::Beneath& from, const layout::Beneath& to,
                                        layout::Replace replace);
  // The whole content of a regular file below a case folder (links refused).
  virtual FsResult<std::string> read_beneath(const layout::Beneath& at);
  // The whole content of a regular file anywhere (a linked original or a picked file); links are
  // followed, a FIFO, device or folder is refused without waiting on it.
  virtual FsResult<std::string> read_whole(const std::filesystem::path& path);
  // The content of a small regular file, not following a link in its place; a file of more than
  // `max_bytes` fails with EFBIG before it is read whole.
  virtual FsResult<std::string> read_small(const std::filesystem::path& path,
                                           std::size_t max_bytes);
  // Like `read_whole`, but a file of more than `max_bytes` fails with EFBIG before it is read.
  virtual FsResult<std::string> read_bounded(const std::filesystem::path& path,
                                             std::size_t max_bytes);
  // Moves a file or folder to a name that must still be free (renameat2 RENAME_NOREPLACE).
  virtual FsResult<void> move_no_replace(const std::filesystem::path& from,
                                         const std::filesystem::path& to);
  // Copies a regular file's bytes (a link in its place is refused) to a new file and flushes it;
  // an existing target is not overwritten.
  virtual FsResult<void> copy_file(const std::filesystem::path& from,
                                   const std::filesystem::path& to);
  // Deletes a file or link (never following it), or an empty folder.
  virtual FsResult<void> remove(const std::filesystem::path& path);
  // Deletes a folder with everything in it (links inside are removed, never followed).
  virtual FsResult<void> remove_all(const std::filesystem::path& path);
  // The same two below a case folder, relative to the handle of the folder holding the entry, so
  // a folder on the way swapped for a link cannot turn the delete onto something outside.
  virtual FsResult<void> remove_beneath(const layout::Beneath& at);
  virtual FsResult<void> remove_tree_beneath(const layout::Beneath& at);
  // Flushes every file and folder of the file system that holds `path` to disk (syncfs).
  virtual FsResult<void> sync_file_system(const std::filesystem::path& path);
};

// The process-wide real implementation.
FileSystem& real_file_system();

enum class Links { follow, refuse };

// Opens a regular file for reading through the seam's open, without blocking: a FIFO, device or
// folder in its place fails (EINVAL, EISDIR), and with Links::refuse so does a link (ELOOP). The
// caller closes the descriptor through the seam.
FsResult<int> open_regular(FileSystem& fs, const std::filesystem::path& path, Links links);

}  // namespace storage::store
