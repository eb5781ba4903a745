#include <filesystem>

#include "demo/probeview_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace probeview::testing;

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

  EXPECT_EQ(form->PageControl1->geometry(), QRect(8, 8, 322, 361));
  ASSERT_EQ(form->PageControl1->count(), 3);
  EXPECT_EQ(form->PageControl1->tabText(0), "File info");
  EXPECT_EQ(form->PageControl1->tabText(1), "DVD Info");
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

  form->list->addItem("x");
  form->lbTitles->addItem("x");
  EXPECT_EQ(form->list->visualItemRect(form->list->item(0)).height(), 13);
  EXPECT_EQ(form->lbTitles->visualItemRect(form->lbTitles->item(0)).height(), 13);

  EXPECT_EQ(form->OpenDialog1->nameFilters(), QStringList{"All files (*)"});
  EXPECT_EQ(form->OpenDialog2->nameFilters(), QStringList{"IFO File (*.ifo)"});

  // Tab moves down each tab's controls in the order of their places.
  auto next = [](QWidget* w) {
    do w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus) || qobject_cast<QComboBox*>(w->parentWidget()));
    return w;
  };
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
  ASSERT_EQ(lines.size(), 12u + 2 * 8u);
  EXPECT_EQ(lines[0], "This file is playable");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Video");
  EXPECT_EQ(lines[11], "Frames count: 50");
  EXPECT_EQ(lines[12], "Audio #1");
  EXPECT_EQ(lines[14], "Codec info: ");
  EXPECT_EQ(lines[20], "Audio #2");
  EXPECT_EQ(lines[26], "Sample rate: 48000");
  EXPECT_EQ(form->edFilename->text().toStdString(), path);
  EXPECT_EQ(form->VideoInfo->FileName(), path);
}

TEST_F(ProbeviewTest, VideoOnlyAndUnplayableFilesAreProbedAll) {
  struct Case {
    const char* file;
    size_t lines;
    const char* first;
  };
  for (const Case& c : {Case{"mpeg1_video.mpg", 12, "This file is playable"},
                        Case{"unknown_all.mkv", 12 + 8, "This file is not playable"},
                        Case{"random.avi", 12, "This file is not playable"},
                        Case{"no such file.avi", 12, "This file is not playable"}}) {
    MakeForm();  // a fresh component: a missing file leaves the last probe's fields
    OpenFile(Media(c.file));
    const std::vector<std::string> lines = Items(form->list);
    EXPECT_EQ(lines, ToolLines(Media(c.file))) << c.file;
    ASSERT_EQ(lines.size(), c.lines) << c.file;
    EXPECT_EQ(lines[0], c.first) << c.file;
    EXPECT_EQ(lines[2], "Video");
  }
  // Not playable, but the probe still ran: the video stream is named.
  OpenFile(Media("unknown_audio.mkv"));
  EXPECT_EQ(Items(form->list)[0], "This file is not playable");
  EXPECT_EQ(Items(form->list)[3], "Codec: " + form->VideoInfo->Video().Codec);
  EXPECT_NE(form->VideoInfo->Video().Codec, "");
}

TEST_F(ProbeviewTest, CancelledDialogEmptiesTheListAndKeepsTheName) {
  OpenFile(Media("avi_xvid_pcm.avi"));
  ASSERT_FALSE(Items(form->list).empty());
  Choose(form->btOpenFile, std::nullopt);
  EXPECT_EQ(form->list->count(), 0);
  EXPECT_EQ(form->edFilename->text().toStdString(), Media("avi_xvid_pcm.avi"));
  EXPECT_EQ(form->VideoInfo->FileName(), Media("avi_xvid_pcm.avi"));
  EXPECT_EQ(dialogs.size(), 2u);
}

TEST_F(ProbeviewTest, NamesWithBlanksAndNonAsciiLettersReachTheComponentAsTheirBytes) {
  const fs::path dir = fs::temp_directory_path() / ("probeview_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string name = dir.string() + "/a clip \xC3\xA9\xE2\x80\x94\xF0\x9F\x8E\xAC.avi";
  fs::copy_file(Media("avi_xvid_pcm.avi"), name, fs::copy_options::overwrite_existing);
  OpenFile(name);
  EXPECT_EQ(form->VideoInfo->FileName(), name);
  EXPECT_EQ(form->edFilename->text(), QString::fromUtf8(name.c_str()));
  EXPECT_EQ(Items(form->list), ToolLines(Media("avi_xvid_pcm.avi")));
  fs::remove_all(dir);
}

TEST_F(ProbeviewTest, WhileAProbeRunsTheWindowTakesNoSecondOpen) {
  answer = QString::fromStdString(Media("mkv_h264_2vorbis_sub.mkv"));
  QTest::mouseClick(form->btOpenFile, Qt::LeftButton);
  // The results come back through the event loop, which has not run yet.
  ASSERT_TRUE(form->Busy());
  EXPECT_FALSE(form->btOpenFile->isEnabled());
  EXPECT_FALSE(form->btOpenDVD->isEnabled());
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
  form.reset();
}

}  // namespace
