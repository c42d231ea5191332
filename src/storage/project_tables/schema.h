/*
 * The layout of the project tables inside a case database, the upgrade of a first-layout database,
 * the `case_meta` accessors, and the two readers that look into a database file without opening it
 * as a case. Relies on the sqlite layer; every failure is worded by `db_error`.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "storage/project_tables/sqlite.h"

namespace storage::project_tables {

using sqlite::Connection;

// Creates the fourteen project tables and adds the later columns of `exhibit_assignments` that an
// older database lacks. Harmless to run again.
tl::expected<void, std::string> ensure(Connection& conn);

// Moves the first layout's single project into the project tables and marks the database as
// version 2. Runs inside the caller's transaction, after `ensure`.
tl::expected<void, std::string> migrate_v1(Connection& conn, std::string_view now);

tl::expected<std::optional<std::string>, std::string> meta(Connection& conn, std::string_view key);
tl::expected<void, std::string> set_meta(Connection& conn, std::string_view key,
                                         std::string_view value);

// The version a database file records; none for a file that is missing, not a regular file, has no
// `case_meta`, or records no whole number. Never creates the file; opens it read-write so that a
// transaction a crash cut off is rolled back, but changes nothing else.
tl::expected<std::optional<int64_t>, std::string> read_schema_version(
    const std::filesystem::path& path);

struct CaseIdentity {
  std::string case_id;
  std::string name;
  // The stored `summary` meta value (compact JSON of the case summary), when there is one.
  std::optional<std::string> summary;
};

// The identity a database file records; none when it is not a case database or has no (or an
// empty) case id or no name. Opened as read_schema_version opens it.
tl::expected<std::optional<CaseIdentity>, std::string> read_case_identity(
    const std::filesystem::path& path);

// Refuses a database in which a table of a case is a view or carries a trigger: no case this
// program writes has either, and a view can be made to run for ever. Every database that was not
// just made here is checked before its first other statement.
tl::expected<void, std::string> refuse_altered_tables(Connection& conn);

// Opens a case database that belongs to another operation (search, inspection): read-only, never
// created, with SQLite's defensive setting and untrusted schema; refused as refuse_altered_tables
// refuses it.
tl::expected<Connection, std::string> open_foreign_read_only(const std::filesystem::path& path);

// A signed 64-bit decimal: an optional sign and digits only, nothing around them.
std::optional<int64_t> parse_decimal(std::string_view text);

}  // namespace storage::project_tables
