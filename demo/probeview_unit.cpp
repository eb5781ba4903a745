#include "demo/probeview_unit.h"

#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "demo/dvd_report.h"
#include "demo/report.h"
#include "platform/com/com.h"
#include "platform/com/objidl.h"

namespace probeview {
namespace {

// The component's texts are UTF-8 bytes, the controls' UTF-16. The object system's
// conversions carry bytes that are not UTF-8 through UTF-16 and back unchanged, so a name
// taken from a list and handed back to the component is the same bytes.
QString FromAnsi(const std::string& text) {
  return QString::fromStdU16String(Utf8ToUtf16(text));
}
std::string ToAnsi(const QString& text) {
  return Utf16ToUtf8(text.toStdU16String());
}

// The user's decimal separator, as the report writes it; "." where it is not one byte.
char DecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  return point.size() == 1 && point[0].unicode() < 0x80 ? static_cast<char>(point[0].unicode())
                                                        : '.';
}

class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

QLabel* MakeLabel(QWidget* parent, int x, int y, const QString& caption) {
  auto* label = new QLabel(caption, parent);
  label->move(x, y);
  label->adjustSize();
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const QRect& place) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(place);
  return edit;
}

QPushButton* MakeButton(QWidget* parent, const QRect& place, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(place);
  return button;
}

TListBox* MakeListBox(QWidget* parent, const QRect& place) {
  auto* box = new TListBox(parent);
  box->setGeometry(place);
  box->SetItemHeight(13);
  return box;
}

QComboBox* MakeEditableCombo(QWidget* parent, const QRect& place) {
  auto* box = new QComboBox(parent);
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);  // what is typed is the box's text, no new item
  box->setGeometry(place);
  return box;
}

TSortedComboBox* MakeSortedCombo(QWidget* parent, const QRect& place) {
  auto* box = new TSortedComboBox(parent);
  box->setGeometry(place);
  return box;
}

std::optional<QString> ExecDialog(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

}  // namespace

QFont WindowFont() {
  // Wine ships Tahoma outside fontconfig's folders; where it is installed, the window takes it.
  static const bool registered = [] {
    if (QFontDatabase::families().contains("Tahoma", Qt::CaseInsensitive)) return true;
    for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/lib/wine/fonts/tahoma.ttf"})
      if (QFileInfo::exists(file) && QFontDatabase::addApplicationFont(file) >= 0) return true;
    return false;
  }();
  (void)registered;
  // Else a condensed sans keeps Tahoma's narrow captions inside their places.
  const QStringList installed = QFontDatabase::families();
  QFont font;
  font.setStyleHint(QFont::SansSerif);
  for (const char* family : {"Tahoma", "DejaVu Sans Condensed", "Liberation Sans Narrow",
                             "Liberation Sans", "DejaVu Sans"}) {
    if (installed.contains(family, Qt::CaseInsensitive)) {
      font.setFamily(family);
      break;
    }
  }
  font.setPixelSize(11);
  return font;
}

// --- TListBox ---

void TListBox::SetItemHeight(int pixels) {
  setItemDelegate(new FixedHeightDelegate(pixels, this));
  setUniformItemSizes(true);
}

void TListBox::mousePressEvent(QMouseEvent* event) {
  QListWidget::mousePressEvent(event);
  if (event->button() == Qt::LeftButton && itemAt(event->position().toPoint())) emit Click();
}

void TListBox::keyPressEvent(QKeyEvent* event) {
  const int before = currentRow();
  const bool selected = !selectedItems().isEmpty();
  QListWidget::keyPressEvent(event);
  if (!selectedItems().isEmpty() && (currentRow() != before || !selected)) emit Click();
}

// --- TSortedComboBox ---

TSortedComboBox::TSortedComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
}

void TSortedComboBox::AddSorted(const QString& text) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // After the equal ones, so that equal names keep their order.
  int at = count();
  while (at > 0 && collator.compare(itemText(at - 1), text) > 0) --at;
  insertItem(at, text);
}

// --- TForm1 ---

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      choose_file(ExecDialog),
      VideoInfo(std::make_unique<TQXVideoInfo>(nullptr)) {
  setWindowTitle("Kestrova Probeview");
  setFont(WindowFont());
  resize(338, 378);
  move(265, 276);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName("OpenDialog1");
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  // As the platform's dialogs show a filter: its name, not its patterns.
  OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
  // "*", not "*.*": here a name without a dot is a file too.
  OpenDialog1->setNameFilter("All files (*)");
  OpenDialog2 = new QFileDialog(this);
  OpenDialog2->setObjectName("OpenDialog2");
  OpenDialog2->setFileMode(QFileDialog::ExistingFile);
  OpenDialog2->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog2->setOption(QFileDialog::HideNameFilterDetails);
  // Discs name their files in capitals. Qt's own dialog matches without regard to case, a
  // desktop's native dialog may not.
  OpenDialog2->setNameFilter("IFO File (*.ifo *.IFO)");

  PageControl1 = new QTabWidget(this);
  PageControl1->setGeometry(8, 8, 322, 361);
  TabSheet1 = new QWidget;
  TabSheet2 = new QWidget;
  TabSheet3 = new QWidget;
  PageControl1->addTab(TabSheet1, "File info");
  PageControl1->addTab(TabSheet2, "DVD Info");
  PageControl1->addTab(TabSheet3, "Filters && Devices");

  Label1 = MakeLabel(TabSheet1, 8, 8, "Input file");
  edFilename = MakeEdit(TabSheet1, {8, 24, 273, 21});
  btOpenFile = MakeButton(TabSheet1, {285, 22, 26, 25}, "...");
  list = MakeListBox(TabSheet1, {8, 53, 273, 268});

  Label2 = MakeLabel(TabSheet2, 8, 8, "Input DVD IFO file");
  Label3 = MakeLabel(TabSheet2, 8, 51, "Titles");
  Label4 = MakeLabel(TabSheet2, 167, 51, "Video:");
  Label5 = MakeLabel(TabSheet2, 167, 97, "Audio streams:");
  Label6 = MakeLabel(TabSheet2, 167, 143, "Subtitles:");
  edDVD = MakeEdit(TabSheet2, {8, 24, 273, 21});
  btOpenDVD = MakeButton(TabSheet2, {285, 22, 26, 25}, "...");
  lbTitles = MakeListBox(TabSheet2, {8, 70, 153, 113});
  edVideo = MakeEdit(TabSheet2, {167, 70, 145, 21});
  cbAudio = MakeEditableCombo(TabSheet2, {166, 116, 145, 21});
  cbSubtitles = MakeEditableCombo(TabSheet2, {166, 162, 145, 21});

  Label7 = MakeLabel(TabSheet3, 8, 8, "Video codecs:");
  cbVideoCodecs = MakeSortedCombo(TabSheet3, {8, 27, 210, 21});
  btVideoSettings = MakeButton(TabSheet3, {224, 25, 75, 25}, "Settings");
  Label8 = MakeLabel(TabSheet3, 8, 54, "Audio codecs:");
  cbAudioCodecs = MakeSortedCombo(TabSheet3, {8, 73, 210, 21});
  btAudioSettings = MakeButton(TabSheet3, {224, 71, 75, 25}, "Settings");
  Label9 = MakeLabel(TabSheet3, 8, 100, "DirectShow filters:");
  cbDirectShowFilters = MakeSortedCombo(TabSheet3, {8, 119, 210, 21});
  btDSSettings = MakeButton(TabSheet3, {224, 117, 75, 25}, "Settings");
  Label10 = MakeLabel(TabSheet3, 9, 146, "Video capture devices:");
  cbVideoCaptureDevices = MakeSortedCombo(TabSheet3, {9, 165, 290, 21});
  Label11 = MakeLabel(TabSheet3, 9, 192, "Audio capture devices:");
  cbAudioCaptureDevices = MakeSortedCombo(TabSheet3, {9, 211, 290, 21});
  Label12 = MakeLabel(TabSheet3, 9, 238, "TV tuners:");
  cbTVTuners = MakeSortedCombo(TabSheet3, {9, 257, 290, 21});
  Label13 = MakeLabel(TabSheet3, 9, 284, "Audio output devices:");
  cbAudioOutputDevices = MakeSortedCombo(TabSheet3, {9, 303, 290, 21});

  // The tab order follows the places: top to bottom, left to right.
  setTabOrder(edFilename, btOpenFile);
  setTabOrder(btOpenFile, list);
  setTabOrder(edDVD, btOpenDVD);
  setTabOrder(btOpenDVD, lbTitles);
  setTabOrder(lbTitles, edVideo);
  setTabOrder(edVideo, cbAudio);
  setTabOrder(cbAudio, cbSubtitles);
  setTabOrder(cbVideoCodecs, btVideoSettings);
  setTabOrder(btVideoSettings, cbAudioCodecs);
  setTabOrder(cbAudioCodecs, btAudioSettings);
  setTabOrder(btAudioSettings, cbDirectShowFilters);
  setTabOrder(cbDirectShowFilters, btDSSettings);
  setTabOrder(btDSSettings, cbVideoCaptureDevices);
  setTabOrder(cbVideoCaptureDevices, cbAudioCaptureDevices);
  setTabOrder(cbAudioCaptureDevices, cbTVTuners);
  setTabOrder(cbTVTuners, cbAudioOutputDevices);

  connect(btOpenFile, &QPushButton::clicked, this, &TForm1::btOpenFileClick);
  connect(btOpenDVD, &QPushButton::clicked, this, &TForm1::btOpenDVDClick);
  connect(lbTitles, &TListBox::Click, this, &TForm1::lbTitlesClick);
  // A choice made by the user; a selection made from code raises no change.
  connect(cbVideoCodecs, &QComboBox::activated, this, &TForm1::cbVideoCodecsChange);
  connect(cbAudioCodecs, &QComboBox::activated, this, &TForm1::cbAudioCodecsChange);
  connect(cbDirectShowFilters, &QComboBox::activated, this, &TForm1::cbDirectShowFiltersChange);
  connect(btVideoSettings, &QPushButton::clicked, this, &TForm1::btVideoSettingsClick);
  connect(btAudioSettings, &QPushButton::clicked, this, &TForm1::btAudioSettingsClick);
  connect(btDSSettings, &QPushButton::clicked, this, &TForm1::btDSSettingsClick);

  PageControl1->setCurrentIndex(0);
  FormCreate();
}

TForm1::~TForm1() {
  if (worker_) worker_->join();
}

void TForm1::RunInBackground(std::function<void()> work, std::function<void()> done) {
  SetBusy(true);
  worker_ = std::make_unique<std::thread>(
      [this, work = std::move(work), done = std::move(done)]() mutable {
        // The component needs the object system on the thread that calls it.
        CoInitialize(nullptr);
        work();
        CoUninitialize();
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done)] {
              worker_->join();
              worker_.reset();
              SetBusy(false);
              done();
            },
            Qt::QueuedConnection);
      });
}

void TForm1::SetBusy(bool busy) {
  // VideoInfo belongs to the worker meanwhile: no second open, no title click, no codec query.
  btOpenFile->setEnabled(!busy);
  btOpenDVD->setEnabled(!busy);
  lbTitles->setEnabled(!busy);
  TabSheet3->setEnabled(!busy);
  if (busy)
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
}

void TForm1::FormCreate() {
  try {
    VideoInfo->ReadLists();
  } catch (const std::exception& e) {
    // The lists read before the error are shown; a window that cannot list a device still
    // serves the other two tabs.
    std::fprintf(stderr, "probeview: reading the inventory: %s\n", e.what());
  }
  // Fills a box with a list; true when it holds an item, which is then selected.
  auto fill = [this](TSortedComboBox* box, const std::vector<std::string>& names) {
    for (const std::string& name : names) box->AddSorted(FromAnsi(name));
    box->setCurrentIndex(box->count() > 0 ? 0 : -1);
    return box->count() > 0;
  };
  if (fill(cbVideoCodecs, VideoInfo->List_VideoCodecs())) cbVideoCodecsChange();
  if (fill(cbAudioCodecs, VideoInfo->List_AudioCodecs())) cbAudioCodecsChange();
  fill(cbVideoCaptureDevices, VideoInfo->List_VideoCaptureDevices());
  fill(cbAudioCaptureDevices, VideoInfo->List_AudioCaptureDevices());
  if (fill(cbDirectShowFilters, VideoInfo->List_DirectShowFilters())) cbDirectShowFiltersChange();
  fill(cbAudioOutputDevices, VideoInfo->List_AudioOutputDevices());
  fill(cbTVTuners, VideoInfo->List_TVTuners());
}

void TForm1::btOpenFileClick() {
  if (Busy()) return;
  list->clear();
  const std::optional<QString> chosen = choose_file(*OpenDialog1);
  if (!chosen) return;
  const QString path = *chosen;
  // The name's own bytes: what the file system holds, whatever the locale.
  const std::string name = QFile::encodeName(path).toStdString();
  auto playable = std::make_shared<bool>(false);
  RunInBackground(
      [this, name, playable] {
        QX_FILE_PLAY_ERROR code = QX_FP_OK;
        std::u16string message;
        *playable = VideoInfo->IsFilePlayable(Utf8ToUtf16(name), code, message);
        VideoInfo->SetFileName(name);
        VideoInfo->ReadInfo();
      },
      [this, path, playable] {
        const std::vector<std::string> lines =
            mp::FileInfoLines(*VideoInfo, *playable, DecimalSeparator());
        // The playability line and the empty line come before the path is shown.
        for (size_t i = 0; i < lines.size(); ++i) {
          if (i == 2) edFilename->setText(path);
          list->addItem(FromAnsi(lines[i]));
        }
      });
}

void TForm1::btOpenDVDClick() {
  if (Busy()) return;
  const std::optional<QString> chosen = choose_file(*OpenDialog2);
  if (!chosen) return;
  VideoInfo->SetFileName(QFile::encodeName(*chosen).toStdString());
  edDVD->setText(*chosen);
  // The stream boxes keep the last title shown until a title is clicked.
  lbTitles->clear();
  RunInBackground([this] { VideoInfo->ReadDVDInfo(); },
                  [this] {
                    const TQX_DVD_Titles& titles = VideoInfo->DVDInfo()->Titles;
                    for (int k = 0; k < titles.Count(); ++k)
                      lbTitles->addItem(FromAnsi(
                          mp::DvdTitleEntry(k + 1, *titles.Item(static_cast<uint32_t>(k)))));
                  });
}

void TForm1::lbTitlesClick() {
  if (Busy()) return;
  const int row = lbTitles->currentRow();
  if (row < 0 || lbTitles->selectedItems().isEmpty()) return;
  cbAudio->clear();
  cbSubtitles->clear();
  // The entries were made from these titles; the guard keeps a stale entry from raising.
  const TQX_DVD_Titles& titles = VideoInfo->DVDInfo()->Titles;
  if (row >= titles.Count()) return;
  const DVD_TitleAttributes& a = titles.Item(static_cast<uint32_t>(row))->TitleAttributes;
  edVideo->setText(FromAnsi(mp::DvdVideoText(a.VideoAttributes)));
  // The counts come from the disc; the arrays hold at most 8 and 32 streams.
  const ULONG audio = std::min<ULONG>(a.ulNumberOfAudioStreams, std::size(a.AudioAttributes));
  for (ULONG s = 0; s < audio; ++s)
    cbAudio->addItem(FromAnsi(mp::DvdAudioText(a.AudioAttributes[s])));
  if (cbAudio->count() > 0) cbAudio->setCurrentIndex(0);
  const ULONG subpictures =
      std::min<ULONG>(a.ulNumberOfSubpictureStreams, std::size(a.SubpictureAttributes));
  for (ULONG s = 0; s < subpictures; ++s)
    cbSubtitles->addItem(FromAnsi(mp::DvdSubpictureText(a.SubpictureAttributes[s])));
  if (cbSubtitles->count() > 0) cbSubtitles->setCurrentIndex(0);
}

TForm1::DialogTriple TForm1::VideoCodecs() {
  return {cbVideoCodecs, &TQXVideoInfo::VideoCodecHasDialog, &TQXVideoInfo::VideoCodecShowDialog,
          btVideoSettings};
}
TForm1::DialogTriple TForm1::AudioCodecs() {
  return {cbAudioCodecs, &TQXVideoInfo::AudioCodecHasDialog, &TQXVideoInfo::AudioCodecShowDialog,
          btAudioSettings};
}
TForm1::DialogTriple TForm1::Filters() {
  return {cbDirectShowFilters, &TQXVideoInfo::FilterHasDialog, &TQXVideoInfo::FilterShowDialog,
          btDSSettings};
}

void TForm1::ChangeStep(const DialogTriple& t) {
  if (Busy()) return;
  const std::string name = ToAnsi(t.box->currentText());
  TQXVideoInfo& vi = *VideoInfo;
  t.button->setEnabled((vi.*t.has_dialog)(name, ppDefault) ||
                       (vi.*t.has_dialog)(name, ppVFWCompConfig));
}

void TForm1::SettingsStep(const DialogTriple& t) {
  if (Busy()) return;
  // An empty box gives an empty name, which no device bears: nothing is shown.
  const std::string name = ToAnsi(t.box->currentText());
  TQXVideoInfo& vi = *VideoInfo;
  if ((vi.*t.has_dialog)(name, ppDefault))
    (vi.*t.show_dialog)(name, ppDefault);
  else if ((vi.*t.has_dialog)(name, ppVFWCompConfig))
    (vi.*t.show_dialog)(name, ppVFWCompConfig);
}

void TForm1::cbVideoCodecsChange() {
  ChangeStep(VideoCodecs());
}
void TForm1::cbAudioCodecsChange() {
  ChangeStep(AudioCodecs());
}
void TForm1::cbDirectShowFiltersChange() {
  ChangeStep(Filters());
}
void TForm1::btVideoSettingsClick() {
  SettingsStep(VideoCodecs());
}
void TForm1::btAudioSettingsClick() {
  SettingsStep(AudioCodecs());
}
void TForm1::btDSSettingsClick() {
  SettingsStep(Filters());
}

}  // namespace probeview
