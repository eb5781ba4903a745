/*
 * Routes dialog requests to an installed presenter, or to a hook when there is none, and builds
 * the request for a property frame. Both slots are process-wide and share one mutex, which is held
 * only to read or change them. The property frame creates its pages one after another, collects
 * their descriptions and presents them together at the end, so a failing page means no dialog
 * appears.
 */
#include "platform/com/dialogs.h"

#include <mutex>

#include "platform/com/com.h"
#include "platform/com/guarded.h"
#include "platform/com/objidl.h"

namespace mp {
namespace {

struct DialogSlots {
  std::mutex m;
  DialogPresenter* presenter = nullptr;
  DialogHook hook;
};

DialogSlots& Slots() {
  static DialogSlots* s = new DialogSlots;  // never destroyed: dialogs may close during exit
  return *s;
}

}  // namespace

void SetDialogPresenter(DialogPresenter* presenter) {
  std::lock_guard<std::mutex> lock(Slots().m);
  Slots().presenter = presenter;
}

DialogPresenter* GetDialogPresenter() {
  std::lock_guard<std::mutex> lock(Slots().m);
  return Slots().presenter;
}

void SetDialogHook(DialogHook hook) {
  std::lock_guard<std::mutex> lock(Slots().m);
  Slots().hook = std::move(hook);
}

void PresentDialog(const DialogRequest& request) {
  // Both are copied out under one lock, so the choice between them rests on a single state. The
  // hook is a copy of its own, but the presenter is a bare pointer that its owner must keep alive
  // until Present returns.
  DialogPresenter* presenter;
  DialogHook hook;
  {
    std::lock_guard<std::mutex> lock(Slots().m);
    presenter = Slots().presenter;
    if (!presenter) hook = Slots().hook;
  }
  // Called outside the lock: a modal dialog may show another one.
  if (presenter)
    presenter->Present(request);
  else if (hook)
    hook(request);
}

}  // namespace mp

HRESULT OleCreatePropertyFrame(HWND owner, uint32_t, uint32_t, LPCOLESTR caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, const CLSID* pages, uint32_t,
                               DWORD, void*) {
  // A null array is accepted when its count is zero. With no pages the loop is skipped and an
  // empty frame is presented.
  if ((objectCount && !objects) || (pageCount && !pages)) return E_POINTER;
  return mp::Guarded([&]() -> HRESULT {
    mp::DialogRequest request;
    request.kind = mp::DialogKind::kPropertyFrame;
    request.owner = reinterpret_cast<uintptr_t>(owner);
    if (caption) request.caption = Utf16ToUtf8(caption);
    for (ULONG i = 0; i < pageCount; ++i) {
      ComPtr<IPropertyPage> page;
      // Page classes come from the class table, so the calling thread must have initialised the
      // object system; otherwise the first page ends the call with CO_E_NOTINITIALIZED.
      HRESULT hr = CoCreateInstance(pages[i], nullptr, CLSCTX_INPROC, IID_IPropertyPage,
                                    reinterpret_cast<void**>(page.ReleaseAndGetAddressOf()));
      if (FAILED(hr)) return hr;
      // The objects must be set before Describe, which reports on the objects the page was given.
      hr = page->SetObjects(objectCount, objects);
      if (FAILED(hr)) return hr;
      mp::DialogPage described;
      hr = page->Describe(&described);
      if (FAILED(hr)) return hr;
      // The page lets go of the objects before the frame shows, as a closed frame would.
      page->SetObjects(0, nullptr);
      // The description is plain data and stays valid after the page object is released at the end
      // of this pass.
      request.pages.push_back(std::move(described));
    }
    mp::PresentDialog(request);
    return S_OK;
  });
}
