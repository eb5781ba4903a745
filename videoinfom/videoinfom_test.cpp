/*
 * Checks what a fresh component reports, which indexes raise, and who ends up owning the objects
 * put into it. Values go in through the references that TQXVideoInfoWriter hands out and are read
 * back through the component's own getters, so a pass shows that both reach the same fields. Each
 * test builds its own objects, so the tests share no state and can run in any order.
 */
#include "videoinfom/videoinfom.h"

#include <gtest/gtest.h>

#include "platform/vcl/exceptions.h"
#include "videoinfom/writer.h"

namespace {

TEST(VideoInfo, NewComponentIsEmpty) {
  TQXVideoInfo vi(nullptr);
  EXPECT_EQ(vi.AudioStreamsCount(), 0);
  EXPECT_EQ(vi.TextStreamsCount(), 0);
  for (const std::string* s :
       {&vi.FileFormat(), &vi.OtherMajorType(), &vi.OtherSubType(), &vi.VideoMajorType(),
        &vi.VideoSubType(), &vi.AudioMajorType(), &vi.AudioSubType(), &vi.FileName()})
    EXPECT_EQ(*s, "");
  TQXVideoStreamInfo v = vi.Video();
  for (const std::string* s :
       {&v.Codec, &v.Duration, &v.DurationMS, &v.FOURCC, &v.OtherFormatType, &v.AspectRatio})
    EXPECT_EQ(*s, "");
  for (double d : {v.Bitrate, v.FrameRate, v.AspectRatioValue}) EXPECT_EQ(d, 0.0);
  for (int32_t n : {v.Width, v.Height, v.FramesCount, v.AspectX, v.AspectY}) EXPECT_EQ(n, 0);
  for (auto* list : {&vi.List_AudioCodecs(), &vi.List_VideoCodecs(), &vi.List_DirectShowFilters(),
                     &vi.List_VideoCaptureDevices(), &vi.List_AudioCaptureDevices(),
                     &vi.List_AudioOutputDevices(), &vi.List_TVTuners()})
    EXPECT_TRUE(list->empty());
  ASSERT_NE(vi.DVDInfo(), nullptr);
  EXPECT_EQ(vi.DVDInfo()->Titles.Count(), 0);
  EXPECT_EQ(vi.DVDInfo()->NumberOfTitles, 0u);
  EXPECT_EQ(vi.DVDInfo()->DiscID, 0u);
  EXPECT_FALSE(vi.DVDInfo()->SubpictureEnabled);
  EXPECT_EQ(vi.ClassName(), "TQXVideoInfo");
}

TEST(VideoInfo, AccessorsRaiseAListIndexErrorPastTheEnd) {
  TQXVideoInfo vi(nullptr);
  auto& audio = TQXVideoInfoWriter::AudioStreams(vi);
  audio.Add(new TQXAudioStreamInfo);
  audio.Add(new TQXAudioStreamInfo);
  audio.Items(1)->Codec = "second";
  EXPECT_EQ(vi.AudioStream(1)->Codec, "second");
  // With two streams the valid indexes are 0 and 1, so the count itself, 2, is the first index
  // that must raise.
  EXPECT_THROW(vi.AudioStream(static_cast<uint32_t>(vi.AudioStreamsCount())), EListError);
  // As a signed 32-bit number this index is -1, so the bounds check has to hold for it as well as
  // for 2.
  EXPECT_THROW(vi.AudioStream(0xFFFFFFFFu), EListError);
  EXPECT_THROW(vi.TextStream(0), EListError);
}

TEST(VideoInfo, VideoIsACopyAndFileNameIsWritable) {
  TQXVideoInfo vi(nullptr);
  TQXVideoInfoWriter::Video(vi).Width = 640;
  TQXVideoStreamInfo copy = vi.Video();
  // Had Video() been bound to a reference into the component, this write would replace the 640
  // checked next.
  copy.Width = 1;
  EXPECT_EQ(vi.Video().Width, 640);
  vi.SetFileName("/tmp/x.avi");
  EXPECT_EQ(vi.FileName(), "/tmp/x.avi");
}

TEST(VideoInfo, OwnerDestroysTheComponentAndAllItHolds) {
  // Under the sanitizer build a leak anywhere below fails the run.
  auto* owner = new TComponent(nullptr);
  auto* vi = new TQXVideoInfo(owner);
  TQXVideoInfoWriter::AudioStreams(*vi).Add(new TQXAudioStreamInfo);
  vi->DVDInfo()->Titles.Add(new TQX_DVD_TitleInfo);
  vi->DVDInfo()->Titles.Add(new TQX_DVD_TitleInfo);
  vi->List_TVTuners().push_back("tuner");
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Components(0), vi);
  // The component is on the heap and is not deleted here, because its owner does that; a second
  // delete would free it twice.
  delete owner;
}

TEST(VideoInfo, WritingDVDInfoStoresTheObjectAndHandsBackThePreviousOne) {
  TQXVideoInfo vi(nullptr);
  TQXDVDInfo* first = vi.DVDInfo();
  auto* mine = new TQXDVDInfo;
  std::unique_ptr<TQXDVDInfo> previous = vi.SetDVDInfo(mine);
  EXPECT_EQ(previous.get(), first);
  EXPECT_EQ(vi.DVDInfo(), mine);
  // A non-null result here would be a unique_ptr to the object the component still holds, and
  // would delete it at the end of the statement.
  EXPECT_EQ(vi.SetDVDInfo(mine), nullptr) << "the same object changes no hands";
}

TEST(DVDInfo, TitlesOwnTheirElementsAndRaisePastTheEnd) {
  TQXDVDInfo info;
  for (int t = 1; t <= 3; ++t) {
    auto* title = new TQX_DVD_TitleInfo;
    // Title t lands at index t - 1, so reading 1 at index 0 and 3 at index 2 shows that insertion
    // order is kept.
    title->ChaptersCount = static_cast<uint32_t>(t);
    info.Titles.Add(title);
  }
  EXPECT_EQ(info.Titles.Count(), 3);
  EXPECT_EQ(info.Titles.Item(0)->ChaptersCount, 1u);
  EXPECT_EQ(info.Titles.Item(2)->ChaptersCount, 3u);
  EXPECT_THROW(info.Titles.Item(3), EListError);
  info.Titles.Clear();
  EXPECT_EQ(info.Titles.Count(), 0);

  TQX_DVD_AudioStreams streams;
  streams.Add(new TQX_DVD_AudioStream);
  EXPECT_NE(streams.Item(0), nullptr);
  EXPECT_THROW(streams.Item(1), EListError);
}

}  // namespace
