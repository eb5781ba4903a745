// Settings dialogs of framework objects: the property frame (OleCreatePropertyFrame), the
// property page interface that a page class offers it, and the presenter that draws every
// dialog. The library draws nothing itself: a program installs a presenter (the Qt programs
// install the Qt one); without one a show call returns at once and reports its request to the
// hook. Presenter and hook are process-wide; install them before dialogs are shown, on the thread
// that shows dialogs (the presenter runs on the caller's thread and blocks until it is closed).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/unknown.h"

namespace mp {

// One setting as a dialog lists it; texts are UTF-8, empty where a column does not apply.
struct DialogRow {
  std::string name;
  std::string type;
  std::string current;
  std::string defaultValue;
  std::string range;
  std::string help;
};

// One page (a tab) of a dialog.
struct DialogPage {
  std::string title;
  std::vector<DialogRow> rows;
};

enum class DialogKind {
  kPropertyFrame,     // a filter's own property pages
  kCompressorConfig,  // a compressor's configuration dialog
  kCompressorAbout,   // a compressor's about box
  kCaptureSource,     // a capture device's source dialog (its controls)
  kCaptureFormat,     // a capture device's format dialog (the formats it offers)
  kCaptureDisplay,    // a capture device's display dialog
};

// What a dialog shows: a caption, pages of rows and, for an about box, labelled facts.
struct DialogRequest {
  DialogKind kind = DialogKind::kPropertyFrame;
  uintptr_t owner = 0;  // the owner window's handle, 0 for none
  std::string caption;
  std::vector<DialogPage> pages;
  std::vector<std::pair<std::string, std::string>> facts;
};

// Draws dialogs for the library. Present shows one modally and returns when it is closed.
class DialogPresenter {
 public:
  virtual ~DialogPresenter() = default;
  virtual void Present(const DialogRequest& request) = 0;
};

// Installs the presenter (not owned; it must outlive its installation); null removes it.
MP_API void SetDialogPresenter(DialogPresenter* presenter);
MP_API DialogPresenter* GetDialogPresenter();

// Called with each request that no presenter was installed to show; null removes it.
using DialogHook = std::function<void(const DialogRequest&)>;
MP_API void SetDialogHook(DialogHook hook);

// Shows a request through the presenter, or hands it to the hook when there is none.
MP_API void PresentDialog(const DialogRequest& request);

}  // namespace mp

// A property page, reduced to what the property frame asks of it: the objects it edits and
// what it shows of them.
struct IPropertyPage : IUnknown {
  static constexpr GUID kIid = MakeGuid("{B196B28D-BAB4-101A-B69C-00AA00341D07}");
  // The objects the page shows; the page keeps references to them until the next call.
  virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
  // The page's title and rows for the objects it was given; E_UNEXPECTED before SetObjects.
  virtual HRESULT Describe(mp::DialogPage* page) = 0;
};
inline constexpr ::IID IID_IPropertyPage = IPropertyPage::kIid;

// Makes each page class (through the class table), hands it the objects and shows the pages
// in one modal frame titled caption. The position, locale and reserved values are accepted
// and unused. E_POINTER for null arrays with non-zero counts; a page class's own failure
// (REGDB_E_CLASSNOTREG, ...) is the answer and nothing is shown; else S_OK once closed.
MP_API HRESULT OleCreatePropertyFrame(HWND owner, uint32_t x, uint32_t y, LPCOLESTR caption,
                                      ULONG objectCount, IUnknown** objects, ULONG pageCount,
                                      const CLSID* pages, uint32_t locale, DWORD reserved,
                                      void* reservedPtr);
