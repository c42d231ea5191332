/*
 * How long `tvn_app_state` and `tvn_search_cases` take while a 1 GiB case is backed up and while
 * that backup is restored, beside their times when nothing else runs (target: the slowest at most
 * 100 ms and at most twice the slowest idle one). Every command goes through the real command
 * table and runtime, as the page's do; the backup and the restore are `tvn_backup_case` and
 * `tvn_restore_case` themselves. The case is 2,048 files of 512 KiB of bytes that do not compress,
 * written (and so in the page cache) before anything is timed.
 * Not a Google Benchmark binary: each operation is far too long to repeat; extra arguments are
 * ignored.
 */
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_case.h"
#include "desktop/invocation.h"
#include "desktop/state.h"
#include "lib/command_table.h"
#include "storage/case_db/case_db.h"
#include "storage/layout/layout.h"
#include "storage/store/case_store.h"
#include "storage/store/manifest.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2048;
constexpr std::size_t kFileBytes = 512 * 1024;
// As many as run during a backup here, so that the slowest of each compare like with like.
constexpr int kIdleCalls = 1000;
constexpr double kTargetMs = 100;

[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Sends one command through the table; the future holds its reply.
std::future<desktop::CommandReply> send(lib::CommandTable& table, desktop::StateRegistry& state,
                                        const std::string& name, const json& arguments) {
  auto promise = std::make_shared<std::promise<desktop::CommandReply>>();
  auto reply = promise->get_future();
  desktop::CommandRequest request;
  request.command = name;
  const std::string text = arguments.dump();
  request.body.assign(text.begin(), text.end());
  desktop::Invocation invocation{std::move(request),
                                 desktop::Responder([promise](desktop::CommandReply answer) {
                                   promise->set_value(std::move(answer));
                                 })};
  if (!table.dispatch(invocation, state, nullptr)) give_up("no command " + name);
  return reply;
}

desktop::CommandReply answered(std::future<desktop::CommandReply> reply, const std::string& name) {
  desktop::CommandReply answer = reply.get();
  if (answer.kind == desktop::CommandReply::Kind::Failure) give_up(name + ": " + answer.text);
  return answer;
}

struct Times {
  std::vector<double> ms;
  double slowest() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
  double median() const {
    if (ms.empty()) return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

double timed_ms(lib::CommandTable& table, desktop::StateRegistry& state, const std::string& name,
                const json& arguments) {
  const auto started = Clock::now();
  answered(send(table, state, name, arguments), name);
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

const json kAppState = json::object();
const json kSearch = {{"query", "Bench"}};

// Both commands, one after the other, until `done` is ready (at least once each).
std::pair<Times, Times> while_running(lib::CommandTable& table, desktop::StateRegistry& state,
                                      std::future<desktop::CommandReply>& done) {
  Times app_state, search;
  do {
    app_state.ms.push_back(timed_ms(table, state, "tvn_app_state", kAppState));
    search.ms.push_back(timed_ms(table, state, "tvn_search_cases", kSearch));
  } while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
  return {app_state, search};
}

void line(const char* what, const Times& times, const Times* idle) {
  std::printf("%-40s %9.2f ms %9.2f ms %7zu", what, times.slowest(), times.median(),
              times.ms.size());
  if (idle != nullptr && idle->slowest() > 0) {
    const double ratio = times.slowest() / idle->slowest();
    const bool met = times.slowest() <= kTargetMs && ratio <= 2;
    std::printf("  %5.2fx idle  %s", ratio, met ? "within target" : "OVER TARGET");
  }
  std::printf("\n");
}

}  // namespace

int main() {
  char pattern[] = "/var/tmp/tvn-busy-store-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const fs::path root(made);
  fs::create_directories(root / "home");
  const fs::path backups = root / "Backups";
  const fs::path restored = root / "Restored";
  fs::create_directories(backups);
  fs::create_directories(restored);

  auto created = storage::store::CaseStore::create(
      root / "appdata" / "tessivane.json", root / "home", "Bench Mac",
      [](const fs::path&) { return std::optional<bool>(); });
  if (!created) give_up(created.error());
  std::shared_ptr<storage::store::CaseStore> store = *created;
  auto info =
      store->create_case("Bench case", storage::config::StorageMode::copy, root / "Cases",
                         "case-bench", json{{"id", "case-bench"}, {"name", "Bench"}}.dump(), false);
  if (!info) give_up(info.error());
  if (auto failed = bench_support::fill_case(info->path, "case-bench", kFiles, kFileBytes);
      !failed.empty())
    give_up(failed);
  std::system("sync");
  store->add_chosen_folder(backups);
  store->add_chosen_folder(restored);

  desktop::StateRegistry state;
  state.manage<storage::store::CaseStore>(store);
  auto table = lib::command_table(std::make_shared<lib::Runtime>());
  answered(send(*table, state, "tvn_open_case", {{"caseId", "case-bench"}}), "tvn_open_case");

  Times idle_state, idle_search;
  for (int i = 0; i < kIdleCalls; ++i) {
    idle_state.ms.push_back(timed_ms(*table, state, "tvn_app_state", kAppState));
    idle_search.ms.push_back(timed_ms(*table, state, "tvn_search_cases", kSearch));
  }

  auto backup = send(*table, state, "tvn_backup_case",
                     {{"caseId", "case-bench"}, {"destination", backups.string()}});
  const auto backup_started = Clock::now();
  const auto [backup_state, backup_search] = while_running(*table, state, backup);
  const double backup_seconds =
      std::chrono::duration<double>(Clock::now() - backup_started).count();
  const json backup_reply = json::parse(answered(std::move(backup), "tvn_backup_case").text);

  auto restore = send(*table, state, "tvn_restore_case",
                      {{"backup", backup_reply["path"]}, {"destination", restored.string()}});
  const auto restore_started = Clock::now();
  const auto [restore_state, restore_search] = while_running(*table, state, restore);
  const double restore_seconds =
      std::chrono::duration<double>(Clock::now() - restore_started).count();
  answered(std::move(restore), "tvn_restore_case");

  std::printf("case: %d files of %zu bytes (%.2f GiB); backup %.2f s, restore %.2f s\n", kFiles,
              kFileBytes, kFiles * static_cast<double>(kFileBytes) / (1 << 30), backup_seconds,
              restore_seconds);
  std::printf("%-40s %12s %12s %7s  (target: at most %.0f ms and 2x idle)\n", "", "slowest",
              "median", "calls", kTargetMs);
  line("tvn_app_state, idle", idle_state, nullptr);
  line("tvn_app_state, during tvn_backup_case", backup_state, &idle_state);
  line("tvn_app_state, during tvn_restore_case", restore_state, &idle_state);
  line("tvn_search_cases, idle", idle_search, nullptr);
  line("tvn_search_cases, during tvn_backup_case", backup_search, &idle_search);
  line("tvn_search_cases, during tvn_restore_case", restore_search, &idle_search);

  table.reset();
  store->close_all();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
