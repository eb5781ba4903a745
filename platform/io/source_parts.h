// The parts that the byte sources share inside platform/io: the cost counters, the block
// cache and the remote opener. Not for use outside this folder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/io/byte_source.h"

namespace mp::io {

// Adds to this thread's cost and to the process's.
void CountRead(uint64_t bytes, uint64_t requests);
// "more than 16 MiB would be needed"
std::string BudgetProblem(uint64_t budget);

// Extents of a file already read, by offset. Few extents (a probe reads a head, a tail and a
// few places between), so lookups walk them.
class BlockCache {
 public:
  // Copies what is held at offset (up to size bytes): the count, 0 when nothing is held there.
  size_t Copy(uint64_t offset, void* buf, size_t size) const;
  // The start of the first extent after offset, UINT64_MAX when none.
  uint64_t NextHeld(uint64_t offset) const;
  void Put(uint64_t offset, std::string bytes);
  void Clear() { extents_.clear(); }

 private:
  std::map<uint64_t, std::string> extents_;
};

struct SharedReader {
  explicit SharedReader(ReaderCallbacks callbacks);
  std::unique_ptr<ByteSource> source;
};

class SharedReaderSource final : public ByteSource {
 public:
  explicit SharedReaderSource(std::shared_ptr<SharedReader> shared) : shared_(std::move(shared)) {}
  int64_t Size() override { return shared_->source->Size(); }
  const SourceIdentity& Identity() override { return shared_->source->Identity(); }
  bool Seekable() const override { return shared_->source->Seekable(); }
  int64_t ReadAt(uint64_t offset, void* buf, size_t size) override;

 private:
  std::shared_ptr<SharedReader> shared_;
};

// An http://, https:// or s3:// object (remote_source.cpp).
std::unique_ptr<ByteSource> OpenRemote(const std::string& name, std::string* problem, int* number);
// Drops the object this thread read last, so that the next open asks the server again.
void ForgetRemote();

}  // namespace mp::io
