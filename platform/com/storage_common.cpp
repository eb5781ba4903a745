/*
 * Turns errno values, file times, element facts and seek requests into the codes and structures
 * that the storage interfaces answer with. The functions share no state: results come back as
 * values or through an out pointer, and FromErrno lets its caller choose the code for an errno it
 * does not list.
 */
#include "platform/com/storage_common.h"

#include <cerrno>
#include <cstdint>

#include "platform/com/com.h"

namespace mp::storage {

HRESULT FromErrno(int e, HRESULT otherwise) {
  switch (e) {
    case ENOENT:
      return STG_E_FILENOTFOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return STG_E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return STG_E_MEDIUMFULL;
    case ENOMEM:
      return STG_E_INSUFFICIENTMEMORY;
    case EMFILE:
    case ENFILE:
      return E_OUTOFMEMORY;
    default:
      return otherwise;
  }
}

FILETIME FileTimeOf(const struct timespec& t) {
  // Seconds between 1601-01-01 and 1970-01-01.
  constexpr uint64_t kEpochDelta = 11644473600ull;
  // Unsigned wraparound keeps times before 1970 right: tv_sec of -1 plus the delta gives
  // 11644473599 seconds. Units are 100 ns.
  uint64_t v = (static_cast<uint64_t>(t.tv_sec) + kEpochDelta) * 10000000ull +
               static_cast<uint64_t>(t.tv_nsec) / 100;
  return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

HRESULT FillStat(STATSTG* stat, DWORD flags, const std::u16string& name, DWORD type, uint64_t size,
                 DWORD mode, const CLSID& clsid) {
  if (!stat) return STG_E_INVALIDPOINTER;
  *stat = STATSTG{};
  if (flags != STATFLAG_NONAME) {
    // The copy passes to the caller, who frees it with CoTaskMemFree.
    stat->pwcsName = CoTaskMemDupString(name);
    if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
  }
  stat->type = type;
  stat->cbSize = size;
  stat->grfMode = mode;
  stat->clsid = clsid;
  return S_OK;
}

HRESULT SeekTarget(int64_t move, DWORD origin, uint64_t pos, uint64_t size, uint64_t* target) {
  int64_t base;
  switch (origin) {
    case STREAM_SEEK_SET:
      base = 0;
      break;
    case STREAM_SEEK_CUR:
      base = static_cast<int64_t>(pos);
      break;
    case STREAM_SEEK_END:
      base = static_cast<int64_t>(size);
      break;
    default:
      return STG_E_INVALIDFUNCTION;
  }
  // Subtracting on the right avoids signed overflow. Size is no upper limit, so a target past the
  // end is accepted.
  if ((move < 0 && base + move < 0) || (move > 0 && base > INT64_MAX - move))
    return STG_E_INVALIDFUNCTION;
  *target = static_cast<uint64_t>(base + move);
  return S_OK;
}

}  // namespace mp::storage
