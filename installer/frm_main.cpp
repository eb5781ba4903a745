#include "installer/frm_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <csignal>
#include <exception>
#include <iterator>

#include "installer/ide.h"
#include "installer/install_run.h"
#include "installer/stop_request.h"

// The banner lives in a static library, whose resources are registered only when asked for.
static void InitInstallerResources() {
  Q_INIT_RESOURCE(pkgsetup);
}

namespace pkgsetup {
namespace {

constexpr int kClientWidth = 287;
constexpr int kClientHeight = 353;

// A line along the bottom edge, as a lowered bevel draws it: shadow above, highlight below.
class BottomLineBevel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(0, height() - 2, width() - 1, height() - 2);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(0, height() - 1, width() - 1, height() - 1);
  }
};

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QFont DialogFont(int pixel_size, bool bold, const QString& family) {
  // Tahoma and Arial are rarely installed here. For Tahoma a condensed sans keeps its narrow
  // metrics, so that the captions fit their original places; Liberation Sans has Arial's.
  const QStringList candidates =
      family == "Arial" ? QStringList{family, "Liberation Sans", "DejaVu Sans"}
                        : QStringList{family, "Liberation Sans Narrow", "DejaVu Sans Condensed",
                                      "Liberation Sans", "DejaVu Sans"};
  const QStringList installed = QFontDatabase::families();
  QFont font;
  font.setStyleHint(QFont::SansSerif);
  for (const QString& c : candidates) {
    if (installed.contains(c, Qt::CaseInsensitive)) {
      font.setFamily(c);
      break;
    }
  }
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  return font;
}

TForm1::TForm1(Host& host, std::string installer_folder, QWidget* parent)
    // No title-bar buttons at all: no system menu, no close, minimise or maximise button. Qt
    // passes this on in the Motif hints, but some window managers (openbox) draw a close and a
    // minimise button on every title bar they draw; so the window asks for its frame without a
    // title bar, and Exit is the way out.
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint),
      host_(host),
      folder_(std::move(installer_folder)),
      log_([this](const std::string& line) {
        pending_lines_ << FromUtf8(line);
        if (!flush_posted_) {
          flush_posted_ = true;
          QTimer::singleShot(0, this, [this] { FlushLog(); });
        }
      }) {
  InitInstallerResources();
  setWindowTitle("Kestrova Controls Installer");
  setFont(DialogFont(11));
  setFixedSize(kClientWidth, kClientHeight);

  Panel2 = new QWidget(this);
  Panel2->setGeometry(0, 0, kClientWidth, 65);
  Panel2->setAutoFillBackground(true);
  QPalette white = Panel2->palette();
  white.setColor(QPalette::Window, Qt::white);
  Panel2->setPalette(white);

  // Drawn in this order, each over the one before: the banner hides the design caption.
  LabelTitle = new QLabel("Title", Panel2);
  LabelTitle->setGeometry(8, 15, 425, 29);
  LabelTitle->setFont(DialogFont(11, true, "Arial"));
  LabelTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  LabelTitle->setWordWrap(true);
  Bevel1 = new BottomLineBevel(Panel2);
  Bevel1->setGeometry(0, 65 - 9, kClientWidth, 9);
  Image1 = new QLabel(Panel2);
  Image1->setGeometry(0, 0, kClientWidth, 64);
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Image1->setPixmap(QPixmap(":/pkgsetup/banner.png")
                        .scaled(kClientWidth, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  LabelTitle->raise();
  Bevel1->raise();
  Image1->raise();

  GroupBox1 = new QGroupBox("Select IDEs to install", this);
  GroupBox1->setGeometry(8, 70, 271, 119);
  auto box = [this](const char* caption, int x, int y, int w) {
    auto* cb = new QCheckBox(caption, GroupBox1);
    cb->setGeometry(x, y, w, 17);
    return cb;
  };
  cbDelphi6 = box("Delphi 6", 16, 24, 97);
  cbDelphi7 = box("Delphi 7", 16, 55, 97);
  cbDelphi2005 = box("Delphi 2005", 16, 88, 97);
  cbDelphi2006 = box("Delphi 2006", 152, 24, 82);
  cbDelphi2007 = box("Delphi 2007", 152, 55, 82);
  cbDelphi2007->setEnabled(false);
  cbDelphi2009 = box("Delphi 2009", 152, 88, 97);

  Label1 = new QLabel("Installation log", this);
  Label1->move(8, 206);
  Label1->adjustSize();

  mmLog = new QPlainTextEdit(this);
  mmLog->setGeometry(8, 225, 271, 89);
  mmLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The log is the installer's record, written only by the run.
  mmLog->setReadOnly(true);

  btExit = new QPushButton("Exit", this);
  btExit->setGeometry(8, 320, 75, 25);
  btStart = new QPushButton("Start", this);
  btStart->setGeometry(204, 320, 75, 25);
  connect(btExit, &QPushButton::clicked, this, [this] { btExitClick(); });
  connect(btStart, &QPushButton::clicked, this, [this] { btStartClick(); });

  message_box = [this](const QString& caption, const QString& text,
                       QMessageBox::StandardButtons buttons) {
    QMessageBox box(QMessageBox::NoIcon, caption, text, buttons, this);
    return static_cast<QMessageBox::StandardButton>(box.exec());
  };

  if (StopWakeFd() >= 0) {
    stop_notifier_ = new QSocketNotifier(StopWakeFd(), QSocketNotifier::Read, this);
    connect(stop_notifier_, &QSocketNotifier::activated, this, [this] { OnStopSignal(); });
  }

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }

  host_.SetPump([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
  FormCreate();
}

TForm1::~TForm1() {
  host_.SetPump(nullptr);
}

QMessageBox::StandardButton TForm1::ShowMessage(const QString& caption, const QString& text,
                                                QMessageBox::StandardButtons buttons) {
  // The log shows everything up to the message.
  FlushLog();
  return message_box ? message_box(caption, text, buttons) : QMessageBox::NoButton;
}

void TForm1::FlushLog() {
  flush_posted_ = false;
  if (pending_lines_.isEmpty()) return;
  mmLog->appendPlainText(pending_lines_.join('\n'));
  pending_lines_.clear();
  mmLog->ensureCursorVisible();
}

void TForm1::OnStopSignal() {
  stop_notifier_->setEnabled(false);
  if (running_) {
    // The run notices the request itself; a box it waits on must not hold it up.
    if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) box->reject();
    return;
  }
  exit_status_ = RunInterrupted(StopSignal()).exit_status();
  close();
  QCoreApplication::exit(exit_status_);
}

QCheckBox* TForm1::CheckBoxFor(TIdeVersion version) const {
  switch (version) {
    case TIdeVersion::D6:
      return cbDelphi6;
    case TIdeVersion::D7:
      return cbDelphi7;
    case TIdeVersion::D9:
      return cbDelphi2005;
    case TIdeVersion::D10:
      return cbDelphi2006;
    case TIdeVersion::D11:
      return cbDelphi2007;
    case TIdeVersion::D12:
      return cbDelphi2009;
    default:
      return nullptr;
  }
}

void TForm1::FormCreate() {
  packages_ = std::make_unique<PackageList>();
  const TIdeVersion versions[] = {TIdeVersion::D6,  TIdeVersion::D7,  TIdeVersion::D9,
                                  TIdeVersion::D10, TIdeVersion::D11, TIdeVersion::D12};
  size_t decided = 0;
  try {
    for (; decided < std::size(versions); ++decided) {
      CheckBoxFor(versions[decided])->setEnabled(IsIdeInstalled(host_, versions[decided]));
    }
    ReadPackageList(folder_ + "pkgsetup.ini", folder_, *packages_);
  } catch (const std::exception& e) {
    // A registry value of the wrong type ends the start-up like any operation: the IDEs not yet
    // looked at cannot be ticked, and no configuration is read, so Start does nothing.
    for (size_t i = decided; i < std::size(versions); ++i) {
      CheckBoxFor(versions[i])->setEnabled(false);
    }
    packages_->clear();
    // Shown once the window is up, so that the box has its owner on screen.
    const QString message = FromUtf8(e.what());
    QTimer::singleShot(0, this, [this, message] { ShowMessage("Error", message); });
  }
}

void TForm1::btStartClick() {
  if (running_ || !packages_) return;
  running_ = true;
  btStart->setEnabled(false);
  btExit->setEnabled(false);
  RunHooks hooks;
  hooks.is_chosen = [this](TIdeVersion v) {
    QCheckBox* cb = CheckBoxFor(v);
    return cb != nullptr && cb->isChecked();
  };
  hooks.show_message = [this](const std::string& text) { ShowMessage("Message", FromUtf8(text)); };
  try {
    RunInstallation(host_, *packages_, &log_, hooks);
  } catch (const RunInterrupted& e) {
    // Stopped by a signal rather than by a confirmed close: the program ends as the signal would
    // have ended it.
    if (!close_pending_) exit_status_ = e.exit_status();
    close_pending_ = true;
  } catch (const std::exception& e) {
    ShowMessage("Error", FromUtf8(e.what()));
  }
  FlushLog();
  running_ = false;
  btStart->setEnabled(true);
  btExit->setEnabled(true);
  if (close_pending_) {
    close_pending_ = false;
    close();
    if (exit_status_ != 0) QCoreApplication::exit(exit_status_);
  }
}

void TForm1::btExitClick() {
  if (running_) return;
  close();
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (running_) {
    event->ignore();
    if (close_pending_) return;
    if (ShowMessage(windowTitle(), "An installation is running. Stop it and exit?",
                    QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
      // The run stops the compiler, puts its folder back and ends; the close follows it.
      close_pending_ = true;
      RequestStop(SIGTERM);
    }
    return;
  }
  FormClose();
  event->accept();
}

void TForm1::FormClose() {
  packages_.reset();
}

}  // namespace pkgsetup
