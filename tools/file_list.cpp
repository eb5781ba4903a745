#include "tools/file_list.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mp::tool {

namespace {

constexpr size_t kChunk = 64 * 1024;

}  // namespace

FileList::~FileList() = default;

std::optional<std::string> FileList::Open(const std::string& listName, bool nul) {
  listName_ = listName;
  sep_ = nul ? '\0' : '\n';
  if (listName == "-") {
    fd_ = STDIN_FILENO;
  } else {
    // A FIFO as the list waits here for its writer, as any reader of a FIFO does.
    do {
      fd_ = ::open(listName.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return std::string(std::strerror(errno));
    owned_.reset(fd_);
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::string(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return std::string(std::strerror(EISDIR));
  return std::nullopt;
}

bool FileList::Fill() {
  if (eof_) return false;
  // Standard input may be a pipe or a terminal that has nothing yet: the batch goes on with
  // what it has (timeouts, the progress line) and comes back when there is more.
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return false;
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  size_t had = buf_.size();
  buf_.resize(had + kChunk);
  ssize_t n;
  do {
    n = ::read(fd_, buf_.data() + had, kChunk);
  } while (n < 0 && errno == EINTR);
  int err = errno;
  buf_.resize(had + static_cast<size_t>(n > 0 ? n : 0));
  if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) return false;
  if (n < 0) error_ = std::strerror(err);
  if (n <= 0) eof_ = true;
  return true;
}

// Takes the next entry out of the buffer: a complete one, or at the end of the list the one
// that has no separator after it. Of an entry longer than kMaxEntry, the first kMaxEntry bytes
// are kept (in kept_, as its end may come reads later) and the rest is passed over.
bool FileList::CutEntry(Entry* entry, bool atEnd) {
  while (pos_ < buf_.size() || (atEnd && dropping_)) {
    size_t end = buf_.find(sep_, pos_);
    if (end == std::string::npos) {
      if (!atEnd) {
        if (dropping_) {
          pos_ = buf_.size();
        } else if (buf_.size() - pos_ > kMaxEntry) {
          kept_.assign(buf_, pos_, kMaxEntry);
          dropping_ = true;
          pos_ = buf_.size();
        }
        return false;
      }
      end = buf_.size();
    }
    const bool tooLong = dropping_;
    if (tooLong) {
      entry->name = std::move(kept_);
      kept_.clear();
    } else {
      entry->name.assign(buf_, pos_, end - pos_);
    }
    pos_ = std::min(end + 1, buf_.size());
    dropping_ = false;
    entry->tooLong = tooLong || entry->name.size() >= kMaxEntry;
    entry->holdsNul = entry->name.find('\0') != std::string::npos;
    if (!entry->name.empty()) return true;
  }
  return false;
}

FileList::Step FileList::Next(Entry* entry) {
  if (nextName_ < names_.size()) {
    entry->name = std::move(names_[nextName_++]);
    entry->tooLong = false;
    entry->holdsNul = false;
    if (nextName_ == names_.size()) names_.clear();
    ++handed_;
    return Step::kEntry;
  }
  if (fd_ < 0) return Step::kEnd;
  // One read at most: a list that runs on without an entry (separators without end, as from
  // /dev/zero, or one endless name) comes back to the batch between reads, which sees its
  // stop signals and its workers there.
  bool read = false;
  for (;;) {
    if (CutEntry(entry, eof_)) {
      ++handed_;
      return Step::kEntry;
    }
    if (eof_) {
      if (!total_) total_ = handed_;
      return Step::kEnd;
    }
    if (read || !Fill()) return Step::kWait;
    read = true;
  }
}

std::optional<uint64_t> FileList::Total() {
  if (fd_ < 0) return names_.size();
  if (total_ || counted_) return total_;
  counted_ = true;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // pread leaves the reading position alone: standard input may be this file.
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  at -= static_cast<off_t>(buf_.size() - pos_);
  uint64_t count = handed_ + (names_.size() - nextName_);
  bool inEntry = dropping_;
  std::string chunk(kChunk, '\0');
  for (;;) {
    ssize_t n = ::pread(fd_, chunk.data(), kChunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[static_cast<size_t>(i)] == sep_) {
        if (inEntry) ++count;
        inEntry = false;
      } else {
        inEntry = true;
      }
    }
    at += n;
  }
  if (inEntry) ++count;
  total_ = count;
  return total_;
}

}  // namespace mp::tool
