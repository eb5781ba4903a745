// Structured storage: compound files (the OLE2 format that Windows tools read and write) through
// libgsf, and a stream held in memory. A storage and the streams opened in it are used by one
// thread at a time; separate storages may live on separate threads. The caller owns what it
// gets through an out-parameter and releases it.
//
// Transacted storages change nothing on disk before Commit, which writes a new file beside the
// named one and renames it over it: a crash leaves the old file or the new one, never a torn one.
// Direct storages are written the same way when they are committed or released.
//
// Share modes are kept with open-file-description locks on the file, so kit programs see each
// other's STGM_SHARE_* modes as on Windows; a program that takes no such locks is not stopped.
#pragma once

#include <cstddef>

#include "platform/com/objidl.h"

// Creates a compound file. Needs write access in mode; STGM_CREATE replaces a file that exists
// (else STG_E_FILEALREADYEXISTS). A null name (a temporary file) is not offered:
// STG_E_INVALIDNAME.
MP_API HRESULT StgCreateDocfile(LPCOLESTR name, DWORD mode, DWORD reserved, IStorage** out);

// Opens a compound file. Errors: STG_E_FILENOTFOUND, STG_E_PATHNOTFOUND, STG_E_ACCESSDENIED,
// STG_E_FILEALREADYEXISTS (the file is not a compound file), STG_E_DOCFILECORRUPT (a damaged
// one), STG_E_SHAREVIOLATION (another opener's share mode forbids this one). priority and
// exclude must be null.
MP_API HRESULT StgOpenStorage(LPCOLESTR name, IStorage* priority, DWORD mode, void* exclude,
                              DWORD reserved, IStorage** out);

// S_OK when the file starts with the compound-file signature, S_FALSE when it does not,
// STG_E_FILENOTFOUND (or another STG_E_ code) when it cannot be read.
MP_API HRESULT StgIsStorageFile(LPCOLESTR name);

// A stream over bytes in memory (a stream on global memory), starting with a copy of size bytes
// at data (data may be null when size is 0).
MP_API HRESULT CreateMemoryStream(const void* data, size_t size, IStream** out);
