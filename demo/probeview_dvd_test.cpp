// The window's DVD tab on the test discs (tests/media/make_dvd.sh) through the real DVD back
// end: title entries, a title's streams, a second IFO file, a cancelled dialog, long titles
// and paths that are no DVD.
#include <unistd.h>

#include <QListView>
#include <filesystem>
#include <fstream>

#include "backends/dvd/test_discs.h"
#include "demo/probeview_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace probeview::testing;
using mp::dvd::testing::DiscCopy;
using mp::dvd::testing::DiscPath;

// Starts each test on the page with index 1 and offers what a user does there: choosing a file and
// clicking a title. Shown takes a snapshot for comparing the tab before and after an action.
class ProbeviewDvdTest : public ProbeviewTest {
 protected:
  void SetUp() override {
    ProbeviewTest::SetUp();
    form->PageControl1->setCurrentIndex(1);
  }
  void OpenIfo(const std::string& path) { Choose(form->btOpenDVD, QString::fromStdString(path)); }
  // A click on the title entry at row, as with the mouse.
  void ClickTitle(int row) {
    // The item's rectangle is in viewport coordinates, so the click goes to the viewport and not
    // to the list itself. A row that does not exist fails the test, but the assertion returns from
    // this helper alone.
    QListWidgetItem* item = form->lbTitles->item(row);
    ASSERT_NE(item, nullptr) << row;
    QTest::mouseClick(form->lbTitles->viewport(), Qt::LeftButton, {},
                      form->lbTitles->visualItemRect(item).center());
  }
  // Everything the tab shows, to compare before and after.
  std::vector<std::string> Shown() const {
    std::vector<std::string> out = {
        form->edDVD->text().toStdString(), form->edVideo->text().toStdString(),
        form->cbAudio->currentText().toStdString(), form->cbSubtitles->currentText().toStdString()};
    // The items are appended after the four current texts without separators. The selected title
    // row is not among them, so a test that cares about it must check it separately.
    for (const auto& items :
         {Items(form->lbTitles), Items(form->cbAudio), Items(form->cbSubtitles)})
      out.insert(out.end(), items.begin(), items.end());
    return out;
  }
};

TEST_F(ProbeviewDvdTest, TheIfoDialogShowsADiscsIfoFilesOnly) {
  QFileDialog& dialog = *form->OpenDialog2;
  EXPECT_EQ(dialog.nameFilters(), QStringList{"IFO File (*.ifo *.IFO)"});
  dialog.setDirectory(QString::fromStdString(DiscPath("threetitles") + "/VIDEO_TS"));
  dialog.show();
  // This is the object name of the list inside Qt's own, non-native file dialog.
  auto* view = dialog.findChild<QListView*>("listView");
  ASSERT_NE(view, nullptr);
  // Reads the names through the view's model and root index, so they are those left after the name
  // filter. Sorting makes the result independent of the model's order.
  const auto shown = [&] {
    QStringList names;
    for (int i = 0; i < view->model()->rowCount(view->rootIndex()); ++i)
      names << view->model()->index(i, 0, view->rootIndex()).data().toString();
    names.sort();
    return names;
  };
  // The dialog's file model loads a directory in the background, so the names may arrive late.
  // Waiting for at least four also ends when there are too many, and the exact comparison below
  // then reports which.
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown().size() >= 4; }, 10000))
      << shown().join(" ").toStdString();
  EXPECT_EQ(shown(), (QStringList{"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_02_0.IFO", "VTS_03_0.IFO"}));
  dialog.reject();
}

TEST_F(ProbeviewDvdTest, TitlesAndTheChosenTitlesStreams) {
  const std::string ifo = DiscPath("threetitles") + "/VIDEO_TS/VTS_01_0.IFO";
  OpenIfo(ifo);
  ASSERT_EQ(dialogs, std::vector<QFileDialog*>{form->OpenDialog2});
  EXPECT_EQ(form->edDVD->text().toStdString(), ifo);
  EXPECT_EQ(form->VideoInfo->FileName(), ifo);
  // The chosen file is VTS_01_0.IFO, yet the list has all three titles of the disc and not just
  // those of one title set.
  EXPECT_EQ(Items(form->lbTitles),
            (std::vector<std::string>{"Title 1  [0:0:3]", "Title 2  [0:0:2]", "Title 3  [0:0:4]"}));
  // Nothing is chosen until the user clicks.
  EXPECT_EQ(form->edVideo->text(), "");
  EXPECT_EQ(form->cbAudio->count(), 0);

  ClickTitle(0);
  // The trailing blank comes from DvdVideoText and is part of the expected text.
  EXPECT_EQ(form->edVideo->text(), "MPEG2 720x576 16:9 ");
  EXPECT_EQ(Items(form->cbAudio),
            (std::vector<std::string>{"AC3 - 2ch - German", "AC3 - 6ch - English"}));
  EXPECT_EQ(form->cbAudio->currentIndex(), 0);
  EXPECT_EQ(Items(form->cbSubtitles), std::vector<std::string>{"French"});
  EXPECT_EQ(form->cbSubtitles->currentIndex(), 0);

  // A title without subpictures leaves that box empty with nothing selected.
  ClickTitle(1);
  EXPECT_EQ(form->edVideo->text(), "MPEG2 720x576 4:3 ");
  EXPECT_EQ(Items(form->cbAudio), std::vector<std::string>{"MPEG1 DRC - 2ch - Italian"});
  EXPECT_EQ(form->cbSubtitles->count(), 0);
  // An empty combo box has the index -1, where a filled one above stood at 0.
  EXPECT_EQ(form->cbSubtitles->currentIndex(), -1);
  EXPECT_EQ(form->cbSubtitles->currentText(), "");

  // The keyboard moves the choice as a click does.
  QTest::keyClick(form->lbTitles, Qt::Key_Down);
  // The key moved the choice from row 1 to row 2, so these are the streams of Title 3.
  EXPECT_EQ(form->edVideo->text(), "MPEG2 352x576 4:3 ");
  EXPECT_EQ(Items(form->cbAudio), std::vector<std::string>{"LPCM - 2ch - Spanish"});
}

TEST_F(ProbeviewDvdTest, ASecondIfoReplacesTheTitlesButNotTheStreamsUntilAClick) {
  OpenIfo(DiscPath("threetitles") + "/VIDEO_TS/VIDEO_TS.IFO");
  ClickTitle(0);
  // Kept from the first disc, to compare once the second one is open.
  const std::vector<std::string> audio = Items(form->cbAudio);
  const std::string ntsc = DiscPath("ntsc") + "/VIDEO_TS/VTS_01_0.IFO";
  OpenIfo(ntsc);
  EXPECT_EQ(form->edDVD->text().toStdString(), ntsc);
  EXPECT_EQ(Items(form->lbTitles),
            (std::vector<std::string>{"Title 1  [0:0:3]", "Title 2  [0:0:2]"}));
  // The list already belongs to the second disc, while the video text and both boxes still
  // describe Title 1 of the first.
  EXPECT_EQ(form->edVideo->text(), "MPEG2 720x576 16:9 ");
  EXPECT_EQ(Items(form->cbAudio), audio);
  EXPECT_EQ(Items(form->cbSubtitles), std::vector<std::string>{"French"});

  ClickTitle(1);
  // The click on row 1 now reads from the second disc: 480 lines in place of 576, and the subtitle
  // box is emptied.
  EXPECT_EQ(form->edVideo->text(), "MPEG2 720x480 4:3 ");
  EXPECT_EQ(Items(form->cbAudio), std::vector<std::string>{"LPCM - 2ch - Japanese"});
  EXPECT_EQ(form->cbSubtitles->count(), 0);
}

TEST_F(ProbeviewDvdTest, CancellingTheDialogChangesNothing) {
  OpenIfo(DiscPath("threetitles") + "/VIDEO_TS/VTS_01_0.IFO");
  ClickTitle(0);
  const std::vector<std::string> before = Shown();
  // No path stands for a dialog that the user cancels.
  Choose(form->btOpenDVD, std::nullopt);
  // One dialog for OpenIfo and one for the cancelled choice. This proves that the button did open
  // a dialog, so the unchanged tab below means something.
  EXPECT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(Shown(), before);
  // Shown leaves out the selected row, hence this check of its own.
  EXPECT_EQ(form->lbTitles->currentRow(), 0);
  EXPECT_EQ(form->VideoInfo->FileName(), DiscPath("threetitles") + "/VIDEO_TS/VTS_01_0.IFO");
}

TEST_F(ProbeviewDvdTest, LongTitlesShowTheirTimesWithoutLeadingZeros) {
  // Works on a copy because the times are about to be changed. The name has a blank and two
  // non-ASCII letters in UTF-8, so the path handling is exercised as well.
  DiscCopy disc("threetitles", "a disc \xC3\xA9t\xC3\xA9");
  // The numbers are hours, minutes, seconds and frames: 1, 5, 3, 12 is listed as [1:5:3], with the
  // 12 left out.
  disc.SetChainTime("VTS_01_0.IFO", 1, 5, 3, 12);
  disc.SetChainTime("VTS_02_0.IFO", 0, 45, 10, 0);
  disc.SetChainTime("VTS_03_0.IFO", 2, 1, 0, 24);
  OpenIfo(disc.File("VIDEO_TS.IFO").string());
  EXPECT_EQ(
      Items(form->lbTitles),
      (std::vector<std::string>{"Title 1  [1:5:3]", "Title 2  [0:45:10]", "Title 3  [2:1:0]"}));
}

TEST_F(ProbeviewDvdTest, WhatIsNoDvdLeavesTheTitleListEmpty) {
  // The process id keeps runs that go on at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("probeview_dvd_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "notes.ifo") << "not an IFO file\n";
  const fs::path fifo = dir / "pipe.ifo";
  // Opening a pipe for reading blocks while nobody writes to it, so code that simply opened this
  // path would hang here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Four ways to be no DVD: a text file with the right suffix, a pipe, a path that does not exist
  // and a plain directory.
  for (const fs::path& p : {dir / "notes.ifo", fifo, dir / "missing.ifo", dir}) {
    SCOPED_TRACE(p.string());
    // Each round opens a real disc first, so that there are two titles to lose. Otherwise the
    // empty list of the round before would satisfy the check.
    OpenIfo(DiscPath("ntsc") + "/VIDEO_TS/VIDEO_TS.IFO");
    ASSERT_EQ(form->lbTitles->count(), 2);
    ClickTitle(0);
    OpenIfo(p.string());
    // The path is shown even though nothing could be read from it.
    EXPECT_EQ(form->edDVD->text().toStdString(), p.string());
    EXPECT_EQ(form->lbTitles->count(), 0);
    // The streams of the title shown before stay.
    EXPECT_EQ(Items(form->cbAudio), std::vector<std::string>{"LPCM - 2ch - Japanese"});
  }
  // The disc image is a volume too.
  OpenIfo(DiscPath("threetitles.iso"));
  // An image file in place of a directory gives the same three titles.
  EXPECT_EQ(form->lbTitles->count(), 3);
  fs::remove_all(dir);
}

}  // namespace
