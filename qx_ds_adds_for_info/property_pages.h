// The settings dialogs of a filter: its own property pages in a property frame, or one of the
// legacy capture and compression driver dialogs. Free functions; they run on the caller's
// thread, and a show call blocks until the dialog is closed.
#pragma once

#include <cstdint>

#include "platform/dshow/dshow.h"
#include "platform/export.h"

// Which dialog is meant; stored in one byte.
enum QX_Filter_PropertyPage : uint8_t {
  ppDefault,
  ppVFWCapDisplay,
  ppVFWCapFormat,
  ppVFWCapSource,
  ppVFWCompConfig,
  ppVFWCompAbout
};

// Shows the dialog over the window parent (0: none) and returns when it is closed: the answer
// of the last framework call made, the first failing one (E_NOINTERFACE when the filter lacks
// the interface), or S_FALSE for no filter or an unknown kind.
MP_API HRESULT QX_ShowFilterPropertyPage(uint32_t parent, IBaseFilter* filter,
                                         QX_Filter_PropertyPage kind);
// Whether QX_ShowFilterPropertyPage with the same filter and kind would find a dialog.
MP_API bool QX_HaveFilterPropertyPage(IBaseFilter* filter, QX_Filter_PropertyPage kind);
