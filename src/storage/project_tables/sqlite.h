/*
 * A thin RAII layer over the SQLite C interface: one connection, prepared statements, and a
 * transaction guard. Every failure comes back as a value already worded for the user ("The case
 * database could not be used: {SQLite's own text}"), so callers only pass it on.
 *
 * Relies on sqlite3 (3.38 or later) and tl::expected. A Connection is not thread-safe: connections
 * are opened without SQLite's mutex and the owner serialises every use.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>
#include <tl/expected.hpp>

namespace storage::project_tables {

// "The case database could not be used: {error}".
std::string db_error(std::string_view error);

namespace sqlite {

template <class T>
using Result = tl::expected<T, std::string>;

class Statement;

// How long one statement may run inside SQLite (its steps together, waiting for a lock included)
// before it stops with an error. Far beyond any statement on a real case, it bounds what a file
// from elsewhere could make SQLite do.
inline constexpr std::chrono::milliseconds kStatementLimit{10'000};

// The statement time left on one connection, read by its progress handler. Held on the heap so
// that the handler's pointer survives moving the connection.
struct StatementClock {
  std::chrono::steady_clock::duration limit;
  std::chrono::steady_clock::time_point until;
};

class Connection {
 public:
  // Opens `path` with the given sqlite3_open_v2 flags, extended result codes and a 5000 ms busy
  // timeout. Every connection reads a file that may have come from elsewhere, so the views and
  // triggers of its schema are switched off and every statement runs under kStatementLimit.
  // Nothing else (no pragmas) is run.
  static Result<Connection> open(const std::string& path, int flags);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  // Runs one or more statements that bind nothing and return no rows the caller needs.
  Result<void> exec(const char* sql);
  Result<Statement> prepare(std::string_view sql);

  bool autocommit() const;
  void busy_timeout(int milliseconds);
  // A shorter limit than kStatementLimit for the statements from now on.
  void statement_limit(std::chrono::milliseconds limit);
  // SQLITE_DBCONFIG_DEFENSIVE: no writable_schema, no direct shadow-table writes, and the like.
  Result<void> set_defensive();
  int64_t changes() const;
  // The connection's own error text, worded as db_error.
  std::string error() const;
  sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  // Gives the next call into SQLite the whole limit.
  void start_clock() const;
  // "interrupted" from the progress handler is worded as the limit it is.
  std::string failure(int rc, const char* text) const;
  // Declared first so that it outlives the connection, whose handler points at it.
  std::unique_ptr<StatementClock> clock_;
  std::unique_ptr<sqlite3, Closer> db_;
};

class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  // Binding by 1-based index; text is copied by SQLite, so temporaries are fine.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, bool value) = delete;
  Statement& bind_null(int index);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, const std::optional<int64_t>& value);

  // true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end (for statements that return no rows).
  Result<void> run();
  // Resets for another run and clears the bindings.
  void reset();

  int column_count() const { return sqlite3_column_count(stmt_.get()); }
  bool is_null(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  int64_t integer(int column) const;

 private:
  friend class Connection;
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  Statement(sqlite3_stmt* stmt, sqlite3* db, StatementClock* clock)
      : stmt_(stmt), db_(db), clock_(clock) {}
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  sqlite3* db_;
  StatementClock* clock_;
  // Time this run of the statement has spent inside SQLite so far.
  std::chrono::steady_clock::duration used_{};
  // A bind failure is remembered and reported by the next step.
  std::optional<std::string> bind_error_;
};

// "BEGIN DEFERRED" on construction; rolls back on destruction unless committed. A failure of the
// rollback itself is ignored: the connection ends the transaction on close anyway.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  void rollback_if_open();
  Connection* conn_;
};

}  // namespace sqlite
}  // namespace storage::project_tables

// Returns the failure of a step from the enclosing function, which returns a Result.
#define TVN_TRY(expr)                                  \
  do {                                                 \
    if (auto _done = (expr); !_done) {                 \
      return tl::unexpected(std::move(_done.error())); \
    }                                                  \
  } while (false)
