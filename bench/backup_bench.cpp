/*
 * Backing up and restoring a 1 GB case of 2,000 files (500,000 bytes each, bytes that do not
 * compress, like scanned pages), side by side with the plain tools doing the same work on the same
 * files: `cp -r`, then `sync`, then `openssl dgst -sha256` of every copied file (the same SHA-256
 * code the program uses). Each operation runs in a child process of its own, so its peak memory is
 * its own; the time is of the operation alone, once the child has opened the store (and the case).
 * The case files are written (and so sit in the page cache) before anything is timed, for both
 * sides alike.
 * Not a Google Benchmark binary: each operation is far too long to repeat; extra arguments are
 * ignored.
 */
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_case.h"
#include "storage/case_db/case_db.h"
#include "storage/layout/layout.h"
#include "storage/store/backup.h"
#include "storage/store/case_store.h"
#include "storage/store/manifest.h"
#include "storage/store/restore.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kFiles = 2000;
constexpr std::size_t kFileBytes = 500'000;

struct Measured {
  double seconds = 0;
  double peak_mib = 0;
  bool ok = false;
};

// Runs `prepare` and then `work` in a child process; the time of `work` alone, the child's peak
// resident memory and whether both succeeded.
Measured in_child(const std::function<bool()>& prepare, const std::function<bool()>& work) {
  int seconds_pipe[2];
  if (pipe(seconds_pipe) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(seconds_pipe[0]);
    if (!prepare()) _exit(1);
    const auto started = std::chrono::steady_clock::now();
    const bool ok = work();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const bool sent = write(seconds_pipe[1], &seconds, sizeof seconds) == sizeof seconds;
    _exit(ok && sent ? 0 : 1);
  }
  close(seconds_pipe[1]);
  Measured out;
  const bool timed = read(seconds_pipe[0], &out.seconds, sizeof out.seconds) == sizeof out.seconds;
  close(seconds_pipe[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  out.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  out.ok = timed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

const auto nothing_to_prepare = [] { return true; };

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The plain tools: copy the folder, flush everything, hash every copied file.
bool plain_tools(const fs::path& from, const fs::path& to) {
  return shell("cp -r " + quoted(from) + " " + quoted(to) + " && sync && find " + quoted(to) +
               " -type f -print0 | xargs -0 openssl dgst -sha256 > /dev/null");
}

std::shared_ptr<storage::store::CaseStore> open_store(const fs::path& root) {
  auto store = storage::store::CaseStore::create(
      root / "appdata" / "tessivane.json", root / "home", "Bench Mac",
      [](const fs::path&) { return std::optional<bool>(); });
  if (!store) {
    std::fprintf(stderr, "store: %s\n", store.error().c_str());
    std::exit(1);
  }
  return *store;
}

// A case of kFiles generated files, made through the store.
std::string make_case(const fs::path& root) {
  auto store = open_store(root);
  const std::string project = "proj-bench";
  auto made =
      store->create_case("Bench case", storage::config::StorageMode::copy, root / "Cases",
                         "case-bench", json{{"id", project}, {"name", "Bench"}}.dump(), false);
  if (!made) {
    std::fprintf(stderr, "create: %s\n", made.error().c_str());
    std::exit(1);
  }
  const fs::path folder = made->path;
  if (auto failed = bench_support::fill_case(folder, project, kFiles, kFileBytes);
      !failed.empty()) {
    std::fprintf(stderr, "commit: %s\n", failed.c_str());
    std::exit(1);
  }
  shell("sync");
  return folder.string();
}

void line(const char* what, const Measured& m, const Measured* reference) {
  std::printf("%-44s %8.2f s  %8.1f MiB peak", what, m.seconds, m.peak_mib);
  if (reference != nullptr && reference->seconds > 0) {
    std::printf("  %5.2fx the plain tools' time", m.seconds / reference->seconds);
  }
  std::printf("%s\n", m.ok ? "" : "  (FAILED)");
}

}  // namespace

int main() {
  char pattern[] = "/var/tmp/tvn-backup-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const fs::path root(made);
  fs::create_directories(root / "home");
  const fs::path case_folder = make_case(root);
  const fs::path backups = root / "Backups";
  const fs::path restored = root / "Restored";
  fs::create_directories(backups);
  fs::create_directories(restored);

  std::printf("case: %d files of %zu bytes (%.2f GB)\n", kFiles, kFileBytes,
              kFiles * static_cast<double>(kFileBytes) / 1e9);
  // Opened in the child before its timing starts.
  std::shared_ptr<storage::store::CaseStore> store;
  const Measured backup = in_child(
      [&] {
        store = open_store(root);
        return store->open_case("case-bench", false).has_value();
      },
      [&] {
        auto result = storage::store::backup_case(*store, "case-bench", backups);
        if (!result) std::fprintf(stderr, "backup: %s\n", result.error().c_str());
        return result.has_value();
      });
  const Measured plain_backup =
      in_child(nothing_to_prepare, [&] { return plain_tools(case_folder, root / "cp-case"); });

  fs::path backup_folder;
  for (const auto& entry : fs::directory_iterator(backups)) backup_folder = entry.path();
  const Measured restore = in_child(
      [&] {
        store = open_store(root);
        return true;
      },
      [&] {
        auto result = storage::store::restore_case(*store, backup_folder, restored);
        if (!result) std::fprintf(stderr, "restore: %s\n", result.error().c_str());
        return result.has_value();
      });
  const Measured plain_restore =
      in_child(nothing_to_prepare, [&] { return plain_tools(backup_folder, root / "cp-backup"); });

  line("backup_case", backup, &plain_backup);
  line("cp -r + sync + openssl dgst (the case)", plain_backup, nullptr);
  line("restore_case", restore, &plain_restore);
  line("cp -r + sync + openssl dgst (the backup)", plain_restore, nullptr);

  std::error_code ignored;
  fs::remove_all(root, ignored);
  return backup.ok && restore.ok && plain_backup.ok && plain_restore.ok ? 0 : 1;
}
