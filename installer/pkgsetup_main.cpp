// pkgsetup: the installer's window. It reads pkgsetup.ini beside its own program file and works
// on the Wine prefix of WINEPREFIX (default ~/.wine); it reads no command-line argument.
#include <QApplication>

#include "installer/frm_main.h"
#include "installer/program_folder.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  pkgsetup::Host host = pkgsetup::Host::FromEnvironment();
  pkgsetup::TForm1 form(host, pkgsetup::ProgramFolder());
  form.show();
  return app.exec();
}
