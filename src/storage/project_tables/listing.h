/*
 * The read side of the project tables and the small writes outside a save: listing projects,
 * the active project, renaming a project id, and the file-reference helpers that tell whether a
 * project still refers to a stored file. References are read from the parsed project JSON, never
 * found by searching its text. Relies on the sqlite layer and the tolerant JSON reader.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "storage/project_tables/sqlite.h"

namespace storage::project_tables {

struct ProjectRecord {
  std::string id;
  std::string name;
  std::string type;
  bool archived = false;
  std::string updatedAtIso;
  std::string recordJson;
  int64_t revision = 0;
  bool operator==(const ProjectRecord&) const = default;
};

// {"id", "name", "type", "archived", "updatedAtIso", "recordJson", "revision"} in that order.
nlohmann::ordered_json to_json(const ProjectRecord& record);

struct ProjectRow {
  std::string id;
  std::string record_json;
  int64_t revision = 0;
};

// Every project, oldest first (creation time, then id).
tl::expected<std::vector<ProjectRecord>, std::string> list_projects(sqlite::Connection& conn);
tl::expected<std::optional<ProjectRow>, std::string> project_row(sqlite::Connection& conn,
                                                                 std::string_view id);
tl::expected<void, std::string> set_active_project(sqlite::Connection& conn, std::string_view id);
// Stores a new order of projects (the `position` member of each record) in its own transaction.
tl::expected<void, std::string> set_project_positions(sqlite::Connection& conn,
                                                      const std::vector<std::string>& order,
                                                      std::string_view now);
tl::expected<void, std::string> reassign_project_id(sqlite::Connection& conn,
                                                    std::string_view old_id,
                                                    std::string_view new_id);

// "\"$file\":" followed by the path as a JSON string, with no space.
std::string file_token(std::string_view path);
// Adds every text that is the `$file` member of an object anywhere in `value`.
void collect_files(const nlohmann::json& value, std::set<std::string>& files);
// Adds every text that is the `$file` or `$linked` member of an object anywhere in `value`.
void collect_references(const nlohmann::json& value, std::set<std::string>& references);
// True when some project's record refers to `path` as `$file` or `$linked`. A stored record that
// no longer parses is searched for the path's file token instead, so it still keeps its files.
tl::expected<bool, std::string> names_file(sqlite::Connection& conn, std::string_view path);

}  // namespace storage::project_tables
