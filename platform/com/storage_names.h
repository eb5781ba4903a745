// Element names of compound files: which names a new element may take, and when two names are
// the same. Private to platform/com; any thread.
#pragma once

#include <string_view>

#include "platform/com/objidl.h"

namespace mp::storage {

// Compound files compare element names without regard to case.
bool SameName(std::u16string_view a, std::u16string_view b);

// S_OK for a name that a new stream or storage may take; STG_E_INVALIDNAME, or
// STG_E_INVALIDPOINTER for a null name.
HRESULT CheckNewName(LPCOLESTR name);

}  // namespace mp::storage
