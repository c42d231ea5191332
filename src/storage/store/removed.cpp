/*
 * Removed files (see removed.h). The listing reads the table under the store's lock and the
 * folder without it; deleting holds the lock throughout. Whether a file is still needed is
 * decided from the parsed references of every stored project, and when any record cannot be
 * parsed the answer is "still needed": a removal that is skipped costs disk space, one that is
 * wrong costs a document.
 */
#include "storage/store/removed.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "storage/config/ids.h"
#include "storage/layout/beneath.h"
#include "storage/layout/layout.h"
#include "storage/project_tables/json_read.h"
#include "storage/project_tables/listing.h"
#include "storage/store/commit_io.h"
#include "storage/store/paths.h"

namespace storage::store {
namespace {

namespace fs = std::filesystem;
namespace pt = project_tables;
using Json = nlohmann::ordered_json;

tl::unexpected<std::string> fail(std::string message) { return tl::unexpected(std::move(message)); }

fs::path removed_relative() { return fs::path(layout::kCaseData) / layout::kRemoved; }

// An unknown origin is written as null, so the keys projectId and projectName are present in the
// JSON of a file without a row too.
Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

using Origins =
    std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>>;

// Maps a name in the Removed folder to its project id and project name. Origins are extra
// information: if the statement cannot be prepared, or a step fails midway, the rows read so far
// are returned and the other files are listed without a project.
Origins read_origins(case_db::CaseDb& db) {
  Origins origins;
  auto stmt = db.conn().prepare("SELECT name, project_id, project_name FROM removed_files");
  if (!stmt) return origins;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) return origins;
    if (stmt->is_null(0)) continue;
    origins.try_emplace(stmt->text(0), stmt->optional_text(1), stmt->optional_text(2));
  }
}

// The file system gives seconds and nanoseconds separately; they are added first and then cut to
// the tick of the system clock. The result stands for the moment of removal because
// keep_in_removed sets the file's times when it moves it.
std::string modified_iso(const struct stat& info) {
  const auto since =
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return config::iso_from_system_time(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since)));
}

// Every path some stored project refers to; none when a record cannot be read, so that no
// removal guesses.
std::optional<std::set<std::string>> stored_references(case_db::CaseDb& db) {
  auto projects = db.list_projects();
  if (!projects) return std::nullopt;
  std::set<std::string> references;
  for (const auto& project : *projects) {
    auto value = pt::read_json(project.recordJson);
    // One unreadable record makes the whole answer none, and carry_out_removals then returns
    // before it touches a file.
    if (!value) return std::nullopt;
    pt::collect_references(*value, references);
  }
  // A record may name a file in another form ("Originals/./a.pdf"); its clean form counts too.
  std::set<std::string> clean;
  for (const auto& reference : references) clean.insert(layout::clean_relative(reference));
  references.merge(clean);
  return references;
}

// Compares the first part of the path as a whole, so "Originals/a.pdf" matches and
// "Originals2/a.pdf" does not.
bool below_originals(const fs::path& relative) {
  return !relative.empty() && *relative.begin() == layout::kOriginals;
}

// Runs after the file has been moved, under the name it got in the Removed folder. A project
// record that cannot be parsed leaves both project columns null, and a failed insert leaves the
// file listed without an origin.
void record_removed(case_db::CaseDb& db, const std::string& name, std::string_view project_json) {
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  if (auto value = pt::read_json(project_json)) {
    project_id = pt::text(*value, "id");
    project_name = pt::text(*value, "name");
  }
  auto stmt = db.conn().prepare(
      "INSERT OR REPLACE INTO removed_files (name, project_id, project_name, removed_at) VALUES "
      "(?1, ?2, ?3, ?4)");
  if (!stmt) return;
  (void)stmt->bind(1, name).bind(2, project_id).bind(3, project_name).bind(4, now_iso()).run();
}

// A kind that cannot be read counts as "not a regular file", so the callers leave such an entry
// alone.
bool is_regular_file(const layout::Beneath& at) {
  const auto kind = layout::entry_kind(at);
  return kind && *kind == layout::EntryKind::file;
}

void keep_in_removed(FileSystem& seam, const fs::path& case_folder, case_db::CaseDb& db,
                     const layout::Beneath& from, const fs::path& relative,
                     std::string_view project_json) {
  const fs::path removed = removed_relative();
  // Checked before make_folders, so that no folder is created through a link that leads out of the
  // case.
  if (!real_case_folder(case_folder, removed)) return;
  if (!make_folders(seam, case_folder, removed)) return;
  std::string name = relative.filename().string();
  // list_removed skips names that are not UTF-8, so a file kept under one would not appear in the
  // listing; it is kept as "file" instead.
  if (name.empty() || !is_utf8(name)) name = "file";
  // A second "a.pdf" gets another free name here. The choice and the move are separate steps, so
  // the rename below also refuses to replace a file that took the name in between.
  const fs::path target = layout::unique_child(case_folder / removed, name);
  const std::string free_name = target.filename().string();
  auto to = seam.open_beneath(case_folder, removed / free_name, layout::Parents::must_exist);
  if (!to || !is_regular_file(from)) return;
  // On failure the file stays at its old path, and no row is written for it.
  if (!seam.rename_beneath(from, *to, layout::Replace::no)) return;
  sync_or_log(seam, case_folder / removed);
  // The listing shows the modification time as the moment of removal.
  (void)::utimensat(to->folder.get(), to->name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  record_removed(db, free_name, project_json);
}

}  // namespace

Json to_json(const RemovedFile& file) {
  Json j = Json::object();
  j["name"] = file.name;
  j["path"] = file.path;
  j["byteSize"] = file.byteSize;
  j["removedAtIso"] = file.removedAtIso;
  j["projectId"] = text_or_null(file.projectId);
  j["projectName"] = text_or_null(file.projectName);
  return j;
}

Result<std::vector<RemovedFile>> list_removed(CaseStore& store, std::string_view case_id) {
  fs::path case_folder;
  Origins origins;
  {
    auto locked = store.lock();
    auto dir = store.open_dir(*locked, case_id);
    if (!dir) return fail(dir.error());
    case_folder = *dir;
    // open_dir has to succeed first: at() throws for an id that is not among the open cases. The
    // rows are copied out here because the database must not be used once the lock is released.
    origins = read_origins(locked->open_cases.at(std::string(case_id)).db);
  }
  const fs::path removed = removed_relative();
  if (!real_case_folder(case_folder, removed)) {
    return fail(
        "Removed files could not be listed: that folder is a link to another place on this "
        "Mac.");
  }
  std::vector<RemovedFile> files;
  std::error_code error;
  fs::directory_iterator it(case_folder / removed, error);
  // A folder that is missing or cannot be opened gives an empty list, not an error;
  // keep_in_removed makes it when the first file is kept.
  if (error) return files;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    // An error midway ends the walk and keeps the files found so far.
    if (error) break;
    const std::string name = it->path().filename().string();
    struct stat info {};
    // lstat looks at the entry itself, so a link is skipped even when it points to a regular file.
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // Text that is not UTF-8 cannot be written out as JSON, and delete_removed refuses names with
    // a leading dot, so neither kind is offered.
    if (!is_utf8(name) || name.starts_with('.')) continue;
    RemovedFile file;
    file.name = name;
    file.path = removed.generic_string() + "/" + name;
    file.byteSize = static_cast<std::uint64_t>(info.st_size);
    file.removedAtIso = modified_iso(info);
    if (auto origin = origins.find(name); origin != origins.end()) {
      file.projectId = origin->second.first;
      file.projectName = origin->second.second;
      origins.erase(origin);
    }
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(), [](const RemovedFile& a, const RemovedFile& b) {
    // The times are compared as text, which relies on modified_iso giving them one common form.
    // Files removed at the same moment are ordered by name, so the list does not shift between
    // calls.
    if (a.removedAtIso != b.removedAtIso) return a.removedAtIso > b.removedAtIso;
    return a.name < b.name;
  });
  return files;
}

Result<void> delete_removed(CaseStore& store, std::string_view case_id, std::string_view name) {
  auto locked = store.lock();
  store.wait_for_backups(locked, case_id);  // a backup may still have to copy the file
  auto open = store.writable(*locked, case_id);
  if (!open) return fail(open.error());
  const fs::path case_folder = (*open)->case_dir;
  // The name must be one plain path part, so that the path built below stays directly inside the
  // Removed folder. The leading-dot test also covers "." and "..". A NUL would end the path early
  // in a system call: "a.pdf", NUL, "x" would reach "a.pdf".
  if (name.empty() || name.starts_with('.') || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return fail("That is not a removed file.");
  }
  const fs::path relative = removed_relative() / std::string(name);
  if (auto direct = layout::no_links_inside(case_folder, relative); !direct) {
    return fail(direct.error());
  }
  const std::string gone = std::string(name) + " is no longer in Removed files.";
  // Reached through handles, so a Removed folder swapped for a link after the check above is
  // refused rather than followed to a file of the same name elsewhere.
  auto at = store.fs().open_beneath(case_folder, relative, layout::Parents::must_exist);
  if (!at) {
    // A link gets its own message, because the file may well be there; other failures to open are
    // reported as the file being gone.
    if (layout::is_link_error(at.error())) {
      return fail(layout::beneath_message("delete a removed file", relative, at.error()));
    }
    return fail(gone);
  }
  if (!is_regular_file(*at)) return fail(gone);
  if (auto removed = store.fs().remove_beneath(*at); !removed) {
    return fail(layout::io_message("delete a removed file", removed.error()));
  }
  // Without this flush the deleted name could come back after a power failure. The row is deleted
  // last, so an error in an earlier step leaves it in place.
  if (auto synced = sync_path(store.fs(), case_folder / removed_relative()); !synced) {
    return fail(layout::io_message("delete a removed file", synced.error()));
  }
  // The result is ignored because a leftover row is harmless to the listing: list_removed starts
  // from the files on disk and uses rows just to look up their origin.
  if (auto stmt = (*open)->db.conn().prepare("DELETE FROM removed_files WHERE name = ?1")) {
    (void)stmt->bind(1, name).run();
  }
  return {};
}

void carry_out_removals(FileSystem& seam, const fs::path& case_folder, case_db::CaseDb& db,
                        const std::vector<Removal>& removals,
                        const std::vector<case_db::FileRow>& files, std::string_view project_json) {
  if (removals.empty()) return;
  // Reads the project records as they now stand in the database, so the save's transaction must be
  // finished: before that, a file the new record refers to could look unused.
  const auto references = stored_references(db);
  if (!references) return;
  std::set<std::string> saved;
  for (const auto& row : files) {
    saved.insert(row.path);
    // Both spellings are kept, as for the references: a row for "Originals/./a.pdf" also protects
    // "Originals/a.pdf".
    if (auto cleaned = layout::case_relative(row.path)) saved.insert(cleaned->generic_string());
  }
  for (const auto& removal : removals) {
    auto relative = layout::case_relative(removal.path);
    if (!relative) continue;
    const std::string cleaned = relative->generic_string();
    // The removal is likewise tested as written and in its clean form, so two spellings of one
    // path cannot hide a reference.
    if (references->contains(removal.path) || references->contains(cleaned)) continue;
    if (saved.contains(removal.path) || saved.contains(cleaned)) continue;
    if (!layout::no_links_inside(case_folder, *relative)) continue;
    auto at = seam.open_beneath(case_folder, *relative, layout::Parents::must_exist);
    if (!at) continue;
    // Only a file is given up: a folder may hold files that this same save refers to.
    if (!is_regular_file(*at)) continue;
    // With keep unset, "Exports/old.pdf" is deleted, while "Originals/a.pdf" still goes to the
    // Removed folder.
    if (removal.keep || below_originals(*relative)) {
      keep_in_removed(seam, case_folder, db, *at, *relative, project_json);
    } else {
      (void)seam.remove_beneath(*at);
    }
  }
}

}  // namespace storage::store
