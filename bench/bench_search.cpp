/*
 * Time of one search across 100 cases, against the 250 ms pause the search screen waits after
 * typing: 10,000 sources (2,000 of them with about 45 KB of extracted text in their JSON), 5,000
 * records and 500,000 production page-map rows, spread evenly over the cases. Three queries: a
 * name without digits, a prefixed Bates number and a bare number, each matching at most one row so
 * that every case is searched to its end. Each reports its time, the ratio to the typing pause
 * and the process's peak memory. Building the cases is not timed.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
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

void report(benchmark::State& state, std::size_t hits) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["hits"] = static_cast<double>(hits);
}

void search(benchmark::State& state, const char* query) {
  const auto& cases = fixture().cases();
  std::size_t hits = 0;
  std::chrono::duration<double, std::milli> spent{0};
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const auto results = storage::search::search_cases(cases, query);
    spent += std::chrono::steady_clock::now() - started;
    hits = results.hits.size();
    benchmark::DoNotOptimize(results);
  }
  report(state, hits);
  // Mean time of one search over the typing pause: below 1 means a search ends within it.
  state.counters["of_typing_pause"] =
      spent.count() / static_cast<double>(state.iterations()) / kTypingPauseMs;
}

// Each query matches at most one row, so every case is searched to its end: the slowest searches.
void BM_SearchWithoutDigits(benchmark::State& state) { search(state, "okafor clinic"); }
void BM_SearchPrefixedBates(benchmark::State& state) { search(state, "SMITH-000105"); }
void BM_SearchDigitsOnly(benchmark::State& state) { search(state, "4711"); }

BENCHMARK(BM_SearchWithoutDigits)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SearchPrefixedBates)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SearchDigitsOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
