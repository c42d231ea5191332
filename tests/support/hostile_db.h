// Case databases turned hostile the ways a file from elsewhere can be: a case table replaced by a
// view whose rows never end, and a trigger on a case table. Made on real SQLite files.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "storage/project_tables/sqlite.h"

namespace test_support {

// Replaces `table` of the database at `path` by a view of the same name and columns whose rows
// count up for ever, so a query looking for one row never finds it and never ends.
inline void endless_view_for(const std::filesystem::path& path, const std::string& table) {
  using storage::project_tables::sqlite::Connection;
  auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn) << conn.error();
  auto columns = conn->prepare("SELECT name FROM pragma_table_info(?1)");
  ASSERT_TRUE(columns) << columns.error();
  columns->bind(1, table);
  std::string names;
  std::string values;
  while (*columns->step()) {
    names += (names.empty() ? "" : ", ") + columns->text(0);
    values += values.empty() ? "n" : ", n";
  }
  columns = tl::unexpected(std::string());  // done with the table before it is dropped
  ASSERT_FALSE(names.empty()) << table;
  const std::string sql = "DROP TABLE " + table + "; CREATE VIEW " + table + " (" + names +
                          ") AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
                          "SELECT " +
                          values + " FROM r;";
  auto made = conn->exec(sql.c_str());
  ASSERT_TRUE(made) << made.error();
}

// Adds a trigger to `table` of the database at `path` that would run on every insert.
inline void trigger_on(const std::filesystem::path& path, const std::string& table) {
  using storage::project_tables::sqlite::Connection;
  auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn) << conn.error();
  const std::string sql = "CREATE TRIGGER hostile AFTER INSERT ON " + table +
                          " BEGIN SELECT count(*) FROM " + table + "; END;";
  auto made = conn->exec(sql.c_str());
  ASSERT_TRUE(made) << made.error();
}

}  // namespace test_support
