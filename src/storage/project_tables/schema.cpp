/*
 * Project-table layout, first-layout upgrade, `case_meta` accessors and the file readers (see
 * schema.h). Foreign keys cascade from `projects` to every child table: deleting or renaming a
 * project carries into its rows, which is what a save and a restore rely on. There are no indexes
 * beyond the primary keys.
 */
#include "storage/project_tables/schema.h"

#include <array>
#include <limits>
#include <set>
#include <system_error>

#include "storage/project_tables/write_project.h"

namespace storage::project_tables {
namespace {

// ensure runs this script on every call. IF NOT EXISTS leaves a table that is already there as it
// is, so a column added here does not reach an older database by itself; exhibit_assignments gets
// its missing ones from kLaterExhibitColumns. Most child tables are keyed by project_id plus a
// second column, so two projects may hold the same id, while bates_series and production_revisions
// are keyed by id alone and need ids unique across the whole database. series_id cascades on
// delete but not on update. removed_files has no foreign key, so its rows outlast their project.
constexpr const char* kCreateTables = R"sql(
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  case_id TEXT NOT NULL,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  archived_at TEXT,
  sequence INTEGER NOT NULL,
  revision INTEGER NOT NULL,
  notes TEXT NOT NULL DEFAULT '',
  prep_revision INTEGER NOT NULL DEFAULT 0,
  exhibit_revision INTEGER NOT NULL DEFAULT 0,
  restore_review INTEGER NOT NULL DEFAULT 0,
  packet_settings_json TEXT NOT NULL DEFAULT '{}',
  document_order_json TEXT,
  document_folders_json TEXT,
  record_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS project_entries (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE ON UPDATE CASCADE,
  id TEXT NOT NULL,
  position INTEGER NOT NULL,
  kind TEXT NOT NULL,
  document_id TEXT,
  record_id TEXT,
  PRIMARY KEY (project_id, id)
);
CREATE TABLE IF NOT EXISTS project_entry_ranges (
  project_id TEXT NOT NULL,
  entry_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  start_page INTEGER NOT NULL,
  end_page INTEGER NOT NULL,
  PRIMARY KEY (project_id, entry_id, position),
  FOREIGN KEY (project_id, entry_id) REFERENCES project_entries(project_id, id)
    ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE TABLE IF NOT EXISTS project_records (
  id TEXT NOT NULL,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE ON UPDATE CASCADE,
  position INTEGER NOT NULL,
  document_id TEXT,
  body_json TEXT NOT NULL,
  PRIMARY KEY (project_id, id)
);
CREATE TABLE IF NOT EXISTS project_sources (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE ON UPDATE CASCADE,
  source_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  body_json TEXT NOT NULL,
  PRIMARY KEY (project_id, source_id)
);
CREATE TABLE IF NOT EXISTS bates_series (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE ON UPDATE CASCADE,
  prefix TEXT NOT NULL,
  suffix TEXT NOT NULL,
  next_number INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS bates_reservations (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE ON UPDATE CASCADE,
  id TEXT NOT NULL,
  series_id TEXT NOT NULL REFERENCES bates_series(id) ON DELETE CASCADE,
  export_id TEXT,
  start_number INTEGER NOT NULL,
  end_number INTEGER NOT NULL,
  status TEXT NOT NULL,
  PRIMARY KEY (project_id, id)
);
CREATE TABLE IF NOT EXISTS exhibit_assignments (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE ON UPDATE CASCADE,
  id TEXT NOT NULL,
  document_id TEXT NOT NULL,
  page_start INTEGER NOT NULL,
  page_end INTEGER NOT NULL,
  designation TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  party TEXT NOT NULL,
  case_name TEXT NOT NULL,
  case_number TEXT NOT NULL,
  placement TEXT NOT NULL,
  color TEXT NOT NULL,
  offsets_json TEXT,
  production_project_id TEXT,
  production_revision_id TEXT,
  production_revision INTEGER,
  bates_start_label TEXT,
  bates_end_label TEXT,
  position INTEGER,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (project_id, id)
);
CREATE TABLE IF NOT EXISTS production_revisions (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE ON UPDATE CASCADE,
  revision INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  finalized_at TEXT,
  snapshot_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS production_page_map (
  revision_id TEXT NOT NULL REFERENCES production_revisions(id) ON DELETE CASCADE ON UPDATE CASCADE,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE ON UPDATE CASCADE,
  revision INTEGER NOT NULL,
  output_index INTEGER NOT NULL,
  document_id TEXT NOT NULL,
  source_page INTEGER NOT NULL,
  bates_label TEXT NOT NULL,
  part_number INTEGER NOT NULL,
  part_file_name TEXT NOT NULL,
  folder_id TEXT,
  PRIMARY KEY (revision_id, output_index)
);
CREATE TABLE IF NOT EXISTS export_artifacts (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE ON UPDATE CASCADE,
  id TEXT NOT NULL,
  revision_id TEXT,
  version INTEGER NOT NULL,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  finalized_at TEXT,
  series_key TEXT NOT NULL,
  range_start INTEGER,
  range_end INTEGER,
  continuation TEXT,
  pdf_sha256 TEXT,
  index_sha256 TEXT,
  packet_json TEXT NOT NULL,
  manifest_json TEXT NOT NULL,
  warnings_json TEXT NOT NULL,
  error TEXT,
  pdf_ref_json TEXT,
  index_ref_json TEXT,
  PRIMARY KEY (project_id, id)
);
CREATE TABLE IF NOT EXISTS export_page_map (
  project_id TEXT NOT NULL,
  artifact_id TEXT NOT NULL,
  output_index INTEGER NOT NULL,
  body_json TEXT NOT NULL,
  PRIMARY KEY (project_id, artifact_id, output_index),
  FOREIGN KEY (project_id, artifact_id) REFERENCES export_artifacts(project_id, id)
    ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE TABLE IF NOT EXISTS removed_files (
  name TEXT PRIMARY KEY,
  project_id TEXT,
  project_name TEXT,
  removed_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS project_tasks (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE ON UPDATE CASCADE,
  id TEXT NOT NULL,
  position INTEGER NOT NULL,
  body_json TEXT NOT NULL,
  PRIMARY KEY (project_id, id)
);
)sql";

// One column as ensure splices it into ALTER TABLE. The type text carries the constraints too:
// SQLite accepts a NOT NULL column on an existing table only with a non-null default, which is why
// description has DEFAULT ''.
struct LaterColumn {
  const char* name;
  const char* type;
};

// Columns added to exhibit_assignments after its first release, in the order they are added.
constexpr std::array<LaterColumn, 7> kLaterExhibitColumns{{
    {"description", "TEXT NOT NULL DEFAULT ''"},
    {"production_project_id", "TEXT"},
    {"production_revision_id", "TEXT"},
    {"production_revision", "INTEGER"},
    {"bates_start_label", "TEXT"},
    {"bates_end_label", "TEXT"},
    {"position", "INTEGER"},
}};

tl::expected<std::set<std::string>, std::string> exhibit_columns(Connection& conn) {
  auto stmt = conn.prepare("SELECT name FROM pragma_table_info('exhibit_assignments')");
  if (!stmt) return tl::unexpected(stmt.error());
  std::set<std::string> names;
  while (true) {
    auto row = stmt->step();
    if (!row) return tl::unexpected(row.error());
    // A step that succeeds with false means the rows are used up, so the set is complete; a failed
    // step has already returned above.
    if (!*row) return names;
    names.insert(stmt->text(0));
  }
}

// Lets the file readers tell a database without case_meta from a broken one: calling meta on such
// a file would fail when the statement is prepared. A view of that name does not count as the
// table.
tl::expected<bool, std::string> has_case_meta(Connection& conn) {
  auto stmt =
      conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'case_meta'");
  if (!stmt) return tl::unexpected(stmt.error());
  return stmt->step();
}

// The error_code overload does not throw, so a missing path, a directory and a path whose status
// cannot be read all come back as false.
bool is_plain_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Every table a case database holds (the base tables, the project tables, AUTOINCREMENT's
// counter), lower case: SQLite matches names without regard to ASCII case.
constexpr const char* kCaseTables =
    "'case_meta', 'project', 'documents', 'files', 'history', 'projects', 'project_entries', "
    "'project_entry_ranges', 'project_records', 'project_sources', 'bates_series', "
    "'bates_reservations', 'exhibit_assignments', 'production_revisions', 'production_page_map', "
    "'export_artifacts', 'export_page_map', 'removed_files', 'project_tasks', 'sqlite_sequence'";

}  // namespace

// Fails when a view bears the name of a case table or a trigger hangs on one. Reading such a view
// would run the view's own query, and a trigger would run its statements on a write. Names are
// lowered before the comparison, so a view called Projects is matched as 'projects'. Views and
// triggers under other names are let through.
tl::expected<void, std::string> refuse_altered_tables(Connection& conn) {
  // Built once, on the first call, and only from fixed text. kCaseTables has to stay lower case
  // and gain each new table, or the check passes over it.
  static const std::string sql =
      std::string("SELECT 1 FROM sqlite_schema WHERE (type = 'view' AND lower(name) IN (") +
      kCaseTables + ")) OR (type = 'trigger' AND lower(tbl_name) IN (" + kCaseTables + ")) LIMIT 1";
  auto stmt = conn.prepare(sql);
  if (!stmt) return tl::unexpected(stmt.error());
  auto found = stmt->step();
  if (!found) return tl::unexpected(found.error());
  // A row here is the failure case; an untouched database yields no row.
  if (*found)
    return tl::unexpected(db_error("its tables were replaced with views or given triggers"));
  return {};
}

// Brings the project tables up to the current layout and can be run again at no cost: existing
// tables and columns are skipped. It opens no transaction itself, but since each step looks at
// what is already there, a run after a failure carries on with what is left.
tl::expected<void, std::string> ensure(Connection& conn) {
  if (auto created = conn.exec(kCreateTables); !created) return created;
  // Read after the script has run, so a table just created already shows all seven later columns
  // and no ALTER follows.
  auto columns = exhibit_columns(conn);
  if (!columns) return tl::unexpected(columns.error());
  for (const auto& column : kLaterExhibitColumns) {
    // Adding a column that exists is an error in SQLite, so present ones are passed over. A table
    // that has description but not position, for example, gets position and skips description.
    if (columns->count(column.name) != 0) continue;
    // Both parts are fixed texts of this file, never input.
    const std::string alter = std::string("ALTER TABLE exhibit_assignments ADD COLUMN ") +
                              column.name + " " + column.type;
    if (auto added = conn.exec(alter.c_str()); !added) return added;
  }
  return {};
}

// Moves the single project of the first layout into the project tables, then marks the case as
// version 2. The project tables must exist beforehand, as must project, case_meta and history. The
// version and the history line are written even when there was no project to move, and each
// successful call adds another history line. No transaction is opened here.
tl::expected<void, std::string> migrate_v1(Connection& conn, std::string_view now) {
  auto count = conn.prepare("SELECT COUNT(*) FROM projects");
  if (!count) return tl::unexpected(count.error());
  auto counted = count->step();
  if (!counted) return tl::unexpected(counted.error());
  // Projects are only moved into an empty table, so a repeated run does not write over projects
  // that are already there. COUNT(*) gives one row even for an empty table.
  if (*counted && count->integer(0) == 0) {
    auto stage1 = conn.prepare("SELECT id, json, revision FROM project LIMIT 1");
    if (!stage1) return tl::unexpected(stage1.error());
    auto row = stage1->step();
    if (!row) return tl::unexpected(row.error());
    if (*row) {
      // The values are copied into locals, so nothing below depends on the statement while
      // write_project works on the same connection.
      const std::string id = stage1->text(0);
      const std::string json = stage1->text(1);
      const int64_t revision = stage1->integer(2);
      // The stored revision number is handed on along with the JSON instead of starting a new
      // count.
      auto written = write_project(conn, json, now, revision);
      if (!written) return tl::unexpected(written.error());
      auto active = meta(conn, "active_project_id");
      if (!active) return tl::unexpected(active.error());
      // An active project that is already recorded stays; only a missing entry is filled in. An
      // empty stored value counts as present.
      if (!*active) {
        if (auto set = set_meta(conn, "active_project_id", id); !set) return set;
      }
    }
  }
  // Set only after the rows are written: a failed write returns earlier and leaves the old version
  // in place.
  if (auto set = set_meta(conn, "schema_version", "2"); !set) return set;
  auto history = conn.prepare(
      "INSERT INTO history (at, action, detail) VALUES (?1, 'schema-migrated', 'Stage 1C project "
      "moved into the case project tables')");
  if (!history) return tl::unexpected(history.error());
  return history->bind(1, now).run();
}

// The result has three outcomes: an error when the query fails, an empty optional when the key has
// no row, and the text otherwise. An empty text is a value, not a missing key.
tl::expected<std::optional<std::string>, std::string> meta(Connection& conn, std::string_view key) {
  auto stmt = conn.prepare("SELECT value FROM case_meta WHERE key = ?1");
  if (!stmt) return tl::unexpected(stmt.error());
  auto row = stmt->bind(1, key).step();
  if (!row) return tl::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>{stmt->text(0)};
}

// Inserts the key or, when it exists, replaces its value; excluded names the row that could not be
// inserted. The conflict clause needs a unique key column in case_meta.
tl::expected<void, std::string> set_meta(Connection& conn, std::string_view key,
                                         std::string_view value) {
  auto stmt = conn.prepare(
      "INSERT INTO case_meta (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!stmt) return tl::unexpected(stmt.error());
  return stmt->bind(1, key).bind(2, value).run();
}

// Reads a whole text as a signed 64-bit decimal with an optional leading sign. Spaces, trailing
// characters and values out of range give nullopt, so "2" is 2 but "2x" and " 2" are nothing.
// Leading zeros are accepted.
std::optional<int64_t> parse_decimal(std::string_view text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // Rejects the empty text and a lone sign, which would otherwise come out as 0.
  if (at == text.size()) return std::nullopt;
  // Accumulate as a negative number so that the minimum value fits.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests the next step before taking it, since signed overflow is undefined. Division truncates
    // toward zero, which gives the lowest value that still fits. With value at
    // -922337203685477580, digit 8 gives that same limit and passes, landing exactly on kMin;
    // digit 9 gives a limit of -922337203685477579 and is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    // For "42" the value runs 0, -4, -42 and is negated at the end; for "-42" it is returned as it
    // stands.
    value = value * 10 - digit;
  }
  if (negative) return value;
  // kMin has no positive counterpart in 64 bits, so 9223372036854775808 without a minus sign is
  // out of range, and negating it would overflow.
  if (value == kMin) return std::nullopt;
  return -value;
}

// Opens a database without ever writing to it; a missing file is an error, since nothing creates
// it. The connection is handed out only after its settings are in place and refuse_altered_tables
// has passed.
tl::expected<Connection, std::string> open_foreign_read_only(const std::filesystem::path& path) {
  auto conn = Connection::open(path.string(), SQLITE_OPEN_READONLY);
  if (!conn) return tl::unexpected(conn.error());
  if (auto defensive = conn->set_defensive(); !defensive) return tl::unexpected(defensive.error());
  // These settings come before the first query on the file's tables. With trusted_schema off,
  // views and triggers in the file cannot call functions that are not marked harmless; query_only
  // makes writing statements fail.
  if (auto pragmas = conn->exec("PRAGMA trusted_schema = OFF; PRAGMA query_only = ON;"); !pragmas) {
    return tl::unexpected(pragmas.error());
  }
  if (auto plain = refuse_altered_tables(*conn); !plain) return tl::unexpected(plain.error());
  return conn;
}

// Opens an existing case database to look at it: never created, and read-write, because only a
// connection that may write can roll back the journal a transaction cut off by a crash leaves
// behind; a read-only one fails on it for good. Statements still cannot write (query_only).
tl::expected<Connection, std::string> open_existing_to_look(const std::filesystem::path& path) {
  // Without the CREATE flag a missing file fails to open instead of becoming an empty database.
  // NOMUTEX means the connection must not be used by two threads at once.
  auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return tl::unexpected(conn.error());
  if (auto defensive = conn->set_defensive(); !defensive) return tl::unexpected(defensive.error());
  if (auto pragmas = conn->exec("PRAGMA trusted_schema = OFF; PRAGMA query_only = ON;"); !pragmas) {
    return tl::unexpected(pragmas.error());
  }
  if (auto plain = refuse_altered_tables(*conn); !plain) return tl::unexpected(plain.error());
  return conn;
}

// Gives an empty optional for a path that is no regular file, a database without case_meta, a
// missing schema_version and a version that is not a number; callers cannot tell these apart.
// Failures to open or query come back as errors.
tl::expected<std::optional<int64_t>, std::string> read_schema_version(
    const std::filesystem::path& path) {
  // Checked first so that a missing file is an empty answer rather than an open error.
  if (!is_plain_file(path)) return std::optional<int64_t>{};
  auto conn = open_existing_to_look(path);
  if (!conn) return tl::unexpected(conn.error());
  auto has_meta = has_case_meta(*conn);
  if (!has_meta) return tl::unexpected(has_meta.error());
  if (!*has_meta) return std::optional<int64_t>{};
  auto version = meta(*conn, "schema_version");
  if (!version) return tl::unexpected(version.error());
  if (!*version) return std::optional<int64_t>{};
  return parse_decimal(**version);
}

// Follows the same path as read_schema_version, with the same split between empty answers and
// errors. An identity needs a stored case_id that is not empty and a stored name, which may be
// empty; the summary may be missing.
tl::expected<std::optional<CaseIdentity>, std::string> read_case_identity(
    const std::filesystem::path& path) {
  if (!is_plain_file(path)) return std::optional<CaseIdentity>{};
  auto conn = open_existing_to_look(path);
  if (!conn) return tl::unexpected(conn.error());
  auto has_meta = has_case_meta(*conn);
  if (!has_meta) return tl::unexpected(has_meta.error());
  if (!*has_meta) return std::optional<CaseIdentity>{};
  auto case_id = meta(*conn, "case_id");
  if (!case_id) return tl::unexpected(case_id.error());
  auto name = meta(*conn, "name");
  if (!name) return tl::unexpected(name.error());
  // The order matters: the text of case_id is looked at only once it is known to be there.
  if (!*case_id || !*name || (*case_id)->empty()) return std::optional<CaseIdentity>{};
  auto summary = meta(*conn, "summary");
  if (!summary) return tl::unexpected(summary.error());
  // The summary is passed on as an optional, so a missing one stays distinct from an empty one.
  return std::optional<CaseIdentity>{CaseIdentity{**case_id, **name, *summary}};
}

}  // namespace storage::project_tables
