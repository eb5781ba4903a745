#include "demo/presenter/qt_presenter.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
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
  // Long ranges ("skip_rd, strict_gop, ...") and help texts wrap in their columns.
  table->setWordWrap(true);
  table->setTextElideMode(Qt::ElideNone);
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
  // Ranges with many named values would push the help text out of sight: the range and the
  // help wrap at these widths, and every column with its header stays in view.
  constexpr int kWidest[] = {180, 100, 120, 120, 200, 300};
  for (int c = 0; c < 6; ++c) table->setColumnWidth(c, std::min(table->columnWidth(c), kWidest[c]));
  table->horizontalHeader()->setStretchLastSection(true);
  table->resizeRowsToContents();
  // The table asks for the size of its content, so that the dialog opens at one that fits.
  table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QObject::connect(table->horizontalHeader(), &QHeaderView::sectionResized, table,
                   [table] { table->resizeRowsToContents(); });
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
  // The content's size, within the screen (the table scrolls when its rows do not fit).
  QSize size = dialog->sizeHint();
  if (QScreen* screen = dialog->screen()) {
    const QSize room = screen->availableGeometry().size() * 0.9;
    size = size.boundedTo(room);
  }
  dialog->resize(size);
  // From here on the help column takes the width that the others leave, on a small screen too.
  for (auto* table : dialog->findChildren<QTableWidget*>("rows")) {
    table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    table->horizontalHeader()->setStretchLastSection(false);  // it would override Stretch
    table->horizontalHeader()->setSectionResizeMode(5, QHeaderView::Stretch);
    // The rows' heights for the widths the columns have once the dialog is shown.
    QTimer::singleShot(0, table, [table] { table->resizeRowsToContents(); });
  }
  return dialog;
}

void QtDialogPresenter::Present(const DialogRequest& request) {
  std::unique_ptr<QDialog> dialog = BuildDialog(request);
  dialog->exec();
}

}  // namespace mp::qt
