/*
 * Closing cases and the upload questions. A close releases this computer's checkout by stamping
 * it with the release time and the SHA-256 of the database as it was left, so another computer can
 * tell when its synced copy has fully arrived. The database is hashed only after its connection is
 * closed, so the digest covers the final file.
 */
#include <chrono>
#include <vector>

#include "storage/config/ids.h"
#include "storage/layout/layout.h"
#include "storage/store/case_store.h"
#include "storage/store/manifest.h"
#include "storage/store/paths.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;

bool starts_with_dot(const fs::path& name) {
  const std::string text = name.string();
  return !text.empty() && text.front() == '.';
}

}  // namespace

Result<void> CaseStore::close_open_case(Inner& inner, std::string_view case_id) {
  const std::string computer_id = inner.app_config.computerId;
  auto node = inner.open_cases.extract(std::string(case_id));
  if (node.empty()) return {};
  const fs::path case_dir = node.mapped().case_dir;
  const bool read_only = node.mapped().read_only;
  // Dropping the node closes the connection before the file is hashed.
  node = decltype(node){};
  if (read_only) return {};

  return release_checkout(case_dir, computer_id);
}

Result<void> CaseStore::release_checkout(const fs::path& case_dir, const std::string& computer_id) {
  const fs::path checkout_file = layout::checkout_path(case_dir);
  auto checkout = read_checkout(checkout_file, *fs_);
  if (!checkout || checkout->computerId != computer_id) return {};

  const auto digest = sha256_file(case_dir / layout::kCaseData / layout::kCaseDatabase, *fs_);
  if (!digest) {
    fs_->remove(checkout_file);
    return {};
  }
  checkout->releasedAtIso = config::iso_from_system_time(std::chrono::system_clock::now());
  checkout->databaseSha256 = digest->sha256;
  if (auto written = write_checkout(checkout_file, *checkout, *fs_); !written) {
    return tl::unexpected(layout::io_message("release the case", written.error()));
  }
  return {};
}

void CaseStore::release_or_drop_checkout(const fs::path& case_dir, const std::string& computer_id) {
  const auto checkout = read_checkout(layout::checkout_path(case_dir), *fs_);
  if (!checkout || checkout->computerId != computer_id || !checkout->held()) return;
  if (release_checkout(case_dir, computer_id)) return;
  // No room even for the release (a full disk): without the file nobody holds the case, which is
  // the truth, since it is not open here.
  (void)fs_->remove(layout::checkout_path(case_dir));
}

Result<void> CaseStore::close_case(std::string_view case_id) {
  auto locked = lock();
  return close_open_case(*locked, case_id);
}

void CaseStore::close_all() {
  std::vector<std::string> ids;
  {
    auto locked = lock();
    for (const auto& [id, open] : locked->open_cases) ids.push_back(id);
  }
  for (const auto& id : ids) {
    auto locked = lock();
    (void)close_open_case(*locked, id);
  }
}

Result<nlohmann::ordered_json> CaseStore::release_status(std::string_view case_id) {
  fs::path folder;
  {
    auto locked = lock();
    auto dir = open_dir(*locked, case_id);
    if (!dir) return tl::unexpected(dir.error());
    folder = std::move(*dir);
  }
  nlohmann::ordered_json status = nlohmann::ordered_json::object();
  const auto service = layout::sync_service_for(folder, home_dir_);
  status["syncService"] =
      service ? nlohmann::ordered_json(*service) : nlohmann::ordered_json(nullptr);
  status["pending"] = service ? pending_uploads(folder) : 0;
  return status;
}

std::uint64_t CaseStore::pending_uploads(const fs::path& case_folder) const {
  const fs::path case_data = case_folder / layout::kCaseData;
  const fs::path excluded[] = {case_data / layout::kCheckout, case_data / layout::kStaging};
  std::uint64_t count = 0;
  std::vector<fs::path> stack{case_folder};
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) continue;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      const fs::path& entry = it->path();
      if (starts_with_dot(entry.filename())) continue;
      if (same_path(entry, excluded[0]) || same_path(entry, excluded[1])) continue;
      std::error_code kind_error;
      const auto status = it->symlink_status(kind_error);
      if (!kind_error && fs::is_directory(status)) {
        stack.push_back(entry);
        continue;
      }
      const auto uploaded = upload_probe_ ? upload_probe_(entry) : std::nullopt;
      if (uploaded && !*uploaded) ++count;
    }
  }
  return count;
}

bool CaseStore::any_upload_pending() {
  std::vector<fs::path> folders;
  {
    std::unique_lock<std::mutex> attempt(mutex_, std::try_to_lock);
    if (!attempt.owns_lock()) return true;
    // A holder that failed left the state as it was; its caller may still have been uploading.
    if (abandoned_.exchange(false)) return true;
    // A backup copies without the lock; quitting now would cut it off as a busy lock once did.
    for (const auto& [id, activity] : inner_.activity) {
      if (activity.backups > 0) return true;
    }
    for (const auto& [id, open] : inner_.open_cases) {
      if (!open.read_only) folders.push_back(open.case_dir);
    }
  }
  for (const auto& folder : folders) {
    if (layout::sync_service_for(folder, home_dir_) && pending_uploads(folder) > 0) return true;
  }
  return false;
}

}  // namespace storage::store
