// probeview's one window, TForm1: three tabs (a file's report, a DVD's titles, the machine's
// codecs, filters and devices) over the component VideoInfo, which the window owns. Used on the
// GUI thread only. A probe and a DVD read run on a worker thread of the window's own, one at a
// time; while one runs, VideoInfo belongs to it and the window makes no other call on it.
#pragma once

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "qx_ds_adds_for_info/property_pages.h"
#include "videoinfom/videoinfom.h"

namespace probeview {

// A list box whose click event is the platform's: a mouse press on an entry, or a keyboard
// move of the selection. Changes made from code raise none.
class TListBox : public QListWidget {
  Q_OBJECT
 public:
  using QListWidget::QListWidget;
  // Every entry this many pixels high.
  void SetItemHeight(int pixels);

 signals:
  void Click();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// A drop-down list that accepts no typing and keeps its items sorted (without regard to case,
// in the user's language); equal texts are all kept.
class TSortedComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TSortedComboBox(QWidget* parent);
  void AddSorted(const QString& text);
};

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  // Builds the window and runs FormCreate (which reads the machine's inventory).
  explicit TForm1(QWidget* parent = nullptr);
  // Waits for a probe or DVD read that is still running.
  ~TForm1() override;

  // Shows a file-open dialog; gives the chosen path, or nothing when the user cancels. A test
  // answers in place of a person.
  std::function<std::optional<QString>(QFileDialog& dialog)> choose_file;

  // True from the start of a probe or DVD read until its results are shown.
  bool Busy() const { return static_cast<bool>(worker_); }

  std::unique_ptr<TQXVideoInfo> VideoInfo;
  QFileDialog* OpenDialog1;
  QFileDialog* OpenDialog2;

  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QWidget* TabSheet3;

  // "File info"
  QLabel* Label1;
  QLineEdit* edFilename;
  QPushButton* btOpenFile;
  TListBox* list;

  // "DVD Info"
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QLineEdit* edDVD;
  QPushButton* btOpenDVD;
  TListBox* lbTitles;
  QLineEdit* edVideo;
  QComboBox* cbAudio;
  QComboBox* cbSubtitles;

  // "Filters & Devices"
  QLabel* Label7;
  TSortedComboBox* cbVideoCodecs;
  QPushButton* btVideoSettings;
  QLabel* Label8;
  TSortedComboBox* cbAudioCodecs;
  QPushButton* btAudioSettings;
  QLabel* Label9;
  TSortedComboBox* cbDirectShowFilters;
  QPushButton* btDSSettings;
  QLabel* Label10;
  TSortedComboBox* cbVideoCaptureDevices;
  QLabel* Label11;
  TSortedComboBox* cbAudioCaptureDevices;
  QLabel* Label12;
  TSortedComboBox* cbTVTuners;
  QLabel* Label13;
  TSortedComboBox* cbAudioOutputDevices;

  void FormCreate();
  void btOpenFileClick();
  void btOpenDVDClick();
  void lbTitlesClick();
  void cbVideoCodecsChange();
  void cbAudioCodecsChange();
  void cbDirectShowFiltersChange();
  void btVideoSettingsClick();
  void btAudioSettingsClick();
  void btDSSettingsClick();

 private:
  // One of the three combo boxes whose entries may have settings dialogs, with its component
  // queries and its Settings button.
  struct DialogTriple {
    TSortedComboBox* box;
    bool (TQXVideoInfo::*has_dialog)(const std::string&, QX_Filter_PropertyPage);
    void (TQXVideoInfo::*show_dialog)(const std::string&, QX_Filter_PropertyPage);
    QPushButton* button;
  };
  void ChangeStep(const DialogTriple& t);
  void SettingsStep(const DialogTriple& t);
  DialogTriple VideoCodecs();
  DialogTriple AudioCodecs();
  DialogTriple Filters();

  // Runs work on the worker thread (with the object system initialised there), then done on
  // this thread. Nothing else may start until done has run.
  void RunInBackground(std::function<void()> work, std::function<void()> done);
  void SetBusy(bool busy);

  std::unique_ptr<std::thread> worker_;
};

// The window's font: Tahoma 11 pixels high, or the closest installed sans font.
QFont WindowFont();

}  // namespace probeview
