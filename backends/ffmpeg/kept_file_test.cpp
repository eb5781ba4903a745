// The play check keeps its opened file for the probe that follows: the probe must see exactly
// what a fresh open gives, and never a file that changed in between.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "backends/ffmpeg/test_media.h"
#include "platform/dshow/dshow.h"

namespace mp::ffmpeg::testing {
namespace {

namespace fs = std::filesystem;

// One path's streams as a media detector reports them, so that snapshots taken before and after a
// render can be compared field by field. Entry i of blocks and of lengths belongs to stream i, and
// a count of -1 means the file was refused, which differs from a file with no streams.
struct Streams {
  int32_t count = -1;
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<double> lengths;
};

// Makes a new detector on each call, so nothing passes from one snapshot to the next through the
// detector object.
Streams Detect(const std::string& path) {
  ComPtr<IMediaDet> det;
  EXPECT_EQ(CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC, IID_IMediaDet,
                             reinterpret_cast<void**>(det.ReleaseAndGetAddressOf())),
            S_OK);
  Streams s;
  if (det->put_Filename(Utf8ToUtf16(path).c_str()) != S_OK) return s;
  det->get_OutputStreams(&s.count);
  for (int32_t i = 0; i < s.count; ++i) {
    // The type and length calls below answer for the current stream, so the selection has to come
    // first.
    det->put_CurrentStream(i);
    AM_MEDIA_TYPE mt{};
    det->get_StreamMediaType(&mt);
    // Copies the format bytes out before FreeMediaType releases them.
    s.blocks.emplace_back(mt.pbFormat, mt.pbFormat + mt.cbFormat);
    FreeMediaType(mt);
    double len = 0;
    det->get_StreamLength(&len);
    s.lengths.push_back(len);
  }
  return s;
}

// The local graph reference is dropped on return, so a later Detect does not run beside a graph
// held here.
HRESULT Render(const std::string& path) {
  ComPtr<IGraphBuilder> graph;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                             reinterpret_cast<void**>(graph.ReleaseAndGetAddressOf())),
            S_OK);
  return graph->RenderFile(Utf8ToUtf16(path).c_str(), nullptr);
}

class KeptFileTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("kept-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    BackendTest::TearDown();
  }
  fs::path dir_;
};

// A copy of a test file, dated an hour back: settled, so the play check keeps it.
fs::path SettledCopy(const fs::path& dir, const std::string& name, const std::string& as) {
  fs::path p = dir / as;
  fs::copy_file(MediaPath(name), p, fs::copy_options::overwrite_existing);
  // Must follow the copy, since writing the file gives it a current time.
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  return p;
}

TEST_F(KeptFileTest, AProbeAfterThePlayCheckSeesWhatAFreshOpenSees) {
  for (const char* name : {"mp4_h264_aac.mp4", "ps_mpeg2_mp2.mpg", "avi_xvid_pcm.avi"}) {
    std::string path = SettledCopy(dir_, name, name).string();
    // The baseline has to be taken before Render, while no play check has seen this path.
    Streams fresh = Detect(path);
    ASSERT_EQ(Render(path), S_OK) << name;
    Streams after = Detect(path);
    EXPECT_EQ(after.count, fresh.count) << name;
    EXPECT_EQ(after.blocks, fresh.blocks) << name;
    EXPECT_EQ(after.lengths, fresh.lengths) << name;
  }
}

TEST_F(KeptFileTest, AFileReplacedAfterThePlayCheckIsOpenedAgain) {
  fs::path clip = SettledCopy(dir_, "mp4_h264_aac.mp4", "clip.avi");
  ASSERT_EQ(Render(clip.string()), S_OK);
  // Rewritten in place (same inode), and dated back again: only the size tells.
  {
    std::ifstream in(MediaPath("pcm16_stereo_44100.wav"), std::ios::binary);
    std::ofstream out(clip, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
  }
  // The block above has closed the output by now; a later flush would move the time forward again.
  fs::last_write_time(clip, fs::file_time_type::clock::now() - std::chrono::hours(1));
  Streams s = Detect(clip.string());
  EXPECT_EQ(s.count, 1) << "the WAV's one stream, not the MP4's two";

  clip = SettledCopy(dir_, "mp4_h264_aac.mp4", "clip.avi");
  ASSERT_EQ(Render(clip.string()), S_OK);
  // On POSIX an open descriptor can still read a removed file, so the -1 below shows that none was
  // reused.
  fs::remove(clip);
  EXPECT_EQ(Detect(clip.string()).count, -1) << "a file gone since is gone";
}

}  // namespace
}  // namespace mp::ffmpeg::testing
