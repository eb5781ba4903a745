#include "installer/user_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "installer/regular_file.h"
#include "installer/stop_request.h"
#include "installer/win_path.h"
#include "installer/wine_prefix.h"

namespace pkgsetup {
namespace {

std::string ErrnoText() {
  return std::strerror(errno);
}

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The file that a registry path stands for, following a symbolic link so that a write replaces
// the target and keeps the link.
std::string RealTarget(const std::string& file) {
  char resolved[PATH_MAX];
  if (realpath(file.c_str(), resolved) != nullptr) return resolved;
  return file;
}

}  // namespace

UserRegistry::UserRegistry(std::string file, std::string prefix_dir)
    : file_(std::move(file)), prefix_dir_(std::move(prefix_dir)) {
  if (prefix_dir_.empty()) {
    prefix_dir_ = ExtractFilePath(file_);
    if (prefix_dir_.empty()) prefix_dir_ = ".";
  }
}

std::shared_ptr<const RegistryFile> UserRegistry::Load() const {
  RegularFile in(file_);
  if (!in.ok()) {
    if (in.missing()) return std::make_shared<RegistryFile>();
    throw RegistryError("Cannot read the registry file " + file_ + ": " + in.problem());
  }
  const struct stat& st = in.status();
  if (cache_.parsed && cache_.dev == st.st_dev && cache_.ino == st.st_ino &&
      cache_.size == st.st_size && cache_.mtime.tv_sec == st.st_mtim.tv_sec &&
      cache_.mtime.tv_nsec == st.st_mtim.tv_nsec) {
    return cache_.parsed;
  }
  std::string content;
  if (!in.ReadAll(content)) {
    throw RegistryError("Cannot read the registry file " + file_ + ": " + in.problem());
  }
  auto parsed = std::make_shared<const RegistryFile>(RegistryFile::Parse(content));
  cache_ = Cached{st.st_dev, st.st_ino, st.st_size, st.st_mtim, parsed};
  return parsed;
}

bool UserRegistry::Modify(const std::function<bool(RegistryFile&)>& edit) {
  {
    // Nothing to change needs neither the lock nor Wine's end.
    RegistryFile snapshot = *Load();
    if (!edit(snapshot)) return false;
  }
  const std::string target = RealTarget(file_);
  std::string dir = ExtractFilePath(target);
  if (dir.empty()) dir = "./";

  // The lock on the folder keeps two installers from losing each other's changes.
  FdGuard dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) {
    throw RegistryError("Cannot open the folder of the registry file " + file_ + ": " +
                        ErrnoText());
  }
  while (flock(dir_fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      throw RegistryError("Cannot lock the registry file " + file_ + ": " + ErrnoText());
    }
  }

  auto deadline = std::chrono::steady_clock::now() + wineserver_wait;
  // The server belongs to the prefix, wherever its user.reg points: a link to a file elsewhere
  // is still rewritten by the prefix's server.
  while (WinePrefix::WineserverRunning(prefix_dir_)) {
    // A stop while Wine holds the prefix leaves the file as it was.
    ThrowIfStopRequested();
    if (std::chrono::steady_clock::now() >= deadline) {
      throw RegistryError("Cannot change the registry file " + file_ +
                          " while Wine is running in its prefix; close the Wine programs of "
                          "that prefix and try again.");
    }
    if (pump) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  std::shared_ptr<const RegistryFile> current = Load();
  RegistryFile next = *current;
  if (!edit(next)) return false;
  std::string text = next.Serialize();
  if (current->empty()) {
    // A registry made from nothing needs the header that Wine checks before it reads a file.
    text = "WINE REGISTRY Version 2\n\n" + text;
  }

  mode_t mode = 0644;
  struct stat st;
  if (stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  std::string tmp = target + ".XXXXXX";
  FdGuard out(mkostemp(tmp.data(), O_CLOEXEC));
  if (out.get() < 0) {
    throw RegistryError("Cannot write the registry file " + file_ + ": " + ErrnoText());
  }
  auto fail = [&](const char* what) {
    std::string err = ErrnoText();
    unlink(tmp.c_str());
    throw RegistryError(std::string("Cannot ") + what + " the registry file " + file_ + ": " + err);
  };
  if (fchmod(out.get(), mode) != 0) fail("write");
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(out.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(out.get()) != 0) fail("write");
  if (rename(tmp.c_str(), target.c_str()) != 0) fail("replace");
  fsync(dir_fd.get());
  return true;
}

}  // namespace pkgsetup
