/*
** No-follow access below a case folder (see beneath.h for why).
**
** Folders on the way are opened with O_PATH (search permission is enough, as for a lookup), the
** folder that holds the entry with O_RDONLY so that it can be flushed after a create or rename.
** O_NOFOLLOW | O_DIRECTORY on a link fails with ENOTDIR, the same as on a file, so every such
** failure is looked at once more to tell a link (reported as ELOOP) from a file in the way.
*/
#include "storage/layout/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "storage/layout/internal.h"
#include "storage/layout/layout.h"

namespace storage::layout {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }
std::error_code error_of(std::errc value) { return std::make_error_code(value); }

tl::unexpected<std::error_code> fail(std::error_code error) { return tl::unexpected(error); }

// ELOOP when the entry is a link, otherwise `error` unchanged.
std::error_code classify(int folder, const std::string& name, std::error_code error) {
  struct stat info {};
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    return error_of(std::errc::too_many_symbolic_link_levels);
  }
  return error;
}

tl::expected<UniqueFd, std::error_code> open_folder_at(int folder, const std::string& name,
                                                       bool for_io, Parents parents) {
  const int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | (for_io ? O_RDONLY : O_PATH);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = openat(folder, name.c_str(), flags);
    if (fd >= 0) return UniqueFd(fd);
    const std::error_code error = last_error();
    if (error != std::errc::no_such_file_or_directory || parents != Parents::create) {
      return fail(classify(folder, name, error));
    }
    // Another writer may make it first; then the second open finds it.
    if (mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST) return fail(last_error());
  }
  return fail(error_of(std::errc::no_such_file_or_directory));
}

tl::expected<UniqueFd, std::error_code> open_case_folder(const std::filesystem::path& case_folder,
                                                         bool for_io, Parents parents) {
  const int flags = O_DIRECTORY | O_CLOEXEC | (for_io ? O_RDONLY : O_PATH);
  int fd = open(case_folder.c_str(), flags);
  if (fd < 0 && errno == ENOENT && parents == Parents::create) {
    std::error_code error;
    std::filesystem::create_directories(case_folder, error);
    if (error) return fail(error);
    fd = open(case_folder.c_str(), flags);
  }
  if (fd < 0) return fail(last_error());
  return UniqueFd(fd);
}

tl::expected<struct stat, std::error_code> lstat_at(const Beneath& at) {
  struct stat info {};
  if (fstatat(at.folder.get(), at.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(last_error());
  }
  return info;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

tl::expected<Beneath, std::error_code> open_beneath(const std::filesystem::path& case_folder,
                                                    const std::filesystem::path& relative,
                                                    Parents parents) {
  if (relative.has_root_path()) return fail(error_of(std::errc::invalid_argument));
  const std::vector<std::string> parts = internal::components(relative);
  if (parts.empty()) return fail(error_of(std::errc::invalid_argument));
  for (const auto& part : parts) {
    // The system would cut a name at a NUL byte and open something other than what was named.
    if (part == ".." || part.find('\0') != std::string::npos) {
      return fail(error_of(std::errc::invalid_argument));
    }
  }

  auto folder = open_case_folder(case_folder, parts.size() == 1, parents);
  if (!folder) return fail(folder.error());
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const bool holds_entry = i + 2 == parts.size();
    auto next = open_folder_at(folder->get(), parts[i], holds_entry, parents);
    if (!next) return fail(next.error());
    folder = std::move(next);
  }
  return Beneath{std::move(*folder), parts.back()};
}

bool is_link_error(const std::error_code& error) {
  return error == std::errc::too_many_symbolic_link_levels;
}

std::string beneath_message(std::string_view action, const std::filesystem::path& relative,
                            const std::error_code& error) {
  if (is_link_error(error)) return internal::link_refusal(relative);
  return io_message(action, error);
}

tl::expected<EntryKind, std::error_code> entry_kind(const Beneath& at) {
  const auto info = lstat_at(at);
  if (!info) {
    if (info.error() == std::errc::no_such_file_or_directory) return EntryKind::none;
    return fail(info.error());
  }
  if (S_ISLNK(info->st_mode)) return EntryKind::link;
  if (S_ISDIR(info->st_mode)) return EntryKind::folder;
  if (S_ISREG(info->st_mode)) return EntryKind::file;
  return EntryKind::other;
}

tl::expected<UniqueFd, std::error_code> open_file(const Beneath& at, int flags, mode_t mode) {
  const int fd = openat(at.folder.get(), at.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(last_error());
  return UniqueFd(fd);
}

tl::expected<std::string, std::error_code> read_file(const Beneath& at) {
  // O_NONBLOCK keeps a FIFO in the entry's place from stalling the open.
  auto file = open_file(at, O_RDONLY | O_NONBLOCK);
  if (!file) return fail(file.error());
  struct stat info {};
  if (fstat(file->get(), &info) != 0) return fail(last_error());
  if (S_ISDIR(info.st_mode)) return fail(error_of(std::errc::is_a_directory));
  if (!S_ISREG(info.st_mode)) return fail(error_of(std::errc::invalid_argument));

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = read(file->get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(last_error());
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

tl::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return fail(last_error());
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

tl::expected<void, std::error_code> sync_fd(int fd) {
  if (fsync(fd) != 0) return fail(last_error());
  return {};
}

tl::expected<void, std::error_code> sync_folder(const Beneath& at) {
  return sync_fd(at.folder.get());
}

tl::expected<void, std::error_code> make_folder(const Beneath& at, mode_t mode) {
  if (mkdirat(at.folder.get(), at.name.c_str(), mode) == 0) return {};
  const std::error_code error = last_error();
  if (error != std::errc::file_exists) return fail(error);
  const auto kind = entry_kind(at);
  if (!kind) return fail(kind.error());
  if (*kind == EntryKind::folder) return {};
  if (*kind == EntryKind::link) return fail(error_of(std::errc::too_many_symbolic_link_levels));
  return fail(error);
}

tl::expected<void, std::error_code> rename_beneath(const Beneath& from, const Beneath& to,
                                                   Replace replace) {
  const auto kind = entry_kind(from);
  if (!kind) return fail(kind.error());
  if (*kind == EntryKind::link) return fail(error_of(std::errc::too_many_symbolic_link_levels));
  if (*kind == EntryKind::none) return fail(error_of(std::errc::no_such_file_or_directory));

  const int source = from.folder.get();
  const int target = to.folder.get();
  if (replace == Replace::yes) {
    if (renameat(source, from.name.c_str(), target, to.name.c_str()) != 0)
      return fail(last_error());
    return {};
  }
  if (renameat2(source, from.name.c_str(), target, to.name.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  const std::error_code error = last_error();
  if (error != std::errc::invalid_argument || *kind == EntryKind::folder) return fail(error);
  // A file system without RENAME_NOREPLACE: a hard link never replaces, so link then unlink.
  if (linkat(source, from.name.c_str(), target, to.name.c_str(), 0) != 0) return fail(last_error());
  if (unlinkat(source, from.name.c_str(), 0) != 0) return fail(last_error());
  return {};
}

tl::expected<void, std::error_code> remove_entry(const Beneath& at) {
  const auto kind = entry_kind(at);
  if (!kind) return fail(kind.error());
  if (*kind == EntryKind::none) return fail(error_of(std::errc::no_such_file_or_directory));
  const int flags = *kind == EntryKind::folder ? AT_REMOVEDIR : 0;
  if (unlinkat(at.folder.get(), at.name.c_str(), flags) != 0) return fail(last_error());
  return {};
}

namespace {

// The names inside an open folder, "." and ".." left out.
tl::expected<std::vector<std::string>, std::error_code> names_in(int folder) {
  // fdopendir takes over the descriptor it is given, so it gets a copy of its own.
  const int copy = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return fail(last_error());
  DIR* listing = fdopendir(copy);
  if (listing == nullptr) {
    const std::error_code error = last_error();
    close(copy);
    return fail(error);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const std::error_code error = errno != 0 ? last_error() : std::error_code();
  closedir(listing);
  if (error) return fail(error);
  return names;
}

}  // namespace

tl::expected<void, std::error_code> remove_tree(const Beneath& at) {
  const auto kind = entry_kind(at);
  if (!kind) return fail(kind.error());
  if (*kind == EntryKind::none) return {};
  if (*kind != EntryKind::folder) {
    if (unlinkat(at.folder.get(), at.name.c_str(), 0) == 0) return {};
    // Turned into a folder meanwhile: it is emptied like one below.
    if (errno != EISDIR) return fail(last_error());
  }
  const int raw =
      openat(at.folder.get(), at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) {
    // A link swapped in after the look: remove the link alone, never what it points at.
    const std::error_code error = classify(at.folder.get(), at.name, last_error());
    if (!is_link_error(error)) return fail(error);
    if (unlinkat(at.folder.get(), at.name.c_str(), 0) != 0) return fail(last_error());
    return {};
  }
  UniqueFd folder(raw);
  auto names = names_in(folder.get());
  if (!names) return fail(names.error());
  for (const auto& name : *names) {
    Beneath child{UniqueFd(dup(folder.get())), name};
    if (!child.folder) return fail(last_error());
    if (auto removed = remove_tree(child); !removed) return removed;
  }
  if (unlinkat(at.folder.get(), at.name.c_str(), AT_REMOVEDIR) != 0) return fail(last_error());
  return {};
}

}  // namespace storage::layout
