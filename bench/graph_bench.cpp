// Time of loading a graph file whose filters all bear one name, by filter count: each filter
// after the first gets the lowest free number, which once took time of the cube of the count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "backends/builtin.h"
#include "backends/ffmpeg/filter_catalog.h"
#include "platform/com/com.h"
#include "platform/com/storage.h"
#include "qx_ds_adds_for_info/graph_files.h"

namespace {

// A graph file of n filters named alike, written once per count.
std::u16string GraphFile(int n) {
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("mp-graph-bench-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".grf"))
          .string();
  std::string text = "mediaprobe filter graph 1\n";
  for (int i = 0; i < n; ++i)
    text += "filter " + GuidToString(mp::ffmpeg::CLSID_FfmpegAudioRenderer) + " 8:Renderer -\n";
  text += "end\n";
  ComPtr<IStorage> stg;
  ComPtr<IStream> s;
  const std::u16string name = Utf8ToUtf16(path);
  if (StgCreateDocfile(name.c_str(),
                       STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                       stg.ReleaseAndGetAddressOf()) != S_OK ||
      stg->CreateStream(kGraphStreamName, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                        s.ReleaseAndGetAddressOf()) != S_OK ||
      s->Write(text.data(), static_cast<ULONG>(text.size()), nullptr) != S_OK ||
      stg->Commit(STGC_DEFAULT) != S_OK)
    return {};
  return name;
}

void LoadFiltersOfOneName(benchmark::State& state) {
  const std::u16string file = GraphFile(static_cast<int>(state.range(0)));
  if (file.empty()) {
    state.SkipWithError("cannot write the graph file");
    return;
  }
  for (auto _ : state) {
    ComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                     reinterpret_cast<void**>(graph.ReleaseAndGetAddressOf()));
    if (QX_LoadGraphFile(graph.Get(), file) != S_OK) state.SkipWithError("the graph did not load");
  }
  std::remove(Utf16ToUtf8(file).c_str());
}
BENCHMARK(LoadFiltersOfOneName)->Arg(100)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);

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
