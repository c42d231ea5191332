/*
 * Opening a case database, the schema-version gate, `case_meta` access and the snapshot.
 *
 * Durability: the journal is a rollback journal deleted after each transaction (never
 * write-ahead, so the database is one file a sync service can carry), and every commit is flushed
 * fully. `trusted_schema = OFF` comes first on every connection, so nothing a database file
 * declares in its schema runs with this program's privileges, and a database whose case tables
 * were turned into views or given triggers is refused before anything else reads it.
 */
#include "storage/case_db/case_db.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "storage/case_db/stored_time.h"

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
    if (auto moved = pt::migrate_v1(conn, stored_time_now()); !moved) return moved;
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
  if (auto plain = pt::refuse_altered_tables(*conn); !plain) return tl::unexpected(plain.error());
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

Result<void> CaseDb::snapshot_to(const std::filesystem::path& path, SnapshotRetry retry) {
  auto dest = Connection::open(path.string(), kReadWriteFlags);
  if (!dest) return tl::unexpected(dest.error());
  const std::string pragmas = std::string(kSecurityPragma) + " " + kDurabilityPragmas;
  if (auto set = dest->exec(pragmas.c_str()); !set) return tl::unexpected(set.error());

  sqlite3_backup* backup = sqlite3_backup_init(dest->handle(), "main", conn_.handle(), "main");
  if (backup == nullptr) return tl::unexpected(dest->error());
  // Another connection writing the case answers "busy": wait a little and try again, but only
  // for a bounded time, so a case held locked elsewhere fails the snapshot instead of spinning.
  int rc = SQLITE_OK;
  int busy_waits = 0;
  for (;;) {
    rc = sqlite3_backup_step(backup, 256);
    if (rc == SQLITE_OK) continue;
    const bool busy = (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
    if (!busy || busy_waits >= retry.attempts) break;
    ++busy_waits;
    sqlite3_sleep(retry.pause_ms);
  }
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

std::string stored_time_now() {
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // A clock before 1970 gives the epoch itself.
  const int64_t millis = since_epoch < 0 ? 0 : since_epoch;
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis % 1000));
  return text;
}

}  // namespace storage::case_db
