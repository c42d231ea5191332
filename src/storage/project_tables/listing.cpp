/*
 * Listing projects, the active project, the project order, renaming a project id and the
 * file-reference helpers (see listing.h).
 *
 * Whether a project still refers to a file is answered from the parsed record: a text search
 * would miss a reference written with other spacing or escapes and would find one inside a note.
 */
#include "storage/project_tables/listing.h"

#include "storage/project_tables/json_read.h"
#include "storage/project_tables/schema.h"

namespace storage::project_tables {
namespace {

using nlohmann::json;
using sqlite::Connection;

template <class T>
using Result = tl::expected<T, std::string>;

// Walks the value depth first and adds the text found under the given keys at each object. Members
// are descended into whether or not they matched, so references nested beside or below others are
// found too. Recursion goes as deep as the value nests, which read_json limits for values it
// parsed.
void collect_members(const json& value, std::initializer_list<const char*> keys,
                     std::set<std::string>& found) {
  if (value.is_array()) {
    for (const json& element : value) collect_members(element, keys, found);
    return;
  }
  if (!value.is_object()) return;
  for (const char* key : keys) {
    if (auto reference = text(value, key)) found.insert(std::move(*reference));
  }
  for (const auto& item : value.items()) collect_members(item.value(), keys, found);
}

// The common start of a project's own revision ids: for project "p1" it is "rev-p1-", and revision
// 3 becomes "rev-p1-3".
std::string revision_prefix(std::string_view project_id) {
  return "rev-" + std::string(project_id) + "-";
}

// Gives the project's revisions ids built from its new id and updates the copies of those ids in
// the snapshots and exports. Rows are looked up under new_id, so their project_id must already
// hold it when this runs.
Result<void> rename_revisions(Connection& conn, std::string_view new_id) {
  auto select = conn.prepare(
      "SELECT id, revision, snapshot_json FROM production_revisions WHERE project_id = ?1");
  if (!select) return tl::unexpected(select.error());
  struct Revision {
    std::string id;
    int64_t number;
    std::string snapshot;
  };
  // The rows are read to the end before the first update, so the loop does not change the table it
  // is still reading.
  std::vector<Revision> revisions;
  select->bind(1, new_id);
  while (true) {
    auto row = select->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) break;
    revisions.push_back({select->text(0), select->integer(1), select->text(2)});
  }
  auto update =
      conn.prepare("UPDATE production_revisions SET id = ?1, snapshot_json = ?2 WHERE id = ?3");
  if (!update) return tl::unexpected(update.error());
  // An export follows the revision when it holds the old revision id or when its version equals
  // the revision number, so one with no revision id is linked through its version.
  auto point = conn.prepare(
      "UPDATE export_artifacts SET revision_id = ?1 WHERE project_id = ?2 AND "
      "(revision_id = ?3 OR version = ?4)");
  if (!point) return tl::unexpected(point.error());
  for (const Revision& revision : revisions) {
    const std::string renamed = revision_prefix(new_id) + std::to_string(revision.number);
    std::string snapshot = revision.snapshot;
    // A snapshot that does not parse, or is not an object, is kept as it stands; its row still
    // gets the new id.
    if (auto parsed = read_json(snapshot); parsed && parsed->is_object()) {
      (*parsed)["id"] = renamed;
      (*parsed)["projectId"] = new_id;
      snapshot = write_json(*parsed);
    }
    update->bind(1, renamed).bind(2, snapshot).bind(3, revision.id);
    auto updated = update->run();
    // The reset comes before the result is examined, so the statement is ready for the next
    // binding on the normal path.
    update->reset();
    if (!updated) return updated;
    point->bind(1, renamed).bind(2, new_id).bind(3, revision.id).bind(4, revision.number);
    auto pointed = point->run();
    point->reset();
    if (!pointed) return pointed;
  }
  return {};
}

// Handles export pointers that still start with the old project's prefix after rename_revisions.
// Only the prefix is exchanged: going from "p1" to "p9", "rev-p1-4" becomes "rev-p9-4", and a
// longer ending is carried over whole.
Result<void> rename_revision_pointers(Connection& conn, std::string_view old_id,
                                      std::string_view new_id) {
  auto select = conn.prepare(
      "SELECT id, revision_id FROM export_artifacts WHERE project_id = ?1 AND revision_id IS NOT "
      "NULL");
  if (!select) return tl::unexpected(select.error());
  select->bind(1, new_id);
  const std::string old_prefix = revision_prefix(old_id);
  // Changes are collected first because the update writes the same column the select is reading.
  std::vector<std::pair<std::string, std::string>> changes;
  while (true) {
    auto row = select->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) break;
    const std::string revision_id = select->text(1);
    // A match at position 0 means the id starts with the prefix; ids of another form are left
    // alone.
    if (revision_id.rfind(old_prefix, 0) != 0) continue;
    changes.emplace_back(select->text(0),
                         revision_prefix(new_id) + revision_id.substr(old_prefix.size()));
  }
  auto update = conn.prepare(
      "UPDATE export_artifacts SET revision_id = ?1 WHERE project_id = ?2 AND id = ?3");
  if (!update) return tl::unexpected(update.error());
  for (const auto& [export_id, revision_id] : changes) {
    update->bind(1, revision_id).bind(2, new_id).bind(3, export_id);
    auto done = update->run();
    update->reset();
    if (!done) return done;
  }
  return {};
}

}  // namespace

// An ordered_json keeps members in the order they are assigned, so moving a line here changes the
// output.
nlohmann::ordered_json to_json(const ProjectRecord& record) {
  nlohmann::ordered_json out;
  out["id"] = record.id;
  out["name"] = record.name;
  out["type"] = record.type;
  out["archived"] = record.archived;
  out["updatedAtIso"] = record.updatedAtIso;
  out["recordJson"] = record.recordJson;
  out["revision"] = record.revision;
  return out;
}

Result<std::vector<ProjectRecord>> list_projects(Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT id, name, type, archived_at, updated_at, record_json, revision FROM projects "
      "ORDER BY created_at, id");
  if (!stmt) return tl::unexpected(stmt.error());
  std::vector<ProjectRecord> records;
  while (true) {
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return records;
    // The archived flag is derived: a project is archived when its archived_at column is not null,
    // whatever the stored time is.
    records.push_back({stmt->text(0), stmt->text(1), stmt->text(2), !stmt->is_null(3),
                       stmt->text(4), stmt->text(5), stmt->integer(6)});
  }
}

// Has three outcomes: an error when the query fails, an empty optional when no project has the id,
// and otherwise the row.
Result<std::optional<ProjectRow>> project_row(Connection& conn, std::string_view id) {
  auto stmt = conn.prepare("SELECT id, record_json, revision FROM projects WHERE id = ?1");
  if (!stmt) return tl::unexpected(stmt.error());
  auto row = stmt->bind(1, id).step();
  if (!row) return tl::unexpected(row.error());
  if (!*row) return std::optional<ProjectRow>{};
  return std::optional<ProjectRow>{ProjectRow{stmt->text(0), stmt->text(1), stmt->integer(2)}};
}

Result<void> set_active_project(Connection& conn, std::string_view id) {
  auto row = project_row(conn, id);
  if (!row) return tl::unexpected(row.error());
  // The project is looked up before the meta value is written, so an unknown id leaves the current
  // active project in place.
  if (!*row) return tl::unexpected(std::string("That project is not in this case."));
  return set_meta(conn, "active_project_id", id);
}

// Writes each id's index in the list as its position, counted from 0: with the order b, a, project
// b gets 0 and a gets 1. Projects that are not listed keep the position they have. The commit is
// reached only after every listed project was found and its record read as an object.
Result<void> set_project_positions(Connection& conn, const std::vector<std::string>& order,
                                   std::string_view now) {
  auto tx = sqlite::Transaction::begin(conn);
  if (!tx) return tl::unexpected(tx.error());
  auto select = conn.prepare("SELECT record_json FROM projects WHERE id = ?1");
  if (!select) return tl::unexpected(select.error());
  auto update = conn.prepare("UPDATE projects SET record_json = ?1 WHERE id = ?2");
  if (!update) return tl::unexpected(update.error());
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& id = order[i];
    auto row = select->bind(1, id).step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return tl::unexpected(std::string("That project could not be found."));
    // The text is taken before the reset, which ends the current row; the reset in turn has to
    // precede the next binding, including when the loop continues early below.
    const std::string stored = select->text(0);
    select->reset();
    auto value = read_json(stored);
    if (!value) return tl::unexpected(value.error());
    if (!value->is_object()) {
      return tl::unexpected(std::string("That project's record could not be read."));
    }
    const auto position = static_cast<int64_t>(i);
    // A missing position, or one that is not a whole number, compares unequal and gets written. A
    // record already in place is skipped, so its stored text keeps its exact form.
    if (integer(*value, "position") == position) continue;
    (*value)["position"] = position;
    update->bind(1, write_json(*value)).bind(2, id);
    auto updated = update->run();
    update->reset();
    if (!updated) return updated;
  }
  // The history entry lists the whole new order, ids separated by spaces, and is added even when
  // no record had to change.
  std::string detail;
  for (const std::string& id : order) {
    if (!detail.empty()) detail += ' ';
    detail += id;
  }
  auto history = conn.prepare(
      "INSERT INTO history (at, action, detail) VALUES (?1, 'projects-reordered', ?2)");
  if (!history) return tl::unexpected(history.error());
  if (auto added = history->bind(1, now).bind(2, detail).run(); !added) return added;
  return tx->commit();
}

// Moves a project to a new id step by step, and the order of the steps matters. No transaction is
// opened here, so the updates stand or fall together only if the caller holds one.
Result<void> reassign_project_id(Connection& conn, std::string_view old_id,
                                 std::string_view new_id) {
  if (old_id == new_id) return {};
  auto rename = conn.prepare("UPDATE projects SET id = ?1 WHERE id = ?2");
  if (!rename) return tl::unexpected(rename.error());
  // The project row goes first because the revision steps below search under the new id.
  if (auto done = rename->bind(1, new_id).bind(2, old_id).run(); !done) return done;
  auto removed = conn.prepare("UPDATE removed_files SET project_id = ?1 WHERE project_id = ?2");
  if (!removed) return tl::unexpected(removed.error());
  if (auto done = removed->bind(1, new_id).bind(2, old_id).run(); !done) return done;
  // This must run before the pointer pass: it finds exports by their old revision ids, which that
  // pass would already have rewritten.
  if (auto done = rename_revisions(conn, new_id); !done) return done;
  if (auto done = rename_revision_pointers(conn, old_id, new_id); !done) return done;
  auto active = meta(conn, "active_project_id");
  if (!active) return tl::unexpected(active.error());
  // The active project is changed only if it was the renamed one.
  if (*active == old_id) return set_meta(conn, "active_project_id", new_id);
  return {};
}

std::string file_token(std::string_view path) {
  // Invalid UTF-8 cannot be written as a JSON string; its token names nothing.
  try {
    // dump quotes and escapes the path as compact JSON does, so files/a.pdf gives
    // "$file":"files/a.pdf".
    return "\"$file\":" + json(std::string(path)).dump();
  } catch (const json::exception&) {
    return "\"$file\":\"\"";
  }
}

void collect_files(const json& value, std::set<std::string>& files) {
  collect_members(value, {"$file"}, files);
}

void collect_references(const json& value, std::set<std::string>& references) {
  collect_members(value, {"$file", "$linked"}, references);
}

// Reads the records one by one and stops at the first that refers to the path; false is returned
// only after the last record has been looked at.
Result<bool> names_file(Connection& conn, std::string_view path) {
  auto stmt = conn.prepare("SELECT record_json FROM projects ORDER BY created_at, id");
  if (!stmt) return tl::unexpected(stmt.error());
  const std::string wanted(path);
  while (true) {
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return false;
    const std::string record = stmt->text(0);
    auto value = read_json(record);
    if (!value) {
      // The token matches compact text, the form write_json produces. Finding it is enough to
      // count the file as still in use.
      if (record.find(file_token(path)) != std::string::npos) return true;
      continue;
    }
    std::set<std::string> references;
    collect_references(*value, references);
    if (references.count(wanted) != 0) return true;
  }
}

}  // namespace storage::project_tables
