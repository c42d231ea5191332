/*
 * Time of one search across 100 cases, against the 250 ms pause the search screen waits after
 * typing: 10,000 sources (2,000 of them with about 45 KB of extracted text in their JSON), 5,000
 * records and 500,000 production page-map rows, spread evenly over the cases. Three queries: a
 * name without digits, a prefixed Bates number and a bare number, each matching at most one row so
 * that every case is searched to its end. Building the cases is not timed.
 *
 * Each query is timed three ways: by the statements alone (no cache), with the names kept between
 * searches over unchanged cases (typing: the shell's way; target at most 100 ms), and after one
 * case of the hundred was saved (that case is read again). Beside each stands the sqlite3 program
 * running the same statements over the same databases in one process (`sqlite3_ms`), with the
 * ratio (`of_sqlite3`), the ratio to the typing pause and the process's peak memory.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/case_db/case_db.h"
#include "storage/layout/layout.h"
#include "storage/search/search.h"

namespace {

namespace fs = std::filesystem;
using storage::config::KnownCase;
using storage::project_tables::sqlite::Connection;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kCases = 100;
constexpr int kSourcesPerCase = 100;
constexpr int kTextSourcesPerCase = 20;
constexpr int kRecordsPerCase = 50;
constexpr int kPagesPerCase = 5000;
constexpr double kTypingPauseMs = 250.0;

class Fixture {
 public:
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "tvn-search-bench-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    for (int c = 0; c < kCases; ++c) make_case(c);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const std::vector<KnownCase>& cases() const { return cases_; }
  const fs::path& root() const { return root_; }

 private:
  void make_case(int c) {
    const std::string id = "case-" + std::to_string(c);
    const fs::path dir = root_ / id;
    const fs::path db_path = dir / storage::layout::kCaseData / storage::layout::kCaseDatabase;
    fs::create_directories(db_path.parent_path());
    auto db = storage::case_db::CaseDb::connect(db_path, true);
    Connection& conn = db->conn();
    conn.exec("PRAGMA synchronous = OFF; BEGIN;");
    const std::string project = "proj-" + std::to_string(c);
    auto p = conn.prepare(
        "INSERT INTO projects (id, case_id, name, type, created_at, updated_at, sequence, "
        "revision, record_json) VALUES (?1, ?2, ?3, 'production', 't', 't', 1, 1, '{}')");
    p->bind(1, project).bind(2, id).bind(3, "Production " + std::to_string(c)).run();

    // About 45 KB of page text, as a printable copy's extracted text sits in its source.
    std::string text;
    while (text.size() < 45'000)
      text += "The patient reported pain in the left knee on 2019-03-14. ";
    auto s = conn.prepare(
        "INSERT INTO project_sources (project_id, source_id, position, body_json) "
        "VALUES (?1, ?2, ?3, json_object('fileName', ?4, 'pageCount', 4, 'text', ?5))");
    auto d = conn.prepare(
        "INSERT INTO documents (id, file_name, storage, page_count, status, imported_at) "
        "VALUES (?1, ?2, 'copy', 4, 'ready', 't')");
    for (int i = 0; i < kSourcesPerCase; ++i) {
      const std::string source = "src-" + std::to_string(c) + "-" + std::to_string(i);
      const std::string name =
          "Scan " + std::to_string(i) + " from clinic " + std::to_string(c) + ".pdf";
      s->bind(1, project).bind(2, source).bind(3, i).bind(4, name);
      if (i < kTextSourcesPerCase) {
        s->bind(5, text);
      } else {
        s->bind_null(5);
      }
      s->run();
      s->reset();
      d->bind(1, source).bind(2, name).run();
      d->reset();
    }
    auto r = conn.prepare(
        "INSERT INTO project_records (id, project_id, position, document_id, body_json) VALUES "
        "(?1, ?2, ?3, ?4, json_object('fields', json_object('who', ?5, 'what', 'Office visit')))");
    for (int i = 0; i < kRecordsPerCase; ++i) {
      r->bind(1, "REC-20240105-" + std::to_string(100 + i)).bind(2, project).bind(3, i);
      r->bind(4, "src-" + std::to_string(c) + "-" + std::to_string(i)).bind(5, "Dr. Okafor");
      r->run();
      r->reset();
    }
    conn.exec(("INSERT INTO production_revisions (id, project_id, revision, created_at, "
               "snapshot_json) VALUES ('rev-" +
               project + "', '" + project + "', 1, 't', '{}')")
                  .c_str());
    auto m = conn.prepare(
        "INSERT INTO production_page_map (revision_id, project_id, revision, output_index, "
        "document_id, source_page, bates_label, part_number, part_file_name) "
        "VALUES (?1, ?2, 1, ?3, ?4, ?5, ?6, 1, 'Part 1.pdf')");
    char label[32];
    for (int i = 0; i < kPagesPerCase; ++i) {
      // Each case's production continues the numbers of the one before.
      std::snprintf(label, sizeof label, "SMITH-%06d", c * kPagesPerCase + i + 1);
      m->bind(1, "rev-" + project).bind(2, project).bind(3, i);
      m->bind(4, "src-" + std::to_string(c) + "-" + std::to_string(i % kSourcesPerCase));
      m->bind(5, i % 4 + 1).bind(6, label).run();
      m->reset();
    }
    conn.exec("COMMIT;");
    cases_.push_back(KnownCase{id, "Smith v. Clinic " + std::to_string(c), dir, {}, {}});
  }

  fs::path root_;
  std::vector<KnownCase> cases_;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

fs::path database_of(const KnownCase& known) {
  return known.path / storage::layout::kCaseData / storage::layout::kCaseDatabase;
}

// Text quoted for SQL, or for the shell.
std::string sql_literal(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The statements search runs on one case, with its bindings, as a sqlite3 script. Kept in step
// with src/storage/search/search.cpp by hand.
std::string statements_for(const fs::path& database, const std::string& query) {
  const std::string pattern = "%" + storage::search::escape_like(query) + "%";
  const auto bates = storage::search::bates_query(query);
  std::string script = ".open --readonly " + sql_literal(database.string()) + "\n";
  script +=
      ".parameter init\n.parameter set ?1 " + sql_literal(pattern) + "\n.parameter set ?2 41\n";
  script +=
      "SELECT id, name, archived_at IS NOT NULL FROM projects;\n"
      "SELECT id, file_name FROM documents;\n"
      "SELECT id, name FROM projects WHERE name LIKE ?1 ESCAPE '\\' "
      "ORDER BY archived_at IS NOT NULL, sequence LIMIT ?2;\n"
      "SELECT project_id, source_id, json_extract(body_json, '$.fileName') FROM project_sources "
      "WHERE json_extract(body_json, '$.fileName') LIKE ?1 ESCAPE '\\' "
      "ORDER BY project_id, position LIMIT ?2;\n"
      "SELECT project_id, id, document_id, json_extract(body_json, '$.fields.who'), "
      "json_extract(body_json, '$.fields.what'), json_extract(body_json, '$.sourceName') "
      "FROM project_records WHERE id LIKE ?1 ESCAPE '\\' "
      "OR json_extract(body_json, '$.fields.who') LIKE ?1 ESCAPE '\\' "
      "OR json_extract(body_json, '$.fields.what') LIKE ?1 ESCAPE '\\' "
      "ORDER BY project_id, position LIMIT ?2;\n"
      "SELECT project_id, designation, description, document_id, page_start "
      "FROM exhibit_assignments WHERE designation LIKE ?1 ESCAPE '\\' "
      "OR description LIKE ?1 ESCAPE '\\' OR ('Exhibit ' || designation) LIKE ?1 ESCAPE '\\' "
      "ORDER BY project_id, position LIMIT ?2;\n";
  if (!bates) return script;
  const std::string bates_pattern = storage::search::escape_like(bates->prefix) + "%" +
                                    storage::search::escape_like(bates->number) +
                                    storage::search::escape_like(bates->suffix);
  script += ".parameter set ?1 " + sql_literal(bates_pattern) + "\n";
  script +=
      "SELECT project_id, revision, document_id, source_page, bates_label "
      "FROM production_page_map WHERE bates_label LIKE ?1 ESCAPE '\\' "
      "ORDER BY project_id, revision, output_index;\n"
      "SELECT m.project_id, NULL, json_extract(m.body_json, '$.sourceId'), "
      "json_extract(m.body_json, '$.sourcePage'), json_extract(m.body_json, '$.batesLabel') "
      "FROM export_page_map m JOIN export_artifacts a "
      "ON a.project_id = m.project_id AND a.id = m.artifact_id "
      "WHERE a.revision_id IS NULL AND a.status = 'finalized' "
      "AND json_extract(m.body_json, '$.batesLabel') LIKE ?1 ESCAPE '\\' "
      "ORDER BY m.project_id, a.version, m.output_index;\n";
  return script;
}

// The fastest of five runs of the sqlite3 program over every case's statements; 0 when there is
// no sqlite3 to run.
double sqlite3_ms(const std::string& query) {
  static std::map<std::string, double> measured;
  if (const auto it = measured.find(query); it != measured.end()) return it->second;
  const fs::path script = fixture().root() / "statements.sql";
  {
    std::ofstream out(script);
    out << ".output /dev/null\n";
    for (const KnownCase& known : fixture().cases())
      out << statements_for(database_of(known), query);
  }
  const std::string command = "sqlite3 -batch -init /dev/null :memory: < " +
                              shell_word(script.string()) + " > /dev/null 2>&1";
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    const auto started = Clock::now();
    if (std::system(command.c_str()) != 0) return measured[query] = 0;
    const double spent = Millis(Clock::now() - started).count();
    best = run == 0 ? spent : std::min(best, spent);
  }
  return measured[query] = best;
}

// A save of one case that touches no searchable row.
void save_one(const KnownCase& known) {
  auto conn = Connection::open(database_of(known).string(), SQLITE_OPEN_READWRITE);
  conn->exec("INSERT INTO history (at, action, detail) VALUES ('t', 'save', '')");
}

enum class Way { Statements, KeptNames, OneCaseSaved };

void search(benchmark::State& state, const char* query, Way way) {
  const auto& cases = fixture().cases();
  storage::search::SearchCache cache;
  storage::search::SearchCache* used = way == Way::Statements ? nullptr : &cache;
  if (used != nullptr) storage::search::search_cases(cases, query, used);
  std::size_t hits = 0;
  std::size_t saved = 0;
  Millis spent{0};
  for (auto _ : state) {
    if (way == Way::OneCaseSaved) {
      state.PauseTiming();
      save_one(cases[saved++ % cases.size()]);
      state.ResumeTiming();
    }
    const auto started = Clock::now();
    const auto results = storage::search::search_cases(cases, query, used);
    spent += Clock::now() - started;
    hits = results.hits.size();
    benchmark::DoNotOptimize(results);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double mean = spent.count() / static_cast<double>(state.iterations());
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["hits"] = static_cast<double>(hits);
  // Mean time of one search over the typing pause: below 1 means a search ends within it.
  state.counters["of_typing_pause"] = mean / kTypingPauseMs;
  const double beside = sqlite3_ms(query);
  state.counters["sqlite3_ms"] = beside;
  if (beside > 0) state.counters["of_sqlite3"] = mean / beside;
}

// Each query matches at most one row, so every case is searched to its end: the slowest searches.
constexpr const char* kWithoutDigits = "okafor clinic";
constexpr const char* kPrefixedBates = "SMITH-000105";
constexpr const char* kDigitsOnly = "4711";

#define SEARCH_BENCH(name, query, way)                              \
  void name(benchmark::State& state) { search(state, query, way); } \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)

SEARCH_BENCH(BM_WithoutDigits_Statements, kWithoutDigits, Way::Statements);
SEARCH_BENCH(BM_WithoutDigits_KeptNames, kWithoutDigits, Way::KeptNames);
SEARCH_BENCH(BM_WithoutDigits_OneCaseSaved, kWithoutDigits, Way::OneCaseSaved);
SEARCH_BENCH(BM_PrefixedBates_Statements, kPrefixedBates, Way::Statements);
SEARCH_BENCH(BM_PrefixedBates_KeptNames, kPrefixedBates, Way::KeptNames);
SEARCH_BENCH(BM_PrefixedBates_OneCaseSaved, kPrefixedBates, Way::OneCaseSaved);
SEARCH_BENCH(BM_DigitsOnly_Statements, kDigitsOnly, Way::Statements);
SEARCH_BENCH(BM_DigitsOnly_KeptNames, kDigitsOnly, Way::KeptNames);
SEARCH_BENCH(BM_DigitsOnly_OneCaseSaved, kDigitsOnly, Way::OneCaseSaved);

}  // namespace

BENCHMARK_MAIN();
