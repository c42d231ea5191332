/*
 * Recovery copies: the bytes of a project written into a dated folder under the cases folder's
 * "Backups" before the one-time move of browser projects changes anything, then read back to
 * prove the copy whole. A copy is written under a temporary name, flushed, and renamed without
 * replacing: a file that appears under the chosen name meanwhile is never overwritten, and the
 * copy takes the next free numbered name instead.
 */
#include <fcntl.h>

#include <cerrno>

#include "storage/config/atomic_write.h"
#include "storage/layout/layout.h"
#include "storage/store/case_store.h"
#include "storage/store/commit_io.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSave = "save the recovery copy";
constexpr std::string_view kCheck = "check the recovery copy";
constexpr int kPlacingAttempts = 64;

tl::unexpected<std::string> fail(std::string message) { return tl::unexpected(std::move(message)); }

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

Result<fs::path> CaseStore::write_recovery_copy(std::string_view folder, std::string_view name,
                                                std::string_view bytes) {
  fs::path backups;
  {
    auto locked = lock();
    backups = locked->app_config.casesRoot / "Backups";
  }
  const fs::path dir = backups / layout::safe_name(folder, "Before the move");
  if (auto made = fs().create_directories(dir); !made) {
    return fail(layout::io_message(kSave, made.error()));
  }
  const std::string file_name = layout::safe_name(name, "project.json");
  // Another attempt at the move sends the same bytes: the copy already kept is the answer.
  if (auto kept = fs().read_bounded(dir / file_name, bytes.size()); kept && *kept == bytes) {
    return dir / file_name;
  }

  const fs::path temporary = config::temporary_path_for(dir / file_name);
  const int fd =
      fs().open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(layout::io_message(kSave, last_error()));
  auto written = fs().write_and_sync(fd, bytes);
  const bool closed = fs().close(fd) == 0;
  if (!written || !closed) {
    const auto error = written ? last_error() : written.error();
    fs().remove(temporary);
    return fail(layout::io_message(kSave, error));
  }

  fs::path target;
  for (int attempt = 0;; ++attempt) {
    target = layout::unique_child(dir, file_name);
    auto placed = fs().move_no_replace(temporary, target);
    if (placed) break;
    if (placed.error() != std::errc::file_exists || attempt + 1 == kPlacingAttempts) {
      fs().remove(temporary);
      return fail(layout::io_message(kSave, placed.error()));
    }
  }
  // The new name reaches the disk with its folder; a failed flush here leaves the copy in place.
  sync_or_log(fs(), dir);

  auto read_back = fs().read_whole(target);
  if (!read_back) return fail(layout::io_message(kCheck, read_back.error()));
  if (read_back->size() != bytes.size() || *read_back != bytes) {
    return fail("The recovery copy did not read back the same. Nothing was moved.");
  }
  return target;
}

}  // namespace storage::store
