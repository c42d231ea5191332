/*
 * Time and peak memory of writing a large project and of one whole save: 250 sources, 250
 * stamped records and a production revision whose page map has 20,000 rows. A first save writes
 * the page map; a later save finds it stored and leaves it. Each run uses a real database file in
 * a temporary folder, with the durability pragmas of every case.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "bench_support.h"
#include "storage/case_db/case_db.h"
#include "storage/project_tables/write_project.h"

namespace {

using bench_support::Folder;
using bench_support::report_peak_memory;
using nlohmann::json;
using storage::case_db::CaseDb;
using storage::case_db::DocumentRow;
using storage::case_db::FileRow;

constexpr int kSources = 250;
// Equal to kSources, so `i % kSources` gives each source exactly one record; a larger count would
// wrap round and give some sources a second one.
constexpr int kRecords = 250;
constexpr int kPageMapRows = 20'000;
// A fixed time, so repeated runs hand the same input to every save.
constexpr const char* kNow = "2026-01-01T00:00:00.000Z";

std::string source_id(int i) { return "src-" + std::to_string(i); }
// Used both for the `$file` entries in the project and for the document and file rows, so the two
// name the same paths. Nothing here creates a file at them.
std::string original_path(int i) { return "Originals/Document " + std::to_string(i) + ".pdf"; }

std::string large_project() {
  json sources = json::array();
  json stamps = json::array();
  json items = json::array();
  for (int i = 0; i < kSources; ++i) {
    sources.push_back(
        {{"id", source_id(i)},
         {"fileName", "Document " + std::to_string(i) + ".pdf"},
         {"original",
          {{"bytes",
            {{"$file", original_path(i)}, {"sha256", std::string(64, 'a')}, {"size", 123456}}}}},
         {"pageCount", 80}});
  }
  // The ids run from REC-20260101-100 to REC-20260101-349. Each record also gets a packet item
  // whose `recordId` repeats its id, so the two arrays must be filled together.
  for (int i = 0; i < kRecords; ++i) {
    const std::string id = "REC-20260101-" + std::to_string(100 + i);
    stamps.push_back({{"id", id},
                      {"sourceId", source_id(i % kSources)},
                      {"fields", {{"who", "Witness"}, {"what", "Statement"}}}});
    items.push_back({{"id", "item-" + std::to_string(i)}, {"kind", "record"}, {"recordId", id}});
  }
  json page_map = json::array();
  // Counting starts at 1 because `outputIndex` does. Row 250 shows the arithmetic: source `src-0`,
  // page 1 + 250 % 80 = 11, label ABC100250, part 1. Pages stay within 1 to 80, matching the
  // `pageCount` of 80 above. Part 2 begins at row 5,000, and row 20,000 is alone in part 5.
  for (int i = 1; i <= kPageMapRows; ++i) {
    page_map.push_back({{"outputIndex", i},
                        {"sourceId", source_id(i % kSources)},
                        {"sourcePage", 1 + i % 80},
                        {"batesLabel", "ABC" + std::to_string(100000 + i)},
                        {"partNumber", 1 + i / 5000},
                        {"partFileName", "Part " + std::to_string(1 + i / 5000) + ".pdf"}});
  }
  // In the nested braces a list of string-keyed pairs becomes a JSON object, and one more level
  // around it an array; `productionRevisions` is thus an array holding one revision.
  json record = {{"id", "proj-bench"},
                 {"name", "Large production"},
                 {"type", "discovery-production"},
                 {"sources", sources},
                 {"stamps", stamps},
                 {"packet", {{"items", items}, {"includeIndex", true}}},
                 {"productionRevisions",
                  {{{"id", "rev-proj-bench-1"}, {"revision", 1}, {"pageMap", page_map}}}}};
  return record.dump();
}

// Built on the first call and kept for the whole process. The benchmarks call it before their
// timed loops, so generating the JSON is not measured.
const std::string& project_text() {
  static const std::string text = large_project();
  return text;
}

struct SaveRows {
  std::vector<DocumentRow> documents;
  std::vector<FileRow> files;
};

// Path, digest and size repeat what large_project() writes for the same source; change them in
// both places.
const SaveRows& save_rows() {
  static const SaveRows rows = [] {
    SaveRows made;
    for (int i = 0; i < kSources; ++i) {
      made.documents.push_back({source_id(i), "Document " + std::to_string(i) + ".pdf", "copy",
                                original_path(i), std::string(64, 'a'), 123456, 80, "ready", kNow});
      made.files.push_back({original_path(i), "original", std::string(64, 'a'), 123456});
    }
    return made;
  }();
  return rows;
}

// Throws when the database does not open, since no benchmark can go on without one.
CaseDb open_case(const Folder& folder) {
  auto db = CaseDb::connect(folder.db(), true);
  if (!db) throw std::runtime_error(db.error());
  return std::move(*db);
}

// Measures write_project alone inside a transaction opened here, without the document and file
// rows that the commit benchmarks also pass.
void BM_WriteProjectFirstSave(benchmark::State& state) {
  const std::string& text = project_text();
  for (auto _ : state) {
    state.PauseTiming();
    Folder folder;
    CaseDb db = open_case(folder);
    state.ResumeTiming();
    auto tx = storage::project_tables::sqlite::Transaction::begin(db.conn());
    auto revision = storage::project_tables::write_project(db.conn(), text, kNow);
    if (!revision) state.SkipWithError(revision.error().c_str());
    if (auto done = tx->commit(); !done) state.SkipWithError(done.error().c_str());
  }
  report_peak_memory(state);
}

void BM_CommitFirstSave(benchmark::State& state) {
  const std::string& text = project_text();
  const SaveRows& rows = save_rows();
  for (auto _ : state) {
    state.PauseTiming();
    // A new database for each iteration keeps every save a first one. The folder is declared
    // before the connection, so the connection is destroyed first.
    Folder folder;
    CaseDb db = open_case(folder);
    state.ResumeTiming();
    auto revision = db.commit(text, "{}", rows.documents, rows.files,
                              {{"project-updated", "project-updated bench"}}, kNow);
    if (!revision) state.SkipWithError(revision.error().c_str());
  }
  report_peak_memory(state);
}

// The page saves again what it read back: the page map already lives in its table.
void BM_CommitLaterSave(benchmark::State& state) {
  const SaveRows& rows = save_rows();
  Folder folder;
  CaseDb db = open_case(folder);
  // This untimed save stores the page map that the timed saves then find; without it there would
  // be no project to read back, hence the early return.
  if (auto first = db.commit(project_text(), "{}", rows.documents, rows.files, {}, kNow); !first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  auto stored = db.project();
  const std::string text = (*stored)->recordJson;
  for (auto _ : state) {
    auto revision = db.commit(text, "{}", rows.documents, rows.files,
                              {{"project-updated", "project-updated bench"}}, kNow);
    if (!revision) state.SkipWithError(revision.error().c_str());
  }
  report_peak_memory(state);
}

BENCHMARK(BM_WriteProjectFirstSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitFirstSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitLaterSave)->Unit(benchmark::kMillisecond);

}  // namespace

// Stays outside the unnamed namespace because it defines the program's `main`.
BENCHMARK_MAIN();
