// pkgsetup: the installer's window. It reads pkgsetup.ini beside its own program file and works
// on the Wine prefix of WINEPREFIX (default ~/.wine); it reads no command-line argument.
#include <QApplication>

#include "installer/frm_main.h"
#include "installer/program_folder.h"
#include "installer/stop_request.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Before the window, which watches for the signals: Ctrl+C, a kill or a closed terminal stop
  // a run the way a confirmed close does, and end the program with 128 and the signal's number.
  pkgsetup::InstallStopHandlers();
  pkgsetup::Host host = pkgsetup::Host::FromEnvironment();
  pkgsetup::TForm1 form(host, pkgsetup::ProgramFolder());
  form.show();
  const int status = app.exec();
  return form.exit_status() != 0 ? form.exit_status() : status;
}
