/*
 * HEIC conversion time and peak memory per megapixel, the project's helper against the reference
 * tool `heif-convert -q 92` on the same corpus photos in the same run, with the ratio of the two
 * printed at the end. Each run is one child process, timed from start to exit, its peak memory
 * read from the child's own resource usage. The shell's whole conversion (checks, scratch folder,
 * helper, read-back) is timed as well.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "heic/heic.h"
#include "heic/image_sizes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Measured {
  double ms_per_mp = 0;
  double peak_mib = 0;
};
std::map<std::string, std::map<std::string, Measured>> results;  // photo -> tool -> figures

heic::Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double megapixels(const heic::Bytes& photo) {
  std::int64_t best = 0;
  for (const auto& size : heic::declared_image_sizes(photo)) {
    best = std::max(best, size.width * size.height);
  }
  return static_cast<double>(best) / 1e6;
}

// Runs the program to its end; false when it could not start or did not succeed.
bool run(std::vector<std::string> args, rusage& usage) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void tool(benchmark::State& state, const fs::path& photo, const std::string& name,
          const std::vector<std::string>& prefix) {
  const double mp = megapixels(read_all(photo));
  const fs::path out = fs::temp_directory_path() / ("tvn-heic-bench-" + name + ".jpg");
  double peak_kib = 0;
  std::chrono::duration<double, std::milli> spent{0};
  for (auto _ : state) {
    fs::remove(out);
    std::vector<std::string> args = prefix;
    args.push_back(photo.string());
    args.push_back(out.string());
    rusage usage{};
    const auto began = std::chrono::steady_clock::now();
    if (!run(args, usage)) {
      state.SkipWithError((name + " could not convert the photo").c_str());
      return;
    }
    spent += std::chrono::steady_clock::now() - began;
    peak_kib = std::max(peak_kib, static_cast<double>(usage.ru_maxrss));
  }
  fs::remove(out);
  Measured& m = results[photo.filename().string()][name];
  m.ms_per_mp = spent.count() / static_cast<double>(state.iterations()) / mp;
  m.peak_mib = peak_kib / 1024.0;
  state.counters["megapixels"] = mp;
  state.counters["ms_per_MP"] = m.ms_per_mp;
  state.counters["peak_MiB"] = m.peak_mib;
  state.counters["peak_MiB_per_MP"] = m.peak_mib / mp;
}

void shell_conversion(benchmark::State& state, const fs::path& photo) {
  const heic::Bytes bytes = read_all(photo);
  const double mp = megapixels(bytes);
  heic::ConvertOptions options;
  options.helper = TVN_HEIC_HELPER;
  options.temp_root = fs::temp_directory_path();
  std::chrono::duration<double, std::milli> spent{0};
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    auto jpeg = heic::convert(bytes, options);
    spent += std::chrono::steady_clock::now() - began;
    if (!jpeg) {
      state.SkipWithError(jpeg.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(jpeg);
  }
  state.counters["ms_per_MP"] = spent.count() / static_cast<double>(state.iterations()) / mp;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(fs::path(TVN_CORPUS_DIR) / "heic")) {
    if (entry.path().extension() == ".heic") photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  for (const auto& photo : photos) {
    const std::string name = photo.stem().string();
    benchmark::RegisterBenchmark(
        ("helper/" + name).c_str(),
        [photo](benchmark::State& s) {
          tool(s, photo, "tessivane-heic", {TVN_HEIC_HELPER, "--quality", "92"});
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
    benchmark::RegisterBenchmark(("heif-convert/" + name).c_str(),
                                 [photo](benchmark::State& s) {
                                   tool(s, photo, "heif-convert", {"heif-convert", "-q", "92"});
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
    benchmark::RegisterBenchmark(("shell/" + name).c_str(),
                                 [photo](benchmark::State& s) { shell_conversion(s, photo); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%-40s %18s %18s\n", "photo (helper / heif-convert)", "time per MP", "peak memory");
  for (const auto& [photo, tools] : results) {
    const auto ours = tools.find("tessivane-heic");
    const auto theirs = tools.find("heif-convert");
    if (ours == tools.end() || theirs == tools.end()) continue;
    std::printf("%-40s %17.2fx %17.2fx\n", photo.c_str(),
                ours->second.ms_per_mp / theirs->second.ms_per_mp,
                ours->second.peak_mib / theirs->second.peak_mib);
  }
  return 0;
}
