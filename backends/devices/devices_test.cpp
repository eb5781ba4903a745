/*
 * Tests the device enumerator from the caller's side: classes are registered, the enumerator is
 * created through CoCreateInstance, and devices are read and bound through their monikers.
 * Hardware tests lay out a fake machine and, where driver answers matter, a scripted kernel, and
 * must do so before they enumerate. Encoder tests instead use the FFmpeg installed on the machine,
 * so they expect it to have encoders such as mpeg4 and pcm_s16le. Dialogs are recorded by
 * ShownDialogs, whose requests the tests then inspect.
 */
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <optional>

#include "backends/builtin.h"
#include "backends/devices/device_filters.h"
#include "backends/devices/devices_backend.h"
#include "backends/devices/fake_machine.h"
#include "backends/ffmpeg/filter_catalog.h"
#include "backends/ffmpeg/system_encoders.h"
#include "backends/ffmpeg/test_media.h"
#include "platform/com/dialogs.h"
#include "platform/com/name_guid.h"
#include "platform/dshow/dshow.h"

namespace mp::devices {
namespace {

using testing::FakeMachine;
using testing::ScriptedKernel;

// Registration runs for each test but takes effect once per process. TearDown removes the dialog
// hook, so that one test's hook cannot receive the dialogs of the next.
class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    RegisterBuiltinClasses();
  }
  void TearDown() override {
    SetDialogHook(nullptr);
    CoUninitialize();
  }
};

// What a caller can learn about a device without binding it. The optional fields keep a missing
// property apart from an empty one: a camera has no fcc at all, while a PCM encoder has an empty
// one.
struct Device {
  ComPtr<IMoniker> moniker;
  std::string name, clsid, display;
  std::optional<std::string> fcc, path;
};

// Gives nullopt for any result other than S_OK, so a test can check that a property is absent.
std::optional<std::string> Read(IMoniker* m, const char16_t* property) {
  ComPtr<IPropertyBag> bag;
  EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                             reinterpret_cast<void**>(bag.ReleaseAndGetAddressOf())),
            S_OK);
  VARIANT v;
  if (bag->Read(property, &v, nullptr) != S_OK) return std::nullopt;
  EXPECT_EQ(v.vt, VT_BSTR);
  return Utf16ToUtf8(v.bstrVal);
}

// The devices of a category through the system device enumerator, as a caller sees them.
std::vector<Device> Enumerate(const GUID& category, HRESULT expect = S_OK) {
  // Expectations here do not stop the test, so callers still check the size or names of the list
  // before they index it.
  ComPtr<ICreateDevEnum> e;
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_ICreateDevEnum,
                             reinterpret_cast<void**>(e.ReleaseAndGetAddressOf())),
            S_OK);
  ComPtr<IEnumMoniker> monikers;
  HRESULT hr = e->CreateClassEnumerator(category, monikers.ReleaseAndGetAddressOf(), 0);
  EXPECT_EQ(hr, expect);
  std::vector<Device> out;
  if (hr != S_OK) {
    // S_FALSE counts as success, so the null enumerator is checked explicitly.
    EXPECT_FALSE(monikers);
    return out;
  }
  ComPtr<IMoniker> m;
  // ReleaseAndGetAddressOf drops the loop's reference to the previous moniker before the next is
  // stored; the copy in the Device keeps that moniker alive.
  while (monikers->Next(1, m.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    Device d;
    d.moniker = m;
    // The placeholder makes a missing mandatory property show up as a wrong value in a comparison
    // instead of throwing.
    d.name = Read(m.Get(), u"FriendlyName").value_or("?");
    d.clsid = Read(m.Get(), u"CLSID").value_or("?");
    d.fcc = Read(m.Get(), u"FccHandler");
    d.path = Read(m.Get(), u"DevicePath");
    LPOLESTR display = nullptr;
    EXPECT_EQ(m->GetDisplayName(nullptr, nullptr, &display), S_OK);
    d.display = Utf16ToUtf8(display);
    CoTaskMemFree(display);
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<std::string> Names(const std::vector<Device>& devices) {
  std::vector<std::string> out;
  for (const Device& d : devices) out.push_back(d.name);
  return out;
}

// Returns null when binding fails. Tests that expect a failure pass hr to learn the reason.
ComPtr<IBaseFilter> Bind(IMoniker* m, HRESULT* hr = nullptr) {
  ComPtr<IBaseFilter> f;
  HRESULT r = m->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                              reinterpret_cast<void**>(f.ReleaseAndGetAddressOf()));
  if (hr) *hr = r;
  return f;
}

std::string NameOf(IBaseFilter* f) {
  FILTER_INFO info{};
  EXPECT_EQ(f->QueryFilterInfo(&info), S_OK);
  // The filter info carries a counted reference to the graph, which must be given back here.
  if (info.pGraph) info.pGraph->Release();
  return Utf16ToUtf8(info.achName);
}

CLSID ClassOf(IBaseFilter* f) {
  CLSID c{};
  EXPECT_EQ(f->GetClassID(&c), S_OK);
  return c;
}

// A machine with two cameras of one name (the first with its metadata node), a DVB tuner,
// a sound card with playback and capture, and one that only plays.
void LayOut(FakeMachine& m) {
  m.AddVideoNode(0, "USB Camera");
  m.AddVideoNode(1, "USB Camera", 1);
  m.AddVideoNode(10, "USB Camera");
  m.AddDvbFrontend(0, 0);
  m.AddSoundCard(0, "PCH", "HDA Intel PCH");
  m.AddPcm(0, 0, "ALC3232 Analog", true, true);
  m.AddPcm(0, 3, "HDMI 0", true, false);
  m.AddSoundCard(1, "Headset", "USB Headset");
  m.AddPcm(1, 0, "USB Audio", true, false);
}

TEST(NameGuid, MatchesTheRfcDigestAndVersion5Recipe) {
  // The digest has 20 bytes, so indexes 0 and 19 check both of its ends.
  auto d = Sha1("abc");
  EXPECT_EQ(d[0], 0xA9);
  EXPECT_EQ(d[19], 0x9D);
  // A thousand bytes plus padding fill sixteen blocks of 64 bytes, which exercises the carrying of
  // state from block to block.
  EXPECT_EQ(Sha1(std::string(1000, 'a'))[0], 0x29);  // several blocks
  // RFC 4122's DNS namespace and the name the Python documentation uses.
  GUID dns = MakeGuid("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}");
  // The third group starts with 5, the version, and the fourth with 9, whose top two bits are the
  // RFC variant; both are set over the digest's own bits.
  EXPECT_EQ(GuidToString(NameBasedGuid(dns, "python.org")),
            "{886313E1-3B8A-5372-9B90-0C9AEE199E5D}");
}

// Checks both ends of the fixed list, so a category that is added, dropped or moved to either end
// shows up here.
TEST_F(DevicesTest, CategoriesListEveryInventoryCategoryWithItsName) {
  auto categories = Enumerate(CLSID_ActiveMovieCategories);
  ASSERT_EQ(categories.size(), 7u);
  EXPECT_EQ(categories[0].name, "Audio Compressors");
  EXPECT_EQ(categories[0].clsid, GuidToString(CLSID_AudioCompressorCategory));
  EXPECT_EQ(categories[6].name, "WDM Streaming TV Tuner Devices");
  EXPECT_EQ(categories[6].clsid, GuidToString(AM_KSCATEGORY_TVTUNER));
  HRESULT hr = S_OK;
  // A category is an entry without an object behind it, so binding must fail with MK_E_NOOBJECT
  // and not merely return null.
  EXPECT_FALSE(Bind(categories[0].moniker.Get(), &hr));
  EXPECT_EQ(hr, MK_E_NOOBJECT);
}

TEST_F(DevicesTest, FakeMachineListsItsDevicesInOrder) {
  FakeMachine machine;
  LayOut(machine);
  auto cameras = Enumerate(CLSID_VideoInputDeviceCategory);
  // The metadata node (video1, the second node of its device) is no capture device.
  ASSERT_EQ(Names(cameras), (std::vector<std::string>{"USB Camera", "USB Camera"}));
  // Both cameras share a name and a class, so only the device path tells them apart.
  EXPECT_EQ(cameras[0].path, machine.Path("dev/video0"));
  EXPECT_EQ(cameras[1].path, machine.Path("dev/video10"));
  EXPECT_EQ(cameras[0].clsid, GuidToString(CLSID_V4l2CaptureSource));
  // The FccHandler property is offered for encoders alone; a camera must lack it rather than
  // return an empty text.
  EXPECT_FALSE(cameras[0].fcc);

  EXPECT_EQ(Names(Enumerate(AM_KSCATEGORY_TVTUNER)),
            (std::vector<std::string>{"DVB adapter 0 frontend 0"}));
  // Only device 0 of the first card captures, so it is the single entry here, while the playback
  // list below holds all three PCMs. The names join the card's long name and the PCM's name.
  EXPECT_EQ(Names(Enumerate(CLSID_AudioInputDeviceCategory)),
            (std::vector<std::string>{"HDA Intel PCH, ALC3232 Analog"}));
  auto outputs = Enumerate(CLSID_AudioRendererCategory);
  EXPECT_EQ(Names(outputs),
            (std::vector<std::string>{"HDA Intel PCH, ALC3232 Analog", "HDA Intel PCH, HDMI 0",
                                      "USB Headset, USB Audio"}));
  // The path is built from the card and device numbers, here card 0 and device 3, and not from the
  // position in the list.
  EXPECT_EQ(outputs[1].path, "hw:0,3");
  EXPECT_EQ(outputs[2].clsid, GuidToString(CLSID_AlsaRenderer));

  // The same devices in the same order on the next call.
  std::vector<std::string> first, second;
  // Display names are compared because they are unique, whereas friendly names may repeat.
  for (const Device& d : Enumerate(CLSID_AudioRendererCategory)) first.push_back(d.display);
  for (const Device& d : outputs) second.push_back(d.display);
  EXPECT_EQ(first, second);

  for (const Device& d : cameras) {
    ComPtr<IBaseFilter> f = Bind(d.moniker.Get());
    ASSERT_TRUE(f);
    // The filter takes its name from the node, so two filters can carry the same name and still
    // stand for different devices.
    EXPECT_EQ(NameOf(f.Get()), "USB Camera");
    EXPECT_EQ(ClassOf(f.Get()), CLSID_V4l2CaptureSource);
  }
}

TEST_F(DevicesTest, EmptyMachineAndUnknownCategoriesAnswerSFalse) {
  FakeMachine machine;  // no devices, not even the class folders
  // The last two GUIDs are not device categories. They take the fallback of DevicesOf and must
  // look the same to a caller as a category without devices.
  for (const GUID& c :
       {CLSID_VideoInputDeviceCategory, AM_KSCATEGORY_TVTUNER, CLSID_AudioInputDeviceCategory,
        CLSID_AudioRendererCategory, MEDIATYPE_Video, GUID_NULL})
    EXPECT_TRUE(Enumerate(c, S_FALSE).empty());
  // A card that cannot capture leaves the capture category empty.
  machine.AddSoundCard(0, "HDMI", "HDA NVidia");
  // The two flags are playback and capture, in that order, so this PCM only plays.
  machine.AddPcm(0, 3, "HDMI 0", true, false);
  EXPECT_TRUE(Enumerate(CLSID_AudioInputDeviceCategory, S_FALSE).empty());
  EXPECT_EQ(Enumerate(CLSID_AudioRendererCategory).size(), 1u);
}

// Listing and binding are separate steps, and a device may vanish in between. The lists must
// therefore be taken before the removals, so that the monikers are the stale ones a caller would
// hold.
TEST_F(DevicesTest, DeviceGoneBeforeBindingYieldsNoFilter) {
  FakeMachine machine;
  LayOut(machine);
  auto cameras = Enumerate(CLSID_VideoInputDeviceCategory);
  auto tuners = Enumerate(AM_KSCATEGORY_TVTUNER);
  auto mics = Enumerate(CLSID_AudioInputDeviceCategory);
  auto outputs = Enumerate(CLSID_AudioRendererCategory);
  // Each removal takes away something different: a device node, a device's sysfs folder, the DVB
  // class folder and a sound card's folder. For cameras this covers both halves of the presence
  // check, since either missing path is enough.
  machine.Remove("dev/video0");
  machine.Remove("sys/class/video4linux/video10");
  machine.Remove("sys/class/dvb");
  machine.Remove("proc/asound/card0");
  for (IMoniker* m : {cameras[0].moniker.Get(), cameras[1].moniker.Get(), tuners[0].moniker.Get(),
                      mics[0].moniker.Get(), outputs[0].moniker.Get()}) {
    HRESULT hr = S_OK;
    EXPECT_FALSE(Bind(m, &hr));
    EXPECT_EQ(hr, MK_E_NOOBJECT);
  }
  // Entry 2 is the headset on card 1, which shows that the check looks at the device's own card.
  EXPECT_TRUE(Bind(outputs[2].moniker.Get()));  // the other card is still there
}

// When the driver answers, its capabilities decide in which categories a node is listed, and its
// formats and controls decide which dialogs its filter has. The four nodes cover a tuner that also
// captures, a full camera, a metadata node and a camera with nothing to choose.
TEST_F(DevicesTest, DriverAnswersDecideCaptureTunerAndDialogs) {
  FakeMachine machine;
  machine.AddVideoNode(0, "TV Card");
  machine.AddVideoNode(1, "Camera");
  machine.AddVideoNode(2, "Camera metadata");  // index 0, but the driver says metadata
  machine.AddVideoNode(3, "Still camera");
  machine.AddDvbFrontend(1, 0);
  ScriptedKernel kernel;
  V4l2Facts tv;
  tv.answered = true;
  // Both flags are set, so this one node must appear among the cameras and among the tuners.
  tv.caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_TUNER;
  tv.formats = {{"YUYV", "YUYV 4:2:2", {{"720x576", "25 fps"}}, true, "720x576"}};
  V4l2Facts cam;
  cam.answered = true;
  cam.caps = V4L2_CAP_VIDEO_CAPTURE;
  // Two formats with three sizes in all, of which MJPG at 640x480 is current. YUYV offers 640x480
  // as well, so a match by size alone would mark two rows.
  cam.formats = {
      {"MJPG", "Motion-JPEG", {{"1280x720", "30 fps"}, {"640x480", "30, 15 fps"}}, true, "640x480"},
      {"YUYV", "YUYV 4:2:2", {{"640x480", "30 fps"}}, false, ""}};
  cam.controls = {{"Brightness", "integer", "128", "128", "0 to 255, step 1"}};
  V4l2Facts meta;
  meta.answered = true;
  meta.caps = V4L2_CAP_META_CAPTURE;
  // Starts as the full camera and is cut down to one format with one size and no controls, which
  // should leave it without any dialog.
  V4l2Facts still = cam;
  still.formats.resize(1);
  still.formats[0].sizes.resize(1);
  still.controls.clear();
  kernel.v4l2[machine.Path("dev/video0")] = tv;
  kernel.v4l2[machine.Path("dev/video1")] = cam;
  kernel.v4l2[machine.Path("dev/video2")] = meta;
  kernel.v4l2[machine.Path("dev/video3")] = still;
  // The name the driver gives replaces the one otherwise made from the adapter and frontend
  // numbers, as in "DVB adapter 0 frontend 0".
  kernel.dvb[machine.Path("dev/dvb/adapter1/frontend0")] = "Silicon Labs Si2168";

  auto cameras = Enumerate(CLSID_VideoInputDeviceCategory);
  // The metadata node drops out, so index 2 of this list is the still camera, which is /dev/video3
  // and not video2. The rows below use these list positions.
  EXPECT_EQ(Names(cameras), (std::vector<std::string>{"TV Card", "Camera", "Still camera"}));
  EXPECT_EQ(Names(Enumerate(AM_KSCATEGORY_TVTUNER)),
            (std::vector<std::string>{"TV Card", "Silicon Labs Si2168"}));

  // HasDialog: format when more than one format, source when there are controls, never display.
  struct Row {
    int camera;
    int32_t dialog;
    HRESULT expect;
  } rows[] = {
      {0, VfwCaptureDialog_Format, S_FALSE},  {0, VfwCaptureDialog_Source, S_FALSE},
      {1, VfwCaptureDialog_Format, S_OK},     {1, VfwCaptureDialog_Source, S_OK},
      {1, VfwCaptureDialog_Display, S_FALSE}, {2, VfwCaptureDialog_Format, S_FALSE},
      {2, VfwCaptureDialog_Source, S_FALSE},  {1, 3, E_INVALIDARG},
  };
  // The value 3 in the last row combines the source and format bits. Dialog numbers are matched as
  // whole values, so it is invalid and does not stand for either dialog.
  for (const Row& r : rows) {
    ComPtr<IBaseFilter> f = Bind(cameras[static_cast<size_t>(r.camera)].moniker.Get());
    ComPtr<IAMVfwCaptureDialogs> dialogs;
    ASSERT_EQ(f.As(&dialogs), S_OK);
    EXPECT_EQ(dialogs->HasDialog(r.dialog), r.expect) << r.camera << " " << r.dialog;
  }

  ComPtr<IBaseFilter> camera = Bind(cameras[1].moniker.Get());
  ComPtr<IAMVfwCaptureDialogs> dialogs;
  ASSERT_EQ(camera.As(&dialogs), S_OK);
  testing::ShownDialogs shown;
  EXPECT_EQ(dialogs->ShowDialog(VfwCaptureDialog_Format, nullptr), S_OK);
  EXPECT_EQ(dialogs->ShowDialog(VfwCaptureDialog_Source, nullptr), S_OK);
  // The display dialog is a known number that the device lacks, hence E_NOTIMPL here, while
  // HasDialog answers S_FALSE for it.
  EXPECT_EQ(dialogs->ShowDialog(VfwCaptureDialog_Display, nullptr), E_NOTIMPL);
  // The refused display call returns before anything is presented, so only the two dialogs before
  // it are recorded.
  ASSERT_EQ(shown.requests.size(), 2u);
  const DialogRequest& format = shown.requests[0];
  EXPECT_EQ(format.kind, DialogKind::kCaptureFormat);
  EXPECT_EQ(format.caption, "Camera");
  ASSERT_EQ(format.pages.size(), 1u);
  // There is one row for each pair of format and size: two for MJPG and one for YUYV.
  ASSERT_EQ(format.pages[0].rows.size(), 3u);
  EXPECT_EQ(format.pages[0].rows[1].name, "MJPG 640x480");
  EXPECT_EQ(format.pages[0].rows[1].current, "selected");
  EXPECT_EQ(format.pages[0].rows[1].range, "30, 15 fps");
  const DialogRequest& source = shown.requests[1];
  EXPECT_EQ(source.kind, DialogKind::kCaptureSource);
  ASSERT_EQ(source.pages[0].rows.size(), 1u);
  EXPECT_EQ(source.pages[0].rows[0].name, "Brightness");
  EXPECT_EQ(source.pages[0].rows[0].range, "0 to 255, step 1");

  // Unplugged after binding: the device is asked afresh and has no dialog left.
  machine.Remove("dev/video1");
  // The filter still exists and keeps its interface, but the query finds no formats, which is
  // fewer than the two choices a dialog needs.
  EXPECT_EQ(dialogs->HasDialog(VfwCaptureDialog_Format), S_FALSE);
}

TEST_F(DevicesTest, OtherDevicesOfferNoCaptureDialogs) {
  FakeMachine machine;
  LayOut(machine);
  for (const GUID& c :
       {AM_KSCATEGORY_TVTUNER, CLSID_AudioInputDeviceCategory, CLSID_AudioRendererCategory}) {
    // The list is a temporary that ends with this statement. The filter outlives it because Bind
    // returns a reference of its own.
    ComPtr<IBaseFilter> f = Bind(Enumerate(c)[0].moniker.Get());
    ASSERT_TRUE(f);
    ComPtr<IAMVfwCaptureDialogs> dialogs;
    // Plain device filters must refuse the interface outright, so that a caller does not offer
    // dialogs which could never open.
    EXPECT_EQ(f.As(&dialogs), E_NOINTERFACE);
  }
}

// Encoders of the machine's FFmpeg, by short name.
std::optional<Device> Encoder(const std::string& name, bool video) {
  // Matches the whole display name, which holds the encoder's short name. The friendly name is the
  // long one and is not used as a key. Gives nullopt if the encoder is not in the chosen category.
  for (Device& d : Enumerate(video ? CLSID_VideoCompressorCategory : CLSID_AudioCompressorCategory))
    if (d.display == "@device:encoder:" + name) return d;
  return std::nullopt;
}

// Guards against other categories pulling in the encoder table. The table stays loaded for the
// rest of the process, so the check means something only if no earlier test has asked for
// encoders; otherwise the test is skipped.
TEST_F(DevicesTest, EncoderListsAreLoadedOnlyWhenAskedFor) {
  if (SystemEncoders::Loaded()) GTEST_SKIP() << "an earlier test of this process loaded them";
  FakeMachine machine;
  Enumerate(CLSID_VideoInputDeviceCategory, S_FALSE);
  // The filter list comes from the FFmpeg back end too, yet it must not load the encoders.
  Enumerate(CLSID_LegacyAmFilterCategory);
  EXPECT_FALSE(SystemEncoders::Loaded());
  EXPECT_FALSE(Enumerate(CLSID_AudioCompressorCategory).empty());
  EXPECT_TRUE(SystemEncoders::Loaded());
}

TEST_F(DevicesTest, EncodersCarryNameBasedClassesAndAviCodes) {
  auto mpeg4 = Encoder("mpeg4", true);
  ASSERT_TRUE(mpeg4) << "the machine's FFmpeg has no mpeg4 encoder";
  EXPECT_EQ(mpeg4->name, "MPEG-4 part 2");
  // uuid.uuid5(UUID("508a5328-cd4f-4b00-ad5e-b0316b17dc05"), "mpeg4"), in registry form.
  EXPECT_EQ(mpeg4->clsid, GuidToString(NameBasedGuid(ffmpeg::kEncoderGuidNamespace, "mpeg4")));
  // The literal pins the namespace as well as the recipe. The comparison above computes both sides
  // with the same namespace constant and would still pass if that constant changed, although every
  // encoder's class would then be different.
  EXPECT_EQ(mpeg4->clsid, "{6EE78B45-1179-5209-9210-2D7F08493760}");
  EXPECT_EQ(mpeg4->fcc, "FMP4");
  auto pcm = Encoder("pcm_s16le", false);
  ASSERT_TRUE(pcm);
  // An empty text, not a missing property: encoder records always carry an FccHandler value.
  EXPECT_EQ(pcm->fcc, "");  // AVI keeps a format tag for audio, not a code
  EXPECT_FALSE(Encoder("pcm_s16le", true));
  auto raw = Encoder("rawvideo", true);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->fcc, "");
  // Every encoder is listed under one category, with one class per short name.
  auto video = Enumerate(CLSID_VideoCompressorCategory);
  auto audio = Enumerate(CLSID_AudioCompressorCategory);
  std::vector<std::string> classes;
  for (const auto* list : {&video, &audio})
    for (const Device& d : *list) classes.push_back(d.clsid);
  // Sorting brings equal classes next to each other, so adjacent_find returns the end only when no
  // class occurs twice across both lists.
  std::sort(classes.begin(), classes.end());
  EXPECT_EQ(std::adjacent_find(classes.begin(), classes.end()), classes.end());
}

TEST_F(DevicesTest, EncoderWithOptionsOffersPagesAndAConfigurationDialog) {
  auto mpeg4 = Encoder("mpeg4", true);
  ASSERT_TRUE(mpeg4);
  ComPtr<IBaseFilter> f = Bind(mpeg4->moniker.Get());
  ASSERT_TRUE(f);
  EXPECT_EQ(NameOf(f.Get()), "MPEG-4 part 2");
  // The class read from the moniker before binding must be the one the filter itself reports.
  EXPECT_EQ(GuidToString(ClassOf(f.Get())), mpeg4->clsid);
  ComPtr<IAMVfwCompressDialogs> dialogs;
  ASSERT_EQ(f.As(&dialogs), S_OK);
  EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_QueryConfig, nullptr), S_OK);
  EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_QueryAbout, nullptr), S_OK);
  ComPtr<ISpecifyPropertyPages> specify;
  ASSERT_EQ(f.As(&specify), S_OK);
  CAUUID pages{};
  ASSERT_EQ(specify->GetPages(&pages), S_OK);
  // The single page is the options page. Its array belongs to the caller, which frees it below
  // once the frame has used it.
  ASSERT_EQ(pages.cElems, 1u);

  testing::ShownDialogs shown;
  IUnknown* object = f.Get();
  // The frame creates the page from its class, hands it the filter as the object to describe and
  // shows the result as one request.
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Frame", 1, &object, pages.cElems, pages.pElems,
                                   0, 0, nullptr),
            S_OK);
  CoTaskMemFree(pages.pElems);
  EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_Config, nullptr), S_OK);
  EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_About, nullptr), S_OK);
  // One request each from the frame, the configuration dialog and the about box, in the order of
  // the calls.
  ASSERT_EQ(shown.requests.size(), 3u);
  const DialogRequest& frame = shown.requests[0];
  EXPECT_EQ(frame.kind, DialogKind::kPropertyFrame);
  EXPECT_EQ(frame.caption, "Frame");
  ASSERT_EQ(frame.pages.size(), 1u);
  // The page title is the encoder's short name, while a dialog's caption is the filter's name,
  // here the long one.
  EXPECT_EQ(frame.pages[0].title, "mpeg4");
  auto& rows = frame.pages[0].rows;
  // Options are looked up by name because their order and number depend on the installed FFmpeg.
  auto dp = std::find_if(rows.begin(), rows.end(),
                         [](const DialogRow& r) { return r.name == "data_partitioning"; });
  ASSERT_NE(dp, rows.end());
  EXPECT_EQ(dp->type, "boolean");
  EXPECT_EQ(dp->defaultValue, "false");
  EXPECT_EQ(dp->current, "false");
  EXPECT_FALSE(dp->help.empty());
  // An option with named values lists them in its range.
  auto mbd = std::find_if(rows.begin(), rows.end(),
                          [](const DialogRow& r) { return r.name == "mpv_flags"; });
  ASSERT_NE(mbd, rows.end());
  EXPECT_NE(mbd->range.find("qp_rd"), std::string::npos);
  EXPECT_EQ(mbd->range.find(" to "), std::string::npos);  // a flag's bounds say nothing
  EXPECT_EQ(mbd->current, mbd->defaultValue);

  EXPECT_EQ(shown.requests[1].kind, DialogKind::kCompressorConfig);
  EXPECT_EQ(shown.requests[1].caption, "MPEG-4 part 2");
  // The configuration dialog and the property page are filled by the same method, so they must
  // show equally many options.
  EXPECT_EQ(shown.requests[1].pages[0].rows.size(), rows.size());
  const DialogRequest& about = shown.requests[2];
  EXPECT_EQ(about.kind, DialogKind::kCompressorAbout);
  // The copy into a map allows lookup by label. A label that is missing reads as an empty text, so
  // the checks below fail for it as well.
  std::map<std::string, std::string> facts(about.facts.begin(), about.facts.end());
  EXPECT_EQ(facts["Codec"], "MPEG-4 part 2");
  EXPECT_EQ(facts["Four-character code"], "FMP4");
  EXPECT_FALSE(facts["FFmpeg version"].empty());
  EXPECT_FALSE(facts["Capabilities"].empty());
}

// The counterpart of the test above: the dialog interface is still there because of the about box,
// but the query, the interface for pages and the configuration dialog all have to agree that there
// is nothing to configure.
TEST_F(DevicesTest, EncoderWithoutOptionsHasOnlyAnAboutBox) {
  auto pcm = Encoder("pcm_s16le", false);
  ASSERT_TRUE(pcm);
  ComPtr<IBaseFilter> f = Bind(pcm->moniker.Get());
  ASSERT_TRUE(f);
  ComPtr<IAMVfwCompressDialogs> dialogs;
  ASSERT_EQ(f.As(&dialogs), S_OK);
  EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_QueryConfig, nullptr), S_FALSE);
  EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_QueryAbout, nullptr), S_OK);
  ComPtr<ISpecifyPropertyPages> specify;
  // The filter class does implement this interface and withholds it for encoders without options,
  // so a caller can rely on the query to decide whether to offer properties.
  EXPECT_EQ(f.As(&specify), E_NOINTERFACE);
  testing::ShownDialogs shown;
  EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_Config, nullptr), E_NOTIMPL);
  // A number that is no known dialog gives E_INVALIDARG, unlike a known dialog which this encoder
  // lacks.
  EXPECT_EQ(dialogs->ShowDialog(0x40, nullptr), E_INVALIDARG);
  EXPECT_TRUE(shown.requests.empty());
}

// Each call fails at a different point: the page's class is not registered, the object array is
// null although one object is announced, or the page refuses the object. In none of these cases
// may a dialog be presented.
TEST_F(DevicesTest, PropertyFrameFailsWithoutShowingForAPageThatCannotBeMade) {
  testing::ShownDialogs shown;
  GUID unknown = MakeGuid("{00000000-1111-2222-3333-444444444444}");
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 0, nullptr, 1, &unknown, 0, 0, nullptr),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, nullptr, 0, nullptr, 0, 0, nullptr),
            E_POINTER);
  // The options page needs an object that has options.
  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(
      CoCreateInstance(ffmpeg::CLSID_FfmpegVideoRenderer, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                       reinterpret_cast<void**>(renderer.ReleaseAndGetAddressOf())),
      S_OK);
  IUnknown* object = renderer.Get();
  // The renderer is a valid filter without encoder options, so SetObjects finds no usable object
  // and its E_NOINTERFACE must reach the caller.
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, &object, 1, &CLSID_EncoderOptionsPage, 0,
                                   0, nullptr),
            E_NOINTERFACE);
  EXPECT_TRUE(shown.requests.empty());
}

// Uses the FFmpeg back end's fixture in place of DevicesTest, so the test has to register the
// classes itself.
class LegacyFiltersTest : public ffmpeg::testing::BackendTest {};

// Checks the filter category against reality: a file is rendered, and each filter the graph
// placed, apart from the file source, must be listed under the same name and class. Binding its
// moniker must then give a filter with that same identity.
TEST_F(LegacyFiltersTest, AreTheFiltersThatRenderFilePlaces) {
  RegisterBuiltinClasses();
  auto filters = Enumerate(CLSID_LegacyAmFilterCategory);
  ASSERT_GT(filters.size(), 4u);
  EXPECT_EQ(filters.front().name, "File Source");
  EXPECT_EQ(filters.back().name, "Text Renderer");

  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                             reinterpret_cast<void**>(graph.ReleaseAndGetAddressOf())),
            S_OK);
  ASSERT_EQ(graph->RenderFile(Utf8ToUtf16(ffmpeg::testing::MediaPath("avi_xvid_pcm.avi")).c_str(),
                              nullptr),
            S_OK);
  ComPtr<IEnumFilters> placed;
  ASSERT_EQ(graph->EnumFilters(placed.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IBaseFilter> f;
  int compared = 0;
  while (placed->Next(1, f.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    CLSID clsid = ClassOf(f.Get());
    if (clsid == ffmpeg::CLSID_FfmpegFileSource) continue;  // the graph names it by its file
    std::string name = NameOf(f.Get());
    // Both name and class have to match, so an entry with the right name but another class is not
    // accepted.
    auto it = std::find_if(filters.begin(), filters.end(), [&](const Device& d) {
      return d.name == name && d.clsid == GuidToString(clsid);
    });
    // The assertion must come before the iterator is used, since the end iterator has no moniker
    // to bind.
    ASSERT_NE(it, filters.end()) << name;
    ComPtr<IBaseFilter> made = Bind(it->moniker.Get());
    ASSERT_TRUE(made) << name;
    EXPECT_EQ(NameOf(made.Get()), name);
    EXPECT_EQ(ClassOf(made.Get()), clsid);
    ++compared;
  }
  // Without this count the test would also pass if the graph had placed nothing but the file
  // source.
  EXPECT_GE(compared, 4);  // two decoders, two renderers
}

}  // namespace
}  // namespace mp::devices
