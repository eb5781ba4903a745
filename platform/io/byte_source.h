// Where a probe's bytes come from: one ByteSource per opened file, over a local file, an HTTP(S)
// object, an S3 object or a caller's reader (the Python binding's file objects). The demuxers
// read through one of these and nothing else. A source belongs to one thread at a time; the
// process-wide settings (Options) and the connection pool may be used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/export.h"

namespace mp::io {

// What a file was when it was first read, to tell whether it changed during the probe.
struct SourceIdentity {
  int64_t size = -1;  // -1 unknown
  std::string etag, lastModified;
  uint64_t dev = 0, ino = 0;  // local files
  int64_t mtimeNs = 0;
  bool operator==(const SourceIdentity&) const = default;
};

// The bytes and requests (reads of a local file, HTTP requests of a remote one) spent on a file.
struct ReadCost {
  uint64_t bytes = 0;
  uint64_t requests = 0;
};

// Bounds and request settings of remote reads, process-wide (the tool's options, the Python
// keywords). Local files know no budget: they read as they always did; remote objects and
// callers' readers (the Python binding's file objects) are held to it.
struct Options {
  uint64_t budgetBytes = uint64_t{16} << 20;  // per file
  double connectTimeoutSeconds = 10;
  double timeoutSeconds = 0;  // whole probe of one file; 0: none beyond kDefaultTimeout
  int maxRedirects = 5;
  int retries = 3;
  std::vector<std::string> headers;  // "Name: value", never logged
  bool insecure = false;             // skip TLS certificate checks
};
inline constexpr double kDefaultTimeoutSeconds = 60;

// The options of this thread: its ScopedOptions, else the process's.
MP_API Options CurrentOptions();
MP_API void SetOptions(const Options& options);
// While it lives, this thread's probes use these options (a Python call's keywords).
class MP_API ScopedOptions {
 public:
  explicit ScopedOptions(Options options);
  ~ScopedOptions();
  ScopedOptions(const ScopedOptions&) = delete;
  ScopedOptions& operator=(const ScopedOptions&) = delete;

 private:
  friend Options CurrentOptions();
  Options options_;
  ScopedOptions* previous_;
};
// Whether line is one request header, "Name: value": a name without blanks, and no line break
// or NUL byte anywhere, which would end the header early and start another one.
MP_API bool IsHeaderLine(const std::string& line);
// Reads "Name: value" lines of a file (blank lines and # comments skipped) into headers;
// false with a reason on a line that is no header or a file that cannot be read.
MP_API bool ReadHeaderFile(const std::string& path, std::vector<std::string>* headers,
                           std::string* error);

// Whether a name is a remote object: only http://, https:// and s3:// are; every other name,
// however odd, is a local path.
MP_API bool IsRemoteName(const std::string& name);
// Whether a ScopedReader of that name is active on this thread.
MP_API bool IsReaderName(const std::string& name);
// The name with its secrets (user:password@, signature and token parameters of a presigned
// query) replaced by ***, for every error and log line.
MP_API std::string RedactName(const std::string& name);
// Every remote name inside a text, redacted.
MP_API std::string RedactText(const std::string& text);

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The size in bytes, -1 when unknown.
  virtual int64_t Size() = 0;
  // Reads up to size bytes at offset: the count, 0 at the end, -1 on an error (Problem()).
  virtual int64_t ReadAt(uint64_t offset, void* buf, size_t size) = 0;
  virtual const SourceIdentity& Identity() = 0;
  // Why the last read failed, in a user's words, and the system's error number for it.
  const std::string& Problem() const { return problem_; }
  int ProblemNumber() const { return problemNumber_; }
  // Whether the object changed between two of its reads (ETag or Last-Modified differ).
  bool Changed() const { return changed_; }
  // Whether a probe may seek back and forth freely (false: a pipe, a socket).
  virtual bool Seekable() const { return true; }

 protected:
  void SetProblem(std::string text, int number) {
    problem_ = std::move(text);
    problemNumber_ = number;
  }
  std::string problem_;
  int problemNumber_ = 0;
  bool changed_ = false;
};

// Opens a name: a local path or a remote object (IsRemoteName). Null with *problem and
// *number (errno style: ENOENT, EACCES, EIO, ETIMEDOUT) when it cannot be read at all.
MP_API std::unique_ptr<ByteSource> OpenSource(const std::string& name, std::string* problem,
                                              int* number);

// A caller's reader: read(buf, size) -> bytes or -1; seek(offset) -> success, null when the
// reader cannot seek (then only what its first budget holds is kept, in memory). size -1 when
// unknown.
struct ReaderCallbacks {
  std::function<int64_t(void*, size_t)> read;
  std::function<bool(uint64_t)> seek;
  int64_t size = -1;
};
MP_API std::unique_ptr<ByteSource> OpenReader(ReaderCallbacks callbacks);

// The cost of the files read on this thread since the last BeginCost: every source opened on
// the thread adds to it.
MP_API void BeginCost();
MP_API ReadCost CurrentCost();
// Totals of this process since it started (every thread).
MP_API ReadCost ProcessCost();
// Totals kept across the processes forked after this call (a batch's workers): the bytes,
// requests and files (BeginCost calls) of all of them. Call before forking.
MP_API void ShareTotals();
MP_API ReadCost SharedCost(uint64_t* files);

// The objects below an s3://BUCKET/PREFIX/ name, as s3:// names sorted by key; false with a
// reason when the listing fails.
MP_API bool ListObjects(const std::string& prefix, std::vector<std::string>* names,
                        std::string* problem);
// The same with each object's identity as the listing gives it: its size, ETag and
// Last-Modified (in HTTP's date form, as a HEAD of the object answers it).
struct ListedObject {
  std::string name;
  SourceIdentity identity;
};
MP_API bool ListObjects(const std::string& prefix, std::vector<ListedObject>* objects,
                        std::string* problem);
// A remote object's size, ETag and Last-Modified from a HEAD request; false with *problem and
// *number (ENOENT for 404 and 410, as OpenSource says) when it cannot be had.
MP_API bool HeadObject(const std::string& name, SourceIdentity* identity, std::string* problem,
                       int* number);

}  // namespace mp::io

namespace mp::io {

struct SharedReader;

// While it lives, OpenSource(name) on this thread opens the caller's reader instead of a file
// of that name: the Python binding probes a file object this way, under a name of its own.
// Every source opened under it shares one reader and its cache.
class MP_API ScopedReader {
 public:
  ScopedReader(std::string name, ReaderCallbacks callbacks);
  ~ScopedReader();
  ScopedReader(const ScopedReader&) = delete;
  ScopedReader& operator=(const ScopedReader&) = delete;

 private:
  friend std::unique_ptr<ByteSource> OpenSource(const std::string&, std::string*, int*);
  friend bool IsReaderName(const std::string&);
  std::string name_;
  ReaderCallbacks callbacks_;
  std::shared_ptr<SharedReader> source_;
  ScopedReader* previous_;
};

}  // namespace mp::io
