/*
 * Searching the known cases, one case database at a time.
 *
 * Each database is opened read-write without being created, with `query_only` on: no statement
 * of the search can change it, yet SQLite can still roll back the hot journal of a save that was
 * cut off, where a connection opened read-only would refuse the file and lock the case out of
 * searches until its next open. The busy timeout is 2 seconds, shorter than other connections',
 * so a case that is in the middle of a long save is skipped rather than holding up the screen.
 * A case whose tables were turned into views or given triggers is skipped as unreadable, and no
 * statement runs longer than five seconds.
 *
 * No index exists for these queries: every section is one scan of its table, bounded by its
 * LIMIT, and the Bates scan puts the query's number into its LIKE pattern (every accepted label
 * ends in its number followed by the suffix), so a digits-only query does not hand every page-map
 * row to the matcher.
 */
#include <glib.h>

#include <functional>
#include <map>
#include <memory>
#include <system_error>

#include "storage/layout/layout.h"
#include "storage/project_tables/schema.h"
#include "storage/project_tables/sqlite.h"
#include "storage/search/search.h"
#include "storage/store/paths.h"

namespace storage::search {
namespace {

namespace fs = std::filesystem;
namespace pt = project_tables;
using pt::sqlite::Connection;
using pt::sqlite::Statement;

template <class T>
using Result = tl::expected<T, std::string>;

constexpr int kSearchBusyMs = 2000;
// A search waits on every case in turn, so one statement of one case gets less than elsewhere.
constexpr std::chrono::milliseconds kSearchStatementLimit{5000};
// Each section asks for one row more than it keeps, to know that more matched.
constexpr int kAskedRows = kSectionLimit + 1;

struct GFreeDeleter {
  void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

// Text read from a database file is shown to the user and sent as JSON, so a malformed byte in a
// damaged database becomes U+FFFD instead of failing the whole reply.
using store::valid_utf8;

std::optional<std::string> valid_utf8(std::optional<std::string> text) {
  if (!text) return text;
  return valid_utf8(std::move(*text));
}

std::string unicode_lower(std::string_view text) {
  GText lower(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
  return lower ? std::string(lower.get()) : std::string();
}

bool name_contains(const std::string& name, std::string_view query) {
  return unicode_lower(valid_utf8(name)).find(unicode_lower(valid_utf8(std::string(query)))) !=
         std::string::npos;
}

std::size_t scalar_count(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)
             ? static_cast<std::size_t>(
                   g_utf8_strlen(text.data(), static_cast<gssize>(text.size())))
             : text.size();
}

Result<Connection> open_for_search(const fs::path& path) {
  auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return conn;
  conn->busy_timeout(kSearchBusyMs);
  conn->statement_limit(kSearchStatementLimit);
  TVN_TRY(conn->set_defensive());
  TVN_TRY(conn->exec("PRAGMA trusted_schema = OFF; PRAGMA query_only = ON;"));
  TVN_TRY(pt::refuse_altered_tables(*conn));
  return conn;
}

// The lookup tables of one case, and the hits its sections give.
class CaseScan {
 public:
  CaseScan(const config::KnownCase& known, Connection& conn) : known_(known), conn_(conn) {}

  Result<void> read_lookups() {
    TVN_TRY(
        each_row("SELECT id, name, archived_at IS NOT NULL FROM projects", {}, [&](Statement& row) {
          projects_[row.text(0)] = {valid_utf8(row.text(1)), row.integer(2) != 0};
          return true;
        }));
    return each_row("SELECT id, file_name FROM documents", {}, [&](Statement& row) {
      files_[row.text(0)] = valid_utf8(row.text(1));
      return true;
    });
  }

  std::optional<std::string> file_name(const std::optional<std::string>& document_id) const {
    if (!document_id) return std::nullopt;
    const auto it = files_.find(*document_id);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }

  // Runs one limited section: rows past the 40th mark the case truncated.
  Result<void> section(const char* sql, const std::string& pattern,
                       const std::function<void(Statement&)>& add) {
    int rows = 0;
    return each_row(
        sql, pattern,
        [&](Statement& row) {
          if (++rows > kSectionLimit) {
            truncated = true;
            return false;
          }
          add(row);
          return true;
        },
        kAskedRows);
  }

  // One Bates scan sharing the case's count of Bates hits; false once the 41st match was seen.
  Result<bool> bates_scan(const char* sql, const std::string& pattern, const BatesQuery& query,
                          const std::function<void(Statement&, std::string label)>& add) {
    bool more = true;
    TVN_TRY(each_row(sql, pattern, [&](Statement& row) {
      std::string label = row.text(4);
      if (!bates_matches(label, query)) return true;
      if (++bates_hits_ > kSectionLimit) {
        truncated = true;
        more = false;
        return false;
      }
      add(row, valid_utf8(std::move(label)));
      return true;
    }));
    return more;
  }

  SearchHit hit(HitKind kind, std::string project_id, std::string label) const {
    SearchHit out;
    out.kind = kind;
    out.caseId = known_.id;
    out.caseName = known_.name;
    const auto it = projects_.find(project_id);
    if (it != projects_.end()) {
      out.projectName = it->second.name;
      out.projectArchived = it->second.archived;
    }
    out.projectId = valid_utf8(std::move(project_id));
    out.label = std::move(label);
    return out;
  }

  std::vector<SearchHit> hits;
  bool truncated = false;

 private:
  struct ProjectInfo {
    std::string name;
    bool archived = false;
  };

  // Steps through a statement's rows until `row` answers false. `pattern` binds ?1 when given,
  // `limit` ?2 when above 0.
  Result<void> each_row(const char* sql, std::optional<std::string> pattern,
                        const std::function<bool(Statement&)>& row, int limit = 0) {
    auto stmt = conn_.prepare(sql);
    if (!stmt) return tl::unexpected(stmt.error());
    if (pattern) stmt->bind(1, *pattern);
    if (limit > 0) stmt->bind(2, limit);
    for (;;) {
      auto ready = stmt->step();
      if (!ready) return tl::unexpected(ready.error());
      if (!*ready || !row(*stmt)) return {};
    }
  }

  const config::KnownCase& known_;
  Connection& conn_;
  std::map<std::string, ProjectInfo> projects_;
  std::map<std::string, std::string> files_;
  int bates_hits_ = 0;
};

std::optional<int64_t> optional_integer(Statement& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return row.integer(column);
}

constexpr const char* kProjectsSql =
    "SELECT id, name FROM projects WHERE name LIKE ?1 ESCAPE '\\' "
    "ORDER BY archived_at IS NOT NULL, sequence LIMIT ?2";
constexpr const char* kFilesSql =
    "SELECT project_id, source_id, json_extract(body_json, '$.fileName') FROM project_sources "
    "WHERE json_extract(body_json, '$.fileName') LIKE ?1 ESCAPE '\\' "
    "ORDER BY project_id, position LIMIT ?2";
constexpr const char* kRecordsSql =
    "SELECT project_id, id, document_id, json_extract(body_json, '$.fields.who'), "
    "json_extract(body_json, '$.fields.what'), json_extract(body_json, '$.sourceName') "
    "FROM project_records WHERE id LIKE ?1 ESCAPE '\\' "
    "OR json_extract(body_json, '$.fields.who') LIKE ?1 ESCAPE '\\' "
    "OR json_extract(body_json, '$.fields.what') LIKE ?1 ESCAPE '\\' "
    "ORDER BY project_id, position LIMIT ?2";
constexpr const char* kExhibitsSql =
    "SELECT project_id, designation, description, document_id, page_start "
    "FROM exhibit_assignments WHERE designation LIKE ?1 ESCAPE '\\' "
    "OR description LIKE ?1 ESCAPE '\\' OR ('Exhibit ' || designation) LIKE ?1 ESCAPE '\\' "
    "ORDER BY project_id, position LIMIT ?2";
// Both Bates statements give project, revision, document, page and label in this order.
constexpr const char* kProductionSql =
    "SELECT project_id, revision, document_id, source_page, bates_label "
    "FROM production_page_map WHERE bates_label LIKE ?1 ESCAPE '\\' "
    "ORDER BY project_id, revision, output_index";
constexpr const char* kExportsSql =
    "SELECT m.project_id, NULL, json_extract(m.body_json, '$.sourceId'), "
    "json_extract(m.body_json, '$.sourcePage'), json_extract(m.body_json, '$.batesLabel') "
    "FROM export_page_map m JOIN export_artifacts a "
    "ON a.project_id = m.project_id AND a.id = m.artifact_id "
    "WHERE a.revision_id IS NULL AND a.status = 'finalized' "
    "AND json_extract(m.body_json, '$.batesLabel') LIKE ?1 ESCAPE '\\' "
    "ORDER BY m.project_id, a.version, m.output_index";

Result<void> scan_sections(CaseScan& scan, std::string_view query) {
  const std::string pattern = "%" + escape_like(query) + "%";
  TVN_TRY(scan.read_lookups());

  TVN_TRY(scan.section(kProjectsSql, pattern, [&](Statement& row) {
    scan.hits.push_back(scan.hit(HitKind::Project, row.text(0), valid_utf8(row.text(1))));
  }));
  TVN_TRY(scan.section(kFilesSql, pattern, [&](Statement& row) {
    SearchHit hit = scan.hit(HitKind::File, row.text(0), valid_utf8(row.text(2)));
    hit.fileName = hit.label;
    hit.documentId = valid_utf8(row.text(1));
    scan.hits.push_back(std::move(hit));
  }));
  TVN_TRY(scan.section(kRecordsSql, pattern, [&](Statement& row) {
    SearchHit hit = scan.hit(HitKind::Record, row.text(0), valid_utf8(row.text(1)));
    hit.documentId = valid_utf8(row.optional_text(2));
    hit.text = joined({valid_utf8(row.optional_text(3)), valid_utf8(row.optional_text(4))});
    auto source_name = valid_utf8(row.optional_text(5));
    hit.fileName = source_name ? source_name : scan.file_name(hit.documentId);
    scan.hits.push_back(std::move(hit));
  }));
  TVN_TRY(scan.section(kExhibitsSql, pattern, [&](Statement& row) {
    SearchHit hit = scan.hit(HitKind::Exhibit, row.text(0), "Exhibit " + valid_utf8(row.text(1)));
    hit.text = joined({valid_utf8(row.optional_text(2))});
    hit.documentId = valid_utf8(row.text(3));
    hit.fileName = scan.file_name(hit.documentId);
    hit.page = row.integer(4);
    scan.hits.push_back(std::move(hit));
  }));

  const auto bates = bates_query(query);
  if (!bates) return {};
  const std::string bates_pattern =
      escape_like(bates->prefix) + "%" + escape_like(bates->number) + escape_like(bates->suffix);
  const auto add_bates = [&](Statement& row, std::string label) {
    SearchHit hit = scan.hit(HitKind::Bates, row.text(0), std::move(label));
    hit.revision = optional_integer(row, 1);
    hit.documentId = valid_utf8(row.optional_text(2));
    hit.page = optional_integer(row, 3);
    hit.fileName = scan.file_name(hit.documentId);
    scan.hits.push_back(std::move(hit));
  };
  auto more = scan.bates_scan(kProductionSql, bates_pattern, *bates, add_bates);
  if (!more) return tl::unexpected(more.error());
  if (!*more || scan.truncated) return {};
  auto rest = scan.bates_scan(kExportsSql, bates_pattern, *bates, add_bates);
  if (!rest) return tl::unexpected(rest.error());
  return {};
}

}  // namespace

CaseSearch search_case(const config::KnownCase& known, std::string_view query) {
  CaseSearch out;
  if (name_contains(known.name, query)) {
    SearchHit hit;
    hit.kind = HitKind::Case;
    hit.caseId = known.id;
    hit.caseName = known.name;
    hit.label = known.name;
    out.hits.push_back(std::move(hit));
  }
  const auto skip = [&](std::string_view reason) {
    out.skip_reason = std::string(reason);
    return out;
  };

  const fs::path database = known.path / layout::kCaseData / layout::kCaseDatabase;
  std::error_code error;
  (void)fs::status(database, error);
  if (error) return skip(kFolderGone);

  auto conn = open_for_search(database);
  if (!conn) return skip(kUnreadable);
  // One read transaction for the whole case, so every section sees the same save. Its first read
  // is where a file that is not a database, or a lock held past the busy timeout, shows itself.
  auto read = pt::sqlite::Transaction::begin(*conn);
  if (!read || !conn->exec("SELECT count(*) FROM sqlite_master")) return skip(kUnreadable);

  auto version = pt::meta(*conn, "schema_version");
  if (!version || !*version) return skip(kOldLayout);
  const auto number = pt::parse_decimal(**version);
  if (!number) return skip(kOldLayout);
  if (*number >= 3) return skip(kNewerVersion);
  if (*number != 2) return skip(kOldLayout);

  CaseScan scan(known, *conn);
  if (!scan_sections(scan, query)) return skip(kUnreadable);
  for (auto& hit : scan.hits) out.hits.push_back(std::move(hit));
  out.truncated = scan.truncated;
  return out;
}

SearchResults search_cases(const std::vector<config::KnownCase>& cases, std::string_view query) {
  SearchResults results;
  const std::string_view trimmed = trim_white_space(query);
  const std::size_t length = scalar_count(trimmed);
  if (length < 2 || length > 120) return results;

  for (const config::KnownCase& known : cases) {
    CaseSearch found = search_case(known, trimmed);
    bool dropped = false;
    for (auto& hit : found.hits) {
      if (results.hits.size() < kTotalLimit) {
        results.hits.push_back(std::move(hit));
      } else {
        dropped = true;
      }
    }
    if (found.truncated || dropped) results.truncated = true;
    if (found.skip_reason) {
      results.skipped.push_back({known.id, known.name, std::move(*found.skip_reason)});
    }
    if (results.hits.size() >= kTotalLimit) {
      results.truncated = true;
      break;
    }
  }
  return results;
}

}  // namespace storage::search
