/*
 * Shared helpers for the settings tests: a temporary folder removed afterwards, whole-file
 * reads and writes, and a FileOps that fails one kind of call with a chosen errno.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "storage/config/file_ops.h"
#include "support/temp_folder.h"

namespace storage::config::testing {

using TempDir = test_support::TempFolder;
using test_support::read_file;
using test_support::write_file;

enum class Call { open_read, open_write, write, fsync, rename, mkdir };

// Real calls, except that the chosen kind of call fails with `error`.
class FailingOps : public FileOps {
 public:
  FailingOps(Call call, int error) : call_(call), error_(error) {}
  int open(const char* path, int flags, mode_t mode) override {
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    if (fails(writing ? Call::open_write : Call::open_read)) return -1;
    return FileOps::open(path, flags, mode);
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    return fails(Call::write) ? -1 : FileOps::write(fd, buffer, size);
  }
  int fsync(int fd) override { return fails(Call::fsync) ? -1 : FileOps::fsync(fd); }
  int rename(const char* from, const char* to) override {
    return fails(Call::rename) ? -1 : FileOps::rename(from, to);
  }
  int mkdir(const char* path, mode_t mode) override {
    return fails(Call::mkdir) ? -1 : FileOps::mkdir(path, mode);
  }

 private:
  bool fails(Call call) const {
    if (call != call_) return false;
    errno = error_;
    return true;
  }
  Call call_;
  int error_;
};

}  // namespace storage::config::testing
