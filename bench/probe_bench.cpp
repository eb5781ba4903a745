// Time per file of QXGetVideoInfo and of the play check, one benchmark per test medium
// (container), through the real back end. Media: $MP_TEST_MEDIA, or the folder given as the first argument.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backends/builtin.h"
#include "platform/com/com.h"
#include "platform/com/objidl.h"
#include "videoinfom/file_probe.h"
#include "videoinfom/videoinfom.h"

namespace {

// Each pass probes into a new object, whose construction is part of the time. The result is only
// kept from being optimised away, so a file that yields false is timed like the others.
void Probe(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    TQXVideoInfo vi(nullptr);
    bool ok = QXGetVideoInfo(path, vi);
    benchmark::DoNotOptimize(ok);
  }
}

void PlayCheck(benchmark::State& state, const std::string& path) {
  std::u16string name = Utf8ToUtf16(path);
  for (auto _ : state) {
    TQXVideoInfo vi(nullptr);
    QX_FILE_PLAY_ERROR error;
    std::u16string message;
    benchmark::DoNotOptimize(vi.IsFilePlayable(name, error, message));
  }
}

// 1366 by 768 reduces only to 683:384, about 1.7786, which is close to 16:9 (about 1.7778) but not
// equal to it.
void AspectSearch(benchmark::State& state) {
  int32_t x = 0, y = 0;
  for (auto _ : state) benchmark::DoNotOptimize(GetAspectFromResolution(1366, 768, x, y));
}
// The macro registers this before main runs, so it is available even when no media are found.
BENCHMARK(AspectSearch);

}  // namespace

int main(int argc, char** argv) {
  CoInitialize(nullptr);
  mp::RegisterBuiltinClasses();
  benchmark::Initialize(&argc, argv);
  std::string dir =
      argc > 1 ? argv[1] : (std::getenv("MP_TEST_MEDIA") ? std::getenv("MP_TEST_MEDIA") : "");
  // An empty argument or variable counts as none, so the built-in folder applies then too.
  if (dir.empty()) dir = std::string(MP_DEFAULT_MEDIA);
  std::vector<std::filesystem::path> files;
  // The folder test comes first because directory_iterator throws on a path it cannot open as a
  // directory. Subfolders are not entered, and dot files and empty files are left out.
  if (std::filesystem::is_directory(dir))
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.is_regular_file() && e.path().filename().string()[0] != '.' && e.file_size() > 0)
        files.push_back(e.path());
  // Directory iteration has no specified order; sorting keeps the benchmarks in the same order
  // from run to run.
  std::sort(files.begin(), files.end());
  for (const auto& f : files)
    benchmark::RegisterBenchmark(("QXGetVideoInfo/" + f.filename().string()).c_str(), Probe,
                                 f.string());
  for (const auto& f : files)
    benchmark::RegisterBenchmark(("IsFilePlayable/" + f.filename().string()).c_str(), PlayCheck,
                                 f.string());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
