// Opening a file that the installer reads whole (the registry file, the configuration file):
// links are followed, and anything but a regular file of bounded size is refused before a byte
// is read, so that a FIFO cannot block the installer and a device such as /dev/zero cannot fill
// its memory. One object per open file, used by one thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace pkgsetup {

class RegularFile {
 public:
  // A real user.reg is a few MiB and a configuration file a few KiB; this leaves room for
  // either to grow a hundredfold.
  static constexpr uint64_t kDefaultLimit = uint64_t{64} << 20;

  RegularFile(const std::string& path, uint64_t limit = kDefaultLimit);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Nothing is at the path (or a link there points nowhere).
  bool missing() const { return missing_; }
  // Why the file cannot be read ("it is not a regular file", "Permission denied", ...); empty
  // while ok().
  const std::string& problem() const { return problem_; }
  // The open file's status; valid while ok().
  const struct stat& status() const { return st_; }

  // The whole content; false, with problem() set, on a read error or when the file has grown
  // past the limit since it was opened.
  bool ReadAll(std::string& out);

 private:
  int fd_ = -1;
  bool missing_ = false;
  uint64_t limit_;
  std::string problem_;
  struct stat st_ {};
};

// "64 MiB": a limit for messages.
std::string SizeText(uint64_t bytes);

}  // namespace pkgsetup
