/*
 * Drives the demo window through its own controls and checks what they then show. The file tests
 * set the answer of the file dialog, click, and wait for the background probe; the lines they
 * expect come from a second component that ToolLines runs apart from the window. The inventory
 * tests lay out a fake machine first and make the window afterwards, because the window reads its
 * device lists while it is constructed. Settings dialogs are judged by the requests collected in
 * shown. One of these tests replaces the system device enumerator, and the inventory fixture's
 * TearDown registers the device classes again.
 */
#include <sys/stat.h>

#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "backends/devices/device_moniker.h"
#include "backends/devices/devices_backend.h"
#include "backends/devices/fake_machine.h"
#include "demo/probeview_test_support.h"
#include "platform/com/dialogs.h"
#include "platform/com/enumerator.h"
#include "platform/dshow/filter_base.h"

namespace {

namespace fs = std::filesystem;
using namespace probeview::testing;
using mp::devices::testing::FakeMachine;
using mp::devices::testing::ShownDialogs;

// The places are literals that repeat the numbers in the window's constructor, so a layout change
// has to be made in both. A control's geometry is relative to its tab page, which is why controls
// of different tabs can share a rectangle: edFilename and edDVD are both at 8, 24 with size 273 x
// 21.
TEST_F(ProbeviewTest, LaidOutAsTheFormWithThreeTabs) {
  EXPECT_EQ(form->windowTitle(), "Kestrova Probeview");
  EXPECT_EQ(form->size(), QSize(338, 378));
  EXPECT_EQ(form->pos(), QPoint(265, 276));
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_NE(form->minimumSize(), form->maximumSize());  // the frame can be resized
  EXPECT_EQ(form->font().pixelSize(), 11);
  // Wine's Tahoma (fonts-wine, which the set-up installs) where it is there.
  if (fs::exists("/usr/share/wine/fonts/tahoma.ttf")) {
    // QFontInfo gives the font that Qt really resolved; QFont::family() would repeat the requested
    // name even if another font were drawn. The check on the list shows that the window's font
    // reaches the controls inside the tabs.
    EXPECT_EQ(QFontInfo(form->font()).family(), "Tahoma");
    EXPECT_EQ(QFontInfo(form->list->font()).family(), "Tahoma");
  }

  EXPECT_EQ(form->PageControl1->geometry(), QRect(8, 8, 322, 361));
  ASSERT_EQ(form->PageControl1->count(), 3);
  EXPECT_EQ(form->PageControl1->tabText(0), "File info");
  EXPECT_EQ(form->PageControl1->tabText(1), "DVD Info");
  // The doubled ampersand is Qt's escape for a literal one, since a single one would mark a
  // shortcut key. tabText returns the raw string; the user sees "Filters & Devices".
  EXPECT_EQ(form->PageControl1->tabText(2), "Filters && Devices");
  EXPECT_EQ(form->PageControl1->currentIndex(), 0);

  struct Place {
    QWidget* control;
    QRect rect;
  };
  for (const Place& p : {
           Place{form->edFilename, {8, 24, 273, 21}},
           Place{form->btOpenFile, {285, 22, 26, 25}},
           Place{form->list, {8, 53, 273, 268}},
           Place{form->edDVD, {8, 24, 273, 21}},
           Place{form->btOpenDVD, {285, 22, 26, 25}},
           Place{form->lbTitles, {8, 70, 153, 113}},
           Place{form->edVideo, {167, 70, 145, 21}},
           Place{form->cbAudio, {166, 116, 145, 21}},
           Place{form->cbSubtitles, {166, 162, 145, 21}},
           Place{form->cbVideoCodecs, {8, 27, 210, 21}},
           Place{form->btVideoSettings, {224, 25, 75, 25}},
           Place{form->cbAudioCodecs, {8, 73, 210, 21}},
           Place{form->btAudioSettings, {224, 71, 75, 25}},
           Place{form->cbDirectShowFilters, {8, 119, 210, 21}},
           Place{form->btDSSettings, {224, 117, 75, 25}},
           Place{form->cbVideoCaptureDevices, {9, 165, 290, 21}},
           Place{form->cbAudioCaptureDevices, {9, 211, 290, 21}},
           Place{form->cbTVTuners, {9, 257, 290, 21}},
           Place{form->cbAudioOutputDevices, {9, 303, 290, 21}},
       }) {
    EXPECT_EQ(p.control->geometry(), p.rect) << p.control->metaObject()->className();
  }
  struct Caption {
    QLabel* label;
    QPoint at;
    const char* text;
  };
  for (const Caption& c : {
           Caption{form->Label1, {8, 8}, "Input file"},
           Caption{form->Label2, {8, 8}, "Input DVD IFO file"},
           Caption{form->Label3, {8, 51}, "Titles"},
           Caption{form->Label4, {167, 51}, "Video:"},
           Caption{form->Label5, {167, 97}, "Audio streams:"},
           Caption{form->Label6, {167, 143}, "Subtitles:"},
           Caption{form->Label7, {8, 8}, "Video codecs:"},
           Caption{form->Label8, {8, 54}, "Audio codecs:"},
           Caption{form->Label9, {8, 100}, "DirectShow filters:"},
           Caption{form->Label10, {9, 146}, "Video capture devices:"},
           Caption{form->Label11, {9, 192}, "Audio capture devices:"},
           Caption{form->Label12, {9, 238}, "TV tuners:"},
           Caption{form->Label13, {9, 284}, "Audio output devices:"},
       }) {
    EXPECT_EQ(c.label->text(), c.text);
    // Just the position is pinned. MakeLabel sizes the label to its text, so its width varies with
    // the font that is installed.
    EXPECT_EQ(c.label->pos(), c.at) << c.text;
    // The whole caption shows.
    EXPECT_GE(c.label->width(), c.label->fontMetrics().horizontalAdvance(c.label->text()))
        << c.text;
  }
  EXPECT_EQ(form->btOpenFile->text(), "...");
  EXPECT_EQ(form->btOpenDVD->text(), "...");
  for (QPushButton* b : {form->btVideoSettings, form->btAudioSettings, form->btDSSettings})
    EXPECT_EQ(b->text(), "Settings");
  EXPECT_TRUE(form->cbAudio->isEditable());
  EXPECT_TRUE(form->cbSubtitles->isEditable());
  for (QComboBox* c : std::initializer_list<QComboBox*>{
           form->cbVideoCodecs, form->cbAudioCodecs, form->cbDirectShowFilters,
           form->cbVideoCaptureDevices, form->cbAudioCaptureDevices, form->cbTVTuners,
           form->cbAudioOutputDevices})
    EXPECT_FALSE(c->isEditable());

  // The row height can be measured only on an existing item. The 13 pixels come from the delegate
  // set by SetItemHeight and not from the font, so they hold for a fallback font too.
  form->list->addItem("x");
  form->lbTitles->addItem("x");
  EXPECT_EQ(form->list->visualItemRect(form->list->item(0)).height(), 13);
  EXPECT_EQ(form->lbTitles->visualItemRect(form->lbTitles->item(0)).height(), 13);

  // The dialogs hide the patterns from the user, but nameFilters() still returns the full text
  // with them.
  EXPECT_EQ(form->OpenDialog1->nameFilters(), QStringList{"All files (*)"});
  EXPECT_EQ(form->OpenDialog2->nameFilters(), QStringList{"IFO File (*.ifo *.IFO)"});

  // Tab moves down each tab's controls in the order of their places.
  auto next = [](QWidget* w) {
    // The focus chain is a ring of all the window's widgets, including ones Tab does not stop at.
    // An editable combo box also has an inner line edit in the chain; skipping children of combo
    // boxes makes the step from cbAudio end at cbSubtitles and not at cbAudio's own editor. The
    // walk ends at the latest when it comes round to a starting control that takes Tab focus.
    do w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus) || qobject_cast<QComboBox*>(w->parentWidget()));
    return w;
  };
  // Both controls of each pair are on the same tab; the order across tabs is not pinned.
  EXPECT_EQ(next(form->edFilename), form->btOpenFile);
  EXPECT_EQ(next(form->btOpenFile), form->list);
  EXPECT_EQ(next(form->btOpenDVD), form->lbTitles);
  EXPECT_EQ(next(form->cbAudio), form->cbSubtitles);
  EXPECT_EQ(next(form->btVideoSettings), form->cbAudioCodecs);
  EXPECT_EQ(next(form->btDSSettings), form->cbVideoCaptureDevices);
}

TEST_F(ProbeviewTest, FileWithTwoAudioStreamsListsTheToolsLines) {
  const std::string path = Media("mkv_h264_2vorbis_sub.mkv");
  OpenFile(path);
  ASSERT_EQ(dialogs, std::vector<QFileDialog*>{form->OpenDialog1});
  const std::vector<std::string> lines = Items(form->list);
  EXPECT_EQ(lines, ToolLines(path));
  // The report has 12 fixed lines: playability, an empty line, the "Video" heading and nine video
  // lines (3 to 11). Each audio stream adds 8, a heading and seven details. So stream 1 starts at
  // 12, stream 2 at 12 + 8 = 20, and two streams give 28 lines.
  ASSERT_EQ(lines.size(), 12u + 2 * 8u);
  EXPECT_EQ(lines[0], "This file is playable");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Video");
  EXPECT_EQ(lines[11], "Frames count: 50");
  EXPECT_EQ(lines[12], "Audio #1");
  // A value the file does not supply leaves its line in place with nothing after the label, so the
  // offsets of the later lines stay fixed.
  EXPECT_EQ(lines[14], "Codec info: ");
  EXPECT_EQ(lines[20], "Audio #2");
  EXPECT_EQ(lines[26], "Sample rate: 48000");
  EXPECT_EQ(form->edFilename->text().toStdString(), path);
  EXPECT_EQ(form->VideoInfo->FileName(), path);
}

TEST_F(ProbeviewTest, VideoOnlyAndUnplayableFilesAreProbedAll) {
  // A FIFO and a folder, as a user may pick them: neither may block the window for good.
  const fs::path dir = fs::temp_directory_path() / ("probeview_odd_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string fifo = (dir / "pipe.avi").string();
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A probe
  // that simply opened it would run into the 60 second limit in Choose.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    size_t lines;
    const char* first;
  };
  for (const Case& c : {Case{Media("mpeg1_video.mpg"), 12, "This file is playable"},
                        Case{Media("unknown_all.mkv"), 12 + 8, "This file is not playable"},
                        Case{Media("random.avi"), 12, "This file is not playable"},
                        Case{Media("no such file.avi"), 12, "This file is not playable"},
                        Case{fifo, 12, "This file is not playable"},
                        Case{dir.string(), 12, "This file is not playable"}}) {
    MakeForm();  // a fresh component: a missing file leaves the last probe's fields
    OpenFile(c.path);
    const std::vector<std::string> lines = Items(form->list);
    // ToolLines starts from a new component on each call, so the window's component must be new as
    // well; fields left over from the previous case would make the two sides differ.
    EXPECT_EQ(lines, ToolLines(c.path)) << c.path;
    ASSERT_EQ(lines.size(), c.lines) << c.path;
    EXPECT_EQ(lines[0], c.first) << c.path;
    EXPECT_EQ(lines[2], "Video");
  }
  fs::remove_all(dir);
  // Not playable, but the probe still ran: the video stream is named.
  OpenFile(Media("unknown_audio.mkv"));
  EXPECT_EQ(Items(form->list)[0], "This file is not playable");
  EXPECT_EQ(Items(form->list)[3], "Codec: " + form->VideoInfo->Video().Codec);
  // Without this check the line above would also pass with an empty codec name on both sides.
  EXPECT_NE(form->VideoInfo->Video().Codec, "");
}

TEST_F(ProbeviewTest, CancelledDialogEmptiesTheListAndKeepsTheName) {
  OpenFile(Media("avi_xvid_pcm.avi"));
  ASSERT_FALSE(Items(form->list).empty());
  // The click handler clears the list before it asks for a file and returns on a cancel before any
  // probe starts. The wait in Choose therefore ends at once, and the edit field and the component
  // keep the earlier name.
  Choose(form->btOpenFile, std::nullopt);
  EXPECT_EQ(form->list->count(), 0);
  EXPECT_EQ(form->edFilename->text().toStdString(), Media("avi_xvid_pcm.avi"));
  EXPECT_EQ(form->VideoInfo->FileName(), Media("avi_xvid_pcm.avi"));
  EXPECT_EQ(dialogs.size(), 2u);
}

TEST_F(ProbeviewTest, TheDialogItselfChoosesOrCancels) {
  // MakeForm would install the test's choose_file. A window built directly keeps its default,
  // which runs the real QFileDialog.
  form =
      std::make_unique<probeview::TForm1>();  // the window's own dialogs, answered as a user would
  form->show();
  const std::string clip = Media("mpeg1_video.mpg");
  // Types the name into the dialog that the click opens, and accepts or cancels it.
  const auto answer_with = [&](bool accept) {
    // The click below does not return while the dialog's own event loop runs, so the answer has to
    // be queued before it. The zero timer fires inside that loop, when the dialog is the active
    // modal widget.
    QTimer::singleShot(0, [&, accept] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_EQ(dialog, form->OpenDialog1);
      dialog->selectFile(QString::fromStdString(clip));
      // QFileDialog declares accept() protected; calling the slot by name through the meta-object
      // reaches it from here.
      QMetaObject::invokeMethod(dialog, accept ? "accept" : "reject");
    });
    QTest::mouseClick(form->btOpenFile, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Busy(); }, 60000));
  };
  answer_with(true);
  EXPECT_EQ(form->edFilename->text().toStdString(), clip);
  EXPECT_EQ(Items(form->list), ToolLines(clip));
  answer_with(false);
  EXPECT_EQ(form->list->count(), 0);
  EXPECT_EQ(form->edFilename->text().toStdString(), clip);
}

TEST_F(ProbeviewTest, NamesWithBlanksAndNonAsciiLettersReachTheComponentAsTheirBytes) {
  const fs::path dir = fs::temp_directory_path() / ("probeview_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The name holds blanks and UTF-8 sequences of two, three and four bytes. The four-byte one
  // becomes a surrogate pair in UTF-16, so the conversions between Qt's strings and the
  // component's bytes are tested beyond single code units.
  const std::string name = dir.string() + "/a clip \xC3\xA9\xE2\x80\x94\xF0\x9F\x8E\xAC.avi";
  fs::copy_file(Media("avi_xvid_pcm.avi"), name, fs::copy_options::overwrite_existing);
  OpenFile(name);
  EXPECT_EQ(form->VideoInfo->FileName(), name);
  EXPECT_EQ(form->edFilename->text(), QString::fromUtf8(name.c_str()));
  // The copy has the same content as the original, so the expected lines are taken under the
  // original's plain name and do not depend on the conversions being tested.
  EXPECT_EQ(Items(form->list), ToolLines(Media("avi_xvid_pcm.avi")));
  fs::remove_all(dir);
}

TEST_F(ProbeviewTest, NumbersTakeTheUsersDecimalSeparatorAndNoGrouping) {
  const fs::path dir = fs::temp_directory_path() / ("probeview_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string clip = (dir / "ntsc.avi").string();
  // NTSC's frame rate has a fraction.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi"
                         " -i testsrc=size=160x120:rate=30000/1001:duration=1 -c:v mpeg4 '" +
                         clip + "'")
                            .c_str()),
            0);
  // The window asks for the separator when a probe's results arrive, so changing the default
  // locale after the window was made still takes effect. The fixture's TearDown sets the default
  // back to the C locale.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  OpenFile(clip);
  const std::vector<std::string> lines = Items(form->list);
  EXPECT_EQ(lines, ToolLines(clip, ','));
  ASSERT_EQ(lines.size(), 12u);
  // 30000/1001 is 29.97002997002997..., which the report rounds to 29.97002997003 and writes with
  // the German comma.
  EXPECT_EQ(lines[9], "Frame rate: 29,97002997003");
  // German grouping would turn 236172 into "236.172", so finding neither a point nor a comma shows
  // that the number is ungrouped.
  EXPECT_EQ(lines[10].find_first_of(".,"), std::string::npos) << lines[10];  // "Bitrate: 236172"
  fs::remove_all(dir);
}

TEST_F(ProbeviewTest, WhileAProbeRunsTheWindowTakesNoSecondOpen) {
  // The answer is set and the button clicked by hand because OpenFile would wait for the probe to
  // end, and the busy state could not be seen.
  answer = QString::fromStdString(Media("mkv_h264_2vorbis_sub.mkv"));
  QTest::mouseClick(form->btOpenFile, Qt::LeftButton);
  // The results come back through the event loop, which has not run yet.
  ASSERT_TRUE(form->Busy());
  EXPECT_FALSE(form->btOpenFile->isEnabled());
  EXPECT_FALSE(form->btOpenDVD->isEnabled());
  // Direct calls get past the disabled buttons and reach the handlers' own Busy() check, which
  // returns before a dialog is opened. The count of dialogs therefore stays at 1.
  form->btOpenFileClick();  // a click that gets through anyway
  form->btOpenDVDClick();
  EXPECT_EQ(dialogs.size(), 1u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Busy(); }, 60000));
  EXPECT_TRUE(form->btOpenFile->isEnabled());
  EXPECT_TRUE(form->btOpenDVD->isEnabled());
  EXPECT_EQ(Items(form->list), ToolLines(Media("mkv_h264_2vorbis_sub.mkv")));
  EXPECT_EQ(dialogs.size(), 1u);

  // Closed in the middle of a probe: the window waits for it and goes.
  QTest::mouseClick(form->btOpenFile, Qt::LeftButton);
  ASSERT_TRUE(form->Busy());
  // The destructor joins the worker while the window still exists, so the worker can still post
  // its completion to it. That queued call is then dropped with the window and its results are not
  // shown. TearDown's own reset afterwards does nothing.
  form.reset();
}

// --- The third tab ---

// The machine's encoders show as they are; no encoder here has a configuration dialog without
// property pages, or neither. This enumerator lists two such codecs after the real ones, and
// no DirectShow filter at all; every other category is the back end's.
class ConfigOnlyCodec final : public mp::FilterBase, public IAMVfwCompressDialogs {
 public:
  // With config true the codec offers a configuration dialog; with false it has neither that nor
  // property pages. Both variants share one class id and differ by name and flag.
  ConfigOnlyCodec(std::u16string name, bool config)
      : FilterBase(kClass, std::move(name)), config_(config) {}
  // Both base classes bring in the IUnknown methods. Forwarding all three to FilterBase gives the
  // object one reference count, whichever interface a caller holds.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return FilterBase::QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return FilterBase::AddRef(); }
  ULONG Release() override { return FilterBase::Release(); }
  // A query opens nothing: S_OK means the dialog exists and S_FALSE that it does not. Both are
  // success codes, so a caller has to compare with S_OK and not merely test for success. Showing
  // the dialog when config_ is false, or any other request, gives E_NOTIMPL.
  HRESULT ShowDialog(int32_t dialog, HWND) override {
    if (dialog == VfwCompressDialog_QueryConfig) return config_ ? S_OK : S_FALSE;
    if (dialog == VfwCompressDialog_QueryAbout) return S_FALSE;
    if (dialog != VfwCompressDialog_Config || !config_) return E_NOTIMPL;
    mp::DialogRequest request;
    request.kind = mp::DialogKind::kCompressorConfig;
    request.caption = "Configure";
    mp::PresentDialog(request);
    return S_OK;
  }

 protected:
  void* QueryExtra(REFIID riid) override {
    // The cast selects the IAMVfwCompressDialogs part of the object. Returned as a plain void*,
    // this would point at the start of the object, and the caller would use the wrong function
    // table.
    if (riid == IID_IAMVfwCompressDialogs) return static_cast<IAMVfwCompressDialogs*>(this);
    return FilterBase::QueryExtra(riid);
  }

 private:
  static constexpr GUID kClass = MakeGuid("{0F7A3C21-5B7E-4C3D-9E61-7A2B8C4D5E6F}");
  bool config_;
};

class ScriptedDeviceEnum final : public ComObject<ICreateDevEnum> {
 public:
  HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD) override {
    *out = nullptr;
    // S_FALSE with a null enumerator is how this interface reports an empty category; callers must
    // check for it before using out.
    if (category == CLSID_LegacyAmFilterCategory) return S_FALSE;
    // This is the call's own copy of the list, so the records added below do not reach the back
    // end's list.
    auto records = mp::devices::DevicesOf(category);
    if (category == CLSID_VideoCompressorCategory) {
      for (bool config : {true, false}) {
        std::string name = config ? "Config Only Codec" : "Dialogless Codec";
        auto r = std::make_shared<mp::devices::DeviceRecord>();
        r->displayName = "@device:test:" + name;
        r->friendlyName = name;
        // The captures are by value because binding happens later, when the loop's variables are
        // gone. Each bind makes a new codec, and Detach passes its reference to the caller.
        r->bind = [name, config](IBaseFilter** f) {
          *f = MakeCom<ConfigOnlyCodec>(Utf8ToUtf16(name), config).Detach();
          return S_OK;
        };
        records.push_back(r);
      }
    }
    auto monikers = std::make_shared<std::vector<ComPtr<IMoniker>>>();
    for (auto& r : records) monikers->push_back(mp::devices::MakeDeviceMoniker(r));
    *out = MakeCom<ListEnumerator<IEnumMoniker, IMoniker, ComPtr<IMoniker>>>(monikers, 0).Detach();
    return S_OK;
  }
};

class ProbeviewInventoryTest : public ProbeviewTest {
 protected:
  void SetUp() override {}  // each test lays out its machine before the window reads it
  // The window goes first, while the fake machine, a member of the fixture, still exists.
  // Registering the device classes again undoes a test's replacement of the enumerator, which
  // would otherwise last into later tests of the process.
  void TearDown() override {
    ProbeviewTest::TearDown();
    mp::RegisterDeviceClasses();
  }
  // Call this after the machine is laid out. A second call replaces the window and its component,
  // so references into the old ones must not be used afterwards.
  void Open() {
    MakeForm();
    form->PageControl1->setCurrentIndex(2);
  }
  // The user picks the entry named name, as with the mouse.
  static void Pick(QComboBox* box, const QString& name) {
    const int i = box->findText(name);
    ASSERT_GE(i, 0) << name.toStdString();
    // Setting the index from code does not raise activated, the signal the window listens to, so
    // it is emitted by hand to stand for the user's choice.
    box->setCurrentIndex(i);
    emit box->activated(i);
  }
  // The expected order ignores case. The sort is stable because AddSorted puts a new name after
  // its equals, which keeps equal names in list order.
  static std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    });
    return names;
  }
  FakeMachine machine;
  ShownDialogs shown;
};

TEST_F(ProbeviewInventoryTest, EachBoxHoldsItsListSortedWithTheFirstSelected) {
  machine.AddVideoNode(0, "USB Camera");
  machine.AddVideoNode(1, "USB Camera");
  // Ignoring case puts this before "USB Camera"; a plain byte comparison would put it after, since
  // capital letters have lower codes.
  machine.AddVideoNode(2, "integrated webcam");
  machine.AddSoundCard(0, "PCH", "HDA Intel PCH");
  machine.AddPcm(0, 0, "ALC3232 Analog", true, true);
  machine.AddPcm(0, 3, "HDMI 0", true, false);
  Open();
  // This and the lists below refer into the current window's component; they are used only before
  // the second Open() replaces it.
  const TQXVideoInfo& vi = *form->VideoInfo;
  struct Box {
    QComboBox* box;
    const std::vector<std::string>& list;
  };
  for (const Box& b : {Box{form->cbVideoCodecs, vi.List_VideoCodecs()},
                       Box{form->cbAudioCodecs, vi.List_AudioCodecs()},
                       Box{form->cbDirectShowFilters, vi.List_DirectShowFilters()},
                       Box{form->cbVideoCaptureDevices, vi.List_VideoCaptureDevices()},
                       Box{form->cbAudioCaptureDevices, vi.List_AudioCaptureDevices()},
                       Box{form->cbAudioOutputDevices, vi.List_AudioOutputDevices()},
                       Box{form->cbTVTuners, vi.List_TVTuners()}}) {
    EXPECT_EQ(Items(b.box), Sorted(b.list));
    EXPECT_EQ(b.box->currentIndex(), b.list.empty() ? -1 : 0);
  }
  // Equal names stay; no tuner leaves its box empty.
  EXPECT_EQ(Items(form->cbVideoCaptureDevices),
            (std::vector<std::string>{"integrated webcam", "USB Camera", "USB Camera"}));
  // The HDMI device was added with false as its last argument and is not among the capture
  // devices; the analog one, with true, is.
  EXPECT_EQ(Items(form->cbAudioCaptureDevices),
            (std::vector<std::string>{"HDA Intel PCH, ALC3232 Analog"}));
  EXPECT_EQ(form->cbTVTuners->count(), 0);
  EXPECT_EQ(form->cbTVTuners->currentText(), "");
  EXPECT_FALSE(vi.List_VideoCodecs().empty());

  // Read once: a tuner plugged in later shows only in a new window.
  machine.AddDvbFrontend(0, 0);
  EXPECT_EQ(form->cbTVTuners->count(), 0);
  Open();
  EXPECT_EQ(Items(form->cbTVTuners), (std::vector<std::string>{"DVB adapter 0 frontend 0"}));
}

TEST_F(ProbeviewInventoryTest, SettingsButtonsFollowTheChosenEntryAndOpenItsDialog) {
  Open();
  // States the rule of the window's change step: a button is enabled when its entry has property
  // pages, a configuration dialog, or both.
  const auto enabled = [&](const std::string& name, bool video) {
    TQXVideoInfo& vi = *form->VideoInfo;
    return video ? vi.VideoCodecHasDialog(name, ppDefault) ||
                       vi.VideoCodecHasDialog(name, ppVFWCompConfig)
                 : vi.AudioCodecHasDialog(name, ppDefault) ||
                       vi.AudioCodecHasDialog(name, ppVFWCompConfig);
  };
  // The change step ran for the first entries.
  EXPECT_EQ(form->btVideoSettings->isEnabled(),
            enabled(form->cbVideoCodecs->currentText().toStdString(), true));
  EXPECT_EQ(form->btAudioSettings->isEnabled(),
            enabled(form->cbAudioCodecs->currentText().toStdString(), false));
  EXPECT_FALSE(form->btDSSettings->isEnabled());  // no filter of the graph has pages

  // This entry has no dialog of either kind. It leaves the button disabled, which is the starting
  // state that the later choice made from code must not change.
  Pick(form->cbAudioCodecs, "PCM signed 16-bit little-endian");
  EXPECT_FALSE(form->btAudioSettings->isEnabled());
  Pick(form->cbVideoCodecs, "MPEG-4 part 2");
  EXPECT_TRUE(form->btVideoSettings->isEnabled());
  // A choice made from code is no change.
  const int aac = form->cbAudioCodecs->findText("AAC (Advanced Audio Coding)");
  ASSERT_GE(aac, 0);
  ASSERT_TRUE(enabled("AAC (Advanced Audio Coding)", false));
  form->cbAudioCodecs->setCurrentIndex(aac);
  EXPECT_FALSE(form->btAudioSettings->isEnabled());

  // Property pages come first.
  QTest::mouseClick(form->btVideoSettings, Qt::LeftButton);
  // The settings step tries the property pages and turns to the configuration dialog only when
  // there are none, so one click makes a single request, of the property frame kind.
  ASSERT_EQ(shown.requests.size(), 1u);
  EXPECT_EQ(shown.requests[0].kind, mp::DialogKind::kPropertyFrame);
  EXPECT_EQ(shown.requests[0].caption, "MPEG-4 part 2");
  EXPECT_TRUE(form->btVideoSettings->isEnabled());
  // A disabled button takes no click, and a filter without pages shows nothing.
  QTest::mouseClick(form->btAudioSettings, Qt::LeftButton);
  form->btDSSettingsClick();
  EXPECT_EQ(shown.requests.size(), 1u);
  // The step itself asks about the box's entry (AAC, chosen from code) and leaves the button.
  form->btAudioSettingsClick();
  ASSERT_EQ(shown.requests.size(), 2u);
  EXPECT_EQ(shown.requests[1].caption, "AAC (Advanced Audio Coding)");
  EXPECT_FALSE(form->btAudioSettings->isEnabled());
}

TEST_F(ProbeviewInventoryTest, ACodecWithOnlyAConfigurationDialogGetsItsButton) {
  // The replacement must be registered before Open(), since the lists are read in the window's
  // constructor. The temporary pointer drops its own reference at the end of the statement, and
  // the one taken by QueryInterface is left to the caller.
  CoRegisterClass(CLSID_SystemDeviceEnum, [](REFIID riid, void** ppv) {
    return MakeCom<ScriptedDeviceEnum>()->QueryInterface(riid, ppv);
  });
  Open();
  Pick(form->cbVideoCodecs, "Config Only Codec");
  EXPECT_TRUE(form->btVideoSettings->isEnabled());
  QTest::mouseClick(form->btVideoSettings, Qt::LeftButton);
  ASSERT_EQ(shown.requests.size(), 1u);
  // The codec has no property pages, so the settings step falls through to the configuration
  // dialog, and ShowDialog presents this kind of request.
  EXPECT_EQ(shown.requests[0].kind, mp::DialogKind::kCompressorConfig);
  Pick(form->cbVideoCodecs, "Dialogless Codec");
  EXPECT_FALSE(form->btVideoSettings->isEnabled());

  // No filters: the box stays empty, its button as the layout made it, and a click shows
  // nothing.
  EXPECT_EQ(form->cbDirectShowFilters->count(), 0);
  // The change step runs at start only for a box that received an entry. With none, the button
  // keeps Qt's default enabled state, and a click asks about an empty name, which matches no
  // filter.
  EXPECT_TRUE(form->btDSSettings->isEnabled());
  QTest::mouseClick(form->btDSSettings, Qt::LeftButton);
  EXPECT_EQ(shown.requests.size(), 1u);
}

}  // namespace
