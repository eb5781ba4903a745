/*
 * Reads media from local files, remote names and a caller's own reader through one ByteSource
 * interface, and tallies what the reads cost. OpenSource tries the thread's ScopedReader first,
 * then the remote schemes, then the local file system. Options and readers are set per thread by
 * scopes that nest: each remembers its predecessor and restores it, so they must end in reverse
 * order on the thread that made them. CountRead feeds the thread's, the process's and, after
 * ShareTotals, the forked workers' common totals. RedactName and RedactText mask credentials in
 * names and messages.
 */
#include "platform/io/byte_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>

#include "platform/io/source_parts.h"

namespace mp::io {

namespace {

std::mutex g_optionsMutex;
Options& OptionsRef() {
  static Options o;
  return o;
}

thread_local ReadCost t_cost;
std::atomic<uint64_t> g_bytes{0}, g_requests{0};
// In memory shared with the forked workers, when ShareTotals was called.
struct SharedCounters {
  std::atomic<uint64_t> bytes, requests, files;
};
// Null until ShareTotals succeeds; workers forked after that inherit the pointer and the mapping.
SharedCounters* g_shared = nullptr;

// Only s is folded to lower case, so prefix must be given in lower case.
bool StartsWithNoCase(const std::string& s, size_t at, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() < at + n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != prefix[i]) return false;
  return true;
}

// Query parameters that carry a secret: presigned AWS (both signature versions), CloudFront,
// Azure shared access signatures and the usual token names.
bool IsSecretParameter(const std::string& name) {
  // Entries must be in lower case, since they are compared with the lower-cased parameter name.
  // The whole name must match, so "keyword" is not taken for "key".
  static const char* const kSecret[] = {"x-amz-signature",
                                        "x-amz-credential",
                                        "x-amz-security-token",
                                        "signature",
                                        "awsaccesskeyid",
                                        "token",
                                        "access_token",
                                        "sig",
                                        "policy",
                                        "key-pair-id",
                                        "x-goog-signature",
                                        "x-goog-credential",
                                        "se",
                                        "sp",
                                        "sv",
                                        "api_key",
                                        "apikey",
                                        "key",
                                        "password",
                                        "secret"};
  std::string lower;
  for (char c : name)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (const char* s : kSecret)
    if (lower == s) return true;
  return false;
}

// A local file, read as it always was: pread at each offset.
class FileSource final : public ByteSource {
 public:
  // Takes ownership of fd. Size and identity are those at opening and are not refreshed if the
  // file changes later.
  explicit FileSource(int fd) : fd_(fd) {
    struct stat sb {};
    if (::fstat(fd_, &sb) == 0)
      id_ = {static_cast<int64_t>(sb.st_size),
             {},
             {},
             static_cast<uint64_t>(sb.st_dev),
             static_cast<uint64_t>(sb.st_ino),
             static_cast<int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec};
  }
  ~FileSource() override { ::close(fd_); }
  int64_t Size() override { return id_.size; }
  const SourceIdentity& Identity() override { return id_; }
  int64_t ReadAt(uint64_t offset, void* buf, size_t size) override {
    for (;;) {
      ssize_t n = ::pread(fd_, buf, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        SetProblem(std::strerror(errno), errno);
        return -1;
      }
      CountRead(static_cast<uint64_t>(n), 1);
      return n;
    }
  }

 private:
  int fd_;
  SourceIdentity id_;
};

// A caller's reader. One that seeks is read through the block cache in reads of at least
// kReaderBlock, up to the budget in all; one that cannot is read once, from its start, up to
// the budget.
class ReaderSource final : public ByteSource {
 public:
  explicit ReaderSource(ReaderCallbacks cb) : cb_(std::move(cb)) {
    id_.size = cb_.size;
    budget_ = CurrentOptions().budgetBytes;
    if (!cb_.seek) {
      // All that may ever be read, read now: a pipe gives its bytes once.
      std::string head(budget_, '\0');
      size_t got = 0;
      bool more = true;
      while (got < head.size()) {
        int64_t n = cb_.read(head.data() + got, head.size() - got);
        CountRead(n > 0 ? static_cast<uint64_t>(n) : 0, 1);
        if (n <= 0) {
          more = false;
          break;
        }
        got += static_cast<size_t>(n);
      }
      // A stream that held more than the budget is cut there, and says so when a read asks
      // for what lies beyond.
      cutAtBudget_ = more;
      head.resize(got);
      // The reader stopped before the budget was full, so what it gave is taken as the size,
      // whatever the callbacks stated.
      if (!more) id_.size = static_cast<int64_t>(got);
      cache_.Put(0, std::move(head));
    }
  }
  bool Seekable() const override { return static_cast<bool>(cb_.seek); }
  int64_t Size() override { return id_.size; }
  const SourceIdentity& Identity() override { return id_; }
  int64_t ReadAt(uint64_t offset, void* buf, size_t size) override {
    if (size == 0) return 0;
    if (id_.size >= 0 && offset >= static_cast<uint64_t>(id_.size)) return 0;
    if (size_t n = cache_.Copy(offset, buf, size)) return static_cast<int64_t>(n);
    if (!cb_.seek) {
      // Nothing was cut, so the cache holds the whole stream and a miss means its end.
      if (!cutAtBudget_) return 0;
      SetProblem(BudgetProblem(budget_) + " (the stream cannot seek)", EFBIG);
      return -1;
    }
    // What a seekable reader gives is held to the budget as a remote object's reads are: a
    // file object may well be one (fsspec's S3 and HTTP files).
    if (spent_ >= budget_) {
      SetProblem(BudgetProblem(budget_), EFBIG);
      return -1;
    }
    // Small requests are widened to 256 KiB so that nearby reads hit the cache, but not past the
    // budget: with a budget of 1024 KiB and 900 KiB spent, a 4 KiB request reads 124 KiB. Near the
    // limit the caller may thus get fewer bytes than asked.
    constexpr size_t kReaderBlock = 256 * 1024;
    std::string block(std::min<uint64_t>(std::max(size, kReaderBlock), budget_ - spent_), '\0');
    if (!cb_.seek(offset)) {
      SetProblem("the file object cannot seek", EIO);
      return -1;
    }
    size_t got = 0;
    while (got < block.size()) {
      int64_t n = cb_.read(block.data() + got, block.size() - got);
      CountRead(n > 0 ? static_cast<uint64_t>(n) : 0, 1);
      if (n < 0) {
        SetProblem("the file object's read failed", EIO);
        return -1;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    block.resize(got);
    spent_ += got;
    if (got == 0) return 0;
    cache_.Put(offset, std::move(block));
    return static_cast<int64_t>(cache_.Copy(offset, buf, size));
  }

 private:
  ReaderCallbacks cb_;
  SourceIdentity id_;
  BlockCache cache_;
  uint64_t budget_ = 0;
  uint64_t spent_ = 0;  // read from a seekable reader, against the budget
  bool cutAtBudget_ = false;
};

}  // namespace

void CountRead(uint64_t bytes, uint64_t requests) {
  t_cost.bytes += bytes;
  t_cost.requests += requests;
  g_bytes += bytes;
  g_requests += requests;
  if (g_shared) {
    g_shared->bytes += bytes;
    g_shared->requests += requests;
  }
}

// Call before forking: an anonymous shared mapping reaches only processes forked after it.
// Counting starts at zero there, so earlier reads are left out. Once it has succeeded, a further
// call does nothing; if mmap fails, g_shared stays null and SharedCost falls back to this
// process's totals.
void ShareTotals() {
  if (g_shared) return;
  void* p = ::mmap(nullptr, sizeof(SharedCounters), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) g_shared = new (p) SharedCounters{};
}

ReadCost SharedCost(uint64_t* files) {
  *files = g_shared ? g_shared->files.load() : 0;
  if (!g_shared) return ProcessCost();
  return {g_shared->bytes.load(), g_shared->requests.load()};
}

// Whole mebibytes are printed as such, anything else in bytes: 67108864 gives "64 MiB", while
// 1500000 shifts down to 1, which shifted back is 1048576, and so gives "1500000 bytes".
std::string BudgetProblem(uint64_t budget) {
  uint64_t mib = budget >> 20;
  return "more than " +
         (mib << 20 == budget ? std::to_string(mib) + " MiB" : std::to_string(budget) + " bytes") +
         " would be needed";
}

// Extents may overlap, so looking at the nearest start is not enough: with 0-99 and 50-59 held,
// offset 70 misses the second and is found in the first, which yields up to 30 bytes. Copying
// stops at the end of that one extent, and 0 means that offset is not held.
size_t BlockCache::Copy(uint64_t offset, void* buf, size_t size) const {
  auto it = extents_.upper_bound(offset);
  while (it != extents_.begin()) {
    --it;
    uint64_t start = it->first;
    const std::string& bytes = it->second;
    if (offset < start + bytes.size()) {
      size_t n = std::min<size_t>(size, static_cast<size_t>(start + bytes.size() - offset));
      std::memcpy(buf, bytes.data() + (offset - start), n);
      return n;
    }
  }
  return 0;
}

// UINT64_MAX when nothing starts later; an extent that begins at offset itself does not count.
uint64_t BlockCache::NextHeld(uint64_t offset) const {
  auto it = extents_.upper_bound(offset);
  return it == extents_.end() ? UINT64_MAX : it->first;
}

void BlockCache::Put(uint64_t offset, std::string bytes) {
  if (bytes.empty()) return;
  auto it = extents_.find(offset);
  // Of two extents with the same start the longer stays, so a short read never shrinks what is
  // held.
  if (it != extents_.end() && it->second.size() >= bytes.size()) return;
  extents_[offset] = std::move(bytes);
}

thread_local ScopedOptions* t_options = nullptr;

ScopedOptions::ScopedOptions(Options options) : options_(std::move(options)), previous_(t_options) {
  t_options = this;
}
ScopedOptions::~ScopedOptions() {
  t_options = previous_;
}

// A scope on this thread wins over the process-wide options and needs no lock; otherwise the copy
// is made while the mutex is held.
Options CurrentOptions() {
  if (t_options) return t_options->options_;
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  return OptionsRef();
}

void SetOptions(const Options& options) {
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  OptionsRef() = options;
}

// Takes a name of at least one character with no blank before the colon; an empty value passes. A
// line break is refused because it would start another header. The length 3 is given since the NUL
// would otherwise end the string.
bool IsHeaderLine(const std::string& line) {
  size_t colon = line.find(':');
  return colon != 0 && colon != std::string::npos && line.find_first_of(" \t") > colon &&
         line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Adds to headers rather than replacing them; when a bad line stops the reading, the lines
// accepted before it stay there.
bool ReadHeaderFile(const std::string& path, std::vector<std::string>* headers,
                    std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (!IsHeaderLine(line)) {
      // The line may be a secret: say where it is, never what it says.
      *error = path + ": line " + std::to_string(n) + " is no 'Name: value' header";
      return false;
    }
    headers->push_back(line);
  }
  return true;
}

bool IsRemoteName(const std::string& name) {
  return StartsWithNoCase(name, 0, "http://") || StartsWithNoCase(name, 0, "https://") ||
         StartsWithNoCase(name, 0, "s3://");
}

// Masks the user part and the values of secret query parameters: after the scheme,
// me:pw@host/x?sig=ab&n=1 becomes ***@host/x?sig=***&n=1. Local names come back unchanged.
std::string RedactName(const std::string& name) {
  if (!IsRemoteName(name)) return name;
  std::string out = name;
  size_t authority = out.find("://") + 3;
  size_t end = out.find_first_of("/?#", authority);
  if (end == std::string::npos) end = out.size();
  size_t at = out.rfind('@', end);
  if (at != std::string::npos && at >= authority) {
    out.replace(authority, at - authority, "***");
    end = end - (at - authority) + 3;
  }
  size_t q = out.find('?', end);
  if (q == std::string::npos) return out;
  std::string query = out.substr(q + 1), fragment;
  if (size_t hash = query.find('#'); hash != std::string::npos) {
    fragment = query.substr(hash);
    query.resize(hash);
  }
  std::string redacted;
  size_t pos = 0;
  // Runs once more at pos == size, so that an empty last part keeps the '&' before it.
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    std::string part = query.substr(pos, amp - pos);
    size_t eq = part.find('=');
    if (eq != std::string::npos && IsSecretParameter(part.substr(0, eq)))
      part = part.substr(0, eq + 1) + "***";
    if (!redacted.empty() || pos > 0) redacted += '&';
    redacted += part;
    pos = amp + 1;
  }
  return out.substr(0, q + 1) + redacted + fragment;
}

std::string RedactText(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t best = std::string::npos;
    for (const char* scheme : {"http://", "https://", "s3://"}) {
      for (size_t at = pos; at < text.size(); ++at)
        if (StartsWithNoCase(text, at, scheme)) {
          best = std::min(best, at);
          break;
        }
    }
    if (best == std::string::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, best - pos);
    size_t end = text.find_first_of(" \t\n\"'<>", best);
    if (end == std::string::npos) end = text.size();
    // Punctuation after a name ends the sentence, not the name.
    while (end > best && std::strchr(":,;.)", text[end - 1])) --end;
    out += RedactName(text.substr(best, end - best));
    // This moves on in each round, since the scheme ends in '/', which is not trimmed as
    // punctuation.
    pos = end;
  }
  return out;
}

thread_local ScopedReader* t_reader = nullptr;

ScopedReader::ScopedReader(std::string name, ReaderCallbacks callbacks)
    : name_(std::move(name)), callbacks_(std::move(callbacks)), previous_(t_reader) {
  t_reader = this;
}
ScopedReader::~ScopedReader() {
  t_reader = previous_;
}

// Only the innermost scope is asked; an outer reader's name does not match while another scope is
// open within it.
bool IsReaderName(const std::string& name) {
  return t_reader && t_reader->name_ == name;
}

// The reader's name is checked first, so the callbacks serve it even if it looks like a path or a
// remote name. When a local file cannot be opened, problem and number are filled and null is
// returned.
std::unique_ptr<ByteSource> OpenSource(const std::string& name, std::string* problem, int* number) {
  if (t_reader && t_reader->name_ == name) {
    // Made at the first open and shared by later ones, so a reader that cannot seek is consumed
    // once, and the cache and the spent budget carry over.
    if (!t_reader->source_)
      t_reader->source_ = std::make_shared<SharedReader>(t_reader->callbacks_);
    return std::make_unique<SharedReaderSource>(t_reader->source_);
  }
  if (IsRemoteName(name)) return OpenRemote(name, problem, number);
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *number = errno;
    *problem = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<FileSource>(fd);
}

std::unique_ptr<ByteSource> OpenReader(ReaderCallbacks callbacks) {
  return std::make_unique<ReaderSource>(std::move(callbacks));
}

SharedReader::SharedReader(ReaderCallbacks callbacks) : source(OpenReader(std::move(callbacks))) {}

int64_t SharedReaderSource::ReadAt(uint64_t offset, void* buf, size_t size) {
  int64_t n = shared_->source->ReadAt(offset, buf, size);
  // The problem is recorded on the shared source, so it is copied here for callers who ask this
  // wrapper.
  if (n < 0) SetProblem(shared_->source->Problem(), shared_->source->ProblemNumber());
  return n;
}

// Call once before each file's reads: it clears this thread's tally and adds one to the shared
// file count, while the process totals keep running.
void BeginCost() {
  t_cost = {};
  if (g_shared) ++g_shared->files;
  ForgetRemote();
}
ReadCost CurrentCost() {
  return t_cost;
}
ReadCost ProcessCost() {
  return {g_bytes.load(), g_requests.load()};
}

}  // namespace mp::io
