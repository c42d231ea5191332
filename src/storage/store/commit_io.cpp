/*
 * Moves and flushes through the file-system seam (see commit_io.h). A new entry in a folder is
 * durable only once that folder is flushed, so every folder made here has its parent flushed
 * before the caller goes on to record anything that lives inside it.
 */
#include "storage/store/commit_io.h"

#include <fcntl.h>

#include <chrono>

#include "platform/log.h"
#include "storage/config/ids.h"
#include "storage/store/paths.h"

namespace storage::store {

namespace fs = std::filesystem;

void sync_or_log(FileSystem& seam, const fs::path& path) {
  if (auto synced = sync_path(seam, path); !synced) {
    platform::log::logger("storage::store")
        ->warn("folder not flushed: {}: {}", path.string(), synced.error().message());
  }
}

// Neither side's parent folders are made here, so a caller moving into a new folder runs
// make_folders first. Both ends are opened before the rename, so a failure to open either leaves
// the item where it was.
FsResult<void> move_in_case(FileSystem& seam, const fs::path& case_folder, const fs::path& from,
                            const fs::path& to) {
  auto source = seam.open_beneath(case_folder, from, layout::Parents::must_exist);
  if (!source) return tl::unexpected(source.error());
  auto target = seam.open_beneath(case_folder, to, layout::Parents::must_exist);
  if (!target) return tl::unexpected(target.error());
  return seam.rename_beneath(*source, *target, layout::Replace::no);
}

FsResult<void> remove_in_case(FileSystem& seam, const fs::path& case_folder,
                              const fs::path& relative) {
  auto at = seam.open_beneath(case_folder, relative, layout::Parents::must_exist);
  if (!at) return tl::unexpected(at.error());
  return seam.remove_beneath(*at);
}

FsResult<void> remove_tree_in_case(FileSystem& seam, const fs::path& case_folder,
                                   const fs::path& relative) {
  auto at = seam.open_beneath(case_folder, relative, layout::Parents::must_exist);
  if (!at) {
    // A missing parent on the way counts as nothing to remove too, so a clean-up can be repeated.
    // remove_in_case passes the same error on to its caller.
    if (at.error() == std::errc::no_such_file_or_directory) return {};
    return tl::unexpected(at.error());
  }
  return seam.remove_tree_beneath(*at);
}

std::vector<fs::path> missing_folders(const fs::path& case_folder, const fs::path& relative) {
  std::vector<fs::path> missing;
  // Walks from the innermost folder outwards and stops at the first entry that exists, of whatever
  // kind. With only `a` present, `a/b/c` gives `a/b`, then `a/b/c`.
  for (fs::path at = relative; !at.empty(); at = at.parent_path()) {
    if (kind_of(case_folder / at) != layout::EntryKind::none) break;
    missing.insert(missing.begin(), case_folder / at);
  }
  return missing;
}

FsResult<std::vector<fs::path>> make_folders(FileSystem& seam, const fs::path& case_folder,
                                             const fs::path& relative) {
  // Listed before anything is made, because afterwards the new folders could not be told from the
  // old ones.
  const std::vector<fs::path> missing = missing_folders(case_folder, relative);
  if (missing.empty()) return missing;
  if (auto made = seam.create_directories(case_folder / relative); !made) {
    return tl::unexpected(made.error());
  }
  // The first parent flushed is a folder that already existed, since it holds the outermost new
  // entry. If a flush fails, the folders stay on disk and the caller gets the error instead of
  // their list.
  for (const auto& folder : missing) {
    if (auto synced = sync_path(seam, folder.parent_path()); !synced) {
      return tl::unexpected(synced.error());
    }
  }
  return missing;
}

layout::EntryKind kind_of(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  // A path whose status cannot be read also counts as none. A dangling link does not, because the
  // status is the link's own.
  if (error || !fs::exists(status)) return layout::EntryKind::none;
  if (fs::is_symlink(status)) return layout::EntryKind::link;
  if (fs::is_regular_file(status)) return layout::EntryKind::file;
  if (fs::is_directory(status)) return layout::EntryKind::folder;
  return layout::EntryKind::other;
}

std::string now_iso() { return config::iso_from_system_time(std::chrono::system_clock::now()); }

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a character and gets
    // length 0.
    const std::size_t length = c < 0x80           ? 1
                               : (c >> 5) == 0x6  ? 2
                               : (c >> 4) == 0xE  ? 3
                               : (c >> 3) == 0x1E ? 4
                                                  : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The shift leaves just the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4. For C3 A9, 0x03 is shifted by six and joined with 0x29, giving 0xE9.
    char32_t point = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // C0 80 decodes to 0, which fits in one byte, so it is refused.
    const bool overlong = (length == 2 && point < 0x80) || (length == 3 && point < 0x800) ||
                          (length == 4 && point < 0x10000);
    // F4 90 80 80 has a valid shape but decodes to 0x110000, so the range needs its own check.
    if (overlong || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

}  // namespace storage::store
