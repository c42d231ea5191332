/*
 * The real file-system calls of the case store. Writes and reads are built from the inherited
 * POSIX primitives (open, read, write, fsync, close), so a test that fails one of those fails the
 * settings save, a checkout write and a case file write alike.
 */
#include "storage/store/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "storage/layout/layout.h"

namespace storage::store {
namespace {

// Turns failures of system calls, std::filesystem calls and layout helpers into FsResult values
// carrying the error code. Byte reads, writes and file flushes go through the object's virtual
// read, write and fsync, while renameat2 and syncfs are called directly. A whole-file read opens a
// descriptor, checks that it is a regular file, then runs one shared loop to the end. A descriptor
// is either handed to the caller or closed by an owning object, so an early return does not leak
// it. errno must be captured before another call can change it.
std::error_code last_error() { return {errno, std::generic_category()}; }
tl::unexpected<std::error_code> fail(std::error_code error) { return tl::unexpected(error); }

// One mebibyte, 1,048,576 bytes. A file of 2.5 MiB therefore takes at least three reads that
// return data, and one more that returns 0.
constexpr std::size_t kBlock = 1 << 20;

// Closes through the seam when dropped.
class ClosingFd {
 public:
  // Takes over the descriptor; `fs` is kept by reference and must outlive this object.
  ClosingFd(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  // A copy would close the same number twice, and by then it could belong to another file.
  ClosingFd(const ClosingFd&) = delete;
  ClosingFd& operator=(const ClosingFd&) = delete;
  ~ClosingFd() {
    // A destructor cannot report a failed close, so a writer has to learn of errors from fsync
    // before this runs.
    if (fd_ >= 0) fs_.close(fd_);
  }
  int get() const { return fd_; }

 private:
  FileSystem& fs_;
  int fd_;
};

FsResult<std::string> read_all(FileSystem& fs, int fd) {
  std::string out;
  std::string block(kBlock, '\0');
  for (;;) {
    const ssize_t got = fs.read(fd, block.data(), block.size());
    if (got < 0) {
      // A signal arrived before any byte was read; nothing is lost by asking again.
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    // Zero means end of file and is the only successful way out; an empty file gives an empty
    // string.
    if (got == 0) return out;
    // A read may be short, so only the first `got` bytes are new; the rest of the block is left
    // from earlier rounds.
    out.append(block.data(), static_cast<std::size_t>(got));
  }
}

using config::require_regular;

}  // namespace

FsResult<int> open_regular(FileSystem& fs, const std::filesystem::path& path, Links links) {
  // O_NOFOLLOW applies to the last name in the path only; links among the parent folders are still
  // followed.
  const int nofollow = links == Links::refuse ? O_NOFOLLOW : 0;
  // With O_NONBLOCK, opening a FIFO that has no writer returns at once, so the type check below is
  // reached.
  const int fd = fs.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | nofollow, 0);
  if (fd < 0) return fail(last_error());
  // The check is made on the open descriptor, so replacing the path afterwards cannot change what
  // is read.
  if (auto regular = require_regular(fd); !regular) {
    // The error is already held in `regular`, so a close that changes errno does not alter what is
    // reported.
    fs.close(fd);
    return fail(regular.error());
  }
  return fd;
}

FsResult<void> FileSystem::create_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return fail(error);
  return {};
}

FsResult<void> FileSystem::create_layout(const std::filesystem::path& case_folder) {
  std::error_code error;
  layout::create_layout(case_folder, error);
  if (error) return fail(error);
  return {};
}

FsResult<layout::Beneath> FileSystem::open_beneath(const std::filesystem::path& case_folder,
                                                   const std::filesystem::path& relative,
                                                   layout::Parents parents) {
  return layout::open_beneath(case_folder, relative, parents);
}

FsResult<layout::UniqueFd> FileSystem::create_file(const layout::Beneath& at) {
  // O_EXCL makes the existence check and the creation one step; the process umask reduces the 0666
  // mode.
  return layout::open_file(at, O_WRONLY | O_CREAT | O_EXCL, 0666);
}

FsResult<void> FileSystem::write_and_sync(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    // A write may take only part: if 4 of 10 bytes go out, the next round starts at the fifth with
    // 6 left.
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  // Success is reported only after the flush; an interrupted flush is started again.
  while (fsync(fd) != 0) {
    if (errno != EINTR) return fail(last_error());
  }
  return {};
}

FsResult<void> FileSystem::rename_beneath(const layout::Beneath& from, const layout::Beneath& to,
                                          layout::Replace replace) {
  return layout::rename_beneath(from, to, replace);
}

FsResult<std::string> FileSystem::read_beneath(const layout::Beneath& at) {
  auto fd = layout::open_file(at, O_RDONLY | O_NONBLOCK);
  if (!fd) return fail(fd.error());
  if (auto regular = require_regular(fd->get()); !regular) return fail(regular.error());
  return read_all(*this, fd->get());
}

FsResult<std::string> FileSystem::read_whole(const std::filesystem::path& path) {
  auto fd = open_regular(*this, path, Links::follow);
  if (!fd) return fail(fd.error());
  ClosingFd closing(*this, *fd);
  return read_all(*this, *fd);
}

FsResult<std::string> FileSystem::read_small(const std::filesystem::path& path,
                                             std::size_t max_bytes) {
  return config::read_regular_file(*this, path, max_bytes, /*follow_links=*/false);
}

FsResult<std::string> FileSystem::read_bounded(const std::filesystem::path& path,
                                               std::size_t max_bytes) {
  return config::read_regular_file(*this, path, max_bytes, /*follow_links=*/true);
}

FsResult<void> FileSystem::move_no_replace(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
  // The kernel checks the target and renames in one step, so nothing can slip in between. A taken
  // name gives EEXIST, and a different file system gives EXDEV, with no fallback to copying.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return fail(last_error());
  }
  return {};
}

FsResult<void> FileSystem::copy_file(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  // The source is opened first, so a missing or refused source leaves no new target behind.
  auto opened = open_regular(*this, from, Links::refuse);
  if (!opened) return fail(opened.error());
  const int in = *opened;
  ClosingFd closing_in(*this, in);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) return fail(last_error());
  ClosingFd closing_out(*this, out);
  std::string block(kBlock, '\0');
  for (;;) {
    const ssize_t got = read(in, block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (got == 0) break;
    std::string_view rest(block.data(), static_cast<std::size_t>(got));
    // The whole block must be written before the next read overwrites it.
    while (!rest.empty()) {
      const ssize_t put = write(out, rest.data(), rest.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        return fail(last_error());
      }
      rest.remove_prefix(static_cast<std::size_t>(put));
    }
  }
  if (fsync(out) != 0) return fail(last_error());
  return {};
}

FsResult<void> FileSystem::remove(const std::filesystem::path& path) {
  std::error_code error;
  // A path that does not exist sets no error, so deleting something already gone succeeds.
  std::filesystem::remove(path, error);
  if (error) return fail(error);
  return {};
}

FsResult<void> FileSystem::remove_all(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return fail(error);
  return {};
}

FsResult<void> FileSystem::remove_beneath(const layout::Beneath& at) {
  return layout::remove_entry(at);
}

FsResult<void> FileSystem::remove_tree_beneath(const layout::Beneath& at) {
  return layout::remove_tree(at);
}

FsResult<void> FileSystem::sync_file_system(const std::filesystem::path& path) {
  // O_DIRECTORY means `path` must be a folder; a regular file fails with ENOTDIR.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return fail(last_error());
  ClosingFd closing(*this, fd);
  if (::syncfs(fd) != 0) return fail(last_error());
  return {};
}

FileSystem& real_file_system() {
  // Built on the first call, which is thread-safe in C++, and shared by later callers.
  static FileSystem instance;
  return instance;
}

}  // namespace storage::store
