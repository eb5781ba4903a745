// Shows the installer window on a made-up prefix, runs one installation so that the log is
// filled, and saves a picture of the screen around the window. Run by
// scripts/pkgsetup-screenshot.sh under Xvfb; not a test.
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "installer/frm_main.h"
#include "installer/test_support.h"

// Builds the prefix and kit, opens the window on them, and lets two nested timers press Start and
// take the picture; the exit status is 0 only when the file was saved, 2 for wrong usage.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pkgsetup-screenshot OUT.png\n");
    return 2;
  }
  QApplication app(argc, argv);
  using namespace pkgsetup;
  testing::FakePrefix fake;
  fake.WriteRegistry(testing::IdeBlocks("Borland\\Delphi\\7.0", "Delphi7", "$(DELPHI)\\Lib") +
                     testing::IdeBlocks("Borland\\BDS\\5.0", "RAD Studio 2007", "$(BDS)\\Lib"));
  fake.PutCompiler("IDE\\Delphi7\\Bin");
  fake.PutCompiler("IDE\\RAD Studio 2007\\Bin");
  const std::string kit = fake.root() + "/kit/";
  testing::WriteFile(
      kit + "pkgsetup.ini",
      "[main]\npackages_count=4\n"
      "[package_1]\ntype=sourcedir\ndelphi_version=7\nfilename=Source\n"
      "[package_2]\ntype=dpk\ndelphi_version=7\nfilename=Source\\KestrovaInfo.dpk\n"
      "[package_3]\ntype=sourcedir\ndelphi_version=2007\nfilename=Source\n"
      "[package_4]\ntype=dpk\ndelphi_version=2007\nfilename=Source\\KestrovaInfo.dpk\n");
  testing::WriteFile(kit + "Source/KestrovaInfo.dpk",
                     "package KestrovaInfo;\n{$DESCRIPTION 'Kestrova media information'}\nend.\n");

  Host host = fake.MakeHost();
  TForm1 form(host, kit);
  // Answers at once, since a box waiting for a click would hold up the run.
  form.message_box = [](const QString&, const QString&, QMessageBox::StandardButtons) {
    return QMessageBox::Ok;
  };
  form.show();
  form.cbDelphi7->setChecked(true);
  form.cbDelphi2007->setChecked(true);
  // Stays 1 if the event loop ends before the picture is taken.
  int status = 1;
  QTimer::singleShot(300, [&] {
    form.btStart->click();
    // Started only after click() returns, so the 500 ms count from there and leave the log time to
    // be drawn.
    QTimer::singleShot(500, [&] {
      const QRect frame = form.frameGeometry().adjusted(-12, -12, 12, 12);
      // Window 0 means the whole screen, so the frame's coordinates are screen coordinates.
      QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(),
                                                                  frame.width(), frame.height());
      status = shot.save(argv[1]) ? 0 : 1;
      // Closing the last window ends app.exec(), so status is set first.
      form.close();
    });
  });
  app.exec();
  return status;
}
