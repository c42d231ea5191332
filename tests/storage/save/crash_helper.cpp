/*
 * A process that runs one save and ends itself abruptly (_exit, no clean-up, no flush of its
 * own) at a named point of it, so that a test can reopen the case and see what a crash there
 * leaves. Usage:
 *   tvn_commit_crash_helper <home> <settings> <case folder> <case id> <request.json> <point>
 * Exits 42 at the point, 0 when the save ran to its end, anything else on a setup failure.
 */
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "storage/case_db/case_db.h"
#include "storage/layout/layout.h"
#include "storage/store/case_store.h"
#include "storage/store/checkout.h"
#include "storage/store/commit.h"

namespace {

namespace fs = std::filesystem;
using storage::store::CommitPoint;

constexpr int kCrashed = 42;

[[noreturn]] void crash() { _exit(kCrashed); }

int setup_failed(const std::string& what) {
  std::fprintf(stderr, "crash helper: %s\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return setup_failed("expected six arguments");
  const fs::path home = argv[1];
  const fs::path settings = argv[2];
  const fs::path folder = argv[3];
  const std::string case_id = argv[4];
  const std::string point = argv[6];

  std::ifstream in(argv[5], std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto request = storage::store::commit_request_from_json(nlohmann::json::parse(text));
  if (!request) return setup_failed(request.error());

  auto made = storage::store::CaseStore::create(
      settings, home, "Crash Mac", [](const fs::path&) { return std::optional<bool>(); });
  if (!made) return setup_failed(made.error());
  auto& store = **made;
  {
    auto locked = store.lock();
    storage::config::KnownCase known;
    known.id = case_id;
    known.name = "Case";
    known.path = folder;
    locked->app_config.cases.push_back(known);
    const std::string opened = "2026-02-03T04:05:06.007Z";
    auto written = storage::store::write_checkout(
        storage::layout::checkout_path(folder),
        {locked->app_config.computerId, "Crash Mac", opened, std::nullopt, std::nullopt});
    if (!written) return setup_failed("checkout not written");
    auto db = storage::case_db::CaseDb::connect(
        folder / storage::layout::kCaseData / storage::layout::kCaseDatabase, false);
    if (!db) return setup_failed(db.error());
    sqlite3* handle = db->conn().handle();
    // Inside the transaction: after its first row is written, before COMMIT.
    if (point == "inside_transaction") {
      sqlite3_update_hook(
          handle, [](void*, int, const char*, const char*, sqlite3_int64) { crash(); }, nullptr);
    }
    // At COMMIT, after a cache too small for the save has spilled pages into the database file:
    // the crash leaves a hot journal that only a connection able to write can roll back.
    if (point == "spilled_at_commit") {
      if (!db->conn().exec("PRAGMA cache_size = 1; PRAGMA cache_spill = 1;")) {
        return setup_failed("cache not made small");
      }
    }
    // At COMMIT itself, before SQLite has made the transaction durable.
    if (point == "at_commit" || point == "spilled_at_commit") {
      sqlite3_commit_hook(
          handle, [](void*) -> int { crash(); }, nullptr);
    }
    locked->open_cases.insert_or_assign(
        case_id, storage::store::OpenCase{folder, opened, std::move(*db), false});
  }

  static const std::map<std::string, CommitPoint> kPoints = {
      {"before_moves", CommitPoint::before_moves},
      {"between_moves", CommitPoint::between_moves},
      {"before_transaction", CommitPoint::before_transaction},
      {"after_transaction", CommitPoint::after_transaction},
      {"between_renames", CommitPoint::between_renames},
      {"before_staging_cleared", CommitPoint::before_staging_cleared},
      {"before_removals", CommitPoint::before_removals},
      {"before_settings_saved", CommitPoint::before_settings_saved},
  };
  const auto named = kPoints.find(point);
  const auto observer = [&](CommitPoint reached) {
    if (named != kPoints.end() && reached == named->second) crash();
  };
  auto revision = storage::store::commit(store, *request, observer);
  if (!revision) return setup_failed("the save failed: " + revision.error());
  return 0;
}
