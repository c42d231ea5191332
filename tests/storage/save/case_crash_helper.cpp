/*
 * A process that runs one case operation and ends itself abruptly (_exit) in the middle of it, at
 * a file-system call of the store, so that a test can start the store again and see what the kill
 * leaves. Usage:
 *   tvn_case_crash_helper rename <home> <settings> <case id> <new name>
 *       killed right after the case folder was renamed, before the settings are saved;
 *   tvn_case_crash_helper create <home> <settings> <cases folder> <case id>
 *       killed right after the hidden build folder was laid out, before its database exists.
 * Exits 42 at the kill, anything else when the kill was never reached.
 */
#include <unistd.h>

#include <cstdio>
#include <string>

#include "storage/store/case_store.h"
#include "storage/store/maintenance.h"

namespace {

namespace fs = std::filesystem;

constexpr int kKilled = 42;

class KillingFs : public storage::store::FileSystem {
 public:
  explicit KillingFs(std::string at) : at_(std::move(at)) {}
  storage::store::FsResult<void> move_no_replace(const fs::path& from,
                                                 const fs::path& to) override {
    auto moved = FileSystem::move_no_replace(from, to);
    if (at_ == "rename") _exit(kKilled);
    return moved;
  }
  storage::store::FsResult<void> create_layout(const fs::path& folder) override {
    auto laid = FileSystem::create_layout(folder);
    if (at_ == "create") _exit(kKilled);
    return laid;
  }

 private:
  std::string at_;
};

int setup_failed(const std::string& what) {
  std::fprintf(stderr, "case crash helper: %s\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return setup_failed("expected five arguments");
  const std::string operation = argv[1];
  KillingFs seam(operation);
  auto made = storage::store::CaseStore::create(
      argv[3], argv[2], "Crash Mac", [](const fs::path&) { return std::optional<bool>(); }, &seam);
  if (!made) return setup_failed(made.error());
  auto& store = **made;
  if (operation == "rename") {
    auto renamed = storage::store::rename_case(store, argv[4], argv[5]);
    return setup_failed(renamed ? "renamed without being killed" : renamed.error());
  }
  if (operation == "create") {
    {
      auto locked = store.lock();
      locked->app_config.casesRoot = argv[4];
      if (!store.save_settings(*locked)) return setup_failed("settings not saved");
    }
    auto created = store.create_case("Half made", storage::config::StorageMode::copy, std::nullopt,
                                     argv[5], R"({"id":"p","name":"P"})", true);
    return setup_failed(created ? "created without being killed" : created.error());
  }
  return setup_failed("unknown operation " + operation);
}
