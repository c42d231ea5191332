/*
 * The system calls that loading the settings and writing files atomically make, behind one small
 * interface. The real implementation calls POSIX directly; a test derives from it and fails one
 * call on cue (this runs as root in CI, so permission failures cannot come from chmod).
 * Every call reports failure the POSIX way: -1 with errno set. Beside it, the one flush of a
 * file or folder, and the one bounded read of a small file that every settings-like file goes
 * through.
 */
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace storage::config {

class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual ssize_t write(int fd, const void* buffer, std::size_t size);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int mkdir(const char* path, mode_t mode);
  virtual int stat(const char* path, struct stat* out);  // follows symbolic links
};

// The process-wide real implementation.
FileOps& real_file_ops();

// Opens the file or folder at `path` for reading through `ops` and flushes it to disk. A new or
// renamed entry outlasts a power cut only once its folder is flushed, so a caller reports this
// failure as it reports a failed write. A file system that cannot flush a folder at all (EINVAL)
// has nothing more to do.
tl::expected<void, std::error_code> sync_path(FileOps& ops, const std::filesystem::path& path);

// A FIFO or device in a file's place must neither stall the open (a FIFO without a writer waits
// for ever) nor be read (/dev/zero never ends). These open without blocking and read only a
// regular file: a folder fails with EISDIR, anything else that is not a regular file with EINVAL.

// Nothing when the open descriptor is a regular file, whose reads are then made blocking again.
tl::expected<void, std::error_code> require_regular(int fd);

// At most `max_bytes` of an open regular file, read through `ops`; a larger one fails with EFBIG,
// told from its size before anything is read, and from one byte past the limit should it grow.
tl::expected<std::string, std::error_code> read_at_most(FileOps& ops, int fd,
                                                        std::size_t max_bytes);

// The bytes of the regular file at `path` (at most `max_bytes`), opened through `ops` without
// blocking; a link in its place is followed only with `follow_links` (else ELOOP).
tl::expected<std::string, std::error_code> read_regular_file(FileOps& ops,
                                                             const std::filesystem::path& path,
                                                             std::size_t max_bytes,
                                                             bool follow_links);

}  // namespace storage::config
