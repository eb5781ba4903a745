// Time per file of finding its demuxer: FFmpeg's own probe against the kit's, which gives the
// same answer, over every file of a folder (the benchmark corpus, bench/make_corpus.sh), one
// benchmark per kind of file (the name's part before its first '_' or '.'). Folder: the first
// argument, else $MP_TEST_MEDIA.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "backends/ffmpeg/av_source.h"
#include "backends/ffmpeg/format_probe.h"

namespace {

using mp::ffmpeg::AvSource;

// Opens each file's source and I/O context as the kit does, and finds its demuxer.
void Probe(benchmark::State& state, const std::vector<std::string>& files, bool kits) {
  for (auto _ : state) {
    for (const std::string& path : files) {
      std::string problem;
      int number = 0;
      auto source = mp::ffmpeg::OpenAvSource(path, &problem, &number);
      if (!source) continue;
      std::unique_ptr<AVIOContext, mp::ffmpeg::IoContextCloser> io(
          mp::ffmpeg::MakeSourceIo(*source));
      const std::string url = mp::ffmpeg::HintName(path);
      const AVInputFormat* format = nullptr;
      const int score = kits
                            ? mp::ffmpeg::ProbeFileFormat(io.get(), url.c_str(), &format)
                            : av_probe_input_buffer2(io.get(), &format, url.c_str(), nullptr, 0, 0);
      benchmark::DoNotOptimize(score);
    }
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["per_file"] = benchmark::Counter(
      static_cast<double>(files.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string dir =
      argc > 1 ? argv[1] : (std::getenv("MP_TEST_MEDIA") ? std::getenv("MP_TEST_MEDIA") : "");
  std::map<std::string, std::vector<std::string>> kinds;
  if (!dir.empty() && std::filesystem::is_directory(dir))
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name[0] == '.') continue;
      kinds[name.substr(0, name.find_first_of("_."))].push_back(e.path().string());
      kinds["all"].push_back(e.path().string());
    }
  for (auto& [kind, files] : kinds) {
    std::sort(files.begin(), files.end());
    benchmark::RegisterBenchmark(("FfmpegProbe/" + kind).c_str(), Probe, files, false);
    benchmark::RegisterBenchmark(("KitProbe/" + kind).c_str(), Probe, files, true);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
