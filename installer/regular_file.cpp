/*
 * Checks a path's type and size, opens it, and checks the opened descriptor again before keeping
 * it. The constructor reports failure through an unset descriptor and a problem text rather than
 * by throwing. ReadAll then reads from that descriptor under the same limit.
 */
#include "installer/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pkgsetup {
namespace {

bool Acceptable(const struct stat& st, uint64_t limit, std::string& problem) {
  if (S_ISDIR(st.st_mode)) {
    problem = "it is a folder, not a file";
  } else if (!S_ISREG(st.st_mode)) {
    problem = "it is not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > limit) {
    problem = "it is larger than " + SizeText(limit);
  } else {
    return true;
  }
  return false;
}

}  // namespace

std::string SizeText(uint64_t bytes) {
  // Only whole multiples are shortened: 67108864 gives "64 MiB", but 1572864 gives "1572864
  // bytes".
  if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  return std::to_string(bytes) + " bytes";
}

RegularFile::RegularFile(const std::string& path, uint64_t limit) : limit_(limit) {
  // Looked at before it is opened: opening a device can have effects of its own.
  if (stat(path.c_str(), &st_) != 0) {
    missing_ = errno == ENOENT;
    problem_ = std::strerror(errno);
    return;
  }
  if (!Acceptable(st_, limit_, problem_)) return;
  // Without blocking, in case a FIFO took the file's place since the look; checked again below.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    missing_ = errno == ENOENT;
    problem_ = std::strerror(errno);
    return;
  }
  // Asks the descriptor, not the path, so st_ describes the file that was really opened.
  if (fstat(fd, &st_) != 0) {
    problem_ = std::strerror(errno);
    close(fd);
    return;
  }
  if (!Acceptable(st_, limit_, problem_)) {
    close(fd);
    return;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Set last, so that ok() holds only once both checks have passed.
  fd_ = fd;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) close(fd_);
}

bool RegularFile::ReadAll(std::string& out) {
  out.clear();
  if (fd_ < 0) return false;
  out.reserve(static_cast<size_t>(st_.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      problem_ = std::strerror(errno);
      out.clear();
      return false;
    }
    if (n == 0) return true;
    // Tested before appending, so out never grows past limit_; exactly limit_ bytes still pass.
    if (out.size() + static_cast<size_t>(n) > limit_) {
      problem_ = "it is larger than " + SizeText(limit_);
      out.clear();
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace pkgsetup
