/*
 * Listing, locating and inspecting backups (see backups.h).
 *
 * A backup folder is not trusted: its manifest is only read when the user pointed at it (or the
 * case remembers it), a manifest or database that is a link counts as absent, and the snapshot is
 * opened read-only and only when no journal files lie beside it, since opening a database with a
 * hot journal beside it would change it.
 */
#include "storage/store/backups.h"

#include <sys/stat.h>

#include <algorithm>

#include "storage/case_db/case_db.h"
#include "storage/layout/layout.h"
#include "storage/project_tables/json_read.h"
#include "storage/store/manifest.h"
#include "storage/store/paths.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;
namespace pt = project_tables;
using Json = nlohmann::ordered_json;

tl::unexpected<std::string> fail(std::string_view message) {
  return tl::unexpected(std::string(message));
}

// The entry's own type, links not followed.
bool plain_file(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Not following links means a dangling link still counts as existing.
bool entry_exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool holds_manifest(const fs::path& folder) { return plain_file(folder / kManifestName); }

// Best effort: a database that won't open, or a missing or unreadable `lineage`, leaves the set
// with whatever it already held. `case_id` goes in first, so a bad `lineage` doesn't lose it.
void add_database_ids(const fs::path& database, Lineage& lineage) {
  auto db = case_db::CaseDb::open_read_only(database);
  if (!db) return;
  if (auto id = db->meta("case_id"); id && *id) lineage.insert(**id);
  auto stored = db->meta("lineage");
  if (!stored || !*stored) return;
  auto parsed = pt::read_json(**stored);
  if (!parsed || !parsed->is_array()) return;
  for (const auto& item : *parsed) {
    // The whole array is checked before any id is inserted, so ["a", 7] adds nothing rather than
    // just "a".
    if (!item.is_string()) return;
  }
  for (const auto& item : *parsed) lineage.insert(item.get<std::string>());
}

}  // namespace

Json to_json(const BackupListing& listing) {
  Json j = Json::object();
  j["path"] = listing.path.string();
  j["createdAtIso"] = listing.createdAtIso;
  j["fileCount"] = listing.fileCount;
  j["pageCount"] = listing.pageCount;
  j["found"] = listing.found;
  return j;
}

Json to_json(const BackupInspection& inspection) {
  Json j = Json::object();
  j["path"] = inspection.path.string();
  j["caseName"] = inspection.caseName;
  j["createdAtIso"] = inspection.createdAtIso;
  // The key is present even without a match, as null.
  j["sameCaseId"] = inspection.sameCaseId ? Json(*inspection.sameCaseId) : Json(nullptr);
  return j;
}

fs::path locate_backup(const fs::path& path) {
  // With its trailing slash, "/b/x/" has "/b/x" as its parent path, so the parent step below would
  // only test the same folder again.
  const fs::path own = without_trailing_slash(path);
  if (holds_manifest(own)) return own;
  const fs::path parent = own.parent_path();
  // An empty parent is skipped because joining the manifest name to it would look in the working
  // directory.
  if (!parent.empty() && holds_manifest(parent)) return parent;
  const fs::path grandparent = parent.parent_path();
  if (!grandparent.empty() && holds_manifest(grandparent)) return grandparent;

  // If `own` is a file or can't be listed, the error is kept here rather than thrown, and the path
  // comes back as given.
  std::error_code error;
  fs::directory_iterator it(own, error);
  if (!error) {
    std::optional<fs::path> only;
    int found = 0;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      std::error_code entry_error;
      // Links to folders are passed over, so a backup reached only through a link isn't found.
      if (it->is_symlink(entry_error) || !it->is_directory(entry_error)) continue;
      if (!holds_manifest(it->path())) continue;
      ++found;
      only = it->path();
    }
    // Two or more backups side by side are ambiguous, so none is picked.
    if (found == 1) return *only;
  }
  return path;
}

Lineage case_lineage(const fs::path& case_folder, std::string_view case_id) {
  Lineage lineage{std::string(case_id)};
  const fs::path database = layout::case_database_path(case_folder);
  // Without a plain database file the lineage is just the given id.
  if (plain_file(database)) add_database_ids(database, lineage);
  return lineage;
}

Lineage backup_lineage(const fs::path& backup_folder, std::string_view case_id) {
  const fs::path database = layout::case_database_path(backup_folder);
  // The suffix is joined to the file name as text, since the side files are siblings of the
  // database, not entries below it.
  for (const char* side : {"-wal", "-shm", "-journal"}) {
    if (entry_exists(database.string() + side)) return Lineage{std::string(case_id)};
  }
  // `plain_file` tests only the last part of the path, so a linked folder above the database has
  // to be caught here.
  if (!layout::no_links_inside(backup_folder,
                               fs::path(layout::kCaseData) / layout::kCaseDatabase)) {
    return Lineage{std::string(case_id)};
  }
  return case_lineage(backup_folder, case_id);
}

bool shares_id(const Lineage& a, const Lineage& b) {
  // {A, B} and {B, C} match through B, though neither need be the other's current id.
  return std::any_of(a.begin(), a.end(), [&](const std::string& id) { return b.count(id) != 0; });
}

Result<void> require_known_backup(CaseStore& store, const fs::path& path) {
  const fs::path located = locate_backup(path);
  {
    // The lock covers only the remembered records; the block ends before the loop below looks
    // through folders on disk.
    auto locked = store.lock();
    for (const auto& known : locked->app_config.cases) {
      for (const auto& record : known.backups) {
        if (same_path(record.path, located) || same_path(record.path, path)) return {};
      }
    }
  }
  for (const auto& chosen : store.chosen_folders()) {
    // Each picked folder is resolved the same way as the request: if "/b" was picked and its one
    // backup is "/b/x", a request for "/b/x" passes.
    if (same_path(chosen, path) || same_path(locate_backup(chosen), located)) return {};
  }
  return fail(
      "That backup was not chosen in Tessivane's folder window, so nothing was done. Choose it "
      "again.");
}

Result<std::vector<BackupListing>> case_backups(CaseStore& store, std::string_view case_id) {
  // `known` points into the locked configuration, so the lock is held until the listings are
  // built.
  auto locked = store.lock();
  const config::KnownCase* known = locked->app_config.case_(case_id);
  if (known == nullptr) return fail(kNotListed);
  std::vector<BackupListing> listings;
  for (const auto& record : known->backups) {
    // The disk is asked on each call, so a backup that has been moved or deleted stays listed with
    // `found` false.
    listings.push_back({record.path, record.createdAtIso, record.fileCount, record.pageCount,
                        holds_manifest(record.path)});
  }
  // The dates are compared as text, which gives time order only while they share one format and
  // time zone. Equal dates keep their recorded order.
  std::stable_sort(listings.begin(), listings.end(),
                   [](const auto& a, const auto& b) { return a.createdAtIso > b.createdAtIso; });
  return listings;
}

Result<BackupInspection> inspect_backup(CaseStore& store, const fs::path& path) {
  const fs::path located = locate_backup(path);
  auto manifest = read_backup_manifest(located, store.fs());
  // Only an unreadable manifest fails the inspection; an unusable database merely narrows the
  // lineage.
  if (!manifest) return fail(manifest.error());
  const Lineage lineage = backup_lineage(located, manifest->caseId);
  const std::vector<config::KnownCase> known = store.known_cases();

  BackupInspection inspection{located, manifest->caseName, manifest->createdAtIso, std::nullopt};
  for (const auto& candidate : known) {
    // The first known case sharing an id wins, and its own id is reported, which may differ from
    // the manifest's: a known case D with lineage {D, A} matches a backup of A and gives D.
    if (shares_id(case_lineage(candidate.path, candidate.id), lineage)) {
      inspection.sameCaseId = candidate.id;
      break;
    }
  }
  return inspection;
}

}  // namespace storage::store
