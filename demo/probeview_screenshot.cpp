// Shows the demo window with every tab filled (a probed media file, a DVD with its first title
// chosen, the inventory of a made-up machine) and saves a picture of the screen around the
// window for each tab: OUTDIR/file-info.png, dvd-info.png, filters-devices.png, and of a codec's
// Settings dialog, settings-dialog.png. Run by
// scripts/probeview-screenshot.sh under Xvfb; not a test.
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <clocale>
#include <cstdio>

#include "backends/builtin.h"
#include "backends/devices/fake_machine.h"
#include "demo/presenter/qt_presenter.h"
#include "demo/probeview_unit.h"
#include "platform/com/com.h"

namespace {

bool Shoot(QWidget& form, const QString& file) {
  QTest::qWait(300);
  const QRect frame = form.frameGeometry().adjusted(-12, -12, 12, 12);
  QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(),
                                                              frame.width(), frame.height());
  return shot.save(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: probeview-screenshot OUTDIR MEDIA-FILE IFO-FILE\n");
    return 2;
  }
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  CoInitialize(nullptr);
  mp::RegisterBuiltinClasses();
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QString media = QString::fromLocal8Bit(argv[2]);
  const QString ifo = QString::fromLocal8Bit(argv[3]);

  // A laptop with a camera, a sound card with analog and HDMI outputs and a DVB stick.
  mp::devices::testing::FakeMachine machine;
  machine.AddVideoNode(0, "Integrated Camera: Integrated C");
  machine.AddSoundCard(0, "PCH", "HDA Intel PCH");
  machine.AddPcm(0, 0, "ALC3232 Analog", true, true);
  machine.AddPcm(0, 3, "HDMI 0", true, false);
  machine.AddDvbFrontend(0, 0);

  int status = 0;
  {
    probeview::TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    auto wait = [&] { (void)QTest::qWaitFor([&] { return !form.Busy(); }, 60000); };

    form.choose_file = [&](QFileDialog&) { return std::optional<QString>(media); };
    form.btOpenFile->click();
    wait();
    if (!Shoot(form, out + "/file-info.png")) status = 1;

    form.PageControl1->setCurrentIndex(1);
    form.choose_file = [&](QFileDialog&) { return std::optional<QString>(ifo); };
    form.btOpenDVD->click();
    wait();
    if (form.lbTitles->count() > 0) {
      QTest::mouseClick(form.lbTitles->viewport(), Qt::LeftButton, {},
                        form.lbTitles->visualItemRect(form.lbTitles->item(0)).center());
    }
    if (!Shoot(form, out + "/dvd-info.png")) status = 1;

    form.PageControl1->setCurrentIndex(2);
    if (!Shoot(form, out + "/filters-devices.png")) status = 1;

    // The Settings dialog of an encoder with options, as the Qt presenter draws it.
    mp::qt::QtDialogPresenter presenter;
    mp::SetDialogPresenter(&presenter);
    form.cbVideoCodecs->setCurrentIndex(form.cbVideoCodecs->findText("MPEG-4 part 2"));
    emit form.cbVideoCodecs->activated(form.cbVideoCodecs->currentIndex());
    QTimer::singleShot(0, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (!dialog || !Shoot(*dialog, out + "/settings-dialog.png")) status = 1;
      if (dialog) dialog->close();
    });
    form.btVideoSettings->click();
    mp::SetDialogPresenter(nullptr);
  }
  CoUninitialize();
  return status;
}
