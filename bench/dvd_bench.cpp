// Time of ReadDVDInfo on the 3-title test disc (folder and ISO image), and of its parts: the
// graph with the volume opened (RenderDvdVideoVolume) and the disc identifier. Discs:
// $MP_TEST_MEDIA/dvd (tests/media/make_dvd.sh), or the folder given as the first argument.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "backends/builtin.h"
#include "platform/com/com.h"
#include "platform/com/objidl.h"
#include "platform/dshow/dshow.h"
#include "videoinfom/videoinfom.h"

namespace {

// The object is built and destroyed inside the loop, so both count towards the time and no pass
// starts with an earlier pass's results.
void ReadDvdInfo(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    TQXVideoInfo vi(nullptr);
    vi.SetFileName(path);
    vi.ReadDVDInfo();
    // The title count proves that the expected disc was really read; any other count marks the run
    // as failed.
    if (vi.DVDInfo()->Titles.Count() != 3) state.SkipWithError("not the 3-title disc");
  }
}

// The path is converted once, outside the timing. Each pass then covers making the builder,
// opening the volume and releasing the builder when the ComPtr leaves scope.
void RenderVolume(benchmark::State& state, const std::string& path) {
  std::u16string wide = Utf8ToUtf16(path);
  for (auto _ : state) {
    ComPtr<IDvdGraphBuilder> builder;
    CoCreateInstance(CLSID_DvdGraphBuilder, nullptr, CLSCTX_INPROC, IID_IDvdGraphBuilder,
                     reinterpret_cast<void**>(builder.ReleaseAndGetAddressOf()));
    AM_DVD_RENDERSTATUS status{};
    if (builder->RenderDvdVideoVolume(wide.c_str(), 0, &status) != S_OK)
      state.SkipWithError("no volume");
  }
}

// Builder, volume and interface are set up once before the loop, so only the identifier query is
// timed.
void DiscId(benchmark::State& state, const std::string& path) {
  std::u16string wide = Utf8ToUtf16(path);
  ComPtr<IDvdGraphBuilder> builder;
  CoCreateInstance(CLSID_DvdGraphBuilder, nullptr, CLSCTX_INPROC, IID_IDvdGraphBuilder,
                   reinterpret_cast<void**>(builder.ReleaseAndGetAddressOf()));
  builder->RenderDvdVideoVolume(wide.c_str(), 0, nullptr);
  ComPtr<IDvdInfo2> dvd;
  builder->GetDvdInterface(IID_IDvdInfo2, reinterpret_cast<void**>(dvd.ReleaseAndGetAddressOf()));
  // The loop calls through this pointer, so without the interface the run ends here with an error.
  if (!dvd) {
    state.SkipWithError("no volume");
    return;
  }
  for (auto _ : state) {
    ULONGLONG id = 0;
    // In DirectShow a null path asks for the disc of the volume already open, which is why the
    // render call must come first.
    dvd->GetDiscID(nullptr, &id);
    benchmark::DoNotOptimize(id);
  }
}

}  // namespace

// COM and the class registration must precede the runs, since the benchmarks create their objects
// by class identifier.
int main(int argc, char** argv) {
  CoInitialize(nullptr);
  mp::RegisterBuiltinClasses();
  // Google Benchmark removes the flags it knows from argv, so the folder is argv[1] even after
  // them: "--benchmark_filter=iso /discs" leaves /discs there.
  benchmark::Initialize(&argc, argv);
  std::string dir = argc > 1 ? argv[1] : "";
  if (dir.empty()) {
    const char* media = std::getenv("MP_TEST_MEDIA");
    // Only the fallback gets "/dvd" appended; an argument is used as given. MP_TEST_MEDIA=/m leads
    // to /m/dvd/threetitles and /m/dvd/threetitles.iso.
    dir = std::string(media ? media : MP_DEFAULT_MEDIA) + "/dvd";
  }
  const std::string folder = dir + "/threetitles", iso = dir + "/threetitles.iso";
  if (!std::filesystem::exists(folder)) {
    std::fprintf(stderr, "dvd_bench: no test disc in %s (tests/media/make_dvd.sh makes it)\n",
                 dir.c_str());
    return 1;
  }
  // Registering only records the function and its path; the timing happens in
  // RunSpecifiedBenchmarks.
  benchmark::RegisterBenchmark("ReadDVDInfo/folder", ReadDvdInfo, folder)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ReadDVDInfo/iso", ReadDvdInfo, iso)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("RenderDvdVideoVolume/folder", RenderVolume, folder)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("GetDiscID/folder", DiscId, folder)->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CoUninitialize();
  return 0;
}
