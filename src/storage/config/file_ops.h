/*
 * The system calls that loading the settings and writing files atomically make, behind one small
 * interface. The real implementation calls POSIX directly; a test derives from it and fails one
 * call on cue (this runs as root in CI, so permission failures cannot come from chmod).
 * Every call reports failure the POSIX way: -1 with errno set.
 */
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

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

}  // namespace storage::config
