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

namespace storage::config::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tvn-config-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
