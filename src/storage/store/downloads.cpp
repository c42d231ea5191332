/*
 * Saving a download where the user chose in the Save window. The bytes go through a temporary
 * sibling, flushed, and are renamed over the chosen path (the window has already asked before
 * replacing a file). The saved path joins the allow-list, so the saved-file notice may show it.
 */
#include "storage/config/atomic_write.h"
#include "storage/layout/layout.h"
#include "storage/store/case_store.h"

namespace storage::store {

Result<std::filesystem::path> CaseStore::save_download(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  auto written = config::write_atomically(path, bytes, fs());
  if (!written) {
    const auto& error = written.error();
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
        error == std::errc::read_only_file_system) {
      return tl::unexpected("folder-not-allowed:" + path.parent_path().string());
    }
    return tl::unexpected(layout::io_message("save that file", error));
  }
  add_saved(path);
  return path;
}

}  // namespace storage::store
