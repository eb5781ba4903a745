#include "platform/com/share_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/com/storage_common.h"
#include "platform/com/unique_fd.h"

namespace mp::storage {

namespace {

// Each opener holds read locks on bytes far past any data: one per access it has and one per
// access it denies to others. A new opener may not take an access that someone denies, nor
// deny an access that someone holds; a short exclusive gate lock makes the test and the taking
// one step. Open-file-description locks belong to the opened file, so two openers in
// one process see each other too, and the locks end with the process however it ends.
constexpr off_t kLockBase = 0x7FFFFFFF00;
enum LockByte : off_t { kHasRead = 0, kHasWrite, kDeniesRead, kDeniesWrite };

}  // namespace

ShareMode ShareModeOf(DWORD mode) {
  ShareMode m;
  DWORD access = AccessOf(mode);
  m.read = access == STGM_READ || access == STGM_READWRITE;
  m.write = access == STGM_WRITE || access == STGM_READWRITE;
  switch (ShareOf(mode)) {
    case STGM_SHARE_EXCLUSIVE:
      m.denyRead = m.denyWrite = true;
      break;
    case STGM_SHARE_DENY_WRITE:
      m.denyWrite = true;
      break;
    case STGM_SHARE_DENY_READ:
      m.denyRead = true;
      break;
    default:  // STGM_SHARE_DENY_NONE, and no share flag at all
      break;
  }
  return m;
}

namespace {

bool LockByteRange(int fd, int cmd, short type, off_t which) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + which;
  fl.l_len = 1;
  return ::fcntl(fd, cmd, &fl) == 0;
}

// Whether an opener other than this one holds the byte.
bool HeldByOthers(int fd, off_t which) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + which;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

}  // namespace

HRESULT TakeShareLocks(int fd, const ShareMode& m) {
  // The gate is a whole-file flock: unlike a write lock of fcntl, it needs no write access, and
  // the two kinds of lock do not meet on Linux.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno == ENOLCK ? S_OK : STG_E_LOCKVIOLATION;
  }
  HRESULT hr = S_OK;
  if ((m.read && HeldByOthers(fd, kDeniesRead)) || (m.write && HeldByOthers(fd, kDeniesWrite)) ||
      (m.denyRead && HeldByOthers(fd, kHasRead)) || (m.denyWrite && HeldByOthers(fd, kHasWrite))) {
    hr = STG_E_SHAREVIOLATION;
  } else {
    const std::pair<bool, LockByte> bytes[] = {{m.read, kHasRead},
                                               {m.write, kHasWrite},
                                               {m.denyRead, kDeniesRead},
                                               {m.denyWrite, kDeniesWrite}};
    for (auto [take, which] : bytes)
      if (take && !LockByteRange(fd, F_OFD_SETLK, F_RDLCK, which)) hr = STG_E_LOCKVIOLATION;
  }
  ::flock(fd, LOCK_UN);
  return hr;
}

void DropShareLocks(int fd) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase;
  fl.l_len = kDeniesWrite + 1;
  ::fcntl(fd, F_OFD_SETLK, &fl);
}

// Opens the named file for its share locks and for reading, takes the locks and makes sure
// that the name still leads to the locked file (a Commit elsewhere may have renamed a new one
// over it in between).
HRESULT OpenLocked(const std::string& path, DWORD mode, int* out) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Not blocking, so that a FIFO does not hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return FromErrno(errno, STG_E_FILENOTFOUND);
    UniqueFd guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return FromErrno(errno, STG_E_READFAULT);
    if (S_ISDIR(st.st_mode)) return STG_E_ACCESSDENIED;
    if (!S_ISREG(st.st_mode)) return STG_E_FILEALREADYEXISTS;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (AccessOf(mode) != STGM_READ && ::access(path.c_str(), W_OK) != 0)
      return FromErrno(errno, STG_E_ACCESSDENIED);
    HRESULT hr = TakeShareLocks(fd, ShareModeOf(mode));
    if (FAILED(hr)) return hr;
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      *out = guard.release();
      return S_OK;
    }
  }
  return STG_E_SHAREVIOLATION;
}

}  // namespace mp::storage
