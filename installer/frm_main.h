// The installer's one window, TForm1: the IDE check boxes, the log memo and the Exit and Start
// buttons, laid out at the places of the original dialog. It owns the entry list from creation to
// closing and runs the Start sequence of the installer core on the GUI thread.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "installer/host.h"
#include "installer/install_log.h"
#include "installer/package_config.h"

namespace pkgsetup {

class TForm1 : public QWidget {
 public:
  // `installer_folder` (with a trailing slash) holds pkgsetup.ini. The host must outlive the
  // window.
  TForm1(Host& host, std::string installer_folder, QWidget* parent = nullptr);
  ~TForm1() override;

  // How a message box is shown (caption, text, buttons), answering the button pressed; a test
  // answers it in place of a person.
  std::function<QMessageBox::StandardButton(const QString&, const QString&,
                                            QMessageBox::StandardButtons)>
      message_box;

  bool running() const { return running_; }
  const PackageList& packages() const { return *packages_; }
  // The program's exit status once a signal has ended it (128 and the signal's number); 0 else.
  int exit_status() const { return exit_status_; }

  QWidget* Panel2;
  QLabel* LabelTitle;
  QWidget* Bevel1;
  QLabel* Image1;
  QGroupBox* GroupBox1;
  QCheckBox* cbDelphi6;
  QCheckBox* cbDelphi7;
  QCheckBox* cbDelphi2005;
  QCheckBox* cbDelphi2006;
  QCheckBox* cbDelphi2007;
  QCheckBox* cbDelphi2009;
  QLabel* Label1;
  QPlainTextEdit* mmLog;
  QPushButton* btExit;
  QPushButton* btStart;

  void FormCreate();
  void btStartClick();
  void btExitClick();
  void FormClose();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QCheckBox* CheckBoxFor(TIdeVersion version) const;
  QMessageBox::StandardButton ShowMessage(const QString& caption, const QString& text,
                                          QMessageBox::StandardButtons buttons = QMessageBox::Ok);
  // Shows the log lines that came since the last call, in one piece.
  void FlushLog();
  void OnStopSignal();

  Host& host_;
  std::string folder_;
  std::unique_ptr<PackageList> packages_;
  InstallLog log_;
  // Lines wait here for FlushLog: adding a compiler's output one line at a time to the memo
  // would cost far more than the compiler itself.
  QStringList pending_lines_;
  bool flush_posted_ = false;
  // The guard against a second run or a close during a run: Start and Exit are disabled while
  // the compiler runs and a click that still arrives is ignored. A close asked for by the window
  // system during a run is confirmed first, then stops the run and comes after it.
  bool running_ = false;
  bool close_pending_ = false;
  QSocketNotifier* stop_notifier_ = nullptr;
  int exit_status_ = 0;
};

// The font of the dialog: Tahoma, or the closest installed sans font.
QFont DialogFont(int pixel_size, bool bold = false, const QString& family = "Tahoma");

}  // namespace pkgsetup
