/*
 * The real system calls behind FileOps, one to one.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "storage/config/file_ops.h"

namespace storage::config {

// Forwards each FileOps call to the POSIX call of the same name, and builds the flush and the
// bounded read on top. read_regular_file opens without blocking, lets require_regular judge the
// descriptor and only then reads through read_at_most. The type and size checks call fstat and
// fcntl directly, past ops, so a derived FileOps must still hand out real descriptors for them.
// Errors are copied out of errno before a later call can overwrite it.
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

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

tl::expected<void, std::error_code> sync_path(FileOps& ops, const std::filesystem::path& path) {
  const int fd = ops.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return tl::unexpected(last_error());
  int rc = 0;
  while ((rc = ops.fsync(fd)) != 0 && errno == EINTR) {
  }
  // The error is taken before close, which may set errno itself. errno counts only when rc is not
  // 0, since a successful call need not clear it.
  const std::error_code error = rc == 0 || errno == EINVAL ? std::error_code() : last_error();
  ops.close(fd);
  if (error) return tl::unexpected(error);
  return {};
}

tl::expected<void, std::error_code> require_regular(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return tl::unexpected(last_error());
  if (S_ISDIR(info.st_mode)) return tl::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(info.st_mode)) {
    return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Best effort: if either fcntl fails, the flags stay as they were and the file is still
  // accepted.
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return {};
}

tl::expected<std::string, std::error_code> read_at_most(FileOps& ops, int fd,
                                                        std::size_t max_bytes) {
  const auto too_large = std::make_error_code(std::errc::file_too_large);
  struct stat info {};
  if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return tl::unexpected(too_large);
  }
  // The spare byte lets end of file show without growing the buffer: a 100-byte file gets 101
  // bytes, so after 100 are read there is still room for the read that returns 0.
  const std::size_t expected =
      info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : std::size_t{4096};
  std::string out(std::min(expected, max_bytes + 1), '\0');
  std::size_t have = 0;
  for (;;) {
    // A full buffer must grow or stop here, since a read of zero bytes returns 0 and would pass
    // for end of file. With a limit of 10000 and a start of 4096 the sizes run 4096, 8192, 10001.
    if (have == out.size()) {
      if (out.size() > max_bytes) break;
      out.resize(std::min(out.size() * 2, max_bytes + 1));
    }
    const ssize_t got = ops.read(fd, out.data() + have, out.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > max_bytes) return tl::unexpected(too_large);
  out.resize(have);
  return out;
}

tl::expected<std::string, std::error_code> read_regular_file(FileOps& ops,
                                                             const std::filesystem::path& path,
                                                             std::size_t max_bytes,
                                                             bool follow_links) {
  const int nofollow = follow_links ? 0 : O_NOFOLLOW;
  const int fd = ops.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | nofollow, 0);
  if (fd < 0) return tl::unexpected(last_error());
  // and_then skips the read when the type check failed; the descriptor is closed either way.
  auto read = require_regular(fd).and_then([&] { return read_at_most(ops, fd, max_bytes); });
  ops.close(fd);
  return read;
}

}  // namespace storage::config
