// The Qt presenter of the library's dialogs: a modal dialog captioned with the request's
// caption, one table per page (each setting's name, type, current and default value, range
// and help) and, for an about box, its labelled facts. A Qt program installs it with
// mp::SetDialogPresenter; it runs on the GUI thread, which is the thread that shows dialogs.
#pragma once

#include <QDialog>
#include <memory>

#include "platform/com/dialogs.h"

namespace mp::qt {

// The dialog for a request, not yet shown; its parent is the window whose handle the request
// names, when that window is one of this program's, else parent.
std::unique_ptr<QDialog> BuildDialog(const DialogRequest& request, QWidget* parent = nullptr);

class QtDialogPresenter final : public DialogPresenter {
 public:
  // Shows the request's dialog modally; returns when the user closes it.
  void Present(const DialogRequest& request) override;
};

}  // namespace mp::qt
