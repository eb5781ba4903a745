// probeview: the demo window of the media-information kit. It reads no command-line argument.
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "backends/builtin.h"
#include "demo/presenter/qt_presenter.h"
#include "demo/probeview_unit.h"
#include "platform/com/com.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Qt takes the user's locale for the whole C library; the component and FFmpeg write and
  // read numbers with ".", as everywhere else. The window takes the user's separator from Qt.
  std::setlocale(LC_NUMERIC, "C");
  CoInitialize(nullptr);
  mp::RegisterBuiltinClasses();
  // The codecs' and filters' settings dialogs are drawn by Qt.
  mp::qt::QtDialogPresenter presenter;
  mp::SetDialogPresenter(&presenter);

  auto form = std::make_unique<probeview::TForm1>();
  form->show();
  const int status = app.exec();
  if (form->Busy()) {
    // Closed in the middle of a probe that may not end soon (a stalled network mount): the
    // program ends without waiting for it. It keeps no file open for writing.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  form.reset();
  mp::SetDialogPresenter(nullptr);
  CoUninitialize();
  return status;
}
