/*
 * Time of one whole save with staged exports, against the plain cost of its bytes: a project
 * with 250 sources and a 2,000-page production in 4 part files (scanned pages of about 50 KB,
 * so about 100 MB staged) is committed into a real case folder; the baseline copies the same
 * staged files to a folder and flushes each file and the folder. Both report time per run, time
 * per staged megabyte and the process's peak memory. Staging the files is not timed.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/case_db/case_db.h"
#include "storage/layout/layout.h"
#include "storage/store/case_store.h"
#include "storage/store/checkout.h"
#include "storage/store/commit.h"
#include "storage/store/commit_io.h"
#include "storage/store/manifest.h"
#include "storage/store/paths.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using storage::case_db::FileRow;

constexpr int kSources = 250;
constexpr int kParts = 4;
constexpr int kPages = 2000;
constexpr std::size_t kPageBytes = 50 * 1024;
// The division comes first and is exact: 2000 / 4 = 500 pages a part, times 51,200 bytes =
// 25,600,000 bytes. Four parts make 102,400,000 bytes, or 97.66 MB as report() counts them.
constexpr std::size_t kPartBytes = kPages / kParts * kPageBytes;
const std::string kStaging = std::string(storage::layout::kCaseData) + "/Staging";

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer that this
    // string owns.
    std::string pattern = (fs::temp_directory_path() / "tvn-commit-bench-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, std::string_view bytes) {
  // Callers pass paths in folders that do not exist yet, such as a new staging folder, so the
  // parents are made first.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that do not compress, like scanned pages.
std::vector<std::string> part_bytes() {
  // A fixed seed gives both benchmarks, and every run, the same bytes and so the same digests.
  std::mt19937_64 random(42);
  std::vector<std::string> parts;
  for (int p = 0; p < kParts; ++p) {
    std::string bytes(kPartBytes, '\0');
    // Fills eight bytes at a time. 25,600,000 is a multiple of 8, so no tail is left as zeros; a
    // part size that is not would leave up to seven.
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const auto value = random();
      std::memcpy(bytes.data() + i, &value, 8);
    }
    parts.push_back(std::move(bytes));
  }
  return parts;
}

std::string original(int i) { return "Originals/Document " + std::to_string(i) + ".pdf"; }
std::string part_name(int p) { return "Part " + std::to_string(p + 1) + ".pdf"; }

// One case open for writing, with 250 originals on disk.
struct BenchCase {
  BenchCase() : parts(part_bytes()) {
    // The digests are computed once here, so that stage() can reuse them for every revision
    // without hashing 100 MB again.
    for (const auto& bytes : parts) part_digests.push_back(storage::store::sha256_hex(bytes));
    const fs::path home = tmp.path() / "home";
    fs::create_directories(home);
    store = *storage::store::CaseStore::create(
        tmp.path() / "appdata" / "tessivane.json", home, "Bench Mac",
        [](const fs::path&) { return std::optional<bool>(); });
    folder = tmp.path() / "Case";
    (void)storage::layout::create_layout(folder);
    const fs::path database = folder / storage::layout::kCaseData / storage::layout::kCaseDatabase;
    auto db = storage::case_db::CaseDb::connect(database, true);
    (void)db->set_meta("case_id", "case-1");
    (void)db->set_meta("name", "Case");
    for (int i = 0; i < kSources; ++i) {
      write_file(folder / original(i), "original " + std::to_string(i));
      // The same path, digest and size are repeated in stage(), in the project JSON and in the
      // document rows; change them together.
      files.push_back({original(i), "original", std::string(64, 'a'), 123456});
    }
    // The lock is held until the constructor returns, so the known case and its open connection
    // are added under one hold.
    auto locked = store->lock();
    storage::config::KnownCase known{"case-1", "Case", folder, {}, {}};
    locked->app_config.cases.push_back(known);
    const std::string opened = "2026-01-01T00:00:00.000Z";
    (void)storage::store::write_checkout(
        storage::layout::checkout_path(folder),
        {locked->app_config.computerId, "Bench Mac", opened, std::nullopt, std::nullopt});
    // The connection moves into the store's table of open cases here, so `db` must not be used
    // afterwards. The time given is the one written to the checkout above.
    locked->open_cases.insert_or_assign(
        "case-1", storage::store::OpenCase{folder, opened, std::move(*db), false});
  }

  // Stages the parts for revision `n`; the save that moves them into place.
  storage::store::CommitRequest stage(int n) {
    // `n` must be new for each call: it names both the staging folder (exp-1) and the destination
    // (Revision 1), which keeps one iteration's files apart from the next.
    const std::string revision = "Exports/Productions/Production/Revision " + std::to_string(n);
    storage::store::CommitRequest request;
    request.caseId = "case-1";
    // Starts from the 250 originals each time and gains the 4 parts below, so a request lists 254
    // files. Parts of earlier revisions are not carried over.
    request.files = files;
    json sources = json::array();
    for (int i = 0; i < kSources; ++i) {
      sources.push_back(
          {{"id", "src-" + std::to_string(i)},
           {"fileName", "Document " + std::to_string(i) + ".pdf"},
           {"original",
            {{"bytes",
              {{"$file", original(i)}, {"sha256", std::string(64, 'a')}, {"size", 123456}}}}},
           {"pageCount", kPages / kSources}});
      // Each source has 2000 / 250 = 8 pages, the same count as in its JSON above.
      request.documents.push_back({"src-" + std::to_string(i), "Document.pdf", "copy", original(i),
                                   std::string(64, 'a'), 123456, kPages / kSources, "ready",
                                   "2026-01-01T00:00:00.000Z"});
    }
    json revision_parts = json::array();
    for (int p = 0; p < kParts; ++p) {
      const std::string from = kStaging + "/exp-" + std::to_string(n) + "/" + part_name(p);
      write_file(folder / from, parts[p]);
      const std::string to = revision + "/" + part_name(p);
      // Both paths are relative to the case folder. For n = 1 the first pair runs from exp-1/Part
      // 1.pdf under the staging folder to Revision 1/Part 1.pdf under Exports.
      request.stagedMoves.push_back({from, to});
      request.files.push_back(
          {to, "export", part_digests[p], static_cast<std::int64_t>(parts[p].size())});
      revision_parts.push_back({{"fileName", part_name(p)}, {"pdfSha256", part_digests[p]}});
    }
    const json project = {
        {"id", "proj-1"},
        {"name", "Production"},
        {"sources", sources},
        {"productionRevisions", {{{"folderPath", revision}, {"parts", revision_parts}}}}};
    request.projectJson = project.dump();
    request.events = {{"export-finalized", "export-finalized Revision " + std::to_string(n)}};
    return request;
  }

  // Declared first so that it is destroyed last: the store, which holds the open database, goes
  // before the folder is removed.
  TempFolder tmp;
  std::vector<std::string> parts;
  std::vector<std::string> part_digests;
  std::shared_ptr<storage::store::CaseStore> store;
  fs::path folder;
  std::vector<FileRow> files;
};

void report(benchmark::State& state) {
  const double megabytes = static_cast<double>(kParts * kPartBytes) / (1024.0 * 1024.0);
  // A rate is the value divided by the time, and kInvert turns it over into seconds per megabyte.
  // One iteration of 97.66 MB in 0.5 s gives about 0.0051.
  state.counters["s_per_MB"] =
      benchmark::Counter(megabytes * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["staged_MB"] = megabytes;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB. It is a high-water mark for the whole process, so the benchmark
  // that runs second reports at least the peak of the first.
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_CommitWithStagedProduction(benchmark::State& state) {
  BenchCase bench;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A commit moves the staged files away, so every iteration needs a fresh set, written while
    // the clock is stopped.
    const auto request = bench.stage(++n);
    state.ResumeTiming();
    auto revision = storage::store::commit(*bench.store, request);
    if (!revision) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError(revision.error().c_str());
      break;
    }
  }
  report(state);
}

void BM_CopyAndFlushSameBytes(benchmark::State& state) {
  BenchCase bench;
  storage::store::FileSystem& seam = storage::store::real_file_system();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Stages exactly as the commit benchmark does, but uses only the list of moves, so both start
    // from the same files.
    const auto request = bench.stage(++n);
    const fs::path target = bench.tmp.path() / ("Copy " + std::to_string(n));
    fs::create_directories(target);
    state.ResumeTiming();
    for (const auto& move : request.stagedMoves) {
      const fs::path from = bench.folder / move.from;
      (void)seam.copy_file(from, target / from.filename());
    }
    (void)storage::store::sync_path(seam, target);
  }
  report(state);
}

}  // namespace

// Wall-clock time is used because waiting for the disk costs no CPU time and would otherwise go
// uncounted.
BENCHMARK(BM_CommitWithStagedProduction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyAndFlushSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
