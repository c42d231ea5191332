/*
 * Opening a case database, the schema-version gate, `case_meta` access and the snapshot.
 *
 * Durability: the journal is a rollback journal deleted after each transaction (never
 * write-ahead, so the database is one file a sync service can carry), and every commit is flushed
 * fully. `trusted_schema = OFF` comes first on every connection, so nothing a database file
 * declares in its schema runs with this program's privileges.
 */
#include "storage/case_db/case_db.h"

#include <chrono>
#include <ctime>

namespace storage::case_db {
namespace {

namespace pt = project_tables;
using pt::sqlite::Connection;

constexpr int kReadWriteFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

constexpr const char* kSecurityPragma = "PRAGMA trusted_schema = OFF;";
constexpr const char* kDurabilityPragmas =
    "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; PRAGMA fullfsync = ON;";

constexpr const char* kBaseTables = R"sql(
CREATE TABLE IF NOT EXISTS case_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS project (
  id TEXT PRIMARY KEY, json TEXT NOT NULL, revision INTEGER NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS documents (
  id TEXT PRIMARY KEY, file_name TEXT NOT NULL, storage TEXT NOT NULL, location TEXT,
  sha256 TEXT, byte_size INTEGER, page_count INTEGER NOT NULL, status TEXT NOT NULL,
  imported_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS files (
  path TEXT PRIMARY KEY, role TEXT NOT NULL, sha256 TEXT NOT NULL, byte_size INTEGER NOT NULL,
  written_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS history (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, action TEXT NOT NULL,
  detail TEXT NOT NULL);
)sql";

// ISO-8601 UTC with milliseconds, e.g. "2026-03-01T09:30:00.000Z".
std::string now_iso() {
  const auto now = std::chrono::system_clock::now();
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char out[40];
  std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(millis));
  return out;
}

Result<void> run_gate(Connection& conn) {
  if (auto base = conn.exec(kBaseTables); !base) return base;
  auto version = pt::meta(conn, "schema_version");
  if (!version) return tl::unexpected(version.error());
  if (!*version) {
    if (auto made = pt::ensure(conn); !made) return made;
    return pt::set_meta(conn, "schema_version", "2");
  }
  const auto number = pt::parse_decimal(**version);
  if (!number || *number > 2) return tl::unexpected(std::string(kNewerVersionMessage));
  if (**version == "1") {
    auto tx = pt::sqlite::Transaction::begin(conn);
    if (!tx) return tl::unexpected(tx.error());
    if (auto made = pt::ensure(conn); !made) return made;
    if (auto moved = pt::migrate_v1(conn, now_iso()); !moved) return moved;
    return tx->commit();
  }
  return pt::ensure(conn);
}

}  // namespace

Result<CaseDb> CaseDb::connect(const std::filesystem::path& path, bool ensure) {
  auto conn = Connection::open(path.string(), kReadWriteFlags);
  if (!conn) return tl::unexpected(conn.error());
  const std::string pragmas =
      std::string(kSecurityPragma) + " " + kDurabilityPragmas + " PRAGMA foreign_keys = ON;";
  if (auto set = conn->exec(pragmas.c_str()); !set) return tl::unexpected(set.error());
  if (ensure) {
    if (auto gated = run_gate(*conn); !gated) return tl::unexpected(gated.error());
  }
  return CaseDb(std::move(*conn));
}

Result<CaseDb> CaseDb::open_read_only(const std::filesystem::path& path) {
  auto conn = pt::open_foreign_read_only(path);
  if (!conn) return tl::unexpected(conn.error());
  return CaseDb(std::move(*conn));
}

Result<void> CaseDb::snapshot_to(const std::filesystem::path& path) {
  auto dest = Connection::open(path.string(), kReadWriteFlags);
  if (!dest) return tl::unexpected(dest.error());
  const std::string pragmas = std::string(kSecurityPragma) + " " + kDurabilityPragmas;
  if (auto set = dest->exec(pragmas.c_str()); !set) return tl::unexpected(set.error());

  sqlite3_backup* backup = sqlite3_backup_init(dest->handle(), "main", conn_.handle(), "main");
  if (backup == nullptr) return tl::unexpected(dest->error());
  int rc = SQLITE_OK;
  do {
    rc = sqlite3_backup_step(backup, 256);
  } while (rc == SQLITE_OK || (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED);
  sqlite3_backup_finish(backup);
  // The step's own code is the one that tells why the copy stopped.
  if (rc != SQLITE_DONE) {
    return tl::unexpected(pt::db_error(sqlite3_errstr(rc)));
  }
  return dest->exec("PRAGMA journal_mode = DELETE;");
}

Result<std::optional<std::string>> CaseDb::meta(std::string_view key) {
  return pt::meta(conn_, key);
}

Result<void> CaseDb::set_meta(std::string_view key, std::string_view value) {
  return pt::set_meta(conn_, key, value);
}

}  // namespace storage::case_db
