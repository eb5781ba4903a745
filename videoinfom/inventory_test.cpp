/*
 * Checks the inventory lists and codec dialogs of TQXVideoInfo against a simulated machine and the
 * encoders of the FFmpeg in use. The lists are compared with what the device enumerator itself
 * reports, and the dialogs with the requests recorded while a test runs, so no window is needed.
 * Class registrations and the dialog presenter outlive a single object, so whatever a test changes
 * there has to be put back before the next one.
 */
#include "videoinfom/inventory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "backends/builtin.h"
#include "backends/devices/devices_backend.h"
#include "backends/devices/fake_machine.h"
#include "backends/ffmpeg/system_encoders.h"
#include "platform/com/dialogs.h"
#include "qx_ds_adds_for_info/sys_dev_enum.h"
#include "videoinfom/videoinfom.h"

namespace {

using mp::DialogKind;
using mp::DialogRequest;
using mp::devices::testing::FakeMachine;

class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    mp::RegisterBuiltinClasses();
  }
  void TearDown() override {
    // One test removes the device enumerator's class; registering the device classes again here
    // restores it even when that test stops early.
    mp::RegisterDeviceClasses();
    CoUninitialize();
  }
  mp::devices::testing::ShownDialogs shown;
};

// Copies the lists, keyed by property name, so the result is a snapshot that a later ReadLists on
// the same object does not alter.
std::map<std::string, std::vector<std::string>> Lists(const TQXVideoInfo& vi) {
  std::map<std::string, std::vector<std::string>> out;
  for (const mp::InventoryList& l : mp::InventoryLists()) out[l.name] = (vi.*l.list)();
  return out;
}

TEST_F(InventoryTest, ReadListsFillsEachListFromItsCategoryOnce) {
  FakeMachine machine;  // cameras and sound cards, no tuner
  machine.AddVideoNode(0, "USB Camera");
  // The same name on purpose: two devices that share a name must give two entries, not one.
  machine.AddVideoNode(1, "USB Camera");
  machine.AddSoundCard(0, "PCH", "HDA Intel PCH");
  machine.AddPcm(0, 0, "ALC3232 Analog", true, true);
  // Device 3 only plays while device 0 also records, which is why the output list below has two
  // entries and the capture list one.
  machine.AddPcm(0, 3, "HDMI 0", true, false);
  TQXVideoInfo vi(nullptr);
  vi.ReadLists();
  auto once = Lists(vi);
  EXPECT_EQ(once["List_VideoCaptureDevices"],
            (std::vector<std::string>{"USB Camera", "USB Camera"}));
  EXPECT_EQ(once["List_AudioCaptureDevices"],
            (std::vector<std::string>{"HDA Intel PCH, ALC3232 Analog"}));
  EXPECT_EQ(once["List_AudioOutputDevices"].size(), 2u);
  EXPECT_TRUE(once["List_TVTuners"].empty());
  EXPECT_FALSE(once["List_AudioCodecs"].empty());
  EXPECT_FALSE(once["List_VideoCodecs"].empty());
  EXPECT_EQ(once["List_DirectShowFilters"].front(), "File Source");
  // Each list holds what the enumerator lists for its category, in its order.
  for (const mp::InventoryList& l : mp::InventoryLists()) {
    TQXSysDevEnum e(l.category);
    // An ASSERT because the loop below indexes the list by the enumerator's count.
    ASSERT_EQ(static_cast<int32_t>(once[l.name].size()), e.GetCountFilters()) << l.name;
    for (int32_t i = 0; i < e.GetCountFilters(); ++i)
      EXPECT_EQ(once[l.name][static_cast<size_t>(i)], e.GetFilter(i).FriendlyName);
  }

  vi.ReadLists();
  EXPECT_EQ(Lists(vi), once);  // emptied first, never appended twice
  // Added after two reads, so the tuner can appear only if ReadLists asks the machine again each
  // time.
  machine.AddDvbFrontend(0, 0);
  vi.ReadLists();
  EXPECT_EQ(vi.List_TVTuners(), (std::vector<std::string>{"DVB adapter 0 frontend 0"}));
}

TEST_F(InventoryTest, WithoutADeviceEnumeratorEveryListEndsEmpty) {
  TQXVideoInfo vi(nullptr);
  vi.ReadLists();
  // The lists must hold something first, or finding them empty below would prove nothing about
  // their being cleared.
  ASSERT_FALSE(vi.List_AudioCodecs().empty());
  CoUnregisterClass(CLSID_SystemDeviceEnum);
  EXPECT_NO_THROW(vi.ReadLists());
  for (const auto& [name, list] : Lists(vi)) EXPECT_TRUE(list.empty()) << name;
  EXPECT_FALSE(vi.VideoCodecHasDialog("MPEG-4 part 2", ppVFWCompConfig));
}

TEST_F(InventoryTest, DialogQueriesFindTheNameInTheirOwnCategory) {
  TQXVideoInfo vi(nullptr);
  // Has to outlive rows, which keeps only a pointer to its characters.
  const std::string longName(300, 'x');
  // Each row names the query to call, so one name can be tried in several categories. "MPEG-4 part
  // 2" is found among video codecs in any letter case, but not among audio codecs or filters.
  struct Row {
    bool (TQXVideoInfo::*has)(const std::string&, QX_Filter_PropertyPage);
    const char* name;
    QX_Filter_PropertyPage kind;
    bool expect;
  } rows[] = {
      {&TQXVideoInfo::VideoCodecHasDialog, "MPEG-4 part 2", ppVFWCompConfig, true},
      {&TQXVideoInfo::VideoCodecHasDialog, "MPEG-4 PART 2", ppDefault, true},
      {&TQXVideoInfo::VideoCodecHasDialog, "mpeg-4 part 2", ppVFWCompAbout, true},
      {&TQXVideoInfo::VideoCodecHasDialog, "MPEG-4 part 2", ppVFWCapFormat, false},
      {&TQXVideoInfo::AudioCodecHasDialog, "MPEG-4 part 2", ppVFWCompAbout, false},
      {&TQXVideoInfo::FilterHasDialog, "MPEG-4 part 2", ppVFWCompAbout, false},
      {&TQXVideoInfo::AudioCodecHasDialog, "PCM signed 16-bit little-endian", ppVFWCompAbout, true},
      {&TQXVideoInfo::AudioCodecHasDialog, "PCM signed 16-bit little-endian", ppVFWCompConfig,
       false},
      {&TQXVideoInfo::AudioCodecHasDialog, "PCM signed 16-bit little-endian", ppDefault, false},
      {&TQXVideoInfo::AudioCodecHasDialog, "", ppVFWCompAbout, false},
      {&TQXVideoInfo::FilterHasDialog, "File Source", ppDefault, false},
      {&TQXVideoInfo::FilterHasDialog, "", ppDefault, false},
      {&TQXVideoInfo::FilterHasDialog, longName.c_str(), ppDefault, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ((vi.*r.has)(r.name, r.kind), r.expect) << r.name << " " << int(r.kind);
}

TEST_F(InventoryTest, ShowOperationsShowTheDialogOrNothing) {
  TQXVideoInfo vi(nullptr);
  // The caller's spelling differs from the device's in case only; the caption checked below
  // carries the device's own spelling.
  vi.VideoCodecShowDialog("mpeg-4 PART 2", ppDefault);
  vi.VideoCodecShowDialog("MPEG-4 part 2", ppVFWCompAbout);
  ASSERT_EQ(shown.requests.size(), 2u);
  EXPECT_EQ(shown.requests[0].kind, DialogKind::kPropertyFrame);
  EXPECT_EQ(shown.requests[0].caption, "MPEG-4 part 2");
  EXPECT_EQ(shown.requests[0].owner, 0u);
  EXPECT_EQ(shown.requests[1].kind, DialogKind::kCompressorAbout);
  // Cleared so that the final check covers just the five calls that follow. They try a dialog the
  // codec does not have, a name from another category, an empty name, a filter without a default
  // page and a kind forced by a cast.
  shown.requests.clear();
  vi.AudioCodecShowDialog("PCM signed 16-bit little-endian", ppVFWCompConfig);
  vi.AudioCodecShowDialog("MPEG-4 part 2", ppVFWCompAbout);
  vi.FilterShowDialog("", ppDefault);
  vi.FilterShowDialog("Video Renderer", ppDefault);
  vi.VideoCodecShowDialog("MPEG-4 part 2", static_cast<QX_Filter_PropertyPage>(40));
  EXPECT_TRUE(shown.requests.empty());
}

TEST_F(InventoryTest, EqualNamesAddressTheLaterEncoder) {
  const mp::ffmpeg::SystemEncoders* table = mp::ffmpeg::SystemEncoders::Get();
  ASSERT_TRUE(table);
  // Two encoders of one kind with one long name (libwebp and libwebp_anim, ac3 and ac3_fixed):
  // the later one in the enumeration is the one addressed.
  const auto& all = table->Encoders();
  auto same = [](const auto& a, const auto& b) {
    return a.video == b.video && a.longName == b.longName;
  };
  const mp::ffmpeg::SystemEncoder* later = nullptr;
  for (const auto& a : all) {
    // The count includes a itself, so fewer than 2 means that no other encoder shares its kind and
    // long name.
    if (std::count_if(all.begin(), all.end(), [&](const auto& b) { return same(a, b); }) < 2)
      continue;
    // Runs to the end without stopping at a match, so later is left on the last one: with equals
    // at positions 4 and 9 it points to 9. The outer loop then ends at this first shared name.
    for (const auto& b : all)
      if (same(a, b)) later = &b;
    break;
  }
  // Whether such a pair exists depends on how the FFmpeg library was built, so its absence is no
  // failure.
  if (!later) GTEST_SKIP() << "this FFmpeg has no two encoders of one name";
  TQXVideoInfo vi(nullptr);
  vi.ReadLists();
  const auto& list = later->video ? vi.List_VideoCodecs() : vi.List_AudioCodecs();
  EXPECT_GE(std::count(list.begin(), list.end(), later->longName), 2);
  if (later->video)
    vi.VideoCodecShowDialog(later->longName, ppVFWCompAbout);
  else
    vi.AudioCodecShowDialog(later->longName, ppVFWCompAbout);
  ASSERT_EQ(shown.requests.size(), 1u);
  std::map<std::string, std::string> facts(shown.requests[0].facts.begin(),
                                           shown.requests[0].facts.end());
  // The long names are equal by choice, so only the encoder's short name shows which of them was
  // addressed.
  EXPECT_EQ(facts["Encoder"], later->name);
}

// Keeps only the captions, which is enough to tell that a request arrived here and for which
// device.
class RecordingPresenter final : public mp::DialogPresenter {
 public:
  void Present(const DialogRequest& r) override { captions.push_back(r.caption); }
  std::vector<std::string> captions;
};

TEST_F(InventoryTest, AnInstalledPresenterShowsInsteadOfTheHook) {
  RecordingPresenter presenter;
  mp::SetDialogPresenter(&presenter);
  TQXVideoInfo vi(nullptr);
  vi.VideoCodecShowDialog("MPEG-4 part 2", ppVFWCompConfig);
  // The presenter is a local variable, so it must be taken out before the test returns; nothing
  // between the two calls may leave early.
  mp::SetDialogPresenter(nullptr);
  EXPECT_EQ(presenter.captions, (std::vector<std::string>{"MPEG-4 part 2"}));
  // The fixture's recorder must stay empty: a request goes to the presenter or to the hook, not to
  // both.
  EXPECT_TRUE(shown.requests.empty());
}

}  // namespace
