// What the files of the structured storage share: the parts of a STGM_ mode, the limits of the
// compound-file format, errno and exceptions as storage codes, and the STATSTG and Seek rules
// that both kinds of stream follow. Private to platform/com; any thread.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/guarded.h"
#include "platform/com/objidl.h"

namespace mp::storage {

// A STGM_ mode holds the access (STGM_READ, STGM_WRITE, STGM_READWRITE) in its low bits and the
// share mode (STGM_SHARE_*) above them.
inline constexpr DWORD kAccessMask = 0x3;
inline constexpr DWORD kShareMask = 0x70;
inline DWORD AccessOf(DWORD mode) {
  return mode & kAccessMask;
}
inline DWORD ShareOf(DWORD mode) {
  return mode & kShareMask;
}
// Both access bits at once name no access.
inline bool KnownAccess(DWORD mode) {
  return AccessOf(mode) != kAccessMask;
}

// A compound file of version 3 (512-byte sectors, what libgsf writes) keeps stream sizes in 32
// bits and cannot hold more than 2 GiB in all.
inline constexpr uint64_t kMaxStreamSize = 0x7FFFFFFF;
// Element names hold at most 31 UTF-16 units (32 with the terminating zero).
inline constexpr size_t kMaxNameLength = 31;

// The storage's own codes for what an exception means.
inline constexpr GuardedErrors kStorageErrors{STG_E_INSUFFICIENTMEMORY, STG_E_MEDIUMFULL, E_FAIL};
template <class F>
HRESULT StorageGuarded(F&& body) {
  return Guarded(static_cast<F&&>(body), kStorageErrors);
}

// The storage code for errno e; otherwise where no code fits better.
HRESULT FromErrno(int e, HRESULT otherwise);

FILETIME FileTimeOf(const struct timespec& t);

HRESULT FillStat(STATSTG* stat, DWORD flags, const std::u16string& name, DWORD type, uint64_t size,
                 DWORD mode, const CLSID& clsid);

// The position that a Seek by move from origin reaches, from the current position pos in a
// stream of size bytes; STG_E_INVALIDFUNCTION for an unknown origin or a place out of range.
HRESULT SeekTarget(int64_t move, DWORD origin, uint64_t pos, uint64_t size, uint64_t* target);

}  // namespace mp::storage
