// Share modes of compound files: the STGM_SHARE_* modes of every opener of a file, kept as
// open-file-description locks on it so that kit programs see each other's modes as on Windows.
// Private to platform/com; a descriptor is used by one thread at a time.
#pragma once

#include <string>

#include "platform/com/objidl.h"

namespace mp::storage {

struct ShareMode {
  bool read = false, write = false;          // the access taken
  bool denyRead = false, denyWrite = false;  // the access refused to others
};

ShareMode ShareModeOf(DWORD mode);

// Takes the locks of mode m on fd; STG_E_SHAREVIOLATION when another opener's mode forbids it.
HRESULT TakeShareLocks(int fd, const ShareMode& m);
void DropShareLocks(int fd);

// Opens the named file for its share locks and for reading, takes the locks of mode and makes
// sure that the name still leads to the locked file. The caller owns *out.
HRESULT OpenLocked(const std::string& path, DWORD mode, int* out);

}  // namespace mp::storage
