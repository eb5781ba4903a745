/*
 * Shows a filter's settings dialogs, or tells whether it has one, by asking the filter for the COM
 * interface that belongs to the wanted kind. The default kind leads to the property frame; the
 * others are mapped to driver dialog codes. A code of 0 means that the kind is not of that family,
 * and the next mapping is tried. Both public functions use the same mappings.
 */
#include "qx_ds_adds_for_info/property_pages.h"

#include "platform/com/dialogs.h"

namespace {

// The callers take 0 for "not a capture kind", so a code returned for a real dialog must not be 0.
int32_t CaptureCode(QX_Filter_PropertyPage kind) {
  switch (kind) {
    case ppVFWCapDisplay:
      return VfwCaptureDialog_Display;
    case ppVFWCapFormat:
      return VfwCaptureDialog_Format;
    case ppVFWCapSource:
      return VfwCaptureDialog_Source;
    default:
      return 0;
  }
}

// The compressor dialog to show and the query that tells whether it is there.
struct CompressCodes {
  // Both values go to ShowDialog: query only asks for an answer, show opens the dialog.
  int32_t show, query;
};
CompressCodes CompressCode(QX_Filter_PropertyPage kind) {
  if (kind == ppVFWCompConfig) return {VfwCompressDialog_Config, VfwCompressDialog_QueryConfig};
  if (kind == ppVFWCompAbout) return {VfwCompressDialog_About, VfwCompressDialog_QueryAbout};
  return {0, 0};
}

template <class I>
HRESULT Ask(IBaseFilter* filter, ComPtr<I>* out) {
  // The reference that QueryInterface adds belongs to out, which releases it at the end of the
  // caller's scope.
  return filter->QueryInterface(IidOf<I>(),
                                reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
}

HWND Window(uint32_t handle) {
  // Widened to pointer size before the cast; 0 becomes a null window, meaning no parent.
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
}

HRESULT ShowPropertyFrame(uint32_t parent, IBaseFilter* filter) {
  ComPtr<ISpecifyPropertyPages> specify;
  HRESULT hr = Ask(filter, &specify);
  if (hr != S_OK) return hr;
  CAUUID pages{0, nullptr};
  hr = specify->GetPages(&pages);
  if (FAILED(hr)) return hr;
  // From here on there is no early return, because the page array and the graph reference have to
  // be released below. A success other than S_OK skips both steps and is returned as it is.
  HRESULT result = hr;
  // Zeroed, so that pGraph is null when QueryFilterInfo is not reached.
  FILTER_INFO info{};
  if (result == S_OK) {
    result = filter->QueryFilterInfo(&info);
    // The name is the filter's to fill; a name without its terminator ends at the buffer's end.
    info.achName[MAX_FILTER_NAME - 1] = u'\0';
  }
  if (result == S_OK) {
    IUnknown* object = filter;
    result = OleCreatePropertyFrame(Window(parent), 0, 0, info.achName, 1, &object, pages.cElems,
                                    pages.pElems, 0, 0, nullptr);
  }
  // QueryFilterInfo hands out a counted reference to the graph, and GetPages an array that the
  // caller frees.
  if (info.pGraph) info.pGraph->Release();
  if (pages.pElems) CoTaskMemFree(pages.pElems);
  return result;
}

}  // namespace

HRESULT QX_ShowFilterPropertyPage(uint32_t parent, IBaseFilter* filter,
                                  QX_Filter_PropertyPage kind) {
  if (!filter) return S_FALSE;
  if (kind == ppDefault) return ShowPropertyFrame(parent, filter);
  if (int32_t code = CaptureCode(kind)) {
    ComPtr<IAMVfwCaptureDialogs> dialogs;
    HRESULT hr = Ask(filter, &dialogs);
    if (hr != S_OK) return hr;
    hr = dialogs->HasDialog(code);
    if (hr != S_OK) return hr;
    return dialogs->ShowDialog(code, Window(parent));
  }
  if (CompressCodes codes = CompressCode(kind); codes.show) {
    ComPtr<IAMVfwCompressDialogs> dialogs;
    HRESULT hr = Ask(filter, &dialogs);
    if (hr != S_OK) return hr;
    // Asks first, without a window; any answer but S_OK is returned and nothing is opened.
    hr = dialogs->ShowDialog(codes.query, nullptr);
    if (hr != S_OK) return hr;
    return dialogs->ShowDialog(codes.show, Window(parent));
  }
  return S_FALSE;
}

bool QX_HaveFilterPropertyPage(IBaseFilter* filter, QX_Filter_PropertyPage kind) {
  if (!filter) return false;
  if (kind == ppDefault) {
    ComPtr<ISpecifyPropertyPages> specify;
    return SUCCEEDED(Ask(filter, &specify));
  }
  if (int32_t code = CaptureCode(kind)) {
    ComPtr<IAMVfwCaptureDialogs> dialogs;
    return Ask(filter, &dialogs) == S_OK && dialogs->HasDialog(code) == S_OK;
  }
  if (CompressCodes codes = CompressCode(kind); codes.show) {
    ComPtr<IAMVfwCompressDialogs> dialogs;
    return Ask(filter, &dialogs) == S_OK && dialogs->ShowDialog(codes.query, nullptr) == S_OK;
  }
  return false;
}
