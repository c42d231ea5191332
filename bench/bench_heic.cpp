/*
 * HEIC conversion time and peak memory per megapixel, the project's helper against the reference
 * tool `heif-convert -q 92` on the same corpus photos in the same run, with the ratio of the two
 * printed at the end. Each run is one child process, timed from start to exit, its peak memory
 * read from the child's own resource usage. A megapixel is one of the pixels a tool actually
 * wrote: the helper writes the main image only, while heif-convert writes every top-level image
 * (a grid photo's tiles as well as the grid). The shell's whole conversion (checks, scratch
 * folder, helper, read-back) is timed as well. Every output goes to a scratch folder of its own,
 * removed at the end.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "heic/heic.h"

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

// The pixels of one JPEG, in millions; 0 when it does not read.
double jpeg_megapixels(const heic::Bytes& jpeg) {
  std::unique_ptr<void, decltype(&tjDestroy)> handle(tjInitDecompress(), tjDestroy);
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (!handle || tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &width, &height,
                                     &subsampling, &colorspace) != 0) {
    return 0;
  }
  return static_cast<double>(width) * height / 1e6;
}

// A fresh folder under the temporary folder, removed with everything in it at the end.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "tvn-heic-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }
  void empty() const {
    for (const auto& entry : fs::directory_iterator(path_)) fs::remove_all(entry.path());
  }
  // The JPEG files in it and their pixels, in millions.
  std::pair<int, double> written() const {
    int files = 0;
    double mp = 0;
    for (const auto& entry : fs::directory_iterator(path_)) {
      if (entry.path().extension() != ".jpg") continue;
      ++files;
      mp += jpeg_megapixels(read_all(entry.path()));
    }
    return {files, mp};
  }

 private:
  fs::path path_;
};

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
  const Scratch scratch;
  const fs::path out = scratch.path() / "out.jpg";
  double peak_kib = 0;
  std::chrono::duration<double, std::milli> spent{0};
  for (auto _ : state) {
    scratch.empty();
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
  const auto [images, mp] = scratch.written();
  if (mp <= 0) {
    state.SkipWithError((name + " wrote no JPEG that reads").c_str());
    return;
  }
  Measured& m = results[photo.filename().string()][name];
  m.ms_per_mp = spent.count() / static_cast<double>(state.iterations()) / mp;
  m.peak_mib = peak_kib / 1024.0;
  state.counters["images_written"] = images;
  state.counters["megapixels_written"] = mp;
  state.counters["ms_per_MP"] = m.ms_per_mp;
  state.counters["peak_MiB"] = m.peak_mib;
  state.counters["peak_MiB_per_MP"] = m.peak_mib / mp;
}

void shell_conversion(benchmark::State& state, const fs::path& photo) {
  const heic::Bytes bytes = read_all(photo);
  const Scratch scratch;
  heic::ConvertOptions options;
  options.helper = TVN_HEIC_HELPER;
  options.temp_root = scratch.path();
  double mp = 0;
  std::chrono::duration<double, std::milli> spent{0};
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    auto jpeg = heic::convert(bytes, options);
    spent += std::chrono::steady_clock::now() - began;
    if (!jpeg) {
      state.SkipWithError(jpeg.error().c_str());
      return;
    }
    mp = jpeg_megapixels(*jpeg);
    benchmark::DoNotOptimize(jpeg);
  }
  state.counters["megapixels_written"] = mp;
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
