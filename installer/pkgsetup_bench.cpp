// Speed of the installer where its input can grow: reading a pkgsetup.ini of many sections, and
// showing a compiler's large output in the window (against the same compiler run alone). Uses
// the test fixtures' made-up prefix and fake compiler; the window runs on Qt's offscreen platform.
// Run by hand: build/bin/pkgsetup_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "installer/frm_main.h"
#include "installer/package_config.h"
#include "installer/run_capture.h"
#include "installer/test_support.h"

namespace {

using namespace pkgsetup;

void ReadManySections(benchmark::State& state) {
  testing::TempDir dir;
  const int sections = static_cast<int>(state.range(0));
  std::string ini = "[main]\npackages_count=" + std::to_string(sections) + "\n";
  for (int n = 1; n <= sections; ++n) {
    ini += "[package_" + std::to_string(n) +
           "]\ntype=sourcedir\ndelphi_version=7\nfilename=Source\\Dir" + std::to_string(n) +
           "\ncomment=entry " + std::to_string(n) + "\n";
  }
  const std::string path = dir.path() + "/pkgsetup.ini";
  testing::WriteFile(path, ini);
  for (auto _ : state) {
    PackageList list;
    ReadPackageList(path, dir.path() + "/", list);
    if (list.size() != static_cast<size_t>(sections)) state.SkipWithError("entries missing");
  }
  state.SetComplexityN(sections);
}
BENCHMARK(ReadManySections)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A prefix with Delphi 2007, a package, and a compiler that prints `megabytes` MB of lines.
struct LargeOutput {
  explicit LargeOutput(int megabytes) {
    fake.WriteRegistry(testing::IdeBlocks("Borland\\BDS\\5.0", "D2007", "$(BDS)\\Lib"));
    fake.PutCompiler("IDE\\D2007\\Bin");
    testing::WriteFile(kit + "pkgsetup.ini",
                       "[main]\npackages_count=1\n[package_1]\ntype=dpk\ndelphi_version=2007\n"
                       "filename=Source\\pkg.dpk\n");
    testing::WriteFile(kit + "Source/pkg.dpk", "package pkg;\nend.\n");
    std::string text;
    for (int i = 0; text.size() < static_cast<size_t>(megabytes) << 20; ++i) {
      text += "Compiling unit " + std::to_string(i) +
              ".pas: hint H2077 value assigned to 'X' never used\r\n";
    }
    testing::WriteFile(output, text);
    setenv("FAKE_DCC_CAT", output.c_str(), 1);
    setenv("FAKE_DCC_LINES", "0", 1);
  }
  ~LargeOutput() {
    unsetenv("FAKE_DCC_CAT");
    unsetenv("FAKE_DCC_LINES");
  }
  testing::FakePrefix fake;
  const std::string kit = fake.root() + "/kit/";
  const std::string output = fake.root() + "/output.txt";
};

// The compiler alone: its output read through the pipe and thrown away.
void CompilerAlone(benchmark::State& state) {
  LargeOutput setup(static_cast<int>(state.range(0)));
  Host host = setup.fake.MakeHost();
  for (auto _ : state) {
    size_t bytes = 0;
    RunAndCapture(host, "\"C:\\IDE\\D2007\\Bin\\dcc32.exe\" -Q  pkg.dpk",
                  WinePrefix::ToWindows(setup.kit + "Source/"),
                  [&](std::string_view text) { bytes += text.size(); });
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(CompilerAlone)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Start in the window until the whole output is in the log and drawn.
void WindowShowsOutput(benchmark::State& state) {
  LargeOutput setup(static_cast<int>(state.range(0)));
  Host host = setup.fake.MakeHost();
  for (auto _ : state) {
    state.PauseTiming();
    auto form = std::make_unique<TForm1>(host, setup.kit);
    form->message_box = [](const QString&, const QString&, QMessageBox::StandardButtons) {
      return QMessageBox::Ok;
    };
    form->show();
    form->cbDelphi2007->setChecked(true);
    QCoreApplication::processEvents();
    state.ResumeTiming();
    form->btStartClick();
    QCoreApplication::processEvents();
    state.PauseTiming();
    if (form->mmLog->blockCount() < 1000) state.SkipWithError("the output did not reach the log");
    form.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(WindowShowsOutput)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
