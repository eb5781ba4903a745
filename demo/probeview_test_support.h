// The demo window's test set-up: one Qt application (offscreen) for the test program, the
// window made afresh for each test with its file dialogs answered by the test, and helpers that
// read the controls. Included once by each test program of the window.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>

#include "backends/builtin.h"
#include "demo/probeview_unit.h"
#include "demo/report.h"
#include "platform/com/com.h"
#include "platform/com/objidl.h"
#include "tests/support/test_support.h"

// Fontconfig keeps caches for the life of the process, which Qt's font database fills.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace probeview::testing {

// One application for all tests, made before the first and destroyed after the last.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Set before the application exists, so that the tests need no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app_ = std::make_unique<QApplication>(argc_, argv_);
    CoInitialize(nullptr);
    mp::RegisterBuiltinClasses();
  }
  void TearDown() override {
    CoUninitialize();
    app_.reset();
  }

 private:
  int argc_ = 1;
  char name_[16] = "probeview_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

using mp::testing::Media;

inline std::vector<std::string> Items(const QListWidget* box) {
  std::vector<std::string> out;
  for (int i = 0; i < box->count(); ++i) out.push_back(box->item(i)->text().toStdString());
  return out;
}

inline std::vector<std::string> Items(const QComboBox* box) {
  std::vector<std::string> out;
  for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
  return out;
}

class ProbeviewTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeForm(); }
  void TearDown() override {
    form.reset();
    QLocale::setDefault(QLocale::c());
  }

  void MakeForm() {
    form = std::make_unique<TForm1>();
    form->choose_file = [this](QFileDialog& dialog) -> std::optional<QString> {
      dialogs.push_back(&dialog);
      return answer;
    };
    form->show();
  }

  // Answers the file dialog with path (or cancels it for nothing), presses the button and
  // waits until the window shows the results.
  void Choose(QPushButton* button, std::optional<QString> path) {
    answer = std::move(path);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Busy(); }, 60000));
  }
  void OpenFile(const std::string& path) { Choose(form->btOpenFile, QString::fromStdString(path)); }

  // What the tool's report holds for path: the same formatter over the same component calls.
  static std::vector<std::string> ToolLines(const std::string& path, char separator = '.') {
    TQXVideoInfo vi(nullptr);
    QX_FILE_PLAY_ERROR code = QX_FP_OK;
    std::u16string message;
    bool playable = vi.IsFilePlayable(Utf8ToUtf16(path), code, message);
    vi.SetFileName(path);
    vi.ReadInfo();
    return mp::FileInfoLines(vi, playable, separator);
  }

  std::unique_ptr<TForm1> form;
  std::optional<QString> answer;
  std::vector<QFileDialog*> dialogs;
};

}  // namespace probeview::testing
