// Time of ReadLists (the seven inventory lists) and of one has-dialog query of the component,
// on this machine's encoders, filters and devices.
#include <benchmark/benchmark.h>

#include "backends/builtin.h"
#include "platform/com/com.h"
#include "videoinfom/videoinfom.h"

namespace {

void ReadLists(benchmark::State& state) {
  TQXVideoInfo vi(nullptr);
  for (auto _ : state) {
    vi.ReadLists();
    benchmark::DoNotOptimize(vi.List_DirectShowFilters().size());
  }
  state.counters["entries"] = static_cast<double>(
      vi.List_AudioCodecs().size() + vi.List_VideoCodecs().size() +
      vi.List_DirectShowFilters().size() + vi.List_VideoCaptureDevices().size() +
      vi.List_AudioCaptureDevices().size() + vi.List_AudioOutputDevices().size() +
      vi.List_TVTuners().size());
}
BENCHMARK(ReadLists)->Unit(benchmark::kMillisecond);

// A codec with a configuration dialog: enumerate its category, find it, make it, ask.
void VideoCodecHasDialog(benchmark::State& state) {
  TQXVideoInfo vi(nullptr);
  bool has = false;
  for (auto _ : state)
    benchmark::DoNotOptimize(has = vi.VideoCodecHasDialog("MPEG-4 part 2", ppVFWCompConfig));
  if (!has) state.SkipWithError("the machine's FFmpeg has no MPEG-4 part 2 encoder");
}
BENCHMARK(VideoCodecHasDialog)->Unit(benchmark::kMillisecond);

// The largest category: a decoder filter, near the end of the filter list.
void FilterHasDialog(benchmark::State& state) {
  TQXVideoInfo vi(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(vi.FilterHasDialog("Text Renderer", ppDefault));
}
BENCHMARK(FilterHasDialog)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  CoInitialize(nullptr);
  mp::RegisterBuiltinClasses();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
