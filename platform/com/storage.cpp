#include "platform/com/storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/libgsf.h"

namespace {

// A compound file of version 3 (512-byte sectors, what libgsf writes) keeps stream sizes in 32
// bits and cannot hold more than 2 GiB in all.
constexpr uint64_t kMaxStreamSize = 0x7FFFFFFF;
// Element names hold at most 31 UTF-16 units (32 with the terminating zero).
constexpr size_t kMaxNameLength = 31;
// Deeper nesting than this only comes from a damaged directory.
constexpr int kMaxDepth = 64;
constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The loaded libgsf. Set before any tree is read or written: Open and Create answer
// STG_E_INVALIDFUNCTION without it, and nothing else reaches libgsf before them.
const mp::gsf::Api* gsf = nullptr;

bool LoadLibgsf() {
  static const mp::gsf::Api* const loaded = [] { return gsf = mp::gsf::Libgsf(); }();
  return loaded != nullptr;
}

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) gsf->g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const { gsf->g_error_free(e); }
};

// Whether the root entry of the compound file open on fd names a sibling. The format allows
// none (the root stands alone at the top of the tree), and libgsf reads such a sibling as an
// entry without a parent that nothing frees, with every entry below it. What cannot be read
// here is left to libgsf to judge.
bool RootHasSiblings(int fd) {
  unsigned char header[512];
  if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
  const unsigned shift = header[0x1E] | (header[0x1F] << 8);
  if (shift < 7 || shift > 20) return false;
  const uint32_t firstDirectorySector =
      header[0x30] | (header[0x31] << 8) | (header[0x32] << 16) | (uint32_t{header[0x33]} << 24);
  // Sector numbers from 0xFFFFFFFA on are markers, not places.
  if (firstDirectorySector >= 0xFFFFFFFAu) return false;
  unsigned char root[128];
  const off_t at = static_cast<off_t>((uint64_t{firstDirectorySector} + 1) << shift);
  if (::pread(fd, root, sizeof root, at) != static_cast<ssize_t>(sizeof root)) return false;
  for (size_t field : {0x44, 0x48}) {
    const uint32_t id = root[field] | (root[field + 1] << 8) | (root[field + 2] << 16) |
                        (uint32_t{root[field + 3]} << 24);
    // libgsf skips a marker and the root itself.
    if (id != 0 && id < 0xFFFFFFFAu) return true;
  }
  return false;
}

struct FdCloser {
  void operator()(int* fd) const {
    if (*fd >= 0) ::close(*fd);
    delete fd;
  }
};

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

// ---- share modes ----
//
// Each opener holds read locks on bytes far past any data: one per access it has and one per
// access it denies to others. A new opener may not take an access that someone denies, nor
// deny an access that someone holds; a short exclusive gate lock makes the test and the taking
// one step. Open-file-description locks belong to the opened file, so two openers in
// one process see each other too, and the locks end with the process however it ends.
constexpr off_t kLockBase = 0x7FFFFFFF00;
enum LockByte : off_t { kHasRead = 0, kHasWrite, kDeniesRead, kDeniesWrite };

struct ShareMode {
  bool read = false, write = false;          // the access taken
  bool denyRead = false, denyWrite = false;  // the access refused to others
};

ShareMode ShareModeOf(DWORD mode) {
  ShareMode m;
  DWORD access = mode & 3;
  m.read = access == STGM_READ || access == STGM_READWRITE;
  m.write = access == STGM_WRITE || access == STGM_READWRITE;
  switch (mode & 0x70) {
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

// ---- names ----

char16_t Upper(char16_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c < 0xE000) return c;
  if (!LoadLibgsf()) return c;
  gunichar u = gsf->g_unichar_toupper(c);
  return u < 0x10000 ? static_cast<char16_t>(u) : c;
}

// Compound files compare element names without regard to case.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

HRESULT CheckNewName(LPCOLESTR name) {
  if (!name) return STG_E_INVALIDPOINTER;
  std::u16string_view n(name);
  if (n.empty() || n.size() > kMaxNameLength) return STG_E_INVALIDNAME;
  for (size_t i = 0; i < n.size(); ++i) {
    char16_t c = n[i];
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!') return STG_E_INVALIDNAME;
    // The file keeps UTF-16, libgsf takes UTF-8: an unpaired surrogate would not come back.
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= n.size() || n[i + 1] < 0xDC00 || n[i + 1] >= 0xE000) return STG_E_INVALIDNAME;
      ++i;
    } else if (c >= 0xDC00 && c < 0xE000) {
      return STG_E_INVALIDNAME;
    }
  }
  return S_OK;
}

// ---- the tree of a compound file ----

// The opened file that unchanged streams are read from; kept while any of them needs it.
struct OpenedFile {
  GPtr<GsfInfile> root;
};

// A stream's bytes: in memory, or still in the opened file. Shared between the committed and
// the working tree until one of them writes (copy on write).
struct Content {
  std::vector<uint8_t> bytes;
  std::shared_ptr<OpenedFile> file;  // set while the bytes are still in the file
  GPtr<GsfInput> input;
  uint64_t size = 0;

  HRESULT ReadAt(uint64_t pos, void* buf, ULONG cb, ULONG* got) {
    *got = 0;
    if (pos >= size || cb == 0) return S_OK;
    size_t n = static_cast<size_t>(std::min<uint64_t>(cb, size - pos));
    if (!input) {
      std::memcpy(buf, bytes.data() + pos, n);
    } else {
      // gsf_input_seek answers TRUE on failure.
      if (gsf->gsf_input_seek(input.get(), static_cast<gsf_off_t>(pos), G_SEEK_SET) ||
          !gsf->gsf_input_read(input.get(), n, static_cast<guint8*>(buf)))
        return STG_E_READFAULT;
    }
    *got = static_cast<ULONG>(n);
    return S_OK;
  }

  // A copy in memory, for a stream about to change. Reads in steps, so that a damaged size
  // never allocates more than the file gives.
  HRESULT Materialize(std::shared_ptr<Content>* out) const {
    auto copy = std::make_shared<Content>();
    if (!input) {
      copy->bytes = bytes;
    } else {
      uint8_t chunk[64 * 1024];
      for (uint64_t pos = 0; pos < size;) {
        ULONG got = 0;
        HRESULT hr = const_cast<Content*>(this)->ReadAt(pos, chunk, sizeof chunk, &got);
        if (FAILED(hr)) return hr;
        if (got == 0) return STG_E_READFAULT;
        copy->bytes.insert(copy->bytes.end(), chunk, chunk + got);
        pos += got;
      }
    }
    copy->size = copy->bytes.size();
    *out = std::move(copy);
    return S_OK;
  }
};

struct Node {
  std::u16string name;
  bool storage = false;
  CLSID clsid = GUID_NULL;
  std::shared_ptr<Content> content;             // a stream's
  std::vector<std::shared_ptr<Node>> children;  // a storage's

  std::shared_ptr<Node> Child(std::u16string_view n) const {
    for (const auto& c : children)
      if (SameName(c->name, n)) return c;
    return nullptr;
  }
};

// A second tree of the same shape that shares the streams' contents.
std::shared_ptr<Node> CopyTree(const Node& from) {
  auto n = std::make_shared<Node>();
  n->name = from.name;
  n->storage = from.storage;
  n->clsid = from.clsid;
  n->content = from.content;
  for (const auto& c : from.children) n->children.push_back(CopyTree(*c));
  return n;
}

HRESULT ReadTree(GsfInfile* dir, const std::shared_ptr<OpenedFile>& file, Node* node, int depth) {
  if (depth > kMaxDepth) return STG_E_DOCFILECORRUPT;
  guint8 clsid[16];
  if (gsf->IsA(dir, gsf->gsf_infile_msole_get_type()) &&
      gsf->gsf_infile_msole_get_class_id(reinterpret_cast<GsfInfileMSOle*>(dir), clsid))
    std::memcpy(&node->clsid, clsid, 16);
  int count = gsf->gsf_infile_num_children(dir);
  for (int i = 0; i < count; ++i) {
    const char* name = gsf->gsf_infile_name_by_index(dir, i);
    // gsf_infile_child_by_index prints a GLib warning of no domain for a damaged child; the
    // class's own method answers the same without a word.
    GError* raw = nullptr;
    auto* dirClass =
        reinterpret_cast<GsfInfileClass*>(reinterpret_cast<GTypeInstance*>(dir)->g_class);
    GPtr<GsfInput> child(dirClass->child_by_index(dir, i, &raw));
    if (raw) gsf->g_error_free(raw);
    if (!name || !child) return STG_E_DOCFILECORRUPT;
    auto n = std::make_shared<Node>();
    n->name = Utf8ToUtf16(name);
    // A damaged directory may name one element twice; the first one counts.
    if (node->Child(n->name)) continue;
    auto* childDir = reinterpret_cast<GsfInfile*>(child.get());
    if (gsf->IsA(child.get(), gsf->gsf_infile_get_type()) &&
        gsf->gsf_infile_num_children(childDir) >= 0) {
      n->storage = true;
      HRESULT hr = ReadTree(childDir, file, n.get(), depth + 1);
      if (FAILED(hr)) return hr;
    } else {
      gsf_off_t size = gsf->gsf_input_size(child.get());
      if (size < 0 || static_cast<uint64_t>(size) > kMaxStreamSize) return STG_E_DOCFILECORRUPT;
      auto c = std::make_shared<Content>();
      c->file = file;
      c->size = static_cast<uint64_t>(size);
      c->input = std::move(child);
      n->content = std::move(c);
    }
    node->children.push_back(std::move(n));
  }
  return S_OK;
}

bool WriteTree(GsfOutfile* dir, const Node& node) {
  if (node.clsid != GUID_NULL && gsf->IsA(dir, gsf->gsf_outfile_msole_get_type())) {
    guint8 clsid[16];
    std::memcpy(clsid, &node.clsid, 16);
    gsf->gsf_outfile_msole_set_class_id(reinterpret_cast<GsfOutfileMSOle*>(dir), clsid);
  }
  for (const auto& c : node.children) {
    GPtr<GsfOutput> out(gsf->gsf_outfile_new_child(dir, Utf16ToUtf8(c->name).c_str(), c->storage));
    if (!out) return false;
    bool ok = true;
    if (c->storage) {
      ok = WriteTree(reinterpret_cast<GsfOutfile*>(out.get()), *c);
    } else {
      uint8_t chunk[64 * 1024];
      for (uint64_t pos = 0; ok && pos < c->content->size;) {
        ULONG got = 0;
        ok = SUCCEEDED(c->content->ReadAt(pos, chunk, sizeof chunk, &got)) && got > 0 &&
             gsf->gsf_output_write(out.get(), got, chunk);
        pos += got;
      }
    }
    if (!gsf->gsf_output_close(out.get())) ok = false;
    if (!ok) return false;
  }
  return true;
}

FILETIME FileTimeOf(const struct timespec& t) {
  // Seconds between 1601-01-01 and 1970-01-01.
  constexpr uint64_t kEpochDelta = 11644473600ull;
  uint64_t v = (static_cast<uint64_t>(t.tv_sec) + kEpochDelta) * 10000000ull +
               static_cast<uint64_t>(t.tv_nsec) / 100;
  return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

HRESULT FillStat(STATSTG* stat, DWORD flags, const std::u16string& name, DWORD type, uint64_t size,
                 DWORD mode, const CLSID& clsid) {
  if (!stat) return STG_E_INVALIDPOINTER;
  *stat = STATSTG{};
  if (flags != STATFLAG_NONAME) {
    stat->pwcsName = CoTaskMemDupString(name);
    if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
  }
  stat->type = type;
  stat->cbSize = size;
  stat->grfMode = mode;
  stat->clsid = clsid;
  return S_OK;
}

template <class F>
HRESULT Guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  } catch (const std::length_error&) {
    return STG_E_MEDIUMFULL;
  } catch (...) {
    return E_FAIL;
  }
}

class RootStorage;

// A stream of a compound file. Holds its storage, so the storage outlives it.
class StorageStream final : public ComObject<IStream> {
 public:
  StorageStream(ComPtr<RootStorage> owner, std::shared_ptr<Node> node, DWORD mode,
                unsigned generation);
  ~StorageStream() override;

  HRESULT Read(void* buf, ULONG cb, ULONG* read) override;
  HRESULT Write(const void* buf, ULONG cb, ULONG* written) override;
  HRESULT Seek(int64_t move, DWORD origin, uint64_t* pos) override;
  HRESULT SetSize(uint64_t size) override;
  HRESULT Commit(DWORD) override { return Current() ? S_OK : STG_E_REVERTED; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override;

 private:
  bool Current() const;
  // The node's content, made private to this tree and held in memory, ready to change.
  HRESULT Writable(Content** out);

  ComPtr<RootStorage> owner_;
  std::shared_ptr<Node> node_;
  DWORD mode_;
  unsigned generation_;
  uint64_t pos_ = 0;
};

class RootStorage final : public ComObject<IStorage> {
 public:
  RootStorage(std::string path, DWORD mode, int lockFd)
      : path_(std::move(path)), mode_(mode), lockFd_(lockFd) {}
  ~RootStorage() override {
    // A direct storage keeps what was done to it, as it has no other moment to write.
    if (!Transacted() && Writable() && dirty_) WriteFile();
    if (lockFd_ >= 0) ::close(lockFd_);
  }

  HRESULT Open(int fd) {
    if (!LoadLibgsf()) return STG_E_INVALIDFUNCTION;
    if (RootHasSiblings(fd)) return STG_E_DOCFILECORRUPT;
    // The opened file is read through its own descriptor, so that libgsf may close it.
    int readFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (readFd < 0) return FromErrno(errno, STG_E_READFAULT);
    FILE* f = ::fdopen(readFd, "rb");
    if (!f) {
      ::close(readFd);
      return E_OUTOFMEMORY;
    }
    GPtr<GsfInput> input(gsf->gsf_input_stdio_new_FILE(path_.c_str(), f, FALSE));
    if (!input) {
      std::fclose(f);
      return STG_E_READFAULT;
    }
    GError* raw = nullptr;
    GPtr<GsfInfile> ole(gsf->gsf_infile_msole_new(input.get(), &raw));
    std::unique_ptr<GError, GErrorFree> err(raw);
    if (!ole) return STG_E_DOCFILECORRUPT;
    auto file = std::make_shared<OpenedFile>();
    file->root = std::move(ole);
    auto root = std::make_shared<Node>();
    root->storage = true;
    HRESULT hr = ReadTree(file->root.get(), file, root.get(), 0);
    if (FAILED(hr)) return hr;
    committed_ = std::move(root);
    working_ = Transacted() ? CopyTree(*committed_) : committed_;
    return S_OK;
  }

  // A new, empty compound file; it reaches the disk on Commit (or at once, when direct).
  HRESULT Create() {
    if (!LoadLibgsf()) return STG_E_INVALIDFUNCTION;
    committed_ = std::make_shared<Node>();
    committed_->storage = true;
    working_ = Transacted() ? CopyTree(*committed_) : committed_;
    dirty_ = true;
    return Transacted() ? S_OK : WriteFile();
  }

  HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD, DWORD, IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    HRESULT hr = CheckNewName(name);
    if (FAILED(hr)) return hr;
    if ((mode & 3) == 3 || (mode & 0x70) != STGM_SHARE_EXCLUSIVE) return STG_E_INVALIDFLAG;
    if (!Writable()) return STG_E_ACCESSDENIED;
    return Guarded([&]() -> HRESULT {
      std::shared_ptr<Node> node = working_->Child(name);
      if (node) {
        if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
        if (node->storage || IsOpen(node.get())) return STG_E_ACCESSDENIED;
        node->content = std::make_shared<Content>();
      } else {
        node = std::make_shared<Node>();
        node->name = name;
        node->content = std::make_shared<Content>();
        working_->children.push_back(node);
      }
      dirty_ = true;
      *out = MakeCom<StorageStream>(this, node, mode, generation_).Detach();
      return S_OK;
    });
  }

  HRESULT OpenStream(LPCOLESTR name, void*, DWORD mode, DWORD, IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!name) return STG_E_INVALIDPOINTER;
    if (std::u16string_view(name).size() > kMaxNameLength) return STG_E_INVALIDNAME;
    if ((mode & 3) == 3 || (mode & 0x70) != STGM_SHARE_EXCLUSIVE || (mode & STGM_CREATE))
      return STG_E_INVALIDFLAG;
    if ((mode & 3) != STGM_READ && !Writable()) return STG_E_ACCESSDENIED;
    return Guarded([&]() -> HRESULT {
      std::shared_ptr<Node> node = working_->Child(name);
      if (!node || node->storage) return STG_E_FILENOTFOUND;
      // Streams are opened exclusively: a second opening of the same one is refused.
      if (IsOpen(node.get())) return STG_E_ACCESSDENIED;
      *out = MakeCom<StorageStream>(this, node, mode, generation_).Detach();
      return S_OK;
    });
  }

  HRESULT Commit(DWORD) override {
    if (!Writable()) return STG_E_ACCESSDENIED;
    return Guarded([&]() -> HRESULT {
      if (!dirty_) return S_OK;
      HRESULT hr = WriteFile();
      if (FAILED(hr)) return hr;
      if (Transacted()) committed_ = CopyTree(*working_);
      return S_OK;
    });
  }

  HRESULT Revert() override {
    if (!Transacted()) return S_OK;
    return Guarded([&]() -> HRESULT {
      working_ = CopyTree(*committed_);
      open_.clear();
      ++generation_;
      // A new file that was never committed is still to be written.
      dirty_ = !exists_;
      return S_OK;
    });
  }

  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    HRESULT hr =
        FillStat(stat, flags, Utf8ToUtf16(path_), STGTY_STORAGE, 0, mode_, working_->clsid);
    struct stat st {};
    if (SUCCEEDED(hr) && lockFd_ >= 0 && ::fstat(lockFd_, &st) == 0) {
      stat->mtime = FileTimeOf(st.st_mtim);
      stat->ctime = FileTimeOf(st.st_ctim);
      stat->atime = FileTimeOf(st.st_atim);
    }
    return hr;
  }

  void SetExists(bool exists) { exists_ = exists; }
  bool Writable() const { return (mode_ & 3) != STGM_READ; }
  bool Transacted() const { return (mode_ & STGM_TRANSACTED) != 0; }
  unsigned Generation() const { return generation_; }
  void MarkDirty() { dirty_ = true; }
  bool IsOpen(const Node* n) const {
    return std::find(open_.begin(), open_.end(), n) != open_.end();
  }
  void Opened(const Node* n) { open_.push_back(n); }
  void Closed(const Node* n, unsigned generation) {
    if (generation != generation_) return;
    auto it = std::find(open_.begin(), open_.end(), n);
    if (it != open_.end()) open_.erase(it);
  }

 private:
  // Writes the working tree to a new file beside the named one and renames it into place; the
  // share locks move to the new file before the rename, so that no opener slips in between.
  HRESULT WriteFile() {
    std::string target = path_;
    if (char* real = ::realpath(path_.c_str(), nullptr)) {
      target = real;  // a link keeps pointing at the file, which is what changes
      std::free(real);
    }
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string tmp = dir + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
    std::unique_ptr<int, FdCloser> fd(new int(::mkostemp(tmp.data(), O_CLOEXEC)));
    if (*fd < 0) return FromErrno(errno, STG_E_WRITEFAULT);
    auto fail = [&](HRESULT hr) {
      ::unlink(tmp.c_str());
      return hr;
    };
    // The new file keeps the permissions of the one it replaces, or takes the usual ones.
    struct stat st {};
    mode_t perms;
    if (::stat(target.c_str(), &st) == 0) {
      perms = st.st_mode & 07777;
    } else {
      mode_t mask = ::umask(0);
      ::umask(mask);
      perms = 0666 & ~mask;
    }
    ::fchmod(*fd, perms);

    int writeFd = ::fcntl(*fd, F_DUPFD_CLOEXEC, 0);
    FILE* f = writeFd >= 0 ? ::fdopen(writeFd, "wb") : nullptr;
    if (!f) {
      if (writeFd >= 0) ::close(writeFd);
      return fail(E_OUTOFMEMORY);
    }
    bool ok;
    {
      GPtr<GsfOutput> sink(gsf->gsf_output_stdio_new_FILE(tmp.c_str(), f, TRUE));
      GPtr<GsfOutfile> ole(sink ? gsf->gsf_outfile_msole_new(sink.get()) : nullptr);
      ok = ole && WriteTree(ole.get(), *working_);
      // Closing the compound file closes its sink too; closing that again is a misuse.
      if (ole && !gsf->gsf_output_close(reinterpret_cast<GsfOutput*>(ole.get()))) ok = false;
      if (sink && !gsf->gsf_output_is_closed(sink.get()) && !gsf->gsf_output_close(sink.get()))
        ok = false;
    }
    errno = 0;
    bool flushed = std::fflush(f) == 0 && ::fsync(*fd) == 0;
    int flushErr = errno;
    std::fclose(f);
    if (!flushed) return fail(FromErrno(flushErr, STG_E_WRITEFAULT));
    if (!ok) return fail(STG_E_WRITEFAULT);
    HRESULT hr = TakeShareLocks(*fd, ShareModeOf(mode_));
    if (FAILED(hr)) return fail(hr);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(FromErrno(errno, STG_E_WRITEFAULT));
    if (int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
      ::fsync(d);
      ::close(d);
    }
    if (lockFd_ >= 0) {
      DropShareLocks(lockFd_);
      ::close(lockFd_);
    }
    lockFd_ = *fd;
    *fd = -1;
    exists_ = true;
    dirty_ = false;
    return S_OK;
  }

  std::string path_;
  DWORD mode_;
  int lockFd_;                       // holds the share locks on the named file, or -1
  bool exists_ = true;               // whether the named file has been written by us or was there
  bool dirty_ = false;               // the working tree differs from the file
  unsigned generation_ = 0;          // counts Revert calls: streams of an older one are dead
  std::shared_ptr<Node> committed_;  // what the file holds
  std::shared_ptr<Node> working_;    // what the caller sees (the same tree when direct)
  std::vector<const Node*> open_;    // the streams opened now
};

StorageStream::StorageStream(ComPtr<RootStorage> owner, std::shared_ptr<Node> node, DWORD mode,
                             unsigned generation)
    : owner_(std::move(owner)), node_(std::move(node)), mode_(mode), generation_(generation) {
  owner_->Opened(node_.get());
}

StorageStream::~StorageStream() {
  owner_->Closed(node_.get(), generation_);
}

bool StorageStream::Current() const {
  return generation_ == owner_->Generation();
}

HRESULT StorageStream::Read(void* buf, ULONG cb, ULONG* read) {
  if (read) *read = 0;
  if (!buf && cb) return STG_E_INVALIDPOINTER;
  if (!Current()) return STG_E_REVERTED;
  if ((mode_ & 3) == STGM_WRITE) return STG_E_ACCESSDENIED;
  ULONG got = 0;
  HRESULT hr = node_->content->ReadAt(pos_, buf, cb, &got);
  pos_ += got;
  if (read) *read = got;
  return hr;
}

HRESULT StorageStream::Writable(Content** out) {
  if (!Current()) return STG_E_REVERTED;
  if ((mode_ & 3) == STGM_READ) return STG_E_ACCESSDENIED;
  std::shared_ptr<Content>& c = node_->content;
  if (c->input || c.use_count() > 1) {
    std::shared_ptr<Content> copy;
    HRESULT hr = c->Materialize(&copy);
    if (FAILED(hr)) return hr;
    c = std::move(copy);
  }
  owner_->MarkDirty();
  *out = c.get();
  return S_OK;
}

HRESULT StorageStream::Write(const void* buf, ULONG cb, ULONG* written) {
  if (written) *written = 0;
  if (!buf && cb) return STG_E_INVALIDPOINTER;
  return Guarded([&]() -> HRESULT {
    Content* c = nullptr;
    HRESULT hr = Writable(&c);
    if (FAILED(hr)) return hr;
    if (cb == 0) return S_OK;
    if (pos_ + cb > kMaxStreamSize) return STG_E_MEDIUMFULL;
    size_t end = static_cast<size_t>(pos_ + cb);
    if (end > c->bytes.size()) c->bytes.resize(end);
    std::memcpy(c->bytes.data() + pos_, buf, cb);
    c->size = c->bytes.size();
    pos_ = end;
    if (written) *written = cb;
    return S_OK;
  });
}

HRESULT StorageStream::Seek(int64_t move, DWORD origin, uint64_t* pos) {
  if (!Current()) return STG_E_REVERTED;
  int64_t base;
  switch (origin) {
    case STREAM_SEEK_SET:
      base = 0;
      break;
    case STREAM_SEEK_CUR:
      base = static_cast<int64_t>(pos_);
      break;
    case STREAM_SEEK_END:
      base = static_cast<int64_t>(node_->content->size);
      break;
    default:
      return STG_E_INVALIDFUNCTION;
  }
  if ((move < 0 && base + move < 0) || (move > 0 && base > INT64_MAX - move))
    return STG_E_INVALIDFUNCTION;
  pos_ = static_cast<uint64_t>(base + move);
  if (pos) *pos = pos_;
  return S_OK;
}

HRESULT StorageStream::SetSize(uint64_t size) {
  return Guarded([&]() -> HRESULT {
    Content* c = nullptr;
    HRESULT hr = Writable(&c);
    if (FAILED(hr)) return hr;
    if (size > kMaxStreamSize) return STG_E_MEDIUMFULL;
    c->bytes.resize(static_cast<size_t>(size));
    c->size = size;
    return S_OK;
  });
}

HRESULT StorageStream::Stat(STATSTG* stat, DWORD flags) {
  if (!Current()) return STG_E_REVERTED;
  return FillStat(stat, flags, node_->name, STGTY_STREAM, node_->content->size, mode_, GUID_NULL);
}

// ---- the stream in memory ----

class MemoryStream final : public ComObject<IStream> {
 public:
  HRESULT Init(const void* data, size_t size) {
    return Guarded([&] {
      if (size)
        bytes_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
      return S_OK;
    });
  }
  HRESULT Read(void* buf, ULONG cb, ULONG* read) override {
    if (read) *read = 0;
    if (!buf && cb) return STG_E_INVALIDPOINTER;
    size_t n = pos_ >= bytes_.size() ? 0 : std::min<size_t>(cb, bytes_.size() - pos_);
    if (n) std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const void* buf, ULONG cb, ULONG* written) override {
    if (written) *written = 0;
    if (!buf && cb) return STG_E_INVALIDPOINTER;
    return Guarded([&]() -> HRESULT {
      if (cb == 0) return S_OK;
      if (pos_ > SIZE_MAX - cb) return STG_E_MEDIUMFULL;
      if (pos_ + cb > bytes_.size()) bytes_.resize(static_cast<size_t>(pos_ + cb));
      std::memcpy(bytes_.data() + pos_, buf, cb);
      pos_ += cb;
      if (written) *written = cb;
      return S_OK;
    });
  }
  HRESULT Seek(int64_t move, DWORD origin, uint64_t* pos) override {
    int64_t base = origin == STREAM_SEEK_SET   ? 0
                   : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(pos_)
                   : origin == STREAM_SEEK_END ? static_cast<int64_t>(bytes_.size())
                                               : -1;
    if (base < 0) return STG_E_INVALIDFUNCTION;
    if ((move < 0 && base + move < 0) || (move > 0 && base > INT64_MAX - move))
      return STG_E_INVALIDFUNCTION;
    pos_ = static_cast<uint64_t>(base + move);
    if (pos) *pos = pos_;
    return S_OK;
  }
  HRESULT SetSize(uint64_t size) override {
    return Guarded([&]() -> HRESULT {
      if (size > SIZE_MAX / 2) return STG_E_MEDIUMFULL;
      bytes_.resize(static_cast<size_t>(size));
      return S_OK;
    });
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    return FillStat(stat, flags, u"", STGTY_STREAM, bytes_.size(), STGM_READWRITE, GUID_NULL);
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t pos_ = 0;
};

HRESULT CheckRootMode(DWORD mode) {
  // Only the flags that this layer knows; the rest (priority, simple mode, ...) are refused.
  constexpr DWORD kKnown = 3 | 0x70 | STGM_CREATE | STGM_TRANSACTED;
  if ((mode & ~kKnown) || (mode & 3) == 3 || (mode & 0x70) > STGM_SHARE_DENY_NONE)
    return STG_E_INVALIDFLAG;
  return S_OK;
}

// Opens the named file for its share locks and for reading, takes the locks and makes sure
// that the name still leads to the locked file (a Commit elsewhere may have renamed a new one
// over it in between).
HRESULT OpenLocked(const std::string& path, DWORD mode, int* out) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Not blocking, so that a FIFO does not hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return FromErrno(errno, STG_E_FILENOTFOUND);
    std::unique_ptr<int, FdCloser> guard(new int(fd));
    struct stat st {};
    if (::fstat(fd, &st) != 0) return FromErrno(errno, STG_E_READFAULT);
    if (S_ISDIR(st.st_mode)) return STG_E_ACCESSDENIED;
    if (!S_ISREG(st.st_mode)) return STG_E_FILEALREADYEXISTS;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if ((mode & 3) != STGM_READ && ::access(path.c_str(), W_OK) != 0)
      return FromErrno(errno, STG_E_ACCESSDENIED);
    HRESULT hr = TakeShareLocks(fd, ShareModeOf(mode));
    if (FAILED(hr)) return hr;
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      *out = fd;
      *guard = -1;
      return S_OK;
    }
  }
  return STG_E_SHAREVIOLATION;
}

}  // namespace

HRESULT StgCreateDocfile(LPCOLESTR name, DWORD mode, DWORD, IStorage** out) {
  if (!out) return STG_E_INVALIDPOINTER;
  *out = nullptr;
  if (!name || !*name) return STG_E_INVALIDNAME;
  HRESULT hr = CheckRootMode(mode);
  if (FAILED(hr)) return hr;
  if ((mode & 3) == STGM_READ) return STG_E_INVALIDFLAG;
  return Guarded([&]() -> HRESULT {
    std::string path = Utf16ToUtf8(name);
    int lockFd = -1;
    bool exists = false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
      HRESULT locked = OpenLocked(path, mode, &lockFd);
      // A dangling link is written through, as a missing file is.
      if (FAILED(locked) && !(S_ISLNK(st.st_mode) && locked == STG_E_FILENOTFOUND)) return locked;
      exists = lockFd >= 0;
    } else if (errno != ENOENT) {
      return FromErrno(errno, STG_E_ACCESSDENIED);
    }
    // The file is written beside itself: the folder must exist and take new files.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
      if (lockFd >= 0) ::close(lockFd);
      return errno == ENOENT ? STG_E_PATHNOTFOUND : FromErrno(errno, STG_E_ACCESSDENIED);
    }
    auto storage = MakeCom<RootStorage>(std::move(path), mode, lockFd);
    storage->SetExists(exists);
    HRESULT created = storage->Create();
    if (FAILED(created)) return created;
    *out = storage.Detach();
    return S_OK;
  });
}

HRESULT StgOpenStorage(LPCOLESTR name, IStorage* priority, DWORD mode, void* exclude, DWORD,
                       IStorage** out) {
  if (!out) return STG_E_INVALIDPOINTER;
  *out = nullptr;
  if (!name || !*name) return STG_E_INVALIDNAME;
  if (priority || exclude) return STG_E_INVALIDPARAMETER;
  HRESULT hr = CheckRootMode(mode);
  if (FAILED(hr)) return hr;
  if (mode & STGM_CREATE) return STG_E_INVALIDFLAG;
  return Guarded([&]() -> HRESULT {
    std::string path = Utf16ToUtf8(name);
    int lockFd = -1;
    HRESULT opened = OpenLocked(path, mode, &lockFd);
    if (FAILED(opened)) return opened;
    auto storage = MakeCom<RootStorage>(path, mode, lockFd);
    unsigned char head[8] = {};
    ssize_t got = ::pread(lockFd, head, sizeof head, 0);
    if (got != static_cast<ssize_t>(sizeof head) || std::memcmp(head, kSignature, 8) != 0)
      return STG_E_FILEALREADYEXISTS;  // the file is there, but it is no compound file
    HRESULT loaded = storage->Open(lockFd);
    if (FAILED(loaded)) return loaded;
    *out = storage.Detach();
    return S_OK;
  });
}

HRESULT StgIsStorageFile(LPCOLESTR name) {
  if (!name || !*name) return STG_E_INVALIDNAME;
  std::string path = Utf16ToUtf8(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return FromErrno(errno, STG_E_FILENOTFOUND);
  struct stat st {};
  HRESULT hr = S_FALSE;
  if (::fstat(fd, &st) != 0) {
    hr = FromErrno(errno, STG_E_READFAULT);
  } else if (S_ISDIR(st.st_mode)) {
    hr = STG_E_ACCESSDENIED;
  } else if (S_ISREG(st.st_mode)) {
    unsigned char head[8] = {};
    ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got < 0) {
      hr = FromErrno(errno, STG_E_READFAULT);
    } else if (got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kSignature, 8) == 0) {
      hr = S_OK;
    }
  }
  ::close(fd);
  return hr;
}

HRESULT CreateMemoryStream(const void* data, size_t size, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!data && size) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    auto s = MakeCom<MemoryStream>();
    HRESULT hr = s->Init(data, size);
    if (FAILED(hr)) return hr;
    *out = s.Detach();
    return S_OK;
  });
}
