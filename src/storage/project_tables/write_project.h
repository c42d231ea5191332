/*
 * Writing one project's JSON into the project tables. Runs inside the caller's transaction and
 * never begins or ends one. Relies on the sqlite layer and the tolerant JSON reader.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "storage/project_tables/sqlite.h"

namespace storage::project_tables {

// Stores the project and rebuilds its child rows; returns the stored revision: `revision` when
// given, else the stored revision plus one (1 for a new project).
tl::expected<int64_t, std::string> write_project(sqlite::Connection& conn, std::string_view json,
                                                 std::string_view now,
                                                 std::optional<int64_t> revision = std::nullopt);

// The same for a record already read with `read_json` from `text`; `value` is repaired in place.
tl::expected<int64_t, std::string> write_parsed_project(sqlite::Connection& conn,
                                                        nlohmann::json& value,
                                                        std::string_view text, std::string_view now,
                                                        std::optional<int64_t> revision);

}  // namespace storage::project_tables
