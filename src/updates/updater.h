// The application updater: prepared from the updater settings of the application configuration
// alone, it reads the one release feed, picks this platform's entry, and installs a release by
// downloading its archive (the new program) next to the running program, checking the detached
// signature against the configured key, flushing it and renaming it over the program. Nothing of
// the download replaces anything until the signature holds. It never restarts the program.
//
// The feed is a small JSON file:
//   {"version": "1.1.0", "notes": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<minisign file>"}}}
// Under the signed-version rule the signature's trusted comment must carry "version:<version>".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "storage/config/file_ops.h"
#include "updates/signature.h"
#include "updates/transport.h"

namespace updates {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool require_signed_version = true;
  bool allow_loopback_http = false;  // only the automation test seam sets it
  std::string current_version;
  std::filesystem::path target;  // the program that an install replaces
  std::uint64_t feed_cap = 1u << 20;
  std::uint64_t archive_cap = 1ull << 30;
  // Whole-request limits, so that a server trickling bytes cannot hold a check or an install.
  std::chrono::milliseconds check_time_limit{std::chrono::minutes(1)};
  std::chrono::milliseconds download_time_limit{std::chrono::minutes(30)};
};

// A release a check found.
struct Release {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

class Updater {
 public:
  // Fails with a sentence when the configuration names no usable feed or key. The folder flush
  // after the replacement goes through `file_ops` (a test fails it on cue).
  static tl::expected<Updater, std::string> prepare(
      UpdaterConfig config, std::shared_ptr<Transport> transport,
      storage::config::FileOps& file_ops = storage::config::real_file_ops());

  // The release when the feed offers a newer one for this platform, else none.
  tl::expected<std::optional<Release>, std::string> check() const;

  tl::expected<void, std::string> install(const Release& release) const;

 private:
  Updater(UpdaterConfig config, PublicKey key, std::shared_ptr<Transport> transport,
          storage::config::FileOps& file_ops)
      : config_(std::move(config)),
        key_(key),
        transport_(std::move(transport)),
        file_ops_(&file_ops) {}
  bool address_allowed(const std::string& url) const;

  UpdaterConfig config_;
  PublicKey key_;
  std::shared_ptr<Transport> transport_;
  storage::config::FileOps* file_ops_;
};

// The feed's key of this build's platform, "linux-x86_64" for example.
std::string platform_key();

// -1, 0 or 1; none when either text is not a version (major.minor.patch, optional leading "v",
// optional "-pre-release" and "+build").
std::optional<int> compare_versions(const std::string& a, const std::string& b);

// The running program's path (of this process, or of process `pid`), also after an install
// renamed a new file over it.
std::filesystem::path running_program(int pid = 0);

}  // namespace updates
