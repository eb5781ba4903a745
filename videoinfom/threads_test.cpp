// Several threads, each with its own object system and component, probing and play-checking
// the test media at once: every answer is the one a lone thread gets. Under ThreadSanitizer
// this shows the layers below the component (class table, running object table, the FFmpeg
// back end and the file that the play check hands to the probe) shared safely.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "backends/builtin.h"
#include "platform/com/com.h"
#include "platform/com/objidl.h"
#include "tests/support/test_support.h"
#include "videoinfom/file_probe.h"
#include "videoinfom/videoinfom.h"

namespace {

using mp::testing::Media;

// What the demo shows of a file, as one text.
std::string Answer(const std::string& path) {
  TQXVideoInfo vi(nullptr);
  QX_FILE_PLAY_ERROR code = QX_FP_UNKNOWN_ERROR;
  std::u16string message;
  bool playable = vi.IsFilePlayable(Utf8ToUtf16(path), code, message);
  vi.SetFileName(path);
  vi.ReadInfo();
  TQXVideoStreamInfo v = vi.Video();
  std::string text = std::to_string(playable) + "|" + std::to_string(code) + "|" + vi.FileFormat() +
                     "|" + vi.VideoMajorType() + "|" + vi.VideoSubType() + "|" + vi.AudioSubType() +
                     "|" + v.Codec + "|" + v.FOURCC + "|" + v.Duration + "|" +
                     std::to_string(v.Width) + "x" + std::to_string(v.Height) + "|" +
                     std::to_string(v.FramesCount) + "|" + v.AspectRatio;
  for (int32_t i = 0; i < vi.AudioStreamsCount(); ++i) {
    const TQXAudioStreamInfo* a = vi.AudioStream(static_cast<uint32_t>(i));
    text += "|" + a->Codec + "," + a->SampleRate + "," + a->Channels + "," + a->DurationMS;
  }
  return text;
}

TEST(Threads, EachThreadWithItsOwnComponentGetsTheLoneThreadsAnswers) {
  mp::RegisterBuiltinClasses();
  const std::vector<std::string> files = {
      Media("avi_xvid_pcm.avi"),         Media("mp4_h264_aac.mp4"),       Media("ps_mpeg2_mp2.mpg"),
      Media("mkv_h264_2vorbis_sub.mkv"), Media("pcm16_stereo_44100.wav"), Media("random.avi"),
      Media("mov_h264_aac.mov"),         Media("no-such-file.avi")};
  std::vector<std::string> alone;
  CoInitialize(nullptr);
  for (const auto& f : files) alone.push_back(Answer(f));
  CoUninitialize();
  ASSERT_NE(alone[0].rfind("1|0|AVI|Video", 0), std::string::npos) << alone[0];

  constexpr int kThreads = 4, kRounds = 3;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CoInitialize(nullptr);
      // Each thread starts at a different file, so that the same file is also probed by two
      // threads at once.
      for (int r = 0; r < kRounds; ++r)
        for (size_t i = 0; i < files.size(); ++i)
          got[t].push_back(Answer(files[(i + static_cast<size_t>(t)) % files.size()]));
      CoUninitialize();
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (size_t k = 0; k < got[t].size(); ++k) {
      size_t i = (k % files.size() + static_cast<size_t>(t)) % files.size();
      EXPECT_EQ(got[t][k], alone[i]) << "thread " << t << ", " << files[i];
    }
  }
}

}  // namespace
