/*
 * Drives the installer window with clicks, timers and signals against a fake prefix and compiler,
 * and checks its log, message boxes, files and exit status. A fixture prepares a registry, a kit
 * of five entries and a form whose boxes are recorded instead of shown. An installation runs
 * inside the Start click, which returns only when the run is over, so tests that act during a run
 * do it from a QTimer that fires while the host's pump processes events. Environment variables and
 * the stop request outlive a form, so the fixture clears them after each test.
 */
#include "installer/frm_main.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "installer/ide.h"
#include "installer/stop_request.h"
#include "installer/test_support.h"

namespace pkgsetup {
namespace {

using testing::FakePrefix;
using testing::IdeBlocks;
using testing::ReadFile;
using testing::SplitLines;
using testing::WriteFile;

// Fontconfig keeps caches for the life of the process, which Qt's font database fills.
extern "C" const char* __lsan_default_suppressions() {
  // A suppression is one pattern per line; this one drops leaks with libfontconfig.so in their
  // stack.
  return "leak:libfontconfig.so\n";
}

// One application for all tests, made before the first and destroyed after the last.
class QtEnvironment : public ::testing::Environment {
 public:
  // The last setenv argument, 0, leaves a platform already chosen in the environment in force, so
  // the tests can still be watched on a display.
  void SetUp() override {
    // Set before the application exists, so that the tests need no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  // QApplication takes argc by reference and needs argc and argv for its whole life, so they are
  // members. app_ is declared after them and is destroyed before them.
  int argc_ = 1;
  char name_[16] = "frm_main_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// Registered during static initialisation, before the tests start; googletest owns the object and
// deletes it. The variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class PkgsetupWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only Delphi 2007 is installed; Delphi 7 has settings but no compiler.
    fake.WriteRegistry(IdeBlocks("Borland\\BDS\\5.0", "D2007", "$(BDS)\\Lib") +
                       IdeBlocks("Borland\\Delphi\\7.0", "D7"));
    fake.PutCompiler("IDE\\D2007\\Bin");
    // Entries 1 to 4 cover four types in the order their results are expected. Entry 5 is for an
    // IDE whose box stays disabled, so its comment must not turn up among the boxes.
    WriteFile(
        kit + "pkgsetup.ini",
        "[main]\npackages_count=5\n"
        "[package_1]\ntype=sourcedir\ndelphi_version=2007\nfilename=Source\n"
        "[package_2]\ntype=dpk\ndelphi_version=2007\nfilename=Source\\pkg.dpk\n"
        "[package_3]\ntype=bpl_dcp_copy\ndelphi_version=2007\nbpl=Bin\\a.bpl\ndcp=Bin\\a.dcp\n"
        "[package_4]\ntype=manual\ndelphi_version=2007\ncomment=Restart the IDE.\n"
        "[package_5]\ntype=manual\ndelphi_version=7\ncomment=Not for Delphi 2007.\n");
    WriteFile(kit + "Source/pkg.dpk", "package pkg;\n{$DESCRIPTION 'Kit'}\nend.\n");
    WriteFile(kit + "Bin/a.bpl", "bpl");
    WriteFile(kit + "Bin/a.dcp", "dcp");
    // Comes last because the constructor already checks for the IDEs and reads pkgsetup.ini.
    MakeForm();
  }
  // The variable and the stop request belong to the process: left set, they would slow down or
  // interrupt the next test's run.
  void TearDown() override {
    form.reset();
    unsetenv("FAKE_DCC_SLEEP");
    ClearStopRequest();
  }
  void MakeForm() {
    // The destructor of TForm1 sets the host's pump to null. Were the old form destroyed after the
    // new one is built, it would remove the new form's pump and the window would stop answering
    // during a run.
    form.reset();  // before the next one takes the host's message handling
    form = std::make_unique<TForm1>(host, kit);
    // A box that offers Yes is a question and gets the test's answer; other boxes get Ok. Nothing
    // blocks, so a test never waits for a person.
    form->message_box = [this](const QString& caption, const QString& text,
                               QMessageBox::StandardButtons buttons) {
      boxes.push_back(caption + ": " + text);
      return buttons.testFlag(QMessageBox::Yes) ? answer : QMessageBox::Ok;
    };
    form->show();
  }
  // The process id of the compiler once it runs; 0 before.
  pid_t CompilerPid() const { return std::atoi(ReadFile(fake.record() + "/pid").c_str()); }

  // The log of one full run, 17 lines: 2 from the search path entry, 11 from the package and 4
  // from the copy. The manual entry adds no line, only a box.
  std::vector<std::string> OneRun() const {
    const std::string src = kit + "Source/pkg.dpk";
    return {"Updating search path...",
            "Complete.",
            "Compiling Package: " + src,
            "",
            "\"C:\\IDE\\D2007\\Bin\\dcc32.exe\" -Q  pkg.dpk",
            "",
            "Fake compiler for pkg.dpk",
            "line 0 of the compiler's output, long enough to fill a pipe quickly......",
            "line 1 of the compiler's output, long enough to fill a pipe quickly......",
            "",
            "Installing Package: " + src,
            "",
            "Complete.",
            "Copying files...",
            "BPL folder detected: \"C:\\IDE\\D2007\\Bpl\\\"",
            "DCP folder detected: \"C:\\IDE\\D2007\\Dcp\\\"",
            "Complete."};
  }
  // The memo's text has no newline at its end, so one is added to finish the last line.
  std::vector<std::string> LogLines() const {
    return SplitLines(form->mmLog->toPlainText().toStdString() + "\n");
  }

  // The order matters: host and kit are built from fake, and form, which keeps a reference to
  // host, is destroyed before both.
  FakePrefix fake;
  Host host = fake.MakeHost();
  const std::string kit = fake.root() + "/kit/";
  std::unique_ptr<TForm1> form;
  std::vector<QString> boxes;
  // The answer to a question (the confirmation of a close during a run).
  QMessageBox::StandardButton answer = QMessageBox::No;
};

TEST_F(PkgsetupWindowTest, LaidOutAsTheDialogWithOnlyTheInstalledIdeEnabled) {
  EXPECT_EQ(form->windowTitle(), "Kestrova Controls Installer");
  EXPECT_EQ(form->size(), QSize(287, 353));
  // The window manager is asked for no title-bar button of any kind.
  EXPECT_TRUE(form->windowFlags() & Qt::CustomizeWindowHint);
  for (Qt::WindowType hint : {Qt::WindowTitleHint, Qt::WindowSystemMenuHint,
                              Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                              Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint}) {
    EXPECT_FALSE(form->windowFlags() & hint) << hint;
  }
  EXPECT_EQ(form->GroupBox1->geometry(), QRect(8, 70, 271, 119));
  EXPECT_EQ(form->cbDelphi2006->geometry(), QRect(152, 24, 82, 17));
  EXPECT_EQ(form->mmLog->geometry(), QRect(8, 225, 271, 89));
  EXPECT_EQ(form->btStart->geometry(), QRect(204, 320, 75, 25));
  // A null pixmap would mean that the banner resource was not registered or not found.
  EXPECT_FALSE(form->Image1->pixmap().isNull());
  EXPECT_TRUE(form->mmLog->toPlainText().isEmpty());
  for (QCheckBox* cb : {form->cbDelphi6, form->cbDelphi7, form->cbDelphi2005, form->cbDelphi2006,
                        form->cbDelphi2009}) {
    EXPECT_FALSE(cb->isEnabled()) << cb->text().toStdString();
    EXPECT_FALSE(cb->isChecked());
  }
  EXPECT_TRUE(form->cbDelphi2007->isEnabled());
  // The entry for the disabled IDE is counted too: the list is read whole, and the choice of IDE
  // is applied when a run starts.
  EXPECT_EQ(form->packages().size(), 5u);
}

TEST_F(PkgsetupWindowTest, StartRunsTheTickedEntriesAndAppendsOnASecondPress) {
  QTest::mouseClick(form->btStart, Qt::LeftButton);  // nothing ticked: nothing happens
  EXPECT_TRUE(form->mmLog->toPlainText().isEmpty());
  EXPECT_TRUE(boxes.empty());

  QTest::mouseClick(form->cbDelphi2007, Qt::LeftButton);
  ASSERT_TRUE(form->cbDelphi2007->isChecked());
  QTest::mouseClick(form->btStart, Qt::LeftButton);
  EXPECT_EQ(LogLines(), OneRun());
  EXPECT_EQ(boxes, (std::vector<QString>{"Message: Restart the IDE."}));
  EXPECT_EQ(ReadFile(fake.drive_c() + "/IDE/D2007/Bpl/a.bpl"), "bpl");

  QTest::mouseClick(form->btStart, Qt::LeftButton);
  std::vector<std::string> twice = OneRun();
  const std::vector<std::string> once = OneRun();
  // The memo is not cleared between runs, so the second press gives the same 17 lines again, 34 in
  // all.
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(LogLines(), twice);
  EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(PkgsetupWindowTest, DuringASlowCompilationTheWindowAnswersButStartsNothing) {
  setenv("FAKE_DCC_SLEEP", "1", 1);
  form->cbDelphi2007->setChecked(true);
  int ticks = 0;
  bool start_enabled = true, exit_enabled = true, output_shown = false;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    // Ticks outside the run are skipped; otherwise close() would really close the window and the
    // count of questions would not match.
    if (!form->running()) return;
    ++ticks;
    // Both flags start true and fall at the first tick that finds the button disabled.
    start_enabled = start_enabled && form->btStart->isEnabled();
    exit_enabled = exit_enabled && form->btExit->isEnabled();
    // The compiler's first lines are on screen while it still runs.
    output_shown =
        output_shown ||
        (CompilerPid() != 0 && form->mmLog->toPlainText().contains("Fake compiler for pkg.dpk"));
    QTest::mouseClick(form->btStart, Qt::LeftButton);
    form->btStartClick();  // a click that gets through anyway
    form->btExitClick();
    form->close();  // asks, and the answer is no
  });
  probe.start(100);
  QTest::mouseClick(form->btStart, Qt::LeftButton);
  probe.stop();

  EXPECT_GT(ticks, 3);  // the window kept handling events while the compiler ran
  EXPECT_FALSE(start_enabled);
  EXPECT_FALSE(exit_enabled);
  EXPECT_TRUE(output_shown);
  // One recorded compiler run shows that none of the clicks made during the run started another.
  EXPECT_EQ(SplitLines(ReadFile(fake.record() + "/runs")).size(), 1u);
  EXPECT_EQ(LogLines(), OneRun());
  EXPECT_TRUE(form->isVisible());
  const QString question =
      "Kestrova Controls Installer: An installation is running. Stop it and exit?";
  // Each counted tick calls close() once and is answered No, so there are as many questions as
  // ticks.
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), question), ticks);
}

TEST_F(PkgsetupWindowTest, AConfirmedCloseDuringARunStopsItAndPutsTheFolderBack) {
  setenv("FAKE_DCC_SLEEP", "60", 1);
  const std::string cfg = kit + "Source/DCC32.CFG";
  // A configuration file present before the run, whose exact bytes must be back after the
  // interruption.
  WriteFile(cfg, "-$D-\r\n");
  answer = QMessageBox::Yes;
  form->cbDelphi2007->setChecked(true);
  pid_t compiler = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    // Waits for the compiler's process id, then closes once: later ticks find compiler set and
    // return.
    if (compiler != 0 || (compiler = CompilerPid()) == 0) return;
    form->close();
  });
  probe.start(50);
  QTest::mouseClick(form->btStart, Qt::LeftButton);
  probe.stop();

  ASSERT_NE(compiler, 0);
  EXPECT_FALSE(testing::ProcessGroupAlive(compiler, 10));
  EXPECT_EQ(ReadFile(cfg), "-$D-\r\n");
  EXPECT_EQ(LogLines().back(), "Interrupted.");
  // The run ended during compilation, so the package must not have been registered with the IDE.
  EXPECT_FALSE(ReadUserRegString(host, IdeRegistryKey(TIdeVersion::D11) + "\\Known Packages",
                                 "C:\\IDE\\D2007\\Bpl\\pkg.bpl"));
  EXPECT_FALSE(form->isVisible());
  // Although the close passes SIGTERM to RequestStop, it sets close_pending_ first, and
  // btStartClick then leaves the exit status at 0.
  EXPECT_EQ(form->exit_status(), 0);
}

TEST_F(PkgsetupWindowTest, ASignalStopsARunOrEndsAnIdleWindow) {
  // Handlers come before the form, because the constructor creates its notifier only if the wake
  // descriptor already exists.
  InstallStopHandlers();
  MakeForm();  // now watching for the signals
  setenv("FAKE_DCC_SLEEP", "60", 1);
  form->cbDelphi2007->setChecked(true);
  pid_t compiler = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (compiler != 0 || (compiler = CompilerPid()) == 0) return;
    kill(getpid(), SIGTERM);
  });
  probe.start(50);
  QTest::mouseClick(form->btStart, Qt::LeftButton);
  probe.stop();
  ASSERT_NE(compiler, 0);
  EXPECT_FALSE(testing::ProcessGroupAlive(compiler, 10));
  EXPECT_EQ(LogLines().back(), "Interrupted.");
  EXPECT_FALSE(form->isVisible());
  // 128 + 15, the number of SIGTERM.
  EXPECT_EQ(form->exit_status(), 143);

  // Without this the next form would start with the earlier request still standing.
  ClearStopRequest();
  MakeForm();
  kill(getpid(), SIGHUP);
  // The signal reaches the form through the event loop, so events are processed for up to 100 * 20
  // ms, stopping once the window is hidden.
  for (int i = 0; i < 100 && form->isVisible(); ++i) QTest::qWait(20);
  EXPECT_FALSE(form->isVisible());
  // 128 + 1, the number of SIGHUP; here OnStopSignal sets the status itself, as no run is active.
  EXPECT_EQ(form->exit_status(), 129);
}

TEST(PkgsetupWindowStartTest, AValueOfTheWrongTypeEndsTheStartUp) {
  FakePrefix fake;
  // Delphi 7's "App" is a number; Delphi 2007, looked at after it, is installed.
  std::string d7 = IdeBlocks("Borland\\Delphi\\7.0", "D7");
  // Replaces the text from "App"= up to its line end; the newline stays, so the following values
  // remain intact.
  d7.replace(d7.find("\"App\"="), d7.find('\n', d7.find("\"App\"=")) - d7.find("\"App\"="),
             "\"App\"=dword:00000001");
  fake.WriteRegistry(IdeBlocks("Borland\\BDS\\5.0", "D2007") + d7);
  fake.PutCompiler("IDE\\D2007\\Bin");
  const std::string kit = fake.root() + "/kit/";
  WriteFile(kit + "pkgsetup.ini",
            "[main]\npackages_count=1\n[package_1]\ntype=manual\ndelphi_version=2007\n"
            "comment=x\n");
  Host host = fake.MakeHost();
  TForm1 form(host, kit);
  std::vector<QString> boxes;
  // Set after construction and still in time: the start-up error is posted with a zero timer and
  // shown only once events are processed, in qWait below.
  form.message_box = [&](const QString& caption, const QString& text,
                         QMessageBox::StandardButtons) {
    boxes.push_back(caption + ": " + text);
    return QMessageBox::Ok;
  };
  form.show();
  QTest::qWait(50);
  EXPECT_EQ(boxes, (std::vector<QString>{"Error: Invalid data type for 'App'"}));
  for (QCheckBox* cb : {form.cbDelphi6, form.cbDelphi7, form.cbDelphi2005, form.cbDelphi2006,
                        form.cbDelphi2007, form.cbDelphi2009}) {
    // D6 is simply not installed; from D7 on, the error handler disables the boxes, the installed
    // D2007 among them.
    EXPECT_FALSE(cb->isEnabled()) << cb->text().toStdString();
  }
  // The configuration itself is valid, but the registry error comes before it is read.
  EXPECT_TRUE(form.packages().empty());
}

TEST_F(PkgsetupWindowTest, ExitClosesTheWindow) {
  // With no run active, Exit closes at once and asks nothing.
  QTest::mouseClick(form->btExit, Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
}

}  // namespace
}  // namespace pkgsetup
