/*
 * Time and peak memory of answering production page-map queries over a stored revision of
 * 100,000 rows: the whole page map as the command replies it (rows read and written as JSON),
 * and the labels of one document's pages. A real database file in a temporary folder, written
 * once by an ordinary save.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "bench_support.h"
#include "storage/case_db/case_db.h"
#include "storage/commands/page_map_commands.h"
#include "storage/project_tables/write_project.h"

namespace {

using bench_support::Folder;
using bench_support::report_peak_memory;
using nlohmann::json;
using storage::case_db::CaseDb;

constexpr int kRows = 100'000;
constexpr int kDocuments = 1000;

// One case with a production revision of kRows rows, opened once for every benchmark.
CaseDb& stored_case() {
  static Folder folder;
  static CaseDb db = [] {
    auto opened = CaseDb::connect(folder.db(), true);
    if (!opened) throw std::runtime_error(opened.error());
    json map = json::array();
    for (int i = 0; i < kRows; ++i) {
      const int part = 1 + i / 2500;
      map.push_back({{"outputIndex", i + 1},
                     {"sourceId", "src-" + std::to_string(i % kDocuments)},
                     {"sourcePage", 1 + i / kDocuments},
                     {"batesLabel", "SMITH " + std::to_string(1'000'000 + i)},
                     {"partNumber", part},
                     {"partFileName", "Part " + std::to_string(part) + ".pdf"}});
    }
    json project = {{"id", "P"},
                    {"name", "Production"},
                    {"productionRevisions",
                     json::array({{{"id", "rev-P-1"}, {"revision", 1}, {"pageMap", map}}})}};
    auto saved = storage::project_tables::write_project(opened->conn(), project.dump(),
                                                        "2026-01-01T00:00:00.000Z");
    if (!saved) throw std::runtime_error(saved.error());
    return std::move(*opened);
  }();
  return db;
}

void BM_WholePageMapReply(benchmark::State& state) {
  CaseDb& db = stored_case();
  for (auto _ : state) {
    auto rows = db.production_page_map("rev-P-1");
    if (!rows || rows->size() != kRows) state.SkipWithError("wrong rows");
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    for (const auto& row : *rows) reply.push_back(storage::commands::to_json(row));
    benchmark::DoNotOptimize(reply.dump());
  }
  state.counters["rows"] = kRows;
  report_peak_memory(state);
}

void BM_LabelsOfOneDocument(benchmark::State& state) {
  CaseDb& db = stored_case();
  int document = 0;
  for (auto _ : state) {
    auto labels =
        db.bates_labels_for_source_pages("rev-P-1", "src-" + std::to_string(document), 1, 100);
    if (!labels || labels->size() != kRows / kDocuments) state.SkipWithError("wrong labels");
    document = (document + 1) % kDocuments;
  }
  report_peak_memory(state);
}

}  // namespace

BENCHMARK(BM_WholePageMapReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelsOfOneDocument)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
