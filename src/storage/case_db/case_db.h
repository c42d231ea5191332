/*
 * CaseDb: the shell's handle of one connection to a case's `case.sqlite`. Opening for work sets
 * the durability pragmas (rollback journal deleted after each transaction, full flushes) and runs
 * the schema-version gate; a read-only open creates and changes nothing. A save is one transaction
 * (`commit`): any failure inside leaves the database exactly as it was.
 *
 * A CaseDb is used by one thread at a time (the connection has no SQLite mutex); its owner
 * serialises every call. Relies on storage::project_tables for the project tables.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "storage/case_db/rows.h"
#include "storage/project_tables/listing.h"
#include "storage/project_tables/schema.h"
#include "storage/project_tables/sqlite.h"

namespace storage::case_db {

template <class T>
using Result = tl::expected<T, std::string>;

// Readers of a database file that do not open it as a case (inspecting or adding a folder,
// listing cases, the version check before an open): never create the file, write nothing but the
// rollback of a transaction a crash cut off.
using project_tables::CaseIdentity;
using project_tables::ProjectRecord;
using project_tables::read_case_identity;
using project_tables::read_schema_version;

// The project a case opens on.
struct StoredProject {
  std::string id;
  std::string recordJson;
  int64_t revision = 0;
};

// One output page of a production revision as the case database keeps it.
struct PageMapRow {
  int64_t outputIndex = 0;
  std::string sourceId;  // the table's document_id
  int64_t sourcePage = 0;
  std::string batesLabel;
  int64_t partNumber = 0;
  std::string partFileName;
  std::optional<std::string> folderId;
  bool operator==(const PageMapRow&) const = default;
};

inline constexpr const char* kNewerVersionMessage =
    "This case was saved by a newer version of Tessivane. Update Tessivane to open it.";

class CaseDb {
 public:
  // Opens (creating when missing) for reading and writing. With `ensure` the base and project
  // tables are created and the schema-version gate runs (upgrading a first-layout database);
  // without it only the connection and its pragmas are set up.
  static Result<CaseDb> connect(const std::filesystem::path& path, bool ensure);
  // Opens an existing database that can only be read: never created, never upgraded, defensive.
  static Result<CaseDb> open_read_only(const std::filesystem::path& path);

  CaseDb(CaseDb&&) noexcept = default;
  CaseDb& operator=(CaseDb&&) noexcept = default;

  // How long a snapshot waits for a database another connection holds busy: `attempts` pauses of
  // `pause_ms` each (five seconds in all by default).
  struct SnapshotRetry {
    int attempts = 50;
    int pause_ms = 100;
  };
  // A consistent copy of the open database at `path` (never the live database), through SQLite's
  // online backup. On failure whatever was written at `path` stays for the caller to discard.
  Result<void> snapshot_to(const std::filesystem::path& path, SnapshotRetry retry);
  Result<void> snapshot_to(const std::filesystem::path& path) {
    return snapshot_to(path, SnapshotRetry{});
  }

  Result<std::optional<std::string>> meta(std::string_view key);
  Result<void> set_meta(std::string_view key, std::string_view value);

  // One save in one transaction; returns the project's new revision. `summary_json` is the case
  // summary already written as compact JSON; `now` is the save's stored-time text.
  Result<int64_t> commit(std::string_view project_json, std::string_view summary_json,
                         const std::vector<DocumentRow>& documents,
                         const std::vector<FileRow>& files, const std::vector<HistoryEvent>& events,
                         std::string_view now);

  Result<std::vector<FileRow>> files();
  Result<void> add_history(std::string_view action, std::string_view detail, std::string_view at);
  // True only when `storage_mode` is exactly "linked".
  Result<bool> storage_mode();
  // The active project, else the oldest; none when the case has no project.
  Result<std::optional<StoredProject>> project();
  Result<std::vector<ProjectRecord>> list_projects();

  Result<void> rename_file(std::string_view from, std::string_view to);
  Result<void> replace_projects(const std::vector<std::string>& projects,
                                const std::vector<FileRow>& files,
                                const std::vector<DocumentRow>& documents,
                                std::string_view active_project_id, std::string_view now);

  Result<void> set_project_positions(const std::vector<std::string>& order, std::string_view now);
  Result<void> set_active_project(std::string_view id);

  // A production revision's page map in output order; empty for an unknown revision.
  Result<std::vector<PageMapRow>> production_page_map(std::string_view revision_id);
  // The labels of a revision's rows of one document whose source page lies in start..end (both
  // included), in output order; a page produced twice gives its label twice.
  Result<std::vector<std::string>> bates_labels_for_source_pages(std::string_view revision_id,
                                                                 std::string_view document_id,
                                                                 int64_t start_page,
                                                                 int64_t end_page);

  // The connection itself, for the queries of other modules (search, page maps, removed files).
  project_tables::sqlite::Connection& conn() { return conn_; }

 private:
  explicit CaseDb(project_tables::sqlite::Connection conn) : conn_(std::move(conn)) {}
  project_tables::sqlite::Connection conn_;
};

}  // namespace storage::case_db
