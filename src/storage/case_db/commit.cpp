/*
 * The save transaction and the other writers and readers of the base tables (see case_db.h).
 *
 * Every multi-statement write here is one transaction guarded by sqlite::Transaction: any failure
 * (or exception) before the final COMMIT rolls everything back, so the database is exactly as it
 * was before the call. A file row is dropped by a save only when the project's previous version
 * named the file, the save no longer lists it and no stored project refers to it.
 */
#include <set>

#include "storage/case_db/case_db.h"
#include "storage/case_db/stored_time.h"
#include "storage/project_tables/json_read.h"
#include "storage/project_tables/write_project.h"

namespace storage::case_db {
namespace {

namespace pt = project_tables;
using nlohmann::json;
using pt::sqlite::Connection;
using pt::sqlite::Statement;
using pt::sqlite::Transaction;

const char* kUnreadableRecord = "The project record could not be read.";

// What the stored projects refer to, read once per save instead of once per file name.
struct StoredReferences {
  std::set<std::string> parsed;
  // Records that no longer parse are searched by text, so they keep their files.
  std::vector<std::string> unparsed;

  // Answers whether a stored project still refers to `path`. Parsed records are looked up exactly;
  // unparsed ones are searched for the token that file_token builds from the path. A text match
  // proves less than a parsed reference, but a mistaken match only keeps a file row, while a
  // missed one would delete a row still in use.
  bool names(const std::string& path) const {
    if (parsed.count(path) != 0) return true;
    const std::string token = pt::file_token(path);
    for (const std::string& record : unparsed) {
      if (record.find(token) != std::string::npos) return true;
    }
    return false;
  }
};

// Reads every row of projects through the connection's open transaction, so it sees what the
// current save has already written. Its caller must therefore run after the new project record is
// stored; otherwise the old record would still name the files that the save gave up.
Result<StoredReferences> stored_references(Connection& conn) {
  auto stmt = conn.prepare("SELECT record_json FROM projects");
  if (!stmt) return tl::unexpected(stmt.error());
  StoredReferences references;
  while (true) {
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return references;
    std::string record = stmt->text(0);
    if (auto value = pt::read_json(record)) {
      pt::collect_references(*value, references.parsed);
    } else {
      // `record` is moved only here, after parsing has failed; the successful branch reads from
      // `value` and lets the text go.
      references.unparsed.push_back(std::move(record));
    }
  }
}

// Collects the file names in the record stored now under `id`, so it has to run before that record
// is overwritten. A missing id, an id with no row and a record that does not parse all give an
// empty set. With an empty set drop_unreferenced_files has no candidates and deletes nothing; only
// a failed query is an error.
Result<std::set<std::string>> previous_files(Connection& conn,
                                             const std::optional<std::string>& id) {
  std::set<std::string> files;
  if (!id) return files;
  auto stored = pt::project_row(conn, *id);
  if (!stored) return tl::unexpected(stored.error());
  if (!*stored) return files;
  if (auto value = pt::read_json((*stored)->record_json)) pt::collect_files(*value, files);
  return files;
}

constexpr const char* kInsertDocument =
    "INSERT INTO documents (id, file_name, storage, location, sha256, byte_size, page_count, "
    "status, imported_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// Appended to kInsertDocument, hence the leading space. `excluded` is SQLite's name for the row
// that could not be inserted, so a known id takes all the incoming values, including NULL for an
// optional member that is empty.
constexpr const char* kOnConflictUpdate =
    " ON CONFLICT(id) DO UPDATE "
    "SET file_name = excluded.file_name, storage = excluded.storage, "
    "location = excluded.location, sha256 = excluded.sha256, byte_size = excluded.byte_size, "
    "page_count = excluded.page_count, status = excluded.status, "
    "imported_at = excluded.imported_at";

// A save upserts its documents; a rewrite of the whole case inserts them into emptied tables.
Result<void> write_documents(Connection& conn, const std::vector<DocumentRow>& documents,
                             bool upsert) {
  // With the upsert clause an id listed twice ends with the later row's values. Without it the
  // second insert breaks the uniqueness of id, and the error ends the caller's transaction.
  const std::string sql = std::string(kInsertDocument) + (upsert ? kOnConflictUpdate : "");
  auto stmt = conn.prepare(sql);
  if (!stmt) return tl::unexpected(stmt.error());
  for (const DocumentRow& row : documents) {
    stmt->bind(1, row.id)
        .bind(2, row.fileName)
        .bind(3, row.storage)
        .bind(4, row.location)
        .bind(5, row.sha256)
        .bind(6, row.byteSize)
        .bind(7, row.pageCount)
        .bind(8, row.status)
        .bind(9, row.importedAt);
    auto done = stmt->run();
    // The statement is reset before the result is checked, because SQLite does not accept new
    // bindings on a statement that has been stepped and not reset. The result was already kept in
    // `done`, so the reset does not hide a failure.
    stmt->reset();
    if (!done) return done;
  }
  return {};
}

// `verb` becomes part of the SQL text, so it must be a fixed phrase from the code and never
// outside data; the row values go in as bindings. The callers pass "INSERT OR REPLACE" to
// overwrite known paths, or "INSERT" when the table has just been emptied. Every row of one call
// gets the same written_at.
Result<void> write_files(Connection& conn, const char* verb, const std::vector<FileRow>& files,
                         std::string_view now) {
  const std::string sql = std::string(verb) +
                          " INTO files (path, role, sha256, byte_size, written_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)";
  auto stmt = conn.prepare(sql);
  if (!stmt) return tl::unexpected(stmt.error());
  for (const FileRow& row : files) {
    stmt->bind(1, row.path)
        .bind(2, row.role)
        .bind(3, row.sha256)
        .bind(4, row.byteSize)
        .bind(5, now);
    auto done = stmt->run();
    stmt->reset();
    if (!done) return done;
  }
  return {};
}

// Deletes rows of the files table and touches nothing on disk. Example: the previous version named
// a, b and c, and the save lists only b. The candidates are a and c; if another stored project
// refers to c, only a is deleted.
Result<void> drop_unreferenced_files(Connection& conn, const std::set<std::string>& previous,
                                     const std::vector<FileRow>& files) {
  std::set<std::string> saved;
  for (const FileRow& row : files) saved.insert(row.path);
  std::vector<std::string> candidates;
  for (const std::string& name : previous) {
    if (saved.count(name) == 0) candidates.push_back(name);
  }
  // Stops before stored_references, which loads and parses every project record. A save that gives
  // up no file avoids that cost.
  if (candidates.empty()) return {};
  auto references = stored_references(conn);
  if (!references) return tl::unexpected(references.error());
  auto remove = conn.prepare("DELETE FROM files WHERE path = ?1");
  if (!remove) return tl::unexpected(remove.error());
  for (const std::string& name : candidates) {
    if (references->names(name)) continue;
    auto done = remove->bind(1, name).run();
    remove->reset();
    if (!done) return done;
  }
  return {};
}

// Every event of one save carries the same `at`, so the time alone cannot order them; they are
// inserted in the order of the vector.
Result<void> append_history(Connection& conn, const std::vector<HistoryEvent>& events,
                            std::string_view now) {
  auto stmt = conn.prepare("INSERT INTO history (at, action, detail) VALUES (?1, ?2, ?3)");
  if (!stmt) return tl::unexpected(stmt.error());
  for (const HistoryEvent& event : events) {
    auto done = stmt->bind(1, now).bind(2, event.action).bind(3, event.detail).run();
    stmt->reset();
    if (!done) return done;
  }
  return {};
}

// Replaces every `$file` member equal to `from`; returns how many were replaced.
size_t rename_file_references(json& value, const std::string& from, const std::string& to) {
  // Walks arrays and objects to any depth and changes only string values under the key "$file"
  // that equal `from` exactly; the same text under another key stays. Example: renaming x to z in
  // [{"$file":"x"},{"a":{"$file":"x"}},{"$file":"y"}] returns 2 and leaves y alone. A result of 0
  // means the value was not changed.
  size_t renamed = 0;
  if (value.is_array()) {
    for (json& element : value) renamed += rename_file_references(element, from, to);
    return renamed;
  }
  if (!value.is_object()) return 0;
  if (auto found = value.find("$file"); found != value.end() && *found == from) {
    *found = to;
    ++renamed;
  }
  for (auto& item : value.items()) renamed += rename_file_references(item.value(), from, to);
  return renamed;
}

}  // namespace

// The order of the steps matters: the old file names are read first, then the project is written,
// then documents and files are adjusted to the new state. Returns the revision reported by the
// project write, and only after the COMMIT has succeeded.
Result<int64_t> CaseDb::commit(std::string_view project_json, std::string_view summary_json,
                               const std::vector<DocumentRow>& documents,
                               const std::vector<FileRow>& files,
                               const std::vector<HistoryEvent>& events, std::string_view now) {
  auto tx = Transaction::begin(conn_);
  if (!tx) return tl::unexpected(tx.error());
  auto value = pt::read_json(project_json);
  if (!value) return tl::unexpected(std::string(kUnreadableRecord));
  auto previous = previous_files(conn_, pt::text(*value, "id"));
  if (!previous) return tl::unexpected(previous.error());

  auto revision = pt::write_parsed_project(conn_, *value, project_json, now, std::nullopt);
  if (!revision) return revision;
  TVN_TRY(write_documents(conn_, documents, true));
  // The subquery has no project filter, so a document stays as long as a source row of any project
  // names it. Running after the upsert, it also removes a document that came with this save but is
  // named by no source row.
  TVN_TRY(
      conn_.exec("DELETE FROM documents WHERE id NOT IN (SELECT source_id FROM project_sources)"));
  // Must follow write_parsed_project. Before it, the stored record would still be the previous
  // version, which names every candidate, so no row would ever be dropped.
  TVN_TRY(drop_unreferenced_files(conn_, *previous, files));
  TVN_TRY(write_files(conn_, "INSERT OR REPLACE", files, now));
  TVN_TRY(append_history(conn_, events, now));
  TVN_TRY(pt::set_meta(conn_, "summary", summary_json));
  TVN_TRY(tx->commit());
  return *revision;
}

// Returns the rows in path order, so the result does not depend on the order of saving. The
// written_at column is not read, since FileRow has no member for it.
Result<std::vector<FileRow>> CaseDb::files() {
  auto stmt = conn_.prepare("SELECT path, role, sha256, byte_size FROM files ORDER BY path");
  if (!stmt) return tl::unexpected(stmt.error());
  std::vector<FileRow> rows;
  while (true) {
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return rows;
    rows.push_back({stmt->text(0), stmt->text(1), stmt->text(2), stmt->integer(3)});
  }
}

// One INSERT is atomic in SQLite by itself, so no Transaction is opened here.
Result<void> CaseDb::add_history(std::string_view action, std::string_view detail,
                                 std::string_view at) {
  auto stmt = conn_.prepare("INSERT INTO history (at, action, detail) VALUES (?1, ?2, ?3)");
  if (!stmt) return tl::unexpected(stmt.error());
  return stmt->bind(1, at).bind(2, action).bind(3, detail).run();
}

// True means "linked". A missing storage_mode entry or any other text gives false; only a failed
// read is an error.
Result<bool> CaseDb::storage_mode() {
  auto mode = meta("storage_mode");
  if (!mode) return tl::unexpected(mode.error());
  return *mode == "linked";
}

// Prefers the project named by active_project_id. If that entry is missing or names a project with
// no row, the oldest project is returned instead, with equal creation times settled by id so that
// the choice is stable. An empty optional means that no project is stored.
Result<std::optional<StoredProject>> CaseDb::project() {
  auto active = meta("active_project_id");
  if (!active) return tl::unexpected(active.error());
  if (*active) {
    auto row = pt::project_row(conn_, **active);
    if (!row) return tl::unexpected(row.error());
    if (*row) {
      return std::optional<StoredProject>{
          StoredProject{(*row)->id, (*row)->record_json, (*row)->revision}};
    }
  }
  auto stmt = conn_.prepare(
      "SELECT id, record_json, revision FROM projects ORDER BY created_at, id LIMIT 1");
  if (!stmt) return tl::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return tl::unexpected(row.error());
  if (!*row) return std::optional<StoredProject>{};
  return std::optional<StoredProject>{
      StoredProject{stmt->text(0), stmt->text(1), stmt->integer(2)}};
}

Result<std::vector<ProjectRecord>> CaseDb::list_projects() { return pt::list_projects(conn_); }

// Changes the name in every place the database keeps it: the "$file" members of each readable
// project record, files.path and documents.location. They share one transaction, so records and
// tables cannot disagree about the name. Nothing here renames the file on disk.
Result<void> CaseDb::rename_file(std::string_view from, std::string_view to) {
  auto tx = Transaction::begin(conn_);
  if (!tx) return tl::unexpected(tx.error());
  const std::string now = stored_time_now();
  const std::string from_text(from);
  const std::string to_text(to);
  auto projects = pt::list_projects(conn_);
  if (!projects) return tl::unexpected(projects.error());
  bool named = false;
  for (const ProjectRecord& project : *projects) {
    // A record that no longer parses cannot be written again; it is left as it is.
    auto value = pt::read_json(project.recordJson);
    // A record with no match is skipped before write_project, so projects that do not use the file
    // are not rewritten.
    if (!value || rename_file_references(*value, from_text, to_text) == 0) continue;
    named = true;
    const std::string renamed = pt::write_json(*value);
    auto written = pt::write_project(conn_, renamed, now, project.revision);
    if (!written) return tl::unexpected(written.error());
  }
  // Refuses when no readable record names `from`, even if the files table has such a row.
  // Returning here leaves the transaction uncommitted.
  if (!named) return tl::unexpected("The case record does not name " + from_text + ".");
  auto files = conn_.prepare("UPDATE files SET path = ?1 WHERE path = ?2");
  if (!files) return tl::unexpected(files.error());
  // An UPDATE that matches no row still succeeds, so a file without a files row, or below without
  // a document, does not stop the rename.
  TVN_TRY(files->bind(1, to).bind(2, from).run());
  auto documents = conn_.prepare("UPDATE documents SET location = ?1 WHERE location = ?2");
  if (!documents) return tl::unexpected(documents.error());
  TVN_TRY(documents->bind(1, to).bind(2, from).run());
  return tx->commit();
}

// Empties files and documents and fills them again from the arguments, while each project goes
// through write_project. The deletions belong to the same transaction, so a failure at a later
// project or row brings the old rows back. History and the summary entry are not written here.
Result<void> CaseDb::replace_projects(const std::vector<std::string>& projects,
                                      const std::vector<FileRow>& files,
                                      const std::vector<DocumentRow>& documents,
                                      std::string_view active_project_id, std::string_view now) {
  auto tx = Transaction::begin(conn_);
  if (!tx) return tl::unexpected(tx.error());
  TVN_TRY(conn_.exec("DELETE FROM files"));
  TVN_TRY(conn_.exec("DELETE FROM documents"));
  for (const std::string& project : projects) {
    auto written = pt::write_project(conn_, project, now);
    if (!written) return tl::unexpected(written.error());
  }
  // Comes after the loop, so the id can name a project that this call has just written.
  TVN_TRY(pt::set_active_project(conn_, active_project_id));
  // The table is empty at this point, so a conflict can only come from an id repeated within
  // `documents`; the plain insert refuses it instead of merging the two rows.
  TVN_TRY(write_documents(conn_, documents, false));
  TVN_TRY(write_files(conn_, "INSERT", files, now));
  return tx->commit();
}

Result<void> CaseDb::set_project_positions(const std::vector<std::string>& order,
                                           std::string_view now) {
  return pt::set_project_positions(conn_, order, now);
}

Result<void> CaseDb::set_active_project(std::string_view id) {
  return pt::set_active_project(conn_, id);
}

}  // namespace storage::case_db
