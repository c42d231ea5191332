/*
 * The real system calls behind FileOps, one to one.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "storage/config/file_ops.h"

namespace storage::config {

int FileOps::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileOps::read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
ssize_t FileOps::write(int fd, const void* buffer, std::size_t size) {
  return ::write(fd, buffer, size);
}
int FileOps::fsync(int fd) { return ::fsync(fd); }
int FileOps::close(int fd) { return ::close(fd); }
int FileOps::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileOps::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int FileOps::stat(const char* path, struct stat* out) { return ::stat(path, out); }

FileOps& real_file_ops() {
  static FileOps ops;
  return ops;
}

}  // namespace storage::config
