// mediaprobe info over batches, run as a user or a pipeline would: lists from files and pipes,
// several workers, files that hang or kill their worker, a terminal for the progress line.
#include "tools/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using mp::testing::Media;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using mp::testing::Lines;

// A folder of its own for each test, removed after it.
class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("mpbatch-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  // A Matroska file whose segment holds nothing but zeros for 64 GiB (sparse, so it takes no
  // room): the demuxer looks for the next element byte by byte through all of them, which
  // takes hours, as with a broken download that was preallocated. Smaller, it takes seconds.
  std::string Hanging(const std::string& name = "hang.mkv",
                      uint64_t size = uint64_t{64} << 30) const {
    const char head[] =
        "\x1a\x45\xdf\xa3\x8b\x42\x82\x88matroska"           // EBML header, DocType "matroska"
        "\x18\x53\x80\x67\x01\xff\xff\xff\xff\xff\xff\xff";  // Segment of unknown size
    fs::path p = Path(name);
    std::ofstream(p, std::ios::binary).write(head, sizeof head - 1);
    fs::resize_file(p, size);
    return p.string();
  }

  using Run = mp::testing::ToolRun;

  // Starts the tool with stdin from `in` (a descriptor the tool takes, or -1 for /dev/null)
  // and stderr to errFd (-1: captured). Returns its pid.
  pid_t Start(const std::vector<std::string>& args, int in = -1, int errFd = -1) {
    return tool_.Start(MP_TOOL, args, in, errFd);
  }

  // Waits for the tool, or for a child of the test that writes to Path("out") and Path("err").
  Run Wait(pid_t pid) {
    if (pid == tool_.Pid()) return tool_.Finish();
    int status = 0;
    ::waitpid(pid, &status, 0);
    Run r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    r.out = Slurp(Path("out"));
    r.err = Slurp(Path("err"));
    return r;
  }

  // What the running tool has written so far.
  std::string OutSoFar() const { return Slurp(tool_.OutPath()); }
  std::string ErrSoFar() const { return Slurp(tool_.ErrPath()); }

  // The tool with the given list bytes on standard input.
  Run Tool(const std::vector<std::string>& args, const std::string& input = "") const {
    return mp::testing::RunProgram(MP_TOOL, args, input);
  }

  mp::testing::ToolProcess tool_;
  fs::path dir_;
};

// The "file" field of each JSON line.
std::vector<std::string> FilesOf(const std::string& jsonl) {
  std::vector<std::string> files;
  for (const auto& line : Lines(jsonl)) {
    size_t at = line.find("\"file\":\"");
    size_t end = line.find("\",\"ok\"", at);
    files.push_back(at == std::string::npos ? "?" : line.substr(at + 8, end - at - 8));
  }
  return files;
}

TEST_F(Batch, OutputIsTheSameForAnyNumberOfWorkersAndInInputOrder) {
  std::vector<std::string> names;
  for (const char* m : {"mp4_h264_aac.mp4", "pcm16_stereo_44100.wav", "avi_xvid_pcm.avi",
                        "mkv_h264_2vorbis_sub.mkv", "ps_mpeg2_mp2.mpg", "random.avi",
                        "mov_h264_aac.mov", "empty.avi", "pcm24_6ch_48000.wav"})
    names.push_back(Media(m));
  ASSERT_EQ(::mkfifo(Path("fifo.mp4").c_str(), 0600), 0);
  std::string list;
  std::vector<std::string> expected;
  for (int round = 0; round < 4; ++round) {
    for (const auto& n : names) expected.push_back(n);
    expected.push_back(Path("missing.mp4").string());
    expected.push_back(Path("fifo.mp4").string());
  }
  for (const auto& n : expected) list += n + "\n";
  Write("list", list);

  for (const char* format : {"--json", "--text"}) {
    std::vector<std::string> base{"info", "--files-from", Path("list").string()};
    if (std::string(format) == "--json") base.push_back("--json");
    std::string first;
    for (const char* jobs : {"1", "2", "8"}) {
      auto args = base;
      args.insert(args.end(), {"-j", jobs});
      Run r = Tool(args);
      EXPECT_EQ(r.status, 1) << format << " -j " << jobs;
      if (first.empty()) {
        first = r.out;
        if (base.back() == "--json") {
          EXPECT_EQ(FilesOf(r.out), expected);
        } else {
          EXPECT_NE(r.out.find("File: " + names[0] + "\n\nThis file is playable\n"),
                    std::string::npos);
        }
        // Errors come in input order too, then the summary.
        auto err = Lines(r.err);
        ASSERT_EQ(err.size(), 4 * 4 + 1u) << r.err;
        EXPECT_EQ(err[0], "mediaprobe: " + Media("random.avi") +
                              ": cannot be read as media: not a media file");
        EXPECT_EQ(err[2],
                  "mediaprobe: " + Path("missing.mp4").string() + ": No such file or directory");
        EXPECT_EQ(err[3], "mediaprobe: " + Path("fifo.mp4").string() + ": not a regular file");
        EXPECT_EQ(err.back(), "mediaprobe: 28 files read, 16 failed");
      } else {
        EXPECT_EQ(r.out, first) << format << " -j " << jobs;
      }
    }
  }
}

TEST_F(Batch, NulSeparatedListsCarryAnyName) {
  // Names that a line-separated list cannot carry, or that need care: a newline, blanks,
  // bytes that are not UTF-8, a leading dash.
  std::vector<std::string> odd{"two\nlines.wav", " blank start.wav", "latin1 \xe9t\xe9.wav",
                               "-dash.wav"};
  std::string list;
  for (const auto& n : odd) {
    fs::copy_file(Media("pcm16_stereo_44100.wav"), Path(n));
    list += Path(n).string() + '\0';
  }
  list += std::string(3, '\0');                                // empty entries are skipped
  list += Path("x").string() + std::string(5000, 'x') + '\0';  // too long to name a file
  list += Path(odd[0]).string();                               // no NUL after the last entry

  Run r = Tool({"info", "--json", "--null", "--files-from", "-"}, list);
  EXPECT_EQ(r.status, 1) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(FilesOf(lines[0])[0], Path("two").string() + "\\nlines.wav");
  EXPECT_EQ(FilesOf(lines[2])[0], Path("latin1 ").string() + "\\udce9t\\udce9.wav");
  for (size_t i : {0, 1, 2, 3, 5})
    EXPECT_NE(lines[i].find("\"ok\":true"), std::string::npos) << lines[i];
  EXPECT_NE(lines[4].find("\"error\":\"File name too long\""), std::string::npos) << lines[4];

  // The same list split at newlines names other files.
  r = Tool({"info", "--json", "--files-from", "-"}, Path(odd[0]).string() + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(FilesOf(r.out), (std::vector<std::string>{Path("two").string(), "lines.wav"}));

  // A NUL byte inside a line names no file (the system would read the part before it): that
  // entry fails, and the next one is read.
  r = Tool({"info", "--json", "--files-from", "-"},
           Path(odd[3]).string() + std::string("\0.mp4\n", 6) + Path(odd[3]).string() + "\n");
  EXPECT_EQ(r.status, 1);
  lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(FilesOf(lines[0])[0], Path(odd[3]).string() + "\\u0000.mp4");
  EXPECT_NE(lines[0].find("\"ok\":false,\"error\":\"name holds a NUL byte\""), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"ok\":true"), std::string::npos) << lines[1];
  EXPECT_NE(r.err.find("-dash.wav\\000.mp4: name holds a NUL byte"), std::string::npos) << r.err;
}

// A name that is not UTF-8 keeps its bytes in JSON: each odd byte is the lone surrogate of the
// kit's mapping, which Python's json reads and os.fsencode turns back into that byte; jq reads
// the lines too. "a\xff" and "a\xc3\xbf" (the UTF-8 of the letter) stay two names.
TEST_F(Batch, JsonNamesThatAreNotUtf8StayApartAndComeBackAsTheirBytes) {
  if (std::system("test -x /usr/bin/python3 && command -v jq >/dev/null") != 0)
    GTEST_SKIP() << "python3 or jq is missing";
  std::string list;
  for (const char* name : {"a\xff.wav", "a\xc3\xbf.wav", "b\xe9\x80\xed\xa0\x80.wav"}) {
    fs::copy_file(Media("pcm16_stereo_44100.wav"), Path(name));
    list += Path(name).string() + '\0';
  }
  Run r = Tool({"info", "--json", "--null", "--files-from", "-"}, list);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> files = FilesOf(r.out);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_NE(files[0], files[1]);
  Write("lines.jsonl", r.out);
  const std::string back = Path("back").string();
  ASSERT_EQ(std::system(
                ("/usr/bin/python3 -c 'import json, os, sys\n"
                 "for l in open(sys.argv[1]):\n"
                 "    sys.stdout.buffer.write(os.fsencode(json.loads(l)[\"file\"]) + b\"\\0\")' " +
                 Path("lines.jsonl").string() + " >" + back)
                    .c_str()),
            0);
  EXPECT_EQ(Slurp(back), list) << "the exact bytes of every name";
  ASSERT_EQ(std::system(("jq -r .ok " + Path("lines.jsonl").string() + " >" + back).c_str()), 0);
  EXPECT_EQ(Slurp(back), "true\ntrue\ntrue\n");
}

TEST_F(Batch, EmptyListsAndFilesBeforeTheList) {
  Write("empty", "");
  for (const auto& [args, input] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"info", "--files-from", Path("empty").string()}, ""},
           {{"info", "--json", "--files-from", "-"}, ""},
           {{"info", "--files-from", "-"}, "\n\n"},
           {{"info", "--null", "--files-from", "-"}, std::string(2, '\0')}}) {
    Run r = Tool(args, input);
    EXPECT_EQ(r.status, 0) << args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  // FILE arguments come first, then the list's entries.
  Run r = Tool({"info", "--json", "--files-from", "-", Media("mp4_h264_aac.mp4")},
               Media("pcm16_stereo_44100.wav") + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FilesOf(r.out),
            (std::vector<std::string>{Media("mp4_h264_aac.mp4"), Media("pcm16_stereo_44100.wav")}));
}

TEST_F(Batch, UsageAndListErrors) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"info", "--null", "a.mp4"},
                                             {"info", "-j", "0", "a.mp4"},
                                             {"info", "-jx", "a.mp4"},
                                             {"info", "--jobs=-2", "a.mp4"},
                                             {"info", "--timeout", "0", "a.mp4"},
                                             {"info", "--timeout=soon", "a.mp4"},
                                             {"info", "a.mp4", "--timeout"},
                                             {"info", "--files-from", "a", "--files-from", "b"}}) {
    Run r = Tool(args);
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_NE(r.err.find("Try 'mediaprobe info --help'"), std::string::npos) << args[1];
  }
  Run r = Tool({"info", "--files-from", Path("no-list").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "mediaprobe: " + Path("no-list").string() + ": No such file or directory\n");
  r = Tool({"info", "--files-from", dir_.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

TEST_F(Batch, AFileThatHangsTimesOutAndTheBatchGoesOn) {
  std::string hang = Hanging();
  std::string list =
      Media("mp4_h264_aac.mp4") + "\n" + hang + "\n" + Media("pcm16_stereo_44100.wav") + "\n";
  Run r = Tool({"info", "--json", "-j", "2", "--timeout", "2", "--files-from", "-"}, list);
  EXPECT_EQ(r.status, 1);
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_NE(lines[0].find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(lines[1], "{\"schema\":2,\"file\":\"" + hang +
                          "\",\"ok\":false,\"error\":\"timed out after 2 s\"}");
  EXPECT_NE(lines[2].find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(r.err,
            "mediaprobe: " + hang + ": timed out after 2 s\nmediaprobe: 2 files read, 1 failed\n");
}

// The reorder window fills behind a file that takes long, from a list that comes a name at a
// time; once that file is written, the rest is handed out, and every name gets its record.
TEST_F(Batch, AListLongerThanTheReorderWindowEndsBehindASlowFile) {
  // 128 MiB of zeros after a Matroska head: the demuxer looks through them for a few seconds.
  // The other names fail at once, so that the other worker is free whenever a name comes and
  // nothing is queued behind the slow file.
  std::string slow = Hanging("slow.mkv", uint64_t{128} << 20);
  std::string missing = Path("missing.wav").string();
  for (const char* timeout : {"", "60"}) {
    std::vector<std::string> args{"info", "--json", "-j", "2", "--files-from", "-"};
    if (*timeout) args.insert(args.end(), {"--timeout", timeout});
    int list[2];
    ASSERT_EQ(::pipe2(list, O_CLOEXEC), 0);
    pid_t pid = Start(args, list[0]);
    std::string name = slow + "\n";
    ASSERT_EQ(::write(list[1], name.data(), name.size()), ssize_t(name.size()));
    name = missing + "\n";
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(::write(list[1], name.data(), name.size()), ssize_t(name.size()));
      std::this_thread::sleep_for(3ms);
    }
    ::close(list[1]);
    for (int i = 0; i < 6000 && Lines(OutSoFar()).size() < 301; ++i)
      std::this_thread::sleep_for(10ms);
    if (Lines(OutSoFar()).size() < 301) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "the batch stopped at " << Lines(OutSoFar()).size() << " records";
    }
    Run r = Wait(pid);
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> expected(301, missing);
    expected[0] = slow;
    EXPECT_EQ(FilesOf(r.out), expected);
    EXPECT_EQ(Lines(r.err).back(), "mediaprobe: 0 files read, 301 failed");
  }
}

// Entries too long to name a file, whose end comes reads later from a pipe: each gets its
// error record in its place, and every other record stays under its own name.
TEST_F(Batch, LongEntriesFromAPipeGetTheirErrorRecords) {
  int list[2];
  ASSERT_EQ(::pipe2(list, O_CLOEXEC), 0);
  pid_t pid = Start({"info", "--json", "--null", "--files-from", "-"}, list[0]);
  std::string wav = Media("pcm16_stereo_44100.wav"), opus = Media("opus.opus");
  auto put = [&](const std::string& bytes) {
    ASSERT_EQ(::write(list[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    std::this_thread::sleep_for(50ms);  // the tool reads what there is, and waits
  };
  put(wav + '\0');
  put(std::string(70000, 'x'));
  put(std::string(1000, 'y') + '\0' + opus + '\0');
  put(std::string(64 * 1024, 'z'));
  put(std::string(1, '\0') + wav);
  ::close(list[1]);
  Run r = Wait(pid);
  EXPECT_EQ(r.status, 1) << r.err;
  auto files = FilesOf(r.out);
  ASSERT_EQ(files.size(), 5u) << r.err;
  EXPECT_EQ(files[0], wav);
  EXPECT_EQ(files[1], std::string(4096, 'x'));
  EXPECT_EQ(files[2], opus);
  EXPECT_EQ(files[3], std::string(4096, 'z'));
  EXPECT_EQ(files[4], wav);
  auto lines = Lines(r.out);
  for (size_t i : {1, 3})
    EXPECT_NE(lines[i].find("\"ok\":false,\"error\":\"File name too long\""), std::string::npos)
        << i;
  for (size_t i : {0, 2, 4}) EXPECT_NE(lines[i].find("\"ok\":true"), std::string::npos) << i;
}

// Records of many megabytes behind a file that takes long: the batch holds no more of them
// than its window in bytes allows (it stops handing out files and reading the later
// answers), and writes every one whole, in order, once the first is written.
TEST_F(Batch, HugeRecordsBehindASlowFileWaitInsteadOfFillingTheMemory) {
  const std::string started = Path("started").string();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::freopen(Path("out").c_str(), "wb", stdout);
    std::freopen(Path("err").c_str(), "wb", stderr);
    std::vector<std::string> names{"slow"};
    for (int i = 0; i < 20; ++i) names.push_back("big" + std::to_string(i));
    mp::tool::FileList files(names);
    mp::tool::BatchOptions options;
    options.jobs = 4;
    options.windowBytes = 1 << 20;
    options.probe = [started](const std::string& path) {
      if (path == "slow") {
        // Until every other file has begun (but the one that a worker may have queued behind
        // this), or long enough for them all to.
        for (int i = 0; i < 300 && Lines(Slurp(started)).size() < 19; ++i)
          std::this_thread::sleep_for(10ms);
        return mp::tool::Outcome{
            true, "slow " + std::to_string(Lines(Slurp(started)).size()) + " begun\n", ""};
      }
      std::ofstream(started, std::ios::app) << path << "\n";
      return mp::tool::Outcome{true, path + " " + std::string(256 << 10, '.') + "\n", ""};
    };
    options.failed = [](const std::string& path, const std::string& reason) {
      return mp::tool::Outcome{false, "", path + ": " + reason + "\n"};
    };
    int status = mp::tool::RunBatch(files, options);
    std::fflush(nullptr);
    ::_exit(status);
  }
  Run r = Wait(pid);
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_NE(lines[0], "slow 19 begun") << "every file was handed out behind the slow one";
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(lines[size_t(i) + 1], "big" + std::to_string(i) + " " + std::string(256 << 10, '.'));
}

// Waits (10 s at most) until process pid catches signal sig: a signal sent before the program
// has set its handler would end it the default way, which says nothing about the program.
bool WaitForHandler(pid_t pid, int sig) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      if (caught & (1ULL << (sig - 1))) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A list that never ends, of empty entries or one endless name: the batch still stops on
// each stop signal.
TEST_F(Batch, AnEndlessListStopsOnASignal) {
  for (const auto& [nul, sig] :
       std::vector<std::pair<bool, int>>{{true, SIGTERM}, {false, SIGINT}, {true, SIGHUP}}) {
    std::vector<std::string> args{"info", "--files-from", "/dev/zero"};
    if (nul) args.push_back("--null");
    pid_t pid = Start(args);
    EXPECT_TRUE(WaitForHandler(pid, sig)) << sig;
    std::this_thread::sleep_for(100ms);  // and into the endless list
    ::kill(pid, sig);
    Run r = Wait(pid);
    EXPECT_EQ(r.status, -sig) << nul;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "mediaprobe: interrupted: 0 files read, 0 failed\n");
  }
}

// A single file is probed in the tool's own process, under a time limit all the same (60 s
// unless --timeout says otherwise), with the same answer as in a batch.
TEST_F(Batch, ASingleFileProbeHasATimeLimit) {
  std::string hang = Hanging();
  Run r = Tool({"info", "--timeout", "1", hang});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "mediaprobe: " + hang + ": timed out after 1 s\n");
  r = Tool({"info", "--json", "--timeout=0.5", hang});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"schema\":2,\"file\":\"" + hang +
                       "\",\"ok\":false,\"error\":\"timed out after 0.5 s\"}\n");
  r = Tool({"info", "--timeout", "30", Media("pcm16_stereo_44100.wav")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out).at(0), "This file is playable");
}

// The workers of the tool with this pid.
std::vector<pid_t> Children(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (pid_t c; in >> c;) out.push_back(c);
  return out;
}

std::vector<pid_t> WaitForChildren(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    auto c = Children(pid);
    if (!c.empty()) return c;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

TEST_F(Batch, AWorkerThatDiesCostsItsFileOnly) {
  std::string hang = Hanging();
  Write("list", hang + "\n" + Media("pcm16_stereo_44100.wav") + "\n");
  pid_t pid = Start({"info", "-j", "1", "--json", "--files-from", Path("list").string()});
  auto workers = WaitForChildren(pid);
  ASSERT_EQ(workers.size(), 1u);
  std::this_thread::sleep_for(200ms);  // into the demuxer
  // As the kernel's out-of-memory killer or a crash in a demuxer would.
  ::kill(workers[0], SIGKILL);
  Run r = Wait(pid);
  EXPECT_EQ(r.status, 1);
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_NE(lines[0].find("\"error\":\"the probe died: Killed\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"ok\":true"), std::string::npos);
}

// A probe that asks for more memory than a worker may take fails alone, with the reason, and
// the next file of the batch is read: a damaged file cannot take the machine's memory.
TEST_F(Batch, AProbeThatAsksForTooMuchMemoryFailsAlone) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for a cap";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for a cap";
#endif
#endif
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::freopen(Path("out").c_str(), "wb", stdout);
    std::freopen(Path("err").c_str(), "wb", stderr);
    mp::tool::FileList files({"greedy", "modest"});
    mp::tool::BatchOptions options;
    options.probe = [](const std::string& path) {
      if (path == "greedy") {
        char* block = new char[size_t{8} << 30];
        asm volatile("" : : "r"(block) : "memory");  // not optimised away
        delete[] block;
      }
      return mp::tool::Outcome{true, path + " read\n", ""};
    };
    options.failed = [](const std::string& path, const std::string& reason) {
      return mp::tool::Outcome{false, "", path + ": " + reason + "\n"};
    };
    int status = mp::tool::RunBatch(files, options);
    std::fflush(nullptr);
    ::_exit(status);
  }
  Run r = Wait(pid);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "modest read\n");
  EXPECT_NE(r.err.find("greedy: out of memory (a worker may take 1024 MiB)"), std::string::npos)
      << r.err;
}

TEST_F(Batch, InterruptedBatchesEndWithWholeLinesAndNoWorkerLeft) {
  std::string hang = Hanging();
  Write("list", Media("pcm16_stereo_44100.wav") + "\n" + hang + "\n" + Media("mp4_h264_aac.mp4"));
  pid_t pid = Start({"info", "-j", "1", "--json", "--files-from", Path("list").string()});
  auto workers = WaitForChildren(pid);
  ASSERT_EQ(workers.size(), 1u);
  for (int i = 0; i < 500 && ErrSoFar().empty() && Lines(OutSoFar()).empty(); ++i)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  ::kill(pid, SIGINT);
  Run r = Wait(pid);
  EXPECT_EQ(r.status, -SIGINT);
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.err, "mediaprobe: interrupted: 1 files read, 0 failed\n");
  for (int i = 0; i < 200 && ::kill(workers[0], 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(workers[0], 0), 0) << "the worker outlived the batch";
}

TEST_F(Batch, ProgressLineOnATerminalOnly) {
  std::string first = Media("mp4_h264_aac.mp4") + "\n";
  std::string rest = Media("pcm16_stereo_44100.wav") + "\n" + Path("missing.wav").string() + "\n";
  for (bool terminal : {true, false}) {
    int errRead = -1, errWrite = -1;
    if (terminal) {
      errRead = ::posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(errRead, 0);
      ::fcntl(errRead, F_SETFD, FD_CLOEXEC);
      ASSERT_EQ(::grantpt(errRead), 0);
      ASSERT_EQ(::unlockpt(errRead), 0);
      errWrite = ::open(::ptsname(errRead), O_RDWR | O_NOCTTY | O_CLOEXEC);
    } else {
      int p[2];
      ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
      errRead = p[0];
      errWrite = p[1];
    }
    ASSERT_GE(errWrite, 0);
    // Close-on-exec: the tool must see the list's end when this process closes it.
    int list[2];
    ASSERT_EQ(::pipe2(list, O_CLOEXEC), 0);
    pid_t pid = Start({"info", "--json", "--files-from", "-"}, list[0], errWrite);
    ::close(errWrite);
    ASSERT_EQ(::write(list[1], first.data(), first.size()), ssize_t(first.size()));
    // The pause begins once the batch runs (its first line is out): a busy machine may take
    // longer than the pause to start the tool.
    for (int i = 0; i < 3000 && Lines(OutSoFar()).empty(); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(::write(list[1], rest.data(), rest.size()), ssize_t(rest.size()));
    ::close(list[1]);
    std::string err;
    char buf[4096];
    for (ssize_t n; (n = ::read(errRead, buf, sizeof buf)) > 0;) err.append(buf, size_t(n));
    ::close(errRead);
    Run r = Wait(pid);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.out).size(), 3u) << "the progress line never goes to standard output";
    EXPECT_EQ(r.out.find("files/s"), std::string::npos);
    // The terminal turns "\n" into "\r\n".
    std::string summary = "mediaprobe: 2 files read, 1 failed";
    size_t at = err.find(summary);
    ASSERT_NE(at, std::string::npos) << err;
    if (terminal) {
      EXPECT_NE(err.find("\rmediaprobe: 1"), std::string::npos) << err;
      EXPECT_NE(err.find(" files/s"), std::string::npos) << err;
      // Drawn over before anything else is written, so that the summary stands alone.
      EXPECT_TRUE(at > 0 && (err[at - 1] == '\r' || err[at - 1] == '\n')) << err;
      EXPECT_EQ(err.find("files/s", at), std::string::npos) << "the line is gone at the end";
    } else {
      EXPECT_EQ(err.find("files/s"), std::string::npos) << err;
      EXPECT_EQ(err.find('\r'), std::string::npos) << err;
    }
  }
}

TEST(BatchProgress, Text) {
  using mp::tool::ProgressText;
  EXPECT_EQ(ProgressText(12, std::nullopt, 12, 3), "12 files, 4.0 files/s");
  EXPECT_EQ(ProgressText(12, 100, 8, 2), "12/100 files, 4.0 files/s, 0:22 left");
  EXPECT_EQ(ProgressText(0, 100, 0, 1.5), "0/100 files, 0.0 files/s");
  EXPECT_EQ(ProgressText(100, 100000, 100, 10), "100/100000 files, 10.0 files/s, 2:46:30 left");
}

}  // namespace
