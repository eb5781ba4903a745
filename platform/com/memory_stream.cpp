// The stream in memory (a stream on global memory): CreateMemoryStream.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/storage.h"
#include "platform/com/storage_common.h"

using namespace mp::storage;

namespace {

// A byte vector with one position for reading and writing, which may lie beyond the end: reads
// there yield nothing, and a write there fills the gap with zeros.
class MemoryStream final : public ComObject<IStream> {
 public:
  HRESULT Init(const void* data, size_t size) {
    return StorageGuarded([&] {
      if (size)
        bytes_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
      return S_OK;
    });
  }
  HRESULT Read(void* buf, ULONG cb, ULONG* read) override {
    if (read) *read = 0;
    if (!buf && cb) return STG_E_INVALIDPOINTER;
    // Testing the position first keeps the subtraction from wrapping. With 10 bytes and position
    // 8, a request for 5 gets 2.
    size_t n = pos_ >= bytes_.size() ? 0 : std::min<size_t>(cb, bytes_.size() - pos_);
    if (n) std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const void* buf, ULONG cb, ULONG* written) override {
    if (written) *written = 0;
    if (!buf && cb) return STG_E_INVALIDPOINTER;
    return StorageGuarded([&]() -> HRESULT {
      // Returns before the resize, so an empty write past the end does not lengthen the stream.
      if (cb == 0) return S_OK;
      if (pos_ > SIZE_MAX - cb) return STG_E_MEDIUMFULL;
      // Grows only when needed, so overwriting the middle keeps the tail. With 4 bytes, position
      // 10 and cb 2, the size becomes 12 and bytes 4 to 9 are zero.
      if (pos_ + cb > bytes_.size()) bytes_.resize(static_cast<size_t>(pos_ + cb));
      std::memcpy(bytes_.data() + pos_, buf, cb);
      pos_ += cb;
      if (written) *written = cb;
      return S_OK;
    });
  }
  HRESULT Seek(int64_t move, DWORD origin, uint64_t* pos) override {
    HRESULT hr = SeekTarget(move, origin, pos_, bytes_.size(), &pos_);
    if (FAILED(hr)) return hr;
    if (pos) *pos = pos_;
    return S_OK;
  }
  HRESULT SetSize(uint64_t size) override {
    return StorageGuarded([&]() -> HRESULT {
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

}  // namespace

// Copies the caller's bytes, so the buffer need not outlive the call; null data with size 0 gives
// an empty stream. *out stays null unless Init succeeds.
HRESULT CreateMemoryStream(const void* data, size_t size, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!data && size) return E_INVALIDARG;
  return StorageGuarded([&]() -> HRESULT {
    auto s = MakeCom<MemoryStream>();
    HRESULT hr = s->Init(data, size);
    if (FAILED(hr)) return hr;
    *out = s.Detach();
    return S_OK;
  });
}
