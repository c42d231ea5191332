/*
 * Copies, unflushed writes and the closing sync of backups and restores (see backup_files.h).
 */
#include "storage/store/backup_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "storage/layout/layout.h"
#include "storage/store/commit_io.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 1 << 20;
constexpr int kPlacingAttempts = 16;

std::error_code last_error() { return {errno, std::generic_category()}; }
tl::unexpected<std::error_code> fail(std::error_code error) { return tl::unexpected(error); }

FsResult<void> write_through(FileSystem& seam, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = seam.write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

// The regular file at `from`, opened for reading without following a link.
FsResult<layout::UniqueFd> open_regular(const layout::Beneath& from) {
  // O_NONBLOCK keeps a FIFO in the entry's place from stalling the open.
  auto fd = layout::open_file(from, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (fd.error() == std::errc::too_many_symbolic_link_levels) return fail(fd.error());
    const auto kind = layout::entry_kind(from);
    if (kind && *kind == layout::EntryKind::link) {
      return fail(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    return fail(fd.error());
  }
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return fail(last_error());
  if (S_ISDIR(info.st_mode)) return fail(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(info.st_mode)) return fail(std::make_error_code(std::errc::invalid_argument));
  return fd;
}

}  // namespace

const fs::path& case_database_relative() {
  static const fs::path path = fs::path(layout::kCaseData) / layout::kCaseDatabase;
  return path;
}

FsResult<FileDigest> copy_hashing(FileSystem& seam, const layout::Beneath& from,
                                  const layout::Beneath& to) {
  auto in = open_regular(from);
  if (!in) return fail(in.error());
  auto out = seam.create_file(to);
  if (!out) return fail(out.error());

  Sha256 hash;
  FileDigest digest;
  const auto block = std::make_unique<char[]>(kBlock);
  for (;;) {
    const ssize_t got = seam.read(in->get(), block.get(), kBlock);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (got == 0) break;
    const std::string_view bytes(block.get(), static_cast<std::size_t>(got));
    hash.update(bytes.data(), bytes.size());
    digest.size += bytes.size();
    if (auto written = write_through(seam, out->get(), bytes); !written)
      return fail(written.error());
  }
  digest.sha256 = hash.finish();
  return digest;
}

FsResult<void> write_new_file(FileSystem& seam, const layout::Beneath& to, std::string_view bytes) {
  auto out = seam.create_file(to);
  if (!out) return fail(out.error());
  return write_through(seam, out->get(), bytes);
}

void NewFolders::add_parents_of(const fs::path& relative) {
  for (fs::path at = relative.parent_path(); !at.empty(); at = at.parent_path()) {
    if (!folders_.insert(at).second) break;
  }
}

FsResult<void> NewFolders::sync(FileSystem& seam, const fs::path& root) const {
  if (auto synced = seam.sync_file_system(root); !synced) return synced;
  // The set sorts a folder before everything inside it; flush the deepest first. A folder removed
  // since it was recorded (a restore's verified originals) has nothing left to flush.
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
    auto synced = sync_path(seam, root / *it);
    if (!synced && synced.error() != std::errc::no_such_file_or_directory) return synced;
  }
  return sync_path(seam, root);
}

FsResult<fs::path> move_to_free_name(FileSystem& seam, const fs::path& from, const fs::path& parent,
                                     std::string_view name) {
  for (int attempt = 0; attempt < kPlacingAttempts; ++attempt) {
    const fs::path target = layout::unique_child(parent, name);
    auto moved = seam.move_no_replace(from, target);
    if (moved) {
      // Under its final name only once that name is on the disk: otherwise back to the hidden
      // name, which the caller deletes as it deletes any failed build.
      auto synced = sync_path(seam, parent);
      if (synced) return target;
      (void)seam.move_no_replace(target, from);
      return fail(synced.error());
    }
    if (moved.error() != std::errc::file_exists) return fail(moved.error());
  }
  return fail(std::make_error_code(std::errc::file_exists));
}

}  // namespace storage::store
