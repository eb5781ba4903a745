/*
 * Checks the dialogs that BuildDialog makes from a request, and one that a component opens modally
 * through an installed presenter. A global environment holds the QApplication that widgets need,
 * from before the first test until after the last. The tests find the dialog's parts by the object
 * names "rows", "pages" and "facts" that the presenter sets, so those names must agree on both
 * sides.
 */
#include "demo/presenter/qt_presenter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <cstdlib>

#include "backends/builtin.h"
#include "videoinfom/videoinfom.h"

namespace {

// Fontconfig keeps caches for the life of the process, which Qt's font database fills.
extern "C" const char* __lsan_default_suppressions() {
  // A "leak:" line tells LeakSanitizer to pass over leaks whose allocation stack matches the text
  // after the colon.
  return "leak:libfontconfig.so\n";
}

// Ties the application's life to the whole run instead of one test, so no widget of a test exists
// without it.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The final 0 keeps a platform that the environment already names, so a run can still use a
    // real display. This must come before the QApplication is made, because its constructor picks
    // the platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  // QApplication keeps references to argc and argv, so both must live as long as it does. Members
  // are destroyed in reverse order, which is why app_ stands last.
  int argc_ = 1;
  char name_[24] = "qt_presenter_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// Registered during static initialisation, ahead of the test run. GoogleTest takes ownership and
// deletes the environment, so nothing here may.
[[maybe_unused]] ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Each row of the dialog's table, its cells joined by "|".
std::vector<std::string> Rows(QWidget* dialog) {
  std::vector<std::string> out;
  auto* table = dialog->findChild<QTableWidget*>("rows");
  // A page without settings is a label and not a table, so the result is then empty. With several
  // tables, findChild returns just one of them.
  if (!table) return out;
  for (int r = 0; r < table->rowCount(); ++r) {
    std::string line;
    for (int c = 0; c < table->columnCount(); ++c)
      line += (c ? "|" : "") + table->item(r, c)->text().toStdString();
    out.push_back(line);
  }
  return out;
}

// One page and no facts, the case that gets no tabs. The cells follow the column order: name,
// type, current, default, range, help. The values of crf differ between current and default (23
// and -1), so swapped columns would show up.
mp::DialogRequest Frame() {
  mp::DialogRequest r;
  r.kind = mp::DialogKind::kPropertyFrame;
  r.caption = "libx264 H.264 / AVC";
  r.pages.push_back({"libx264",
                     {{"preset", "string", "medium", "medium", "", "Set the encoding preset"},
                      {"crf", "float", "23", "-1", "-1 to 51", "Constant quality"}}});
  return r;
}

TEST(QtPresenter, PropertyFrameIsCaptionedAndListsEachOption) {
  auto dialog = mp::qt::BuildDialog(Frame());
  EXPECT_EQ(dialog->windowTitle(), "libx264 H.264 / AVC");
  EXPECT_TRUE(dialog->isModal());
  auto* table = dialog->findChild<QTableWidget*>("rows");
  ASSERT_TRUE(table);
  QStringList heads;
  for (int c = 0; c < table->columnCount(); ++c) heads << table->horizontalHeaderItem(c)->text();
  EXPECT_EQ(heads, QStringList({"Name", "Type", "Current", "Default", "Range", "Help"}));
  EXPECT_EQ(Rows(dialog.get()),
            (std::vector<std::string>{"preset|string|medium|medium||Set the encoding preset",
                                      "crf|float|23|-1|-1 to 51|Constant quality"}));
  // A single page without facts goes straight into the dialog's layout, so no tab widget may
  // exist.
  EXPECT_FALSE(dialog->findChild<QTabWidget*>("pages"));
}

// A long range wraps in its column, and every column with its header is in view: the dialog
// opens at the size of its content, within the screen.
TEST(QtPresenter, EveryColumnIsInViewAndLongRangesWrap) {
  mp::DialogRequest r = Frame();
  std::string flags = "skip_rd, strict_gop, qp_rd, cbp_rd, naq, mv0, alternate, extra, more";
  r.pages[0].rows.push_back({"mpv_flags", "flags", "0", "0", flags,
                             "Flags common for all mpegvideo-based encoders, and then some"});
  auto dialog = mp::qt::BuildDialog(r);
  dialog->show();
  // Lets the zero-delay timer started by BuildDialog run. It sets the row heights for the final
  // column widths, which the height comparison below relies on.
  QApplication::processEvents();
  auto* table = dialog->findChild<QTableWidget*>("rows");
  ASSERT_TRUE(table);
  QHeaderView* header = table->horizontalHeader();
  const int last = table->columnCount() - 1;
  // The right edge of the last column must lie within the viewport. The horizontal scroll bar is
  // switched off, so whatever lay beyond could not be scrolled to.
  EXPECT_LE(header->sectionViewportPosition(last) + header->sectionSize(last),
            table->viewport()->width());
  EXPECT_GE(header->sectionSize(last), header->fontMetrics().horizontalAdvance("Help"));
  // Column 4 is the range. Being narrower than the text on one line, it forces the text to wrap.
  EXPECT_LT(table->columnWidth(4),
            table->fontMetrics().horizontalAdvance(QString::fromStdString(flags)));
  EXPECT_GT(table->rowHeight(2), table->rowHeight(0));  // the range's second line
  // Compares the size alone: the frame is moved to the corner of the available area first, so it
  // doesn't matter where the window was placed.
  EXPECT_TRUE(dialog->screen()->availableGeometry().contains(
      QRect(QPoint(0, 0), dialog->frameGeometry().size())
          .translated(dialog->screen()->availableGeometry().topLeft())));
}

TEST(QtPresenter, SeveralPagesAreTabsAndAnAboutBoxShowsItsFacts) {
  mp::DialogRequest r = Frame();
  // The second page is what brings in the tabs; having no rows, it shows a label in place of a
  // table.
  r.pages.push_back({"Empty", {}});
  auto dialog = mp::qt::BuildDialog(r);
  auto* tabs = dialog->findChild<QTabWidget*>("pages");
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(1), "Empty");

  mp::DialogRequest about;
  about.kind = mp::DialogKind::kCompressorAbout;
  about.caption = "About MPEG-4 part 2";
  about.facts = {{"Codec", "MPEG-4 part 2"}, {"FFmpeg version", "5.1.6"}};
  // The assignment destroys the first dialog together with its children, so tabs must not be used
  // from here on.
  dialog = mp::qt::BuildDialog(about);
  EXPECT_EQ(dialog->windowTitle(), "About MPEG-4 part 2");
  auto* facts = dialog->findChild<QWidget*>("facts");
  ASSERT_TRUE(facts);
  auto* form = qobject_cast<QFormLayout*>(facts->layout());
  ASSERT_TRUE(form);
  ASSERT_EQ(form->rowCount(), 2);
  auto text = [&](int row, QFormLayout::ItemRole role) {
    return qobject_cast<QLabel*>(form->itemAt(row, role)->widget())->text();
  };
  // BuildDialog adds the colon to the label; the request holds it without one.
  EXPECT_EQ(text(1, QFormLayout::LabelRole), "FFmpeg version:");
  EXPECT_EQ(text(1, QFormLayout::FieldRole), "5.1.6");
}

TEST(QtPresenter, OwnerWindowBecomesTheParent) {
  QWidget owner;
  owner.show();
  mp::DialogRequest r = Frame();
  r.owner = static_cast<uintptr_t>(owner.winId());
  // The temporary dialog is destroyed at the end of this statement, before its parent owner goes
  // out of scope.
  EXPECT_EQ(mp::qt::BuildDialog(r)->parentWidget(), &owner);
  r.owner = 0xDEAD;  // no window of ours
  EXPECT_EQ(mp::qt::BuildDialog(r)->parentWidget(), nullptr);
}

TEST(QtPresenter, ComponentShowsAnEncodersOptionsModally) {
  CoInitialize(nullptr);
  mp::RegisterBuiltinClasses();
  mp::qt::QtDialogPresenter presenter;
  mp::SetDialogPresenter(&presenter);
  // Filled while the dialog is up, because Present destroys it before the call below returns.
  QString title;
  std::vector<std::string> rows;
  // Looks at the modal dialog once it is up, then closes it as the user would.
  QTimer::singleShot(0, [&] {
    // The timer is queued before the blocking call and fires inside the event loop that the modal
    // dialog runs.
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    title = modal->windowTitle();
    rows = Rows(modal);
    // Ends the dialog's event loop; without it VideoCodecShowDialog would not return.
    qobject_cast<QDialog*>(modal)->reject();
  });
  TQXVideoInfo vi(nullptr);
  vi.VideoCodecShowDialog("MPEG-4 part 2", ppDefault);
  // The presenter is a local object, so it is uninstalled before it goes out of scope.
  mp::SetDialogPresenter(nullptr);
  CoUninitialize();
  EXPECT_EQ(title, "MPEG-4 part 2");
  EXPECT_NE(std::find_if(rows.begin(), rows.end(),
                         [](const std::string& r) {
                           // rfind with position 0 is a prefix test. The prefix ends after the
                           // default value, so the range and help texts may be anything.
                           return r.rfind("data_partitioning|boolean|false|false|", 0) == 0;
                         }),
            rows.end());
}

}  // namespace
