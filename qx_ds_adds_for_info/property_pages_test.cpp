/*
 * Checks which dialog each kind opens and what is answered when there is none. A scripted filter
 * supplies the exact answers and records the calls it receives; encoders and a simulated camera
 * then take the same functions through complete filters. The fixture initializes COM and registers
 * the built-in classes before each test, and its record of shown dialogs lets the tests check
 * captions, owners and pages.
 */
#include "qx_ds_adds_for_info/property_pages.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "backends/builtin.h"
#include "backends/devices/device_filters.h"
#include "backends/devices/fake_machine.h"
#include "platform/com/dialogs.h"
#include "qx_ds_adds_for_info/sys_dev_enum.h"

namespace {

using mp::DialogKind;
using mp::DialogRequest;

// COM is initialized before the classes are registered and closed again after the test body, when
// the filters held by its local variables are already released.
class PropertyPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    mp::RegisterBuiltinClasses();
  }
  void TearDown() override { CoUninitialize(); }
  // Collects the dialog requests a test causes. As a member it exists before SetUp runs and
  // outlasts TearDown.
  mp::devices::testing::ShownDialogs shown;
};

// The encoder of that long name, made as a filter.
ComPtr<IBaseFilter> Encoder(const GUID& category, const std::string& name) {
  // An unknown name gives index -1, for which GetBaseFilter returns null; the tests catch that
  // with ASSERT_TRUE. The filter outlives the enumerator through its own reference.
  TQXSysDevEnum e(category);
  return e.GetBaseFilter(e.FilterIndexOfFriendlyName(name));
}

// A stand-in filter that counts the calls its driver dialogs receive and answers as scripted,
// for the answers no real device here gives.
class ScriptedDialogs final : public mp::FilterBase,
                              public IAMVfwCaptureDialogs,
                              public IAMVfwCompressDialogs {
 public:
  ScriptedDialogs() : FilterBase(GUID_NULL, u"Scripted") {}
  // Each base interface brings its own set of these three methods. Overriding them here sends all
  // of them to FilterBase, so the object has a single reference count whichever interface is used.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return FilterBase::QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return FilterBase::AddRef(); }
  ULONG Release() override { return FilterBase::Release(); }
  HRESULT HasDialog(int32_t) override { return hasAnswer; }
  // Both dialog interfaces declare this same signature, so the one method serves both and the
  // calls land in one list. The codes that only ask get the scripted answer.
  HRESULT ShowDialog(int32_t dialog, HWND) override {
    calls.push_back(dialog);
    return dialog & (VfwCompressDialog_QueryConfig | VfwCompressDialog_QueryAbout) ? queryAnswer
                                                                                   : S_OK;
  }

  HRESULT hasAnswer = S_FALSE;
  HRESULT queryAnswer = S_FALSE;
  std::vector<int32_t> calls;  // capture and compress ShowDialog codes alike

 protected:
  // The casts matter because the result is a void pointer: each interface is a different base part
  // of the object, and the caller must get the address of the right one.
  void* QueryExtra(REFIID riid) override {
    if (riid == IID_IAMVfwCaptureDialogs) return static_cast<IAMVfwCaptureDialogs*>(this);
    if (riid == IID_IAMVfwCompressDialogs) return static_cast<IAMVfwCompressDialogs*>(this);
    return FilterBase::QueryExtra(riid);
  }
};

TEST_F(PropertyPagesTest, NoFilterAndUnknownKinds) {
  // Values 0 to 5 are the declared kinds; 6 and 7 lie beyond them.
  for (int k = 0; k <= 7; ++k) {
    auto kind = static_cast<QX_Filter_PropertyPage>(k);
    EXPECT_EQ(QX_ShowFilterPropertyPage(0, nullptr, kind), S_FALSE);
    EXPECT_FALSE(QX_HaveFilterPropertyPage(nullptr, kind));
  }
  auto f = MakeCom<ScriptedDialogs>();
  // The filter says yes to everything, so S_FALSE below can only come from the kind being unknown.
  f->hasAnswer = f->queryAnswer = S_OK;
  for (auto kind :
       {static_cast<QX_Filter_PropertyPage>(6), static_cast<QX_Filter_PropertyPage>(255)}) {
    EXPECT_EQ(QX_ShowFilterPropertyPage(0, f.Get(), kind), S_FALSE);
    EXPECT_FALSE(QX_HaveFilterPropertyPage(f.Get(), kind));
  }
  EXPECT_TRUE(f->calls.empty());
  EXPECT_TRUE(shown.requests.empty());
}

TEST_F(PropertyPagesTest, AbsentDialogsAreNotShown) {
  auto f = MakeCom<ScriptedDialogs>();
  // No ISpecifyPropertyPages: the request's failure is the answer.
  EXPECT_EQ(QX_ShowFilterPropertyPage(0, f.Get(), ppDefault), E_NOINTERFACE);
  EXPECT_FALSE(QX_HaveFilterPropertyPage(f.Get(), ppDefault));
  // The driver has no display dialog: S_FALSE, and ShowDialog is never called.
  EXPECT_EQ(QX_ShowFilterPropertyPage(0, f.Get(), ppVFWCapDisplay), S_FALSE);
  EXPECT_FALSE(QX_HaveFilterPropertyPage(f.Get(), ppVFWCapDisplay));
  // The codec has no configuration dialog: only the query is made.
  EXPECT_EQ(QX_ShowFilterPropertyPage(0, f.Get(), ppVFWCompConfig), S_FALSE);
  EXPECT_FALSE(QX_HaveFilterPropertyPage(f.Get(), ppVFWCompConfig));
  // One query from the show call and one from the have call, with no request to open the dialog.
  // HasDialog leaves no entry in this list.
  EXPECT_EQ(f->calls,
            (std::vector<int32_t>{VfwCompressDialog_QueryConfig, VfwCompressDialog_QueryConfig}));

  f->calls.clear();
  f->hasAnswer = f->queryAnswer = S_OK;
  EXPECT_EQ(QX_ShowFilterPropertyPage(7, f.Get(), ppVFWCapSource), S_OK);
  EXPECT_EQ(QX_ShowFilterPropertyPage(0, f.Get(), ppVFWCompAbout), S_OK);
  // The source dialog is opened directly, since HasDialog is not recorded; the about dialog is
  // preceded by its query.
  EXPECT_EQ(f->calls, (std::vector<int32_t>{VfwCaptureDialog_Source, VfwCompressDialog_QueryAbout,
                                            VfwCompressDialog_About}));
  // A failure of the query is the answer, and nothing is shown.
  f->calls.clear();
  f->hasAnswer = f->queryAnswer = E_FAIL;
  // This failure comes from HasDialog, so it adds nothing to the calls.
  EXPECT_EQ(QX_ShowFilterPropertyPage(0, f.Get(), ppVFWCapFormat), E_FAIL);
  EXPECT_EQ(QX_ShowFilterPropertyPage(0, f.Get(), ppVFWCompAbout), E_FAIL);
  EXPECT_FALSE(QX_HaveFilterPropertyPage(f.Get(), ppVFWCompAbout));
  EXPECT_EQ(f->calls,
            (std::vector<int32_t>{VfwCompressDialog_QueryAbout, VfwCompressDialog_QueryAbout}));
}

TEST_F(PropertyPagesTest, EncoderPagesAndCompressorDialogs) {
  ComPtr<IBaseFilter> mpeg4 = Encoder(CLSID_VideoCompressorCategory, "MPEG-4 part 2");
  ASSERT_TRUE(mpeg4);
  for (auto kind : {ppDefault, ppVFWCompConfig, ppVFWCompAbout})
    EXPECT_TRUE(QX_HaveFilterPropertyPage(mpeg4.Get(), kind)) << int(kind);
  for (auto kind : {ppVFWCapDisplay, ppVFWCapFormat, ppVFWCapSource}) {
    EXPECT_FALSE(QX_HaveFilterPropertyPage(mpeg4.Get(), kind));
    // The encoder has no capture dialog interface at all, which gives E_NOINTERFACE and not
    // S_FALSE.
    EXPECT_EQ(QX_ShowFilterPropertyPage(0, mpeg4.Get(), kind), E_NOINTERFACE);
  }
  EXPECT_EQ(QX_ShowFilterPropertyPage(0, mpeg4.Get(), ppVFWCompConfig), S_OK);
  EXPECT_EQ(QX_ShowFilterPropertyPage(0, mpeg4.Get(), ppVFWCompAbout), S_OK);
  // Only the two successful show calls count: asking whether a dialog exists opens nothing.
  ASSERT_EQ(shown.requests.size(), 2u);
  EXPECT_EQ(shown.requests[0].kind, DialogKind::kCompressorConfig);
  EXPECT_EQ(shown.requests[1].kind, DialogKind::kCompressorAbout);

  ComPtr<IBaseFilter> pcm =
      Encoder(CLSID_AudioCompressorCategory, "PCM signed 16-bit little-endian");
  ASSERT_TRUE(pcm);
  EXPECT_FALSE(QX_HaveFilterPropertyPage(pcm.Get(), ppDefault));
  EXPECT_EQ(QX_ShowFilterPropertyPage(0, pcm.Get(), ppDefault), E_NOINTERFACE);
  EXPECT_FALSE(QX_HaveFilterPropertyPage(pcm.Get(), ppVFWCompConfig));
  // S_FALSE, unlike the missing interface above: the compressor interface is there, but the query
  // for a configuration dialog is answered with no.
  EXPECT_EQ(QX_ShowFilterPropertyPage(0, pcm.Get(), ppVFWCompConfig), S_FALSE);
  EXPECT_TRUE(QX_HaveFilterPropertyPage(pcm.Get(), ppVFWCompAbout));
  // Still the two requests of the MPEG-4 encoder; nothing was opened for PCM.
  EXPECT_EQ(shown.requests.size(), 2u);
}

TEST_F(PropertyPagesTest, PropertyFrameIsCaptionedWithTheNameFromFilterInfo) {
  ComPtr<IBaseFilter> mpeg4 = Encoder(CLSID_VideoCompressorCategory, "MPEG-4 part 2");
  ASSERT_TRUE(mpeg4);
  // In a graph the filter bears the name the graph gave it, and its info holds the graph.
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                             reinterpret_cast<void**>(graph.ReleaseAndGetAddressOf())),
            S_OK);
  // The name given here, not the encoder's own, is what the caption check expects.
  ASSERT_EQ(graph->AddFilter(mpeg4.Get(), u"My encoder"), S_OK);
  // The parent value has to come out unchanged as the owner of the frame.
  EXPECT_EQ(QX_ShowFilterPropertyPage(0x1234, mpeg4.Get(), ppDefault), S_OK);
  ASSERT_EQ(shown.requests.size(), 1u);
  EXPECT_EQ(shown.requests[0].kind, DialogKind::kPropertyFrame);
  EXPECT_EQ(shown.requests[0].caption, "My encoder");
  EXPECT_EQ(shown.requests[0].owner, 0x1234u);
  ASSERT_EQ(shown.requests[0].pages.size(), 1u);
  EXPECT_EQ(shown.requests[0].pages[0].title, "mpeg4");
  EXPECT_FALSE(shown.requests[0].pages[0].rows.empty());
  // Ends the graph's hold on the filter before the test's own references go.
  graph->RemoveFilter(mpeg4.Get());
}

TEST_F(PropertyPagesTest, CaptureDeviceDialogsFollowItsFormatsAndControls) {
  mp::devices::testing::FakeMachine machine;
  machine.AddVideoNode(0, "Camera");
  mp::devices::testing::ScriptedKernel kernel;
  // The scripted answers for the simulated node: a capture device with one format in two sizes and
  // no controls.
  mp::devices::V4l2Facts cam;
  cam.answered = true;
  cam.caps = V4L2_CAP_VIDEO_CAPTURE;
  cam.formats = {{"MJPG", "Motion-JPEG", {{"1280x720", ""}, {"640x480", ""}}, false, ""}};
  kernel.v4l2[machine.Path("dev/video0")] = cam;
  // The constructor enumerates at once, so the simulated machine and its kernel answers must be in
  // place before it.
  TQXSysDevEnum e(CLSID_VideoInputDeviceCategory);
  ComPtr<IBaseFilter> camera = e.GetBaseFilter(0);
  ASSERT_TRUE(camera);
  EXPECT_TRUE(QX_HaveFilterPropertyPage(camera.Get(), ppVFWCapFormat));
  EXPECT_FALSE(QX_HaveFilterPropertyPage(camera.Get(), ppVFWCapSource));  // no controls
  EXPECT_FALSE(QX_HaveFilterPropertyPage(camera.Get(), ppVFWCapDisplay));
  EXPECT_FALSE(QX_HaveFilterPropertyPage(camera.Get(), ppDefault));
  EXPECT_FALSE(QX_HaveFilterPropertyPage(camera.Get(), ppVFWCompAbout));
  // The capture interface is there but has no source dialog to offer, hence S_FALSE.
  EXPECT_EQ(QX_ShowFilterPropertyPage(0, camera.Get(), ppVFWCapSource), S_FALSE);
  EXPECT_EQ(QX_ShowFilterPropertyPage(0, camera.Get(), ppVFWCapFormat), S_OK);
  ASSERT_EQ(shown.requests.size(), 1u);
  EXPECT_EQ(shown.requests[0].caption, "Camera");
  // Two rows, matching the two frame sizes set above.
  EXPECT_EQ(shown.requests[0].pages[0].rows.size(), 2u);
}

}  // namespace
