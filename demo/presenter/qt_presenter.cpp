#include "demo/presenter/qt_presenter.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace mp::qt {
namespace {

QString Text(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QWidget* PageWidget(const DialogPage& page) {
  if (page.rows.empty()) {
    auto* none = new QLabel(QObject::tr("There are no settings."));
    none->setAlignment(Qt::AlignCenter);
    return none;
  }
  auto* table = new QTableWidget(static_cast<int>(page.rows.size()), 6);
  table->setObjectName("rows");
  table->setHorizontalHeaderLabels({QObject::tr("Name"), QObject::tr("Type"),
                                    QObject::tr("Current"), QObject::tr("Default"),
                                    QObject::tr("Range"), QObject::tr("Help")});
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setWordWrap(false);
  for (int r = 0; r < table->rowCount(); ++r) {
    const DialogRow& row = page.rows[static_cast<size_t>(r)];
    const std::string* cells[] = {&row.name,         &row.type,  &row.current,
                                  &row.defaultValue, &row.range, &row.help};
    for (int c = 0; c < 6; ++c) {
      auto* item = new QTableWidgetItem(Text(*cells[c]));
      // Ranges and help texts run long: the whole text stays at hand.
      item->setToolTip(Text(*cells[c]));
      table->setItem(r, c, item);
    }
  }
  table->resizeColumnsToContents();
  // Ranges with many named values would push the help text out of sight.
  for (int c = 0; c < 5; ++c) table->setColumnWidth(c, std::min(table->columnWidth(c), 240));
  table->horizontalHeader()->setStretchLastSection(true);
  return table;
}

}  // namespace

std::unique_ptr<QDialog> BuildDialog(const DialogRequest& request, QWidget* parent) {
  if (request.owner)
    if (QWidget* owner = QWidget::find(static_cast<WId>(request.owner))) parent = owner;
  auto dialog = std::make_unique<QDialog>(parent);
  dialog->setWindowTitle(Text(request.caption));
  dialog->setModal(true);
  auto* layout = new QVBoxLayout(dialog.get());

  if (!request.facts.empty()) {
    auto* facts = new QWidget;
    facts->setObjectName("facts");
    auto* form = new QFormLayout(facts);
    for (const auto& [label, value] : request.facts) {
      auto* shown = new QLabel(Text(value));
      shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
      shown->setWordWrap(true);
      form->addRow(Text(label) + ":", shown);
    }
    layout->addWidget(facts);
  }
  if (request.pages.size() == 1 && request.facts.empty()) {
    layout->addWidget(PageWidget(request.pages[0]));
  } else if (!request.pages.empty()) {
    auto* tabs = new QTabWidget;
    tabs->setObjectName("pages");
    for (const DialogPage& page : request.pages) tabs->addTab(PageWidget(page), Text(page.title));
    layout->addWidget(tabs);
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
  layout->addWidget(buttons);
  if (!request.pages.empty()) dialog->resize(760, 480);
  return dialog;
}

void QtDialogPresenter::Present(const DialogRequest& request) {
  std::unique_ptr<QDialog> dialog = BuildDialog(request);
  dialog->exec();
}

}  // namespace mp::qt
