/*
 * write_atomically: the durable-replace sequence. The order matters: the temporary file's data
 * reaches the disk before the rename makes it the target, and the folder is flushed after the
 * rename so the new name itself survives a crash. On Linux fsync is the full flush (there is no
 * separate drive-cache flush as on macOS). The temporary file is opened with O_NOFOLLOW so a link
 * planted at its name cannot redirect the write elsewhere.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "storage/config/atomic_write.h"

namespace storage::config {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Owns a descriptor opened through the seam; closes it unless released.
class Descriptor {
 public:
  Descriptor(FileOps& ops, int fd) : ops_(ops), fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ops_.close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  FileOps& ops_;
  int fd_;
};

int fsync_retrying(FileOps& ops, int fd) {
  int rc = 0;
  do {
    rc = ops.fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

tl::expected<void, std::error_code> create_folders(FileOps& ops,
                                                   const std::filesystem::path& folder) {
  if (ops.mkdir(folder.c_str(), 0777) == 0) return {};
  if (errno == EEXIST) {
    struct stat st {};
    if (ops.stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return tl::unexpected(std::error_code(ENOTDIR, std::generic_category()));
  }
  if (errno != ENOENT || !folder.has_relative_path() || folder.parent_path() == folder) {
    return tl::unexpected(last_error());
  }
  auto parent = create_folders(ops, folder.parent_path());
  if (!parent) return parent;
  if (ops.mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return {};
  return tl::unexpected(last_error());
}

tl::expected<void, std::error_code> write_all(FileOps& ops, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ops.write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
  auto temporary = target;
  temporary.replace_extension("tmp-" + std::to_string(::getpid()));
  return temporary;
}

tl::expected<void, std::error_code> write_atomically(const std::filesystem::path& target,
                                                     std::string_view bytes, FileOps& ops) {
  const auto parent = target.parent_path();
  if (!parent.empty()) {
    auto made = create_folders(ops, parent);
    if (!made) return made;
  }

  const auto temporary = temporary_path_for(target);
  Descriptor file(ops, ops.open(temporary.c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) return tl::unexpected(last_error());
  auto written = write_all(ops, file.get(), bytes);
  if (!written) return written;
  if (fsync_retrying(ops, file.get()) != 0) return tl::unexpected(last_error());
  if (ops.close(file.release()) != 0) return tl::unexpected(last_error());

  if (ops.rename(temporary.c_str(), target.c_str()) != 0) return tl::unexpected(last_error());

  // The settings are whole on disk already; a folder that cannot be flushed costs only durability.
  if (!parent.empty()) (void)sync_path(ops, parent);
  return {};
}

}  // namespace storage::config
