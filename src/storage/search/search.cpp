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
 *
 * With a cache, a case is read once per change of its database file: every section's statement
 * runs with a pattern that matches any text and no limit, and the rows it gives are kept in the
 * statement's own order. A later query filters those rows the way LIKE would, so it finds the
 * rows its own statement would find, in the same order, without parsing every source's JSON
 * again. Texts LIKE would read differently from their bytes (not UTF-8, or holding a NUL) are
 * left to the statements.
 */
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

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
// A LIMIT that SQLite takes as none, for reading every row of a section to keep.
constexpr int kEveryRow = -1;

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

bool is_utf8(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::size_t scalar_count(std::string_view text) {
  return is_utf8(text) ? static_cast<std::size_t>(
                             g_utf8_strlen(text.data(), static_cast<gssize>(text.size())))
                       : text.size();
}

// Text that LIKE reads as its bytes: UTF-8 and no NUL (LIKE stops at the first).
bool plain_text(std::string_view text) {
  return text.find('\0') == std::string_view::npos && is_utf8(text);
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

// --- The state of a database file
//
// Every write transaction of a rollback-journal database adds one to the change counter in the
// file's header, so under a read lock that counter, with the file's identity, size and time of
// change, tells whether the file still holds what was read from it. A database in WAL mode does
// not keep the counter up to date and is never kept.

struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  uint32_t change_counter = 0;
  uint32_t pages = 0;
  bool operator==(const FileState&) const = default;
};

std::optional<FileState> stat_state(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  FileState state;
  state.device = info.st_dev;
  state.inode = info.st_ino;
  state.size = info.st_size;
  state.modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                      static_cast<int64_t>(info.st_mtim.tv_nsec);
  return state;
}

uint32_t big_endian(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

// Called inside the read transaction. The header is read through SQLite's own handle of the file:
// opening and closing another descriptor of it would drop the locks this process holds on it.
// None when the file changed since `before` (taken ahead of opening) or cannot be told apart.
std::optional<FileState> locked_state(Connection& conn, const fs::path& path,
                                      const FileState& before) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return std::nullopt;
  }
  unsigned char header[100];
  if (file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK) return std::nullopt;
  if (header[18] != 1 || header[19] != 1) return std::nullopt;  // WAL, or not understood
  auto state = stat_state(path);
  if (!state || *state != before) return std::nullopt;
  state->change_counter = big_endian(header + 24);
  state->pages = big_endian(header + 28);
  return state;
}

// --- Rows as a section's statement gives them

// The two lookup tables of one case.
struct ProjectInfo {
  std::string name;
  bool archived = false;
};

struct Lookups {
  std::map<std::string, ProjectInfo> projects;
  std::map<std::string, std::string> files;

  std::optional<std::string> file_name(const std::optional<std::string>& document_id) const {
    if (!document_id) return std::nullopt;
    const auto it = files.find(*document_id);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
};

// One section's rows kept in memory, each cell read the way the section's hit reads it: texts in
// one buffer (those repeated across rows, such as ids, once), every cell in 8 bytes.
class KeptRows {
 public:
  enum class Cell : uint8_t { Text, Id, Integer };

  explicit KeptRows(std::vector<Cell> cells) : cells_(std::move(cells)) {}

  // Reads each cell as the hits do: whether it is null first, then its text or integer.
  void add(const Statement& row) {
    for (std::size_t c = 0; c < cells_.size(); ++c) {
      const bool null = row.is_null(static_cast<int>(c));
      nulls_.push_back(null);
      if (cells_[c] == Cell::Integer) {
        values_.push_back(static_cast<uint64_t>(row.integer(static_cast<int>(c))));
      } else {
        values_.push_back(store_text(row.text(static_cast<int>(c)), cells_[c] == Cell::Id));
      }
    }
  }

  // Done adding: the ids' index goes, the buffers shrink to what they hold.
  void finish() {
    ids_ = {};
    text_.shrink_to_fit();
    values_.shrink_to_fit();
    nulls_.shrink_to_fit();
  }

  bool overflowed() const { return overflowed_; }
  std::size_t size() const { return cells_.empty() ? 0 : nulls_.size() / cells_.size(); }

  // Whether every row's text in `column` is one LIKE reads as its bytes.
  bool plain(int column) const {
    for (std::size_t r = 0; r < size(); ++r) {
      if (!plain_text(row(r).view(column))) return false;
    }
    return true;
  }

  class Row {
   public:
    Row(const KeptRows& rows, std::size_t index) : rows_(rows), at_(index * rows.cells_.size()) {}
    bool is_null(int c) const { return rows_.nulls_[at_ + c]; }
    std::string_view view(int c) const {
      const uint64_t cell = rows_.values_[at_ + c];
      return std::string_view(rows_.text_).substr(cell >> 32, cell & 0xFFFF'FFFF);
    }
    std::string text(int c) const { return std::string(view(c)); }
    std::optional<std::string> optional_text(int c) const {
      if (is_null(c)) return std::nullopt;
      return text(c);
    }
    int64_t integer(int c) const { return static_cast<int64_t>(rows_.values_[at_ + c]); }

   private:
    const KeptRows& rows_;
    std::size_t at_;
  };

  Row row(std::size_t index) const { return Row(*this, index); }

 private:
  uint64_t store_text(const std::string& text, bool id) {
    if (id) {
      const auto found = ids_.find(text);
      if (found != ids_.end()) return found->second;
    }
    constexpr std::size_t kMax = std::numeric_limits<uint32_t>::max();
    if (text_.size() > kMax || text.size() > kMax - text_.size()) {
      overflowed_ = true;
      return 0;
    }
    const uint64_t cell = (uint64_t{text_.size()} << 32) | text.size();
    text_ += text;
    if (id) ids_.emplace(text, cell);
    return cell;
  }

  std::vector<Cell> cells_;
  std::vector<uint64_t> values_;
  std::vector<bool> nulls_;
  std::string text_;
  std::unordered_map<std::string, uint64_t> ids_;
  bool overflowed_ = false;
};

using Cell = KeptRows::Cell;

}  // namespace

// One case's names: its lookup tables and every section's rows, in the statements' order.
struct SearchCache::Kept {
  FileState state;
  // False when some text would not compare as its bytes: the case is then searched by its
  // statements, and nothing else is kept.
  bool plain = true;
  Lookups lookups;
  KeptRows projects{{Cell::Id, Cell::Text}};
  KeptRows files{{Cell::Id, Cell::Id, Cell::Text}};
  KeptRows records{{Cell::Id, Cell::Text, Cell::Id, Cell::Text, Cell::Text, Cell::Text}};
  KeptRows exhibits{{Cell::Id, Cell::Text, Cell::Text, Cell::Id, Cell::Integer}};
  KeptRows production{{Cell::Id, Cell::Integer, Cell::Id, Cell::Integer, Cell::Text}};
  KeptRows exports{{Cell::Id, Cell::Integer, Cell::Id, Cell::Integer, Cell::Text}};
};

std::shared_ptr<const SearchCache::Kept> SearchCache::find(const std::string& case_id) const {
  const std::lock_guard lock(mutex_);
  const auto it = kept_.find(case_id);
  return it == kept_.end() ? nullptr : it->second;
}

void SearchCache::keep(const std::string& case_id, std::shared_ptr<const Kept> kept) {
  const std::lock_guard lock(mutex_);
  kept_[case_id] = std::move(kept);
  ++reads_;
}

void SearchCache::keep_only(const std::vector<config::KnownCase>& cases) {
  std::unordered_set<std::string_view> known;
  for (const config::KnownCase& known_case : cases) known.insert(known_case.id);
  const std::lock_guard lock(mutex_);
  std::erase_if(kept_, [&](const auto& entry) { return !known.contains(entry.first); });
}

std::size_t SearchCache::size() const {
  const std::lock_guard lock(mutex_);
  return kept_.size();
}

std::size_t SearchCache::reads() const {
  const std::lock_guard lock(mutex_);
  return reads_;
}

namespace {

enum class Section { Projects, Files, Records, Exhibits, Production, Exports };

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

// The query as each section uses it.
struct Query {
  std::string text;  // trimmed
  std::string pattern;
  std::optional<BatesQuery> bates;
  std::string bates_pattern;
  // ?2 of the limited sections.
  int limit = kAskedRows;
};

Query make_query(std::string_view text) {
  Query query;
  query.text = std::string(text);
  query.pattern = "%" + escape_like(text) + "%";
  query.bates = bates_query(text);
  if (query.bates) {
    query.bates_pattern = escape_like(query.bates->prefix) + "%" +
                          escape_like(query.bates->number) + escape_like(query.bates->suffix);
  }
  return query;
}

// The query that every row with a text matches, for reading a case to keep.
Query every_row() {
  Query query;
  query.pattern = "%";
  query.bates_pattern = "%";
  query.limit = kEveryRow;
  return query;
}

std::optional<int64_t> optional_integer(const auto& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return row.integer(column);
}

// The hits of one case's sections as their rows come, from a statement or from kept rows alike
// (both read a row by column as text, optional text, integer or null).
class CaseHits {
 public:
  CaseHits(const config::KnownCase& known, const Lookups& lookups)
      : known_(known), lookups_(lookups) {}

  template <class Row>
  bool project(const Row& row) {
    return counted(
        [&] { hits.push_back(hit(HitKind::Project, row.text(0), valid_utf8(row.text(1)))); });
  }

  template <class Row>
  bool file(const Row& row) {
    return counted([&] {
      SearchHit hit = this->hit(HitKind::File, row.text(0), valid_utf8(row.text(2)));
      hit.fileName = hit.label;
      hit.documentId = valid_utf8(row.text(1));
      hits.push_back(std::move(hit));
    });
  }

  template <class Row>
  bool record(const Row& row) {
    return counted([&] {
      SearchHit hit = this->hit(HitKind::Record, row.text(0), valid_utf8(row.text(1)));
      hit.documentId = valid_utf8(row.optional_text(2));
      hit.text = joined({valid_utf8(row.optional_text(3)), valid_utf8(row.optional_text(4))});
      auto source_name = valid_utf8(row.optional_text(5));
      hit.fileName = source_name ? source_name : lookups_.file_name(hit.documentId);
      hits.push_back(std::move(hit));
    });
  }

  template <class Row>
  bool exhibit(const Row& row) {
    return counted([&] {
      SearchHit hit =
          this->hit(HitKind::Exhibit, row.text(0), "Exhibit " + valid_utf8(row.text(1)));
      hit.text = joined({valid_utf8(row.optional_text(2))});
      hit.documentId = valid_utf8(row.text(3));
      hit.fileName = lookups_.file_name(hit.documentId);
      hit.page = row.integer(4);
      hits.push_back(std::move(hit));
    });
  }

  // A Bates row, sharing the case's count of Bates hits: a label the query does not name is
  // passed over; the 41st that it names marks the case truncated and ends the Bates scan.
  template <class Row>
  bool bates(const Row& row, const BatesQuery& query) {
    std::string label = row.text(4);
    if (!bates_matches(label, query)) return true;
    if (++bates_hits_ > kSectionLimit) {
      truncated = true;
      return false;
    }
    SearchHit hit = this->hit(HitKind::Bates, row.text(0), valid_utf8(std::move(label)));
    hit.revision = optional_integer(row, 1);
    hit.documentId = valid_utf8(row.optional_text(2));
    hit.page = optional_integer(row, 3);
    hit.fileName = lookups_.file_name(hit.documentId);
    hits.push_back(std::move(hit));
    return true;
  }

  // A new section starts its own count.
  void next_section() { rows_ = 0; }
  bool bates_done() const { return bates_hits_ > kSectionLimit; }

  std::vector<SearchHit> hits;
  bool truncated = false;

 private:
  // A row of a limited section: past the 40th it marks the case truncated and ends the section.
  template <class Add>
  bool counted(Add add) {
    if (++rows_ > kSectionLimit) {
      truncated = true;
      return false;
    }
    add();
    return true;
  }

  SearchHit hit(HitKind kind, std::string project_id, std::string label) const {
    SearchHit out;
    out.kind = kind;
    out.caseId = known_.id;
    out.caseName = known_.name;
    const auto it = lookups_.projects.find(project_id);
    if (it != lookups_.projects.end()) {
      out.projectName = it->second.name;
      out.projectArchived = it->second.archived;
    }
    out.projectId = valid_utf8(std::move(project_id));
    out.label = std::move(label);
    return out;
  }

  const config::KnownCase& known_;
  const Lookups& lookups_;
  int rows_ = 0;
  int bates_hits_ = 0;
};

// The sections in order, from any source of rows: `source.rows(section, query, visit)` hands
// each row of that section that the query finds to `visit` until it answers false.
template <class Source>
Result<void> scan_sections(Source& source, CaseHits& hits, const Query& query) {
  const auto section = [&](Section which, auto add) {
    hits.next_section();
    return source.rows(which, query, add);
  };
  TVN_TRY(section(Section::Projects, [&](const auto& row) { return hits.project(row); }));
  TVN_TRY(section(Section::Files, [&](const auto& row) { return hits.file(row); }));
  TVN_TRY(section(Section::Records, [&](const auto& row) { return hits.record(row); }));
  TVN_TRY(section(Section::Exhibits, [&](const auto& row) { return hits.exhibit(row); }));

  if (!query.bates) return {};
  const auto bates = [&](const auto& row) { return hits.bates(row, *query.bates); };
  TVN_TRY(source.rows(Section::Production, query, bates));
  // The exports are read only while the case is not truncated yet.
  if (hits.bates_done() || hits.truncated) return {};
  return source.rows(Section::Exports, query, bates);
}

// Rows from the case database, by the sections' statements.
class StatementRows {
 public:
  explicit StatementRows(Connection& conn) : conn_(conn) {}

  Result<void> read_lookups() {
    TVN_TRY(each_row(
        "SELECT id, name, archived_at IS NOT NULL FROM projects", {}, 0, [&](const Statement& row) {
          lookups.projects[row.text(0)] = {valid_utf8(row.text(1)), row.integer(2) != 0};
          return true;
        }));
    return each_row("SELECT id, file_name FROM documents", {}, 0, [&](const Statement& row) {
      lookups.files[row.text(0)] = valid_utf8(row.text(1));
      return true;
    });
  }

  template <class Visit>
  Result<void> rows(Section section, const Query& query, Visit&& visit) {
    switch (section) {
      case Section::Projects:
        return each_row(kProjectsSql, query.pattern, query.limit, visit);
      case Section::Files:
        return each_row(kFilesSql, query.pattern, query.limit, visit);
      case Section::Records:
        return each_row(kRecordsSql, query.pattern, query.limit, visit);
      case Section::Exhibits:
        return each_row(kExhibitsSql, query.pattern, query.limit, visit);
      case Section::Production:
        return each_row(kProductionSql, query.bates_pattern, 0, visit);
      case Section::Exports:
        return each_row(kExportsSql, query.bates_pattern, 0, visit);
    }
    return {};
  }

  Lookups lookups;

 private:
  // Steps through a statement's rows until `row` answers false. `pattern` binds ?1 when given,
  // `limit` ?2 when not 0.
  template <class Visit>
  Result<void> each_row(const char* sql, std::optional<std::string> pattern, int limit,
                        Visit&& visit) {
    auto stmt = conn_.prepare(sql);
    if (!stmt) return tl::unexpected(stmt.error());
    if (pattern) stmt->bind(1, *pattern);
    if (limit != 0) stmt->bind(2, limit);
    for (;;) {
      auto ready = stmt->step();
      if (!ready) return tl::unexpected(ready.error());
      if (!*ready || !visit(static_cast<const Statement&>(*stmt))) return {};
    }
  }

  Connection& conn_;
};

// ASCII letters compared without case, everything else byte for byte: LIKE's comparison of texts
// that are UTF-8.
bool same_ascii_folded(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
}

// `text LIKE '%' || needle || '%'` with the needle escaped.
bool like_contains(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    if (same_ascii_folded(text.substr(at, needle.size()), needle)) return true;
  }
  return false;
}

// `text LIKE head || '%' || tail` with both escaped.
bool like_around(std::string_view text, std::string_view head, std::string_view tail) {
  return text.size() >= head.size() + tail.size() &&
         same_ascii_folded(text.substr(0, head.size()), head) &&
         same_ascii_folded(text.substr(text.size() - tail.size()), tail);
}

// Rows from what a cache kept of the case, filtered as the statements' WHERE would.
class KeptRowsOf {
 public:
  explicit KeptRowsOf(const SearchCache::Kept& kept) : kept_(kept) {}

  template <class Visit>
  Result<void> rows(Section section, const Query& query, Visit&& visit) {
    const std::string_view q = query.text;
    const auto like = [&](const KeptRows::Row& row, int column) {
      return !row.is_null(column) && like_contains(row.view(column), q);
    };
    switch (section) {
      case Section::Projects:
        return each(kept_.projects, visit, [&](const auto& row) { return like(row, 1); });
      case Section::Files:
        return each(kept_.files, visit, [&](const auto& row) { return like(row, 2); });
      case Section::Records:
        return each(kept_.records, visit,
                    [&](const auto& row) { return like(row, 1) || like(row, 3) || like(row, 4); });
      case Section::Exhibits:
        return each(kept_.exhibits, visit, [&](const auto& row) {
          return like(row, 1) || like(row, 2) ||
                 (!row.is_null(1) && like_contains("Exhibit " + row.text(1), q));
        });
      case Section::Production:
        return each(kept_.production, visit, bates_like(*query.bates));
      case Section::Exports:
        return each(kept_.exports, visit, bates_like(*query.bates));
    }
    return {};
  }

 private:
  static auto bates_like(const BatesQuery& bates) {
    return [&bates, tail = bates.number + bates.suffix](const KeptRows::Row& row) {
      return !row.is_null(4) && like_around(row.view(4), bates.prefix, tail);
    };
  }

  template <class Visit, class Match>
  static Result<void> each(const KeptRows& rows, Visit& visit, Match match) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const KeptRows::Row row = rows.row(i);
      if (match(row) && !visit(row)) break;
    }
    return {};
  }

  const SearchCache::Kept& kept_;
};

// Reads every section's rows of the case to keep, inside the caller's read transaction.
Result<std::shared_ptr<const SearchCache::Kept>> read_kept(Connection& conn,
                                                           const FileState& state) {
  auto kept = std::make_shared<SearchCache::Kept>();
  kept->state = state;
  StatementRows source(conn);
  TVN_TRY(source.read_lookups());
  kept->lookups = std::move(source.lookups);
  const Query all = every_row();
  const std::pair<Section, KeptRows*> tables[] = {
      {Section::Projects, &kept->projects},     {Section::Files, &kept->files},
      {Section::Records, &kept->records},       {Section::Exhibits, &kept->exhibits},
      {Section::Production, &kept->production}, {Section::Exports, &kept->exports}};
  for (const auto& [section, table] : tables) {
    TVN_TRY(source.rows(section, all, [&](const Statement& row) {
      table->add(row);
      return true;
    }));
    table->finish();
    if (table->overflowed()) return tl::unexpected(std::string("too large to keep"));
  }
  kept->plain = kept->projects.plain(1) && kept->files.plain(2) && kept->records.plain(1) &&
                kept->records.plain(3) && kept->records.plain(4) && kept->exhibits.plain(1) &&
                kept->exhibits.plain(2) && kept->production.plain(4) && kept->exports.plain(4);
  if (!kept->plain) {
    for (const auto& [section, table] : tables) *table = KeptRows(std::vector<Cell>{});
  }
  return kept;
}

// What the cache keeps of the case, read again when the file changed; none when the file cannot
// be told apart from a changed one, or reading it failed (its statements will say how).
std::shared_ptr<const SearchCache::Kept> kept_names(SearchCache& cache,
                                                    const config::KnownCase& known,
                                                    Connection& conn, const fs::path& database,
                                                    const FileState& before) {
  const auto state = locked_state(conn, database, before);
  if (!state) return nullptr;
  auto found = cache.find(known.id);
  if (found && found->state == *state) return found;
  auto read = read_kept(conn, *state);
  if (!read) return nullptr;
  cache.keep(known.id, *read);
  return *read;
}

struct Found {
  std::vector<SearchHit> hits;
  bool truncated = false;
};

// Every section of the case from `source`; the hits, or the failure of a statement.
template <class Source>
Result<Found> scan_case(Source& source, const config::KnownCase& known, const Lookups& lookups,
                        const Query& query) {
  CaseHits hits(known, lookups);
  TVN_TRY(scan_sections(source, hits, query));
  return Found{std::move(hits.hits), hits.truncated};
}

}  // namespace

CaseSearch search_case(const config::KnownCase& known, std::string_view query, SearchCache* cache) {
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
  // Taken before opening, so that a file replaced meanwhile is not taken for the one kept.
  const auto before = cache != nullptr ? stat_state(database) : std::nullopt;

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

  const Query parsed = make_query(query);
  std::shared_ptr<const SearchCache::Kept> kept;
  if (before && plain_text(query)) kept = kept_names(*cache, known, *conn, database, *before);

  Result<Found> scanned = tl::unexpected(std::string());
  if (kept && kept->plain) {
    KeptRowsOf source(*kept);
    scanned = scan_case(source, known, kept->lookups, parsed);
  } else {
    StatementRows source(*conn);
    if (auto lookups = source.read_lookups(); !lookups) return skip(kUnreadable);
    scanned = scan_case(source, known, source.lookups, parsed);
  }
  if (!scanned) return skip(kUnreadable);
  for (auto& hit : scanned->hits) out.hits.push_back(std::move(hit));
  out.truncated = scanned->truncated;
  return out;
}

SearchResults search_cases(const std::vector<config::KnownCase>& cases, std::string_view query,
                           SearchCache* cache) {
  SearchResults results;
  const std::string_view trimmed = trim_white_space(query);
  const std::size_t length = scalar_count(trimmed);
  if (length < 2 || length > 120) return results;
  if (cache != nullptr) cache->keep_only(cases);

  for (const config::KnownCase& known : cases) {
    CaseSearch found = search_case(known, trimmed, cache);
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
