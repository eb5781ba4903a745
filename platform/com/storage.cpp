/*
 * Keeps a compound file as a tree of nodes in memory and gives COM storages and streams over it.
 * Opening checks the mode, locks the file, tests its signature and has libgsf read the tree;
 * creating starts from an empty tree. Streams read and change the content of their node in the
 * working tree, and a change sets the storage's dirty flag, without which nothing is written
 * later. Writing builds a complete new file, then moves the share locks and the name to it. Revert
 * swaps in a new working tree and raises a generation number, by which older streams find that
 * they are dead.
 */
#include "platform/com/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/share_locks.h"
#include "platform/com/storage_common.h"
#include "platform/com/storage_names.h"
#include "platform/com/storage_tree.h"
#include "platform/com/unique_fd.h"

using namespace mp::storage;
using mp::UniqueFd;

namespace {

// Streams hold their storage and the storage makes streams, so the stream's methods are defined
// only after RootStorage is complete.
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
  // May lie past the end of the content, for instance after SetSize has shrunk it; a Write there
  // fills the gap.
  uint64_t pos_ = 0;
};

class RootStorage final : public ComObject<IStorage> {
 public:
  RootStorage(std::string path, DWORD mode, int lockFd)
      : path_(std::move(path)), mode_(mode), lockFd_(lockFd) {}
  // Changes that a transacted storage has not committed are dropped here without a write. Open
  // streams hold a reference to the storage, so this runs only after the last of them is gone.
  ~RootStorage() override {
    // A direct storage keeps what was done to it, as it has no other moment to write.
    if (!Transacted() && Writable() && dirty_) WriteFile();
    // Comes after the write because WriteFile may have put another descriptor here. The locks end
    // once every duplicate of the descriptor is closed too, such as the one that Open gives to
    // libgsf.
    if (lockFd_ >= 0) ::close(lockFd_);
  }

  HRESULT Open(int fd) {
    if (!LoadLibgsf()) return STG_E_INVALIDFUNCTION;
    if (RootHasSiblings(fd)) return STG_E_DOCFILECORRUPT;
    // The opened file is read through its own descriptor, so that libgsf may close it.
    int readFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (readFd < 0) return FromErrno(errno, STG_E_READFAULT);
    FILE* f = ::fdopen(readFd, "rb");
    // fdopen takes over the descriptor only when it succeeds, so until then it must be closed by
    // hand.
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
    // The tree goes into the members only after it has been read whole; a failure leaves the
    // storage without one, and StgOpenStorage then releases it instead of handing it out.
    HRESULT hr = ReadTree(file->root.get(), file, root.get(), 0);
    if (FAILED(hr)) return hr;
    committed_ = std::move(root);
    // A direct storage has one tree under both names, so a change is at once part of the committed
    // state. A transacted one works on a copy, which leaves the committed tree for Revert to go
    // back to.
    working_ = Transacted() ? CopyTree(*committed_) : committed_;
    return S_OK;
  }

  // A new, empty compound file; it reaches the disk on Commit (or at once, when direct).
  HRESULT Create() {
    if (!LoadLibgsf()) return STG_E_INVALIDFUNCTION;
    committed_ = std::make_shared<Node>();
    committed_->storage = true;
    working_ = Transacted() ? CopyTree(*committed_) : committed_;
    // Set although the tree is empty, so that a Commit with no stream added still produces a file.
    dirty_ = true;
    return Transacted() ? S_OK : WriteFile();
  }

  HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD, DWORD, IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    HRESULT hr = CheckNewName(name);
    if (FAILED(hr)) return hr;
    if (!KnownAccess(mode) || ShareOf(mode) != STGM_SHARE_EXCLUSIVE) return STG_E_INVALIDFLAG;
    if (!Writable()) return STG_E_ACCESSDENIED;
    return StorageGuarded([&]() -> HRESULT {
      std::shared_ptr<Node> node = working_->Child(name);
      if (node) {
        if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
        // A node with an open stream is not replaced, as that stream would find its content
        // swapped under its position. A storage node of that name is never turned into a stream.
        if (node->storage || IsOpen(node.get())) return STG_E_ACCESSDENIED;
        // Puts a new Content in the node instead of emptying the old one, which another tree may
        // still share.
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
    if (!KnownAccess(mode) || ShareOf(mode) != STGM_SHARE_EXCLUSIVE || (mode & STGM_CREATE))
      return STG_E_INVALIDFLAG;
    // Only a stream that can write needs a writable storage; reading is allowed whatever the
    // storage's access is.
    if (AccessOf(mode) != STGM_READ && !Writable()) return STG_E_ACCESSDENIED;
    return StorageGuarded([&]() -> HRESULT {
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
    return StorageGuarded([&]() -> HRESULT {
      // Nothing changed since the last write means no new file, so the named file keeps its inode
      // and times.
      if (!dirty_) return S_OK;
      HRESULT hr = WriteFile();
      if (FAILED(hr)) return hr;
      // Only after a successful write does the working state become the one that Revert returns
      // to; when WriteFile fails, the old committed tree and the dirty flag stay. The working tree
      // itself is kept, so open streams go on working.
      if (Transacted()) committed_ = CopyTree(*working_);
      return S_OK;
    });
  }

  HRESULT Revert() override {
    // A direct storage has no separate committed tree to go back to, so this does nothing and its
    // streams stay alive.
    if (!Transacted()) return S_OK;
    return StorageGuarded([&]() -> HRESULT {
      working_ = CopyTree(*committed_);
      // The nodes listed here belong to the tree just dropped. Emptying the list lets the streams
      // of the new tree be opened even while dead streams of the old one are not yet released.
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
    // The times come from the locked descriptor, not from the path. A new transacted storage over
    // a missing file has none before its first Commit, and the times stay as FillStat left them.
    if (SUCCEEDED(hr) && lockFd_ >= 0 && ::fstat(lockFd_, &st) == 0) {
      stat->mtime = FileTimeOf(st.st_mtim);
      stat->ctime = FileTimeOf(st.st_ctim);
      stat->atime = FileTimeOf(st.st_atim);
    }
    return hr;
  }

  void SetExists(bool exists) { exists_ = exists; }
  bool Writable() const { return AccessOf(mode_) != STGM_READ; }
  bool Transacted() const { return (mode_ & STGM_TRANSACTED) != 0; }
  unsigned Generation() const { return generation_; }
  void MarkDirty() { dirty_ = true; }
  bool IsOpen(const Node* n) const {
    return std::find(open_.begin(), open_.end(), n) != open_.end();
  }
  void Opened(const Node* n) { open_.push_back(n); }
  void Closed(const Node* n, unsigned generation) {
    // Revert has already emptied the list of an older generation's nodes, so a dead stream has
    // nothing to take out.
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
    // The new file must be in the target's own folder, because rename cannot cross file systems.
    // For "docs/a.doc", dir is "docs/" and the template "docs/.a.doc.XXXXXX"; for a plain "a.doc"
    // dir is "." and the template "./.a.doc.XXXXXX". mkostemp fills in the X's in place, so tmp
    // then names the real file.
    std::string tmp = dir + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
    UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) return FromErrno(errno, STG_E_WRITEFAULT);
    // Each failure from here until the rename goes through this, so no temporary file stays
    // behind. The HRESULT argument is worked out before the call, so unlink cannot disturb the
    // errno it is made from.
    auto fail = [&](HRESULT hr) {
      ::unlink(tmp.c_str());
      return hr;
    };
    // The new file keeps the permissions of the one it replaces, or takes the usual ones.
    struct stat st {};
    // mkostemp creates the file with mode 0600, so without setting the permissions every save
    // would close the file to other users.
    mode_t perms;
    if (::stat(target.c_str(), &st) == 0) {
      perms = st.st_mode & 07777;
    } else {
      mode_t mask = ::umask(0);
      ::umask(mask);
      perms = 0666 & ~mask;
    }
    ::fchmod(fd.get(), perms);

    // stdio gets a duplicate, so that fclose ends only that one and fd stays open to carry the
    // share locks.
    int writeFd = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    FILE* f = writeFd >= 0 ? ::fdopen(writeFd, "wb") : nullptr;
    if (!f) {
      if (writeFd >= 0) ::close(writeFd);
      return fail(E_OUTOFMEMORY);
    }
    bool ok;
    {
      // TRUE keeps f open when the sink is closed, since it must still be flushed and synced
      // below. The inner block makes both libgsf objects go before f is closed.
      GPtr<GsfOutput> sink(gsf->gsf_output_stdio_new_FILE(tmp.c_str(), f, TRUE));
      GPtr<GsfOutfile> ole(sink ? gsf->gsf_outfile_msole_new(sink.get()) : nullptr);
      // Streams not yet changed may still be read from the opened file during this, which is one
      // more reason to write a new file and not over the old one.
      ok = ole && WriteTree(ole.get(), *working_);
      // Closing the compound file closes its sink too; closing that again is a misuse.
      if (ole && !gsf->gsf_output_close(reinterpret_cast<GsfOutput*>(ole.get()))) ok = false;
      if (sink && !gsf->gsf_output_is_closed(sink.get()) && !gsf->gsf_output_close(sink.get()))
        ok = false;
    }
    // Clears what the libgsf calls may have left, so that the saved value tells of the flush or
    // the sync alone; it is saved before fclose can change it.
    errno = 0;
    // fflush hands the buffered bytes to the kernel and fsync sends them to the disk. Both must
    // precede the rename, or a crash could leave the name on an incomplete file.
    bool flushed = std::fflush(f) == 0 && ::fsync(fd.get()) == 0;
    int flushErr = errno;
    std::fclose(f);
    // Tested before ok so that a full disk, for example, is reported by its errno and not as a
    // general write fault.
    if (!flushed) return fail(FromErrno(flushErr, STG_E_WRITEFAULT));
    if (!ok) return fail(STG_E_WRITEFAULT);
    HRESULT hr = TakeShareLocks(fd.get(), ShareModeOf(mode_));
    if (FAILED(hr)) return fail(hr);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(FromErrno(errno, STG_E_WRITEFAULT));
    // Syncing the folder makes the rename itself last through a crash. A failure is not reported,
    // as the new file is already in place.
    if (int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
      ::fsync(d);
      ::close(d);
    }
    // The old file's locks go only after the rename. An opener that then gets them in OpenLocked
    // sees that the name leads to another inode and tries again on the new file. The unlock is
    // explicit because a duplicate held by libgsf shares these locks, and closing this descriptor
    // alone would leave them in force.
    if (lockFd_ >= 0) {
      DropShareLocks(lockFd_);
      ::close(lockFd_);
    }
    // The storage now owns the descriptor and, with it, the locks on the new file; the guard must
    // not close it.
    lockFd_ = fd.release();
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
  // Plain pointers suffice, because each listed stream holds its node and takes it off the list in
  // its destructor.
  std::vector<const Node*> open_;    // the streams opened now
};

StorageStream::StorageStream(ComPtr<RootStorage> owner, std::shared_ptr<Node> node, DWORD mode,
                             unsigned generation)
    : owner_(std::move(owner)), node_(std::move(node)), mode_(mode), generation_(generation) {
  // From here until the destructor, OpenStream refuses this node and CreateStream will not replace
  // it.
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
  if (AccessOf(mode_) == STGM_WRITE) return STG_E_ACCESSDENIED;
  ULONG got = 0;
  HRESULT hr = node_->content->ReadAt(pos_, buf, cb, &got);
  // Moves by what was read, not by what was asked, and does so even when hr is a failure: 2 bytes
  // got out of 5 asked at position 8 leave the position at 10.
  pos_ += got;
  if (read) *read = got;
  return hr;
}

// Every change to a stream's bytes starts here, as this also marks the storage dirty. The pointer
// handed out belongs to the node and is meant for use within the one call.
HRESULT StorageStream::Writable(Content** out) {
  if (!Current()) return STG_E_REVERTED;
  if (AccessOf(mode_) == STGM_READ) return STG_E_ACCESSDENIED;
  // A reference to the node's own pointer, so the assignment below changes what the tree holds,
  // not a local copy.
  std::shared_ptr<Content>& c = node_->content;
  // Content still backed by the opened file has to be brought into memory before it can change.
  // Content with another holder must be copied, or the change would show there too and Revert
  // could not undo it. If Materialize fails, the node keeps what it had.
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
  return StorageGuarded([&]() -> HRESULT {
    Content* c = nullptr;
    HRESULT hr = Writable(&c);
    if (FAILED(hr)) return hr;
    // buf may be null here. Leaving early also keeps an empty write beyond the end from making the
    // stream longer.
    if (cb == 0) return S_OK;
    if (pos_ + cb > kMaxStreamSize) return STG_E_MEDIUMFULL;
    size_t end = static_cast<size_t>(pos_ + cb);
    // Grows but never shrinks. With 4 bytes held, 3 bytes written at position 10 give end 13, and
    // bytes 4 to 9 become zero; with 10 held, 3 bytes written at position 2 give end 5 and the
    // size stays 10.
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
  // Needs only the recorded size, so seeking does not load a stream that is still in the opened
  // file.
  HRESULT hr = SeekTarget(move, origin, pos_, node_->content->size, &pos_);
  if (FAILED(hr)) return hr;
  if (pos) *pos = pos_;
  return S_OK;
}

HRESULT StorageStream::SetSize(uint64_t size) {
  return StorageGuarded([&]() -> HRESULT {
    Content* c = nullptr;
    HRESULT hr = Writable(&c);
    if (FAILED(hr)) return hr;
    if (size > kMaxStreamSize) return STG_E_MEDIUMFULL;
    // The position is left alone. After a cut from 10 bytes to 4 with the position at 8, writing
    // one byte makes the stream 9 long with zeros in bytes 4 to 7.
    c->bytes.resize(static_cast<size_t>(size));
    c->size = size;
    return S_OK;
  });
}

HRESULT StorageStream::Stat(STATSTG* stat, DWORD flags) {
  if (!Current()) return STG_E_REVERTED;
  return FillStat(stat, flags, node_->name, STGTY_STREAM, node_->content->size, mode_, GUID_NULL);
}

HRESULT CheckRootMode(DWORD mode) {
  // Only the flags that this layer knows; the rest (priority, simple mode, ...) are refused.
  constexpr DWORD kKnown = kAccessMask | kShareMask | STGM_CREATE | STGM_TRANSACTED;
  // STGM_SHARE_DENY_NONE is the largest share value, so anything above it is no mode. A share
  // value of 0 passes, and ShareModeOf takes it as denying nothing.
  if ((mode & ~kKnown) || !KnownAccess(mode) || ShareOf(mode) > STGM_SHARE_DENY_NONE)
    return STG_E_INVALIDFLAG;
  return S_OK;
}

}  // namespace

HRESULT StgCreateDocfile(LPCOLESTR name, DWORD mode, DWORD, IStorage** out) {
  if (!out) return STG_E_INVALIDPOINTER;
  *out = nullptr;
  if (!name || !*name) return STG_E_INVALIDNAME;
  HRESULT hr = CheckRootMode(mode);
  if (FAILED(hr)) return hr;
  if (AccessOf(mode) == STGM_READ) return STG_E_INVALIDFLAG;
  return StorageGuarded([&]() -> HRESULT {
    std::string path = Utf16ToUtf8(name);
    int lockFd = -1;
    bool exists = false;
    struct stat st {};
    // lstat looks at a link itself, so a link whose target is missing counts as present here and
    // needs STGM_CREATE.
    if (::lstat(path.c_str(), &st) == 0) {
      if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
      // The file to be replaced is locked first, so an opener whose share mode forbids this one
      // stops the creation before anything is written.
      HRESULT locked = OpenLocked(path, mode, &lockFd);
      // A dangling link is written through, as a missing file is.
      if (FAILED(locked) && !(S_ISLNK(st.st_mode) && locked == STG_E_FILENOTFOUND)) return locked;
      exists = lockFd >= 0;
    } else if (errno != ENOENT) {
      // ENOENT is let through, since either the file or its folder may be missing; the access test
      // below tells which.
      return FromErrno(errno, STG_E_ACCESSDENIED);
    }
    // The file is written beside itself: the folder must exist and take new files.
    size_t slash = path.rfind('/');
    // Keeps the slash, so that "/a.doc" gives "/" and not an empty name.
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
      if (lockFd >= 0) ::close(lockFd);
      return errno == ENOENT ? STG_E_PATHNOTFOUND : FromErrno(errno, STG_E_ACCESSDENIED);
    }
    // The storage owns lockFd from here on, so a failure in Create needs no close of its own.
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
  // CheckRootMode lets this flag pass because creation uses it too, so opening has to refuse it
  // itself.
  if (mode & STGM_CREATE) return STG_E_INVALIDFLAG;
  return StorageGuarded([&]() -> HRESULT {
    std::string path = Utf16ToUtf8(name);
    int lockFd = -1;
    HRESULT opened = OpenLocked(path, mode, &lockFd);
    if (FAILED(opened)) return opened;
    // Made before the signature test so that every return below closes lockFd through the
    // destructor. The tree is not dirty yet, so releasing the storage writes nothing.
    auto storage = MakeCom<RootStorage>(path, mode, lockFd);
    unsigned char head[8] = {};
    // pread leaves the file offset alone, which the duplicate made in Open shares. A file of fewer
    // than 8 bytes gives a short count and is refused like one with a wrong signature.
    ssize_t got = ::pread(lockFd, head, sizeof head, 0);
    if (got != static_cast<ssize_t>(sizeof head) || std::memcmp(head, kSignature, 8) != 0)
      return STG_E_FILEALREADYEXISTS;  // the file is there, but it is no compound file
    HRESULT loaded = storage->Open(lockFd);
    if (FAILED(loaded)) return loaded;
    *out = storage.Detach();
    return S_OK;
  });
}

// Takes no share locks, so it can answer for a file that another opener holds exclusively, and
// closing its descriptor drops none of that opener's locks.
HRESULT StgIsStorageFile(LPCOLESTR name) {
  if (!name || !*name) return STG_E_INVALIDNAME;
  std::string path = Utf16ToUtf8(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return FromErrno(errno, STG_E_FILENOTFOUND);
  struct stat st {};
  // Stands for regular files that are too short or have another signature, and for pipes and
  // devices, which are not read at all.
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
