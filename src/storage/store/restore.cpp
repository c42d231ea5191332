/*
 * Staging a restore and the two ways of bringing it into place (see restore.h).
 *
 * Order of trust: every entry's path and kind is checked before anything is written; then each
 * file is copied into the hidden folder while it is hashed, and a file whose bytes differ from the
 * manifest fails the restore and takes the hidden folder with it. The copies of linked originals
 * are verified the same way into a private folder inside the hidden one, and a restored case's
 * "Originals" receives only those verified bytes. The finished folder is synced once before it is
 * renamed into place; the rename never replaces anything, and a case it replaces is moved aside.
 */
#include "storage/store/restore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "storage/config/ids.h"
#include "storage/layout/beneath.h"
#include "storage/layout/layout.h"
#include "storage/project_tables/json_read.h"
#include "storage/store/backup.h"
#include "storage/store/backup_files.h"
#include "storage/store/backups.h"
#include "storage/store/checkout.h"
#include "storage/store/commit_io.h"
#include "storage/store/paths.h"
#include "storage/store/switch_copies.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;
namespace pt = project_tables;
using Json = nlohmann::json;

constexpr std::string_view kOutside = "That backup lists a file outside itself.";
constexpr std::string_view kSideFile =
    "That backup holds a database side file, so it was not restored.";
// The verified copies of linked originals, inside the hidden folder until the restore is built.
constexpr std::string_view kVerifiedOriginals = ".linked originals";

tl::unexpected<std::string> fail(std::string message) { return tl::unexpected(std::move(message)); }
// For the fixed messages held as string_view constants. A bare string literal would fit both
// overloads equally well and not compile, which is why callers wrap literals in std::string.
tl::unexpected<std::string> fail(std::string_view message) {
  return tl::unexpected(std::string(message));
}

std::string missing(const std::string& path) { return "The backup is missing " + path + "."; }
// Also used when just the size differs. The promise in the text holds because stage_restore
// deletes the hidden folder on this error.
std::string mismatch(const std::string& path) {
  return path + " in the backup does not match its checksum. Nothing was restored.";
}

bool is_linked_copy(const fs::path& relative) {
  return !relative.empty() && *relative.begin() == kLinkedOriginals;
}

// Joins the parts with "/" and lowers ASCII letters, so "A/B.db-WAL" becomes "a/b.db-wal". Used
// for comparing names on disks that ignore case, not for building paths.
std::string lower_parts(const fs::path& relative) {
  std::string joined;
  for (const auto& part : relative) {
    if (!joined.empty()) joined += '/';
    joined += lower_ascii(part.string());
  }
  return joined;
}

// The folders of `folder` and above that do not exist yet, outermost first.
std::vector<fs::path> missing_folders(const fs::path& folder) {
  std::vector<fs::path> out;
  // Climbs until something exists. For /a/b/c with just /a present the result is /a/b, /a/b/c. A
  // dangling link counts as existing, since lstat does not follow it.
  for (fs::path at = folder; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) == 0) break;
    out.insert(out.begin(), at);
  }
  return out;
}

// The value read as a whole number, else the 1-based position.
std::int64_t number_or_position(const Json& element, std::string_view key, std::int64_t position) {
  return pt::integer(element, key).value_or(position);
}

// Points an exhibit at the new id of the production project it came from. A project that is not in
// the backup has no entry in the map, and the exhibit then keeps its old reference.
void remap_exhibit_production_refs(Json& exhibit, const std::map<std::string, std::string>& ids) {
  if (!exhibit.is_object()) return;
  const auto old_id = pt::text(exhibit, "productionProjectId");
  if (!old_id) return;
  const auto found = ids.find(*old_id);
  if (found == ids.end()) return;
  const std::string& new_id = found->second;
  exhibit["productionProjectId"] = new_id;
  // With a revision number the id is built afresh in the form reidentify gives to
  // productionRevisions; the two must stay the same or exhibits lose their revision.
  if (const auto revision = pt::integer(exhibit, "productionRevision")) {
    exhibit["productionRevisionId"] = "rev-" + new_id + "-" + std::to_string(*revision);
    return;
  }
  // Without a number, just the project part is exchanged: "rev-p1-3" becomes "rev-p9-3" when p1 is
  // now p9. The closing dash keeps p1 from matching "rev-p12-3".
  const std::string old_prefix = "rev-" + *old_id + "-";
  if (auto revision_id = pt::text(exhibit, "productionRevisionId");
      revision_id && revision_id->starts_with(old_prefix)) {
    exhibit["productionRevisionId"] =
        "rev-" + new_id + "-" + revision_id->substr(old_prefix.size());
  }
}

void remap_exhibits(Json& record, const std::map<std::string, std::string>& ids) {
  Json* exhibits = record.contains("exhibits") ? &record["exhibits"] : nullptr;
  if (exhibits == nullptr || !exhibits->is_array()) return;
  for (Json& exhibit : *exhibits) remap_exhibit_production_refs(exhibit, ids);
}

// Gives a project record (an object) its new case and project ids wherever it carries them.
void reidentify(Json& record, const std::string& project_id, const std::string& case_id,
                const std::map<std::string, std::string>& ids) {
  record["caseId"] = case_id;
  // Visits the objects of an array field and passes over a field that is missing or not an array.
  // Elements that are not objects still count, so the position is the real place in the array: in
  // [null, {...}] the object has position 2.
  const auto each = [&](const char* key, auto&& visit) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_array()) return;
    std::int64_t position = 0;
    for (Json& element : *it) {
      ++position;
      if (element.is_object()) visit(element, position);
    }
  };
  each("productionRevisions", [&](Json& revision, std::int64_t position) {
    // A revision with the number 4 gets an id ending in "-4"; one without a number takes its
    // position.
    const auto number = number_or_position(revision, "revision", position);
    revision["projectId"] = project_id;
    revision["id"] = "rev-" + project_id + "-" + std::to_string(number);
  });
  each("exports", [&](Json& item, std::int64_t position) {
    // An export that names no revision is left without one. Where both fields exist, "revision"
    // decides; an item with just revisionId and version 2 gets an id ending in "-2".
    if (!item.contains("revisionId") && !item.contains("revision")) return;
    const char* key = item.contains("revision") ? "revision" : "version";
    item["revisionId"] =
        "rev-" + project_id + "-" + std::to_string(number_or_position(item, key, position));
  });
  remap_exhibits(record, ids);
  each("hearingSetVersions", [&](Json& version, std::int64_t position) {
    const auto number = number_or_position(version, "version", position);
    version["projectId"] = project_id;
    version["id"] = "hsv-" + project_id + "-" + std::to_string(number);
    // The link to the earlier version is rebuilt from its number, in the same form as the ids
    // above, so that it still finds that version after the change of project id.
    if (const auto supersedes = pt::integer(version, "supersedesVersion")) {
      version["supersedesVersionId"] = "hsv-" + project_id + "-" + std::to_string(*supersedes);
    }
    // A hearing set version carries exhibits of its own, apart from those of the record.
    remap_exhibits(version, ids);
  });
}

// The pointer leads into the manifest's file list, so the manifest must outlive the entries and
// must not change meanwhile. The path is the cleaned form from backup_entry_path.
struct CheckedEntry {
  const ManifestFile* file;
  fs::path relative;
};

// The check before anything is written: every path is one a backup writes, and every entry is a
// regular file of the listed size, reached without a link.
Result<std::vector<CheckedEntry>> check_entries(FileSystem& seam, const fs::path& backup,
                                                const BackupManifest& manifest) {
  std::vector<CheckedEntry> entries;
  for (const auto& file : manifest.files) {
    auto relative = backup_entry_path(file.path);
    if (!relative) return fail(relative.error());
    auto at = seam.open_beneath(backup, *relative, layout::Parents::must_exist);
    if (!at) {
      if (layout::is_link_error(at.error())) return fail(kOutside);
      return fail(missing(file.path));
    }
    struct stat info {};
    // Asks about the name inside the folder already held open, without following a link, so the
    // answer concerns the same entry that open_beneath reached.
    if (::fstatat(at->folder.get(), at->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(missing(file.path));
    }
    if (S_ISLNK(info.st_mode)) return fail(kOutside);
    if (!S_ISREG(info.st_mode)) return fail(missing(file.path));
    // A cheap test that catches a cut-off file before large copies begin. Equal sizes prove
    // nothing about the content; copy_entry checks the hash.
    if (static_cast<std::uint64_t>(info.st_size) != file.size) return fail(mismatch(file.path));
    entries.push_back({&file, std::move(*relative)});
  }
  return entries;
}

// The restored case being built in its hidden folder.
class Stage {
 public:
  // The backup and folder paths are kept as references and must outlive the stage.
  Stage(FileSystem& fs, const fs::path& backup, const fs::path& folder)
      : fs_(fs), backup_(backup), folder_(folder) {}

  // Copies one checked entry, hashing as it goes. `backup_at_fault` is set when the failure lies
  // with the backup (a link, a file gone or changed) rather than with writing the copy.
  Result<void> copy_entry(const CheckedEntry& entry, bool& backup_at_fault);
  // The conversion rule for one linked reference.
  std::optional<std::string> convert(const std::string& location, const std::string& sha256);

  // Filled by copy_entry and read by convert, so the entries must be copied before the first
  // reference is converted.
  std::map<std::string, fs::path> copies;  // SHA-256 -> verified copy, relative to the folder
  std::uint64_t copied = 0;
  // Counts requests that ended without a copy. Failures are not remembered, so a location asked
  // for twice counts twice.
  std::uint64_t links_left = 0;
  // Collects the folders that received files, for the flush before the restore is renamed into
  // place.
  NewFolders folders;

 private:
  FileSystem& fs_;
  const fs::path& backup_;
  const fs::path& folder_;
  // Linked location -> path of its copy in the case, so that two references to one original share
  // one file.
  std::map<std::string, std::string> converted_;
};

Result<void> Stage::copy_entry(const CheckedEntry& entry, bool& backup_at_fault) {
  const std::string& path = entry.file->path;
  // A linked original is put into the private folder under its bare file name; other entries keep
  // their path from the backup.
  const fs::path target = is_linked_copy(entry.relative)
                              ? fs::path(kVerifiedOriginals) / entry.relative.filename()
                              : entry.relative;
  auto from = fs_.open_beneath(backup_, entry.relative, layout::Parents::must_exist);
  if (!from) {
    backup_at_fault = true;
    return fail(layout::is_link_error(from.error()) ? std::string(kOutside) : missing(path));
  }
  auto to = fs_.open_beneath(folder_, target, layout::Parents::create);
  if (!to) return fail(layout::io_message("restore", to.error()));
  folders.add_parents_of(target);
  auto digest = copy_hashing(fs_, *from, *to);
  if (!digest) {
    const auto& error = digest.error();
    // copy_hashing reports reading and writing through one error. Codes that suggest an absent or
    // wrong kind of source count against the backup; the flag is taken back for the rest, such as
    // a full disk.
    backup_at_fault = true;
    if (layout::is_link_error(error)) return fail(kOutside);
    if (error == std::errc::no_such_file_or_directory || error == std::errc::is_a_directory ||
        error == std::errc::invalid_argument) {
      return fail(missing(path));
    }
    backup_at_fault = false;
    return fail(layout::io_message("restore", error));
  }
  // The digest describes the bytes just copied, so a file that changed after check_entries is
  // caught here.
  if (digest->size != entry.file->size || digest->sha256 != entry.file->sha256) {
    backup_at_fault = true;
    return fail(mismatch(path));
  }
  // Entered only once the hash has matched. Two entries with the same hash hold the same bytes, so
  // it does not matter which one stays.
  if (is_linked_copy(entry.relative)) copies[entry.file->sha256] = target;
  return {};
}

// Turns a linked original into a copy in the case's Originals folder and returns its path there;
// none means that the link stays. A failure here does not fail the restore, it is just counted.
std::optional<std::string> Stage::convert(const std::string& location, const std::string& sha256) {
  if (auto seen = converted_.find(location); seen != converted_.end()) return seen->second;
  const auto left = [&]() -> std::optional<std::string> {
    ++links_left;
    return std::nullopt;
  };
  const auto held = copies.find(sha256);
  if (held == copies.end()) return left();
  std::string name = fs::path(location).filename().string();
  if (!is_utf8(name)) name = "original";
  const fs::path originals(layout::kOriginals);
  // /x/a.pdf and /y/a.pdf both want the name "a.pdf"; the second gets another free name. Both are
  // copied even when their content is the same, because copies are remembered by location.
  const fs::path target =
      layout::unique_child(folder_ / originals, layout::safe_name(name, "original"));
  const fs::path relative = originals / target.filename();
  auto from = fs_.open_beneath(folder_, held->second, layout::Parents::must_exist);
  auto to = fs_.open_beneath(folder_, relative, layout::Parents::create);
  if (!from || !to) return left();
  auto digest = copy_hashing(fs_, *from, *to);
  // The bytes are hashed again on this second copy. A file that is incomplete or different is
  // deleted, so that Originals does not keep it.
  if (!digest || digest->sha256 != sha256) {
    (void)fs_.remove(folder_ / relative);
    return left();
  }
  folders.add_parents_of(relative);
  ++copied;
  converted_.emplace(location, relative.generic_string());
  return relative.generic_string();
}

// Writes the given ids as a JSON array in their order: a and b become ["a","b"], and no ids become
// [].
std::string empty_lineage_json(const std::vector<std::string>& ids) {
  Json array = Json::array();
  for (const auto& id : ids) array.push_back(id);
  return pt::write_json(array);
}

// A missing or unreadable list counts as empty. One entry that is not text discards the whole
// list, not just that entry; rebuild_database then starts again from the manifest's case id.
std::vector<std::string> stored_lineage(case_db::CaseDb& db) {
  std::vector<std::string> ids;
  auto stored = db.meta("lineage");
  if (!stored || !*stored) return ids;
  auto parsed = pt::read_json(**stored);
  if (!parsed || !parsed->is_array()) return ids;
  for (const auto& item : *parsed) {
    if (!item.is_string()) return {};
    ids.push_back(item.get<std::string>());
  }
  return ids;
}

// Steps 5 to 18 of building: the database of the restored case.
Result<config::CaseSummary> rebuild_database(Stage& stage, const fs::path& folder,
                                             const fs::path& backup, const BackupManifest& manifest,
                                             std::string_view case_name, const std::string& case_id,
                                             FileSystem& seam) {
  // Opens the copy in the hidden folder, so the changes below do not reach the backup's own
  // database.
  auto db = case_db::CaseDb::connect(folder / case_database_relative(), true);
  if (!db) return fail(db.error());
  auto projects = db->list_projects();
  if (!projects) return fail(projects.error());
  if (projects->empty()) return fail(std::string("The backup has no project record."));
  auto active = db->meta("active_project_id");
  if (!active) return fail(active.error());
  const std::string old_active = active->value_or(projects->front().id);
  auto documents = documents_after_conversion(*db);
  if (!documents) return fail(documents.error());

  // The new ids are all made before a record is changed, because an exhibit may refer to a project
  // later in the list. The vector keeps the order of the projects for the loop below and the
  // history text; the map serves lookups.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::map<std::string, std::string> ids;
  for (const auto& project : *projects) {
    const std::string new_id = config::new_id("proj");
    pairs.emplace_back(project.id, new_id);
    ids.emplace(project.id, new_id);
  }

  const CopyStep copy = [&](const std::string& location, const std::string& sha256) {
    return stage.convert(location, sha256);
  };
  std::vector<std::string> texts;
  std::vector<case_db::FileRow> files;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < projects->size(); ++i) {
    const auto& [old_id, new_id] = pairs[i];
    if (auto renamed = pt::reassign_project_id(db->conn(), old_id, new_id); !renamed) {
      return fail(renamed.error());
    }
    // This text was read before the ids were reassigned, so it still carries the old project id,
    // which is replaced here.
    auto value = pt::read_json((*projects)[i].recordJson);
    if (!value || !value->is_object()) {
      return fail(std::string("The backup's project record is damaged."));
    }
    (*value)["id"] = new_id;
    reidentify(*value, new_id, case_id, ids);
    convert_linked(*value, copy);
    // Must come after convert_linked: only then does the record name the new copies in Originals,
    // and they need file rows too.
    auto rows = referenced_files(folder, *value, seam);
    if (!rows) return fail(rows.error());
    for (auto& row : *rows) {
      // A file that two projects share gets one row, the one from the first project.
      if (seen.insert(row.path).second) files.push_back(std::move(row));
    }
    apply_document_conversion(*documents, *value);
    texts.push_back(pt::write_json(*value));
  }

  // An active id that matches no project falls back to the first project, so the restored case
  // opens with one that exists.
  const auto found = ids.find(old_active);
  const std::string new_active = found != ids.end() ? found->second : pairs.front().second;
  config::CaseSummary summary;
  // A missing or unreadable summary leaves the empty default and does not stop the restore.
  if (auto stored = db->meta("summary"); stored && *stored) {
    if (auto read = config::read_json_text<config::CaseSummary>(**stored)) summary = *read;
  }
  const std::string now = now_iso();

  std::vector<std::string> lineage = stored_lineage(*db);
  // The case gets a new id, so the backup's id is added to its lineage; replace_case_from_backup
  // compares such lists to tell whether a backup belongs to a case. With [A] stored and a backup
  // of B the result is [A, B]; an id already present is not repeated.
  if (std::find(lineage.begin(), lineage.end(), manifest.caseId) == lineage.end()) {
    lineage.push_back(manifest.caseId);
  }
  std::vector<std::pair<std::string, std::string>> meta = {
      {"lineage", empty_lineage_json(lineage)},
      {"case_id", case_id},
      {"name", std::string(case_name)},
  };
  // One remaining link is enough to keep the stored mode as it was, because the case then still
  // depends on files outside it.
  if (stage.links_left == 0) meta.emplace_back("storage_mode", "copy");
  meta.emplace_back("needs_restore_review", "1");
  for (const auto& [key, value] : meta) {
    if (auto set = db->set_meta(key, value); !set) return fail(set.error());
  }
  if (auto replaced = db->replace_projects(texts, files, *documents, new_active, now); !replaced) {
    return fail(replaced.error());
  }
  std::string pair_text;
  for (const auto& [old_id, new_id] : pairs) {
    if (!pair_text.empty()) pair_text += ", ";
    pair_text += old_id + " -> " + new_id;
  }
  const std::string detail = "from " + backup.string() + " (" + std::to_string(stage.copied) +
                             " linked originals kept as copies, " +
                             std::to_string(stage.links_left) +
                             " links left to originals); project ids: " + pair_text;
  if (auto written = db->add_history("restored", detail, now); !written) {
    return fail(written.error());
  }
  return summary;
}

// Uses lstat, so a dangling link also counts as occupying the name.
bool entry_exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

// Accepts three kinds of path: the case database, a file directly inside the linked originals
// folder, and a path that case_relative allows. The cleaned form is returned and must be used from
// then on.
Result<fs::path> backup_entry_path(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail(kOutside);
  const fs::path path{std::string(text)};
  if (path.has_root_path()) return fail(kOutside);
  fs::path cleaned;
  bool first = true;
  for (const auto& part : path) {
    const std::string name = part.string();
    // ".." is refused at any place, while "." is refused just at the start: "./a.pdf" fails and
    // "Exports/./a.pdf" becomes "Exports/a.pdf".
    if (name == ".." || (first && name == ".")) return fail(kOutside);
    first = false;
    if (name.empty() || name == ".") continue;
    cleaned /= name;
  }
  // An empty text has no parts and ends here.
  if (cleaned.empty()) return fail(kOutside);

  const std::string lowered = lower_parts(cleaned);
  const std::string database = lower_parts(case_database_relative());
  // SQLite treats files with these endings beside a database as part of it and may apply them when
  // opening it. Letter case is ignored in the comparison, since a Mac disk usually finds the file
  // under either spelling.
  for (const char* side : {"-wal", "-shm", "-journal"}) {
    if (lowered == database + side) return fail(kSideFile);
  }
  if (cleaned == case_database_relative()) return cleaned;
  const std::vector<fs::path> parts(cleaned.begin(), cleaned.end());
  // Exactly two parts, the folder and a file name; a deeper path has to pass the general rule
  // below.
  if (parts.size() == 2 && parts.front() == kLinkedOriginals) return cleaned;
  if (!layout::case_relative(cleaned.generic_string())) return fail(kOutside);
  return cleaned;
}

// Builds the complete case in a hidden folder and returns it unplaced. On success the caller owns
// that folder and must rename it or delete it; on an error it is discarded here.
Result<StagedRestore> stage_restore(CaseStore& store, const fs::path& backup,
                                    const BackupManifest& manifest, const fs::path& destination,
                                    std::string_view case_name) {
  FileSystem& seam = store.fs();
  auto entries = check_entries(seam, backup, manifest);
  if (!entries) return fail(entries.error());

  // Must be noted before the folders are created, or there would be nothing left to tell apart
  // from the user's own.
  const std::vector<fs::path> made = missing_folders(destination);
  if (auto created = seam.create_directories(destination); !created) {
    return fail(layout::io_message("make the case folder", created.error()));
  }
  // Lies inside the destination, so the final step is a rename on the same disk and not a second
  // copy.
  const fs::path folder = destination / (".restoring " + config::new_id("case"));
  const auto discard = [&](bool failed_check) {
    (void)seam.remove_all(folder);
    // A backup that failed its check leaves the destination as it was.
    if (failed_check) {
      // Innermost first, since a folder must be empty before it can go. For a failure on the
      // writing side the new folders stay.
      for (auto it = made.rbegin(); it != made.rend(); ++it) (void)seam.remove(*it);
    }
  };

  Stage stage(seam, backup, folder);
  for (const auto& entry : *entries) {
    bool backup_at_fault = false;
    if (auto copied = stage.copy_entry(entry, backup_at_fault); !copied) {
      discard(backup_at_fault);
      return fail(copied.error());
    }
  }
  // Follows the copies, because a backup lists files and not folders: a case without exports still
  // needs its Exports folder.
  if (auto laid = seam.create_layout(folder); !laid) {
    discard(false);
    return fail(layout::io_message("restore", laid.error()));
  }

  const std::string case_id = config::new_id("case");
  auto summary = rebuild_database(stage, folder, backup, manifest, case_name, case_id, seam);
  if (!summary) {
    discard(false);
    return fail(summary.error());
  }
  (void)seam.remove_all(folder / kVerifiedOriginals);
  // The layout's folders are new too; flush them with the copies' folders.
  for (const auto& sub : {fs::path(layout::kOriginals) / "-", fs::path(layout::kExports) / "-",
                          fs::path(layout::kCaseData) / layout::kStaging / "-",
                          fs::path(layout::kCaseData) / layout::kPrintableCopies / "-"}) {
    stage.folders.add_parents_of(sub);
  }
  // Comes before the caller's rename. In the other order, a power failure could leave the final
  // name on a case whose files had not reached the disk.
  if (auto synced = stage.folders.sync(seam, folder); !synced) {
    discard(false);
    return fail(layout::io_message("restore", synced.error()));
  }
  return StagedRestore{folder, case_id, *summary};
}

Result<CaseInfo> restore_case(CaseStore& store, const fs::path& backup,
                              const fs::path& destination) {
  auto manifest = read_backup_manifest(backup, store.fs());
  if (!manifest) return fail(manifest.error());
  auto staged = stage_restore(store, backup, *manifest, destination, manifest->caseName);
  if (!staged) return fail(staged.error());

  // The wanted name may be taken, so the path actually given is what the settings must record.
  auto placed = move_to_free_name(store.fs(), staged->folder, destination,
                                  layout::safe_name(manifest->caseName, "Restored case"));
  if (!placed) {
    (void)store.fs().remove_all(staged->folder);
    return fail(layout::io_message("finish the restore", placed.error()));
  }

  // The lock is taken just for the settings; checking and copying ran without it, so other cases
  // stay usable during a long restore.
  auto locked = store.lock();
  config::KnownCase known;
  known.id = staged->case_id;
  known.name = manifest->caseName;
  known.path = *placed;
  known.summary = staged->summary;
  locked->app_config.cases.push_back(known);
  if (auto saved = store.save_settings(*locked); !saved) return fail(saved.error());
  return store.case_info(known, nullptr);
}

Result<CaseInfo> replace_case_from_backup(CaseStore& store, std::string_view case_id,
                                          const fs::path& backup) {
  auto manifest = read_backup_manifest(backup, store.fs());
  if (!manifest) return fail(manifest.error());

  config::KnownCase old_case;
  std::string computer_id;
  fs::path cases_root;
  {
    auto locked = store.lock();
    const config::KnownCase* known = locked->app_config.case_(case_id);
    if (known == nullptr) return fail(kNotListed);
    // Copied, because the pointer leads into the settings' list and may not be used once the lock
    // is released.
    old_case = *known;
    computer_id = locked->app_config.computerId;
    cases_root = locked->app_config.casesRoot;
  }

  // One common id is enough. A case restored earlier has a new id of its own but still carries the
  // old one in its lineage, so its older backups are accepted.
  if (!shares_id(case_lineage(old_case.path, old_case.id),
                 backup_lineage(backup, manifest->caseId))) {
    return fail(std::string("That backup is of a different case. Nothing was changed."));
  }
  const auto checkout = read_checkout(layout::checkout_path(old_case.path), store.fs());
  // A checkout held by this computer does not stop the restore, since the case is closed here
  // further down.
  if (checkout && checkout->computerId != computer_id && checkout->held()) {
    return fail("This case is open on " + checkout->computerName +
                ". Wait until it is closed there, then restore the backup here. Nothing was "
                "changed.");
  }

  // With the slash left on, the parent of "/x/Case/" would be "/x/Case", and the restore would be
  // built inside the folder it is to replace.
  const fs::path own = without_trailing_slash(old_case.path);
  std::error_code error;
  const bool parent_is_folder = fs::is_directory(own.parent_path(), error);
  // When the parent folder cannot be found, for example on a disk that is not connected, the case
  // goes into the cases folder under a free name, and there is no old copy to set aside.
  const fs::path destination = parent_is_folder ? own.parent_path() : cases_root;
  const fs::path target =
      parent_is_folder
          ? own
          : layout::unique_child(cases_root, layout::safe_name(old_case.name, "Restored case"));

  // Staged before the old case is closed or moved, so a damaged backup leaves it open and in
  // place.
  auto staged = stage_restore(store, backup, *manifest, destination, old_case.name);
  if (!staged) return fail(staged.error());

  {
    auto locked = store.lock();
    // The old folder is moved aside below; a backup of it finishes first. Once closed, the case
    // cannot be backed up again.
    store.wait_for_backups(locked, case_id);
    (void)store.close_open_case(*locked, case_id);
  }

  std::optional<fs::path> aside;
  if (entry_exists(target)) {
    std::string name = target.filename().string();
    if (!is_utf8(name)) name = "case";
    const std::string date = chrono_like_stamp().substr(0, 10);
    auto moved =
        move_to_free_name(store.fs(), target, destination, name + " (replaced " + date + ")");
    // The old copy has not moved at this point, so deleting the hidden folder is enough to undo
    // the restore.
    if (!moved) {
      (void)store.fs().remove_all(staged->folder);
      return fail(layout::io_message("set the old copy aside", moved.error()));
    }
    aside = *moved;
  }
  // The old name is normally free by now. If something took it meanwhile, the case gets another
  // name.
  auto placed =
      move_to_free_name(store.fs(), staged->folder, destination, target.filename().string());
  if (!placed) {
    // The way back: the old copy returns to its name, provided nothing has taken it, and then the
    // new one is deleted.
    if (aside) (void)store.fs().move_no_replace(*aside, target);
    (void)store.fs().remove_all(staged->folder);
    return fail(layout::io_message("finish the restore", placed.error()));
  }

  auto locked = store.lock();
  config::AppConfig& settings = locked->app_config;
  config::KnownCase known;
  known.id = staged->case_id;
  known.name = old_case.name;
  known.path = *placed;
  known.summary = staged->summary;
  // Backup settings belong to the user's case and not to the backup, so they carry over to the new
  // id.
  known.backups = old_case.backups;
  // Looked up again by id, because the list may have changed while the lock was free. A case found
  // keeps its place in the list; one removed meanwhile is added at the end.
  const auto slot = std::find_if(settings.cases.begin(), settings.cases.end(),
                                 [&](const config::KnownCase& c) { return c.id == old_case.id; });
  if (slot != settings.cases.end()) {
    *slot = known;
  } else {
    settings.cases.push_back(known);
  }
  // Without this the active case would still be the old id, which has just left the list.
  if (settings.activeCaseId == old_case.id) settings.activeCaseId = known.id;
  if (auto saved = store.save_settings(*locked); !saved) return fail(saved.error());
  return store.case_info(known, nullptr);
}

}  // namespace storage::store
