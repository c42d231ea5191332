/*
 * Small helpers for tests that look into a case database with raw SQL.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/project_tables/sqlite.h"

namespace test_support {

using storage::project_tables::sqlite::Connection;

// Reads the first column of the first row and ignores later rows. The query must yield at least
// one row, as COUNT(*) does even on an empty table.
inline int64_t count(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error();
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << sql;
  return stmt->integer(0);
}

// Where several rows could match, the caller has to narrow or aggregate them, because just the
// first one is looked at.
inline std::string text(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error();
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << sql;
  return stmt->text(0);
}

// NULL becomes the text <null>, which keeps it apart from an empty string. No rows give an empty
// list.
inline std::vector<std::string> column(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error();
  std::vector<std::string> values;
  while (*stmt->step()) values.push_back(stmt->is_null(0) ? "<null>" : stmt->text(0));
  return values;
}

// Every row of every table, as text, in a fixed order: equal dumps mean equal databases.
inline std::string dump(Connection& conn) {
  std::string out;
  for (const std::string& table :
       column(conn, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    out += "## " + table + "\n";
    auto stmt = conn.prepare("SELECT * FROM \"" + table + "\" ORDER BY 1, 2");
    // A table with a single column makes ORDER BY 1, 2 fail to prepare, so the sort falls back to
    // the first column.
    if (!stmt) stmt = conn.prepare("SELECT * FROM \"" + table + "\" ORDER BY 1");
    EXPECT_TRUE(stmt) << stmt.error();
    const int columns = stmt->column_count();
    while (*stmt->step()) {
      // Each value ends in a bar, so a row of 1 and NULL is written as 1|<null>| and neighbouring
      // columns cannot run together.
      for (int i = 0; i < columns; ++i) out += (stmt->is_null(i) ? "<null>" : stmt->text(i)) + "|";
      out += "\n";
    }
  }
  return out;
}

}  // namespace test_support
