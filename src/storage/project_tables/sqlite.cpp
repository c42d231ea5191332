/*
 * The RAII layer over sqlite3 (see sqlite.h). Errors are read from the connection right after the
 * failing call, before anything else can overwrite SQLite's per-connection error text.
 */
#include "storage/project_tables/sqlite.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace storage::project_tables {

// Opens SQLite databases, runs statements under a time limit and guards transactions, wording each
// failure for the user through db_error. A Connection owns the database handle and a heap-held
// clock; exec and prepare give that clock the full limit, while a Statement subtracts the time its
// own steps have already used. SQLite calls past_deadline as it works and stops once the deadline
// has gone by. Statements and transactions hold plain pointers into their connection, so they must
// not be used after it is gone.
std::string db_error(std::string_view error) {
  std::string message = "The case database could not be used: ";
  message.append(error);
  return message;
}

namespace sqlite {

namespace {

constexpr const char* kTooLong = "it took too long to read";
// How many virtual machine steps pass between two looks at the clock.
constexpr int kProgressSteps = 1000;

int past_deadline(void* clock) {
  return std::chrono::steady_clock::now() > static_cast<StatementClock*>(clock)->until ? 1 : 0;
}

// SQLite follows a link and would wait forever reading a FIFO it holds open for writing, so only
// a regular file (or nothing yet, to be created) is handed to it. In-memory and URI names are not
// paths of their own.
bool names_something_else(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return false;
  struct stat info {};
  // lstat examines a link itself rather than its target, so a link to a regular file is refused
  // too. A name that cannot be examined passes, and sqlite3_open_v2 creates it or reports the
  // error as the flags decide.
  if (::lstat(path.c_str(), &info) != 0) return false;
  return !S_ISREG(info.st_mode);
}

}  // namespace

Result<Connection> Connection::open(const std::string& path, int flags) {
  if (names_something_else(path)) return tl::unexpected(db_error("it is not a regular file"));
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, and it must still be closed, so it
  // is owned before rc is checked. raw is null when no handle could be allocated, hence the
  // sqlite3_errstr fallback.
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    const std::string text = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return tl::unexpected(db_error(text));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  // A schema can hold views that never end and triggers that run on every write; this program
  // makes neither, so neither is used.
  if (sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr) != SQLITE_OK ||
      sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr) != SQLITE_OK) {
    return tl::unexpected(conn.error());
  }
  conn.clock_ = std::make_unique<StatementClock>(StatementClock{kStatementLimit, {}});
  sqlite3_progress_handler(raw, kProgressSteps, past_deadline, conn.clock_.get());
  return conn;
}

void Connection::start_clock() const {
  clock_->until = std::chrono::steady_clock::now() + clock_->limit;
}

std::string Connection::failure(int rc, const char* text) const {
  // Extended codes keep the primary code in their low byte: 517 (SQLITE_BUSY_SNAPSHOT) & 0xff
  // gives 5, SQLITE_BUSY. The mask therefore recognises an interrupt with or without extra detail.
  return db_error((rc & 0xff) == SQLITE_INTERRUPT ? kTooLong : text);
}

Result<void> Connection::exec(const char* sql) {
  char* message = nullptr;
  start_clock();
  const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  const std::string text = failure(rc, message != nullptr ? message : sqlite3_errmsg(db_.get()));
  sqlite3_free(message);
  return tl::unexpected(text);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  start_clock();
  const int rc =
      sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement stmt(raw, db_.get(), clock_.get());
  if (rc != SQLITE_OK) return tl::unexpected(failure(rc, sqlite3_errmsg(db_.get())));
  return stmt;
}

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_.get()) != 0; }

void Connection::busy_timeout(int milliseconds) { sqlite3_busy_timeout(db_.get(), milliseconds); }

void Connection::statement_limit(std::chrono::milliseconds limit) {
  // A limit above kStatementLimit is cut to it: 20 s becomes 10 s, while 250 ms stays. Statements
  // already prepared follow the new limit too, since step reads it from the shared clock.
  clock_->limit = std::min<std::chrono::steady_clock::duration>(limit, kStatementLimit);
}

Result<void> Connection::set_defensive() {
  if (sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK) {
    return tl::unexpected(error());
  }
  return {};
}

int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }

std::string Connection::error() const { return db_error(sqlite3_errmsg(db_.get())); }

Statement& Statement::bind(int index, std::string_view text) {
  const int rc = sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
  // The first bind failure is kept and later ones are dropped, so a chain of binds can run on and
  // step reports the earliest cause.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = db_error(sqlite3_errmsg(db_));
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_.get(), index, value);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = db_error(sqlite3_errmsg(db_));
  return *this;
}

Statement& Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_.get(), index);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = db_error(sqlite3_errmsg(db_));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind(int index, const std::optional<int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Result<bool> Statement::step() {
  if (bind_error_) return tl::unexpected(*bind_error_);
  // The clock counts this statement's own time: what the caller does between rows is not its.
  const auto started = std::chrono::steady_clock::now();
  // With a 10 s limit and 3 s spent in earlier steps, this step may run for 7 s.
  clock_->until = started + clock_->limit - used_;
  const int rc = sqlite3_step(stmt_.get());
  used_ += std::chrono::steady_clock::now() - started;
  if (rc == SQLITE_ROW) return true;
  used_ = {};  // the next step runs the statement afresh
  if (rc == SQLITE_DONE) return false;
  const bool stopped = (rc & 0xff) == SQLITE_INTERRUPT;
  return tl::unexpected(db_error(stopped ? kTooLong : sqlite3_errmsg(db_)));
}

Result<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_.get());
  used_ = {};
  // sqlite3_reset keeps bound values, so they are cleared separately; a parameter left unbound
  // next time is then NULL instead of the previous row's value.
  sqlite3_clear_bindings(stmt_.get());
  bind_error_.reset();
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
}

std::string Statement::text(int column) const {
  // The text must be fetched before its size, because sqlite3_column_text may convert the value to
  // UTF-8 and so change the byte count. SQL NULL comes back as an empty string; optional_text
  // tells the two apart.
  const auto* data = sqlite3_column_text(stmt_.get(), column);
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  if (data == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

// The guard points at the Connection object itself, so that object must neither move nor end while
// the transaction is open.
Result<Transaction> Transaction::begin(Connection& conn) {
  if (auto begun = conn.exec("BEGIN DEFERRED"); !begun) return tl::unexpected(begun.error());
  return Transaction(conn);
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() { rollback_if_open(); }

Result<void> Transaction::commit() {
  // Letting go of the connection first keeps the destructor from rolling back again. It also means
  // commit may be called once, and not on a moved-from guard.
  Connection* conn = std::exchange(conn_, nullptr);
  auto done = conn->exec("COMMIT");
  // A COMMIT refused because the database is busy leaves the transaction open, so it is ended
  // here. When SQLite has already rolled back, autocommit is on and a ROLLBACK would itself fail.
  if (!done && !conn->autocommit()) (void)conn->exec("ROLLBACK");
  return done;
}

void Transaction::rollback_if_open() {
  if (conn_ == nullptr) return;
  if (!conn_->autocommit()) (void)conn_->exec("ROLLBACK");
  conn_ = nullptr;
}

}  // namespace sqlite
}  // namespace storage::project_tables
