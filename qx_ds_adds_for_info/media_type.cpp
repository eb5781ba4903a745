/*
 * Keeps media type records that own their format block and their pUnk reference, and lists of such
 * records filled from an enumerator, a pin or a file. QXCopyMediaType and QXFreeMediaType carry
 * the ownership rules: a record is freed first and copied into afterwards. Blocks come from
 * CoTaskMemAlloc because FreeMediaType returns them to that allocator. Streaming uses a fixed
 * 72-byte image followed by the block. Broken preconditions raise EAssertionFailed, and a stream
 * that is too short raises EReadError.
 */
#include "qx_ds_adds_for_info/media_type.h"

#include <cstring>

#include "platform/vcl/exceptions.h"
#include "qx_ds_adds_for_info/media_description.h"

namespace {

constexpr char kAssertion[] = "Assertion failure";
constexpr BOOL kTrue = -1;  // all 32 bits set, as the framework's records keep true

void Check(bool condition, const char* message = kAssertion) {
  if (!condition) throw EAssertionFailed(message);
}

// The "data" payload: the record's fields at fixed offsets, little-endian.
constexpr size_t kImageSize = 72;
// Fields follow one another without gaps: three GUIDs of 16 bytes and six 4-byte slots make 72.
// The two pointer slots stay 4 bytes wide, so a 64-bit process could not copy its structure
// straight into the image.
enum ImageOffset : size_t {
  kMajor = 0,
  kSub = 16,
  kFixed = 32,
  kTemporal = 36,
  kSampleSize = 40,
  kFormatType = 44,
  kUnkSlot = 60,
  kLength = 64,
  kBlockSlot = 68,
};

// 0x12345678 becomes 78 56 34 12 on any host.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  // The top byte is widened to unsigned first: as an int, a value of 0x80 or more shifted by 24
  // would run into the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void PutGuid(uint8_t* p, const GUID& g) {
  Put32(p, g.Data1);
  p[4] = static_cast<uint8_t>(g.Data2), p[5] = static_cast<uint8_t>(g.Data2 >> 8);
  p[6] = static_cast<uint8_t>(g.Data3), p[7] = static_cast<uint8_t>(g.Data3 >> 8);
  std::memcpy(p + 8, g.Data4, 8);
}
GUID GetGuid(const uint8_t* p) {
  GUID g{};
  g.Data1 = Get32(p);
  g.Data2 = static_cast<uint16_t>(p[4] | (p[5] << 8));
  g.Data3 = static_cast<uint16_t>(p[6] | (p[7] << 8));
  std::memcpy(g.Data4, p + 8, 8);
  return g;
}

// Two zero lengths match whatever the pointers hold. With equal non-zero lengths a missing block
// matches only another missing one, and memcmp never sees a null pointer.
bool SameBlocks(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  if (a.cbFormat != b.cbFormat) return false;
  if (a.cbFormat == 0) return true;
  if (!a.pbFormat || !b.pbFormat) return a.pbFormat == b.pbFormat;
  return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

}  // namespace

// Whatever the target held is overwritten without being freed, so the caller must free it first.
// If memory runs out, the copy goes on without a block: cbFormat becomes 0 and nothing is thrown.
void QXCopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  // Both checks come before anything is copied, so that a failed copy leaves the target whole
  // (and never holds a reference that was not counted).
  Check(target && source && target != source);
  Check(source->cbFormat == 0 || source->pbFormat);
  *target = *source;
  // Dropped before the allocation, so that the target does not share the source's block, which
  // both would later free.
  target->pbFormat = nullptr;
  if (source->cbFormat != 0) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (target->pbFormat)
      std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    else
      target->cbFormat = 0;
  }
  if (target->pUnk) target->pUnk->AddRef();
}

void QXFreeMediaType(AM_MEDIA_TYPE* mt) {
  if (mt) FreeMediaType(*mt);
}

// ---- TQXMediaType ----

TQXMediaType::TQXMediaType() : mt_(new AM_MEDIA_TYPE{}) {
  InitMediaType();
}

TQXMediaType::TQXMediaType(const GUID& majortype) : TQXMediaType() {
  mt_->majortype = majortype;
}

// The delegated constructor has finished by the time of the copy, so if the copy throws, the
// destructor still runs and deletes mt_.
TQXMediaType::TQXMediaType(const AM_MEDIA_TYPE* mt) : TQXMediaType() {
  if (mt) QXCopyMediaType(mt_, mt);
}

TQXMediaType::TQXMediaType(const TQXMediaType* other) : TQXMediaType() {
  if (other) QXCopyMediaType(mt_, other->mt_);
}

TQXMediaType::~TQXMediaType() {
  QXFreeMediaType(mt_);
  delete mt_;
}

void TQXMediaType::InitMediaType() {
  QXFreeMediaType(mt_);
  *mt_ = AM_MEDIA_TYPE{};
  mt_->lSampleSize = 1;
  mt_->bFixedSizeSamples = kTrue;
}

void TQXMediaType::Assign(const TPersistent* source) {
  if (auto* other = dynamic_cast<const TQXMediaType*>(source)) {
    // Assigning to itself must stop here: the free below would destroy the very record to be
    // copied.
    if (other == this) return;
    QXFreeMediaType(mt_);
    QXCopyMediaType(mt_, other->mt_);
    return;
  }
  TPersistent::Assign(source);
}

void TQXMediaType::Read(const AM_MEDIA_TYPE* mt) {
  if (mt == mt_) return;
  QXFreeMediaType(mt_);
  if (mt) QXCopyMediaType(mt_, mt);
}

// Sample size, the two flags and pUnk are not compared, so records that differ in these alone
// count as equal.
bool TQXMediaType::Equal(const TQXMediaType* other) const {
  if (!other) return false;
  const AM_MEDIA_TYPE& a = *mt_;
  const AM_MEDIA_TYPE& b = *other->mt_;
  return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
         SameBlocks(a, b);
}

// A null GUID in partial is a wildcard: with major type Video and the rest null it accepts any
// video type. Once partial names a format type, the format blocks must be equal too.
bool TQXMediaType::MatchesPartial(const TQXMediaType* partial) const {
  if (!partial) return true;
  const AM_MEDIA_TYPE& p = *partial->mt_;
  if (p.majortype != GUID_NULL && p.majortype != mt_->majortype) return false;
  if (p.subtype != GUID_NULL && p.subtype != mt_->subtype) return false;
  if (p.formattype == GUID_NULL) return true;
  if (p.formattype != mt_->formattype) return false;
  return SameBlocks(*mt_, p);
}

bool TQXMediaType::IsPartiallySpecified() const {
  return mt_->majortype == GUID_NULL || mt_->formattype == GUID_NULL;
}

bool TQXMediaType::IsValid() const {
  return mt_->majortype != GUID_NULL;
}

ULONG TQXMediaType::GetSampleSize() const {
  return IsFixedSize() ? mt_->lSampleSize : 0;
}

void TQXMediaType::SetSampleSize(ULONG size) {
  if (size == 0) {
    SetVariableSize();
    return;
  }
  mt_->bFixedSizeSamples = kTrue;
  mt_->lSampleSize = size;
}

// Serves both AllocFormatBuffer and ReallocFormatBuffer; keep decides whether old bytes move over.
// Growing from 40 to 88 bytes with keep preserves the first 40 and leaves the other 48
// uninitialized. An unchanged length returns the present block with its contents, keep or not.
BYTE* TQXMediaType::NewFormatBuffer(ULONG length, bool keep) {
  Check(length != 0);
  if (length == mt_->cbFormat) return mt_->pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return length <= mt_->cbFormat ? mt_->pbFormat : nullptr;
  if (mt_->cbFormat != 0) {
    if (!mt_->pbFormat) {
      CoTaskMemFree(block);
      Check(false);
    }
    if (keep) std::memcpy(block, mt_->pbFormat, std::min(mt_->cbFormat, length));
    CoTaskMemFree(mt_->pbFormat);
  }
  mt_->cbFormat = length;
  mt_->pbFormat = block;
  return block;
}

BYTE* TQXMediaType::AllocFormatBuffer(ULONG length) {
  return NewFormatBuffer(length, false);
}

BYTE* TQXMediaType::ReallocFormatBuffer(ULONG length) {
  return NewFormatBuffer(length, true);
}

bool TQXMediaType::SetFormat(const void* data, ULONG length) {
  Check(data || length == 0);
  if (!AllocFormatBuffer(length)) return false;
  Check(mt_->pbFormat != nullptr);
  std::memcpy(mt_->pbFormat, data, length);
  return true;
}

void TQXMediaType::ResetFormatBuffer() {
  if (mt_->cbFormat != 0 || mt_->pbFormat) CoTaskMemFree(mt_->pbFormat);
  mt_->cbFormat = 0;
  mt_->pbFormat = nullptr;
}

// The data is stored when there is no ancestor of this type or when Equal finds a difference from
// it, so values that Equal takes as inherited stay out of the stream.
void TQXMediaType::DefineProperties(TFiler& filer) {
  auto* ancestor = dynamic_cast<const TQXMediaType*>(filer.Ancestor());
  filer.DefineBinaryProperty(
      "data", [this](TMemoryStream& s) { ReadData(s); }, [this](TMemoryStream& s) { WriteData(s); },
      !ancestor || !Equal(ancestor));
}

void TQXMediaType::WriteData(TMemoryStream& stream) const {
  uint8_t image[kImageSize] = {};
  PutGuid(image + kMajor, mt_->majortype);
  PutGuid(image + kSub, mt_->subtype);
  Put32(image + kFixed, static_cast<uint32_t>(mt_->bFixedSizeSamples));
  Put32(image + kTemporal, static_cast<uint32_t>(mt_->bTemporalCompression));
  Put32(image + kSampleSize, mt_->lSampleSize);
  PutGuid(image + kFormatType, mt_->formattype);
  // The pUnk and pbFormat slots stay zero: an address means nothing to a reader, and a file
  // should not tell where this process keeps its memory.
  Put32(image + kLength, mt_->cbFormat);
  stream.Write(image, kImageSize);
  if (mt_->cbFormat != 0 && mt_->pbFormat) stream.Write(mt_->pbFormat, mt_->cbFormat);
}

void TQXMediaType::ReadData(TMemoryStream& stream) {
  // The old block goes first; the failures handled below then reset the rest of the record, so
  // they leave the defaults rather than a mixture of old and new.
  ResetFormatBuffer();
  uint8_t image[kImageSize];
  try {
    stream.ReadBuffer(image, kImageSize);
  } catch (const EReadError&) {
    InitMediaType();
    throw;
  }
  const uint32_t length = Get32(image + kLength);
  // The length comes from the stream: a damaged or hostile one must not make the reader
  // allocate, or read, beyond the bytes that are really there.
  const size_t left = stream.Size() - stream.Position();
  if (length > left) {
    InitMediaType();
    throw EReadError("Media type format block of " + std::to_string(length) + " bytes, but only " +
                     std::to_string(left) + " bytes left in the stream");
  }
  BYTE* block = nullptr;
  if (length != 0) {
    block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) {
      InitMediaType();
      throw EReadError("Out of memory for a media type format block of " + std::to_string(length) +
                       " bytes");
    }
    stream.ReadBuffer(block, length);
  }
  // The reference held before the read is released; the stored slot is no reference at all.
  QXFreeMediaType(mt_);
  mt_->majortype = GetGuid(image + kMajor);
  mt_->subtype = GetGuid(image + kSub);
  mt_->bFixedSizeSamples = static_cast<BOOL>(Get32(image + kFixed));
  mt_->bTemporalCompression = static_cast<BOOL>(Get32(image + kTemporal));
  mt_->lSampleSize = Get32(image + kSampleSize);
  mt_->formattype = GetGuid(image + kFormatType);
  mt_->pUnk = nullptr;
  mt_->cbFormat = length;
  mt_->pbFormat = block;
}

// ---- TQXEnumMediaType ----

TQXEnumMediaType::TQXEnumMediaType()
    : list_(std::make_unique<std::vector<std::unique_ptr<TQXMediaType>>>()) {}

TQXEnumMediaType::TQXEnumMediaType(IPin* pin) : TQXEnumMediaType() {
  Assign(pin);
}

TQXEnumMediaType::TQXEnumMediaType(IEnumMediaTypes* types) : TQXEnumMediaType() {
  Assign(types);
}

TQXEnumMediaType::TQXEnumMediaType(const std::string& fileName) : TQXEnumMediaType() {
  Assign(fileName);
}

TQXEnumMediaType::~TQXEnumMediaType() = default;

void TQXEnumMediaType::Assign(IEnumMediaTypes* types) {
  ComPtr<IEnumMediaTypes> hold(types);
  if (GetCount() != 0) Clear();
  Check(types != nullptr, "IEnumMediaType not assigned");
  AM_MEDIA_TYPE* mt = nullptr;
  while (types->Next(1, &mt, nullptr) == S_OK) {
    // The record handed out is freed on every path, the copy's failures included.
    std::unique_ptr<AM_MEDIA_TYPE, void (*)(AM_MEDIA_TYPE*)> handed(mt, DeleteMediaType);
    if (!mt) continue;
    Add(new TQXMediaType(mt));
  }
}

void TQXEnumMediaType::Assign(IPin* pin) {
  ComPtr<IPin> hold(pin);
  Clear();
  Check(pin != nullptr, "IPin not assigned");
  ComPtr<IEnumMediaTypes> types;
  if (pin->EnumMediaTypes(types.ReleaseAndGetAddressOf()) == S_OK && types) Assign(types.Get());
}

// COM must be initialized on this thread, or the creation fails and the check raises. After that,
// a file that cannot be opened or a stream that cannot be queried raises nothing: the list just
// has fewer entries, perhaps none.
void TQXEnumMediaType::Assign(const std::string& fileName) {
  Clear();
  ComPtr<IMediaDet> det;
  HRESULT hr = CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC, IID_IMediaDet,
                                reinterpret_cast<void**>(det.ReleaseAndGetAddressOf()));
  Check(SUCCEEDED(hr) && det, "Media Detector not available");
  if (det->put_Filename(Utf8ToUtf16(fileName).c_str()) != S_OK) return;
  int32_t streams = 0;
  if (FAILED(det->get_OutputStreams(&streams))) return;
  for (int32_t i = 0; i < streams; ++i) {
    // get_StreamMediaType reports on the current stream, so this call must come first. A skipped
    // stream leaves no gap, so list indexes need not equal stream numbers.
    if (FAILED(det->put_CurrentStream(i))) continue;
    AM_MEDIA_TYPE mt{};
    if (FAILED(det->get_StreamMediaType(&mt))) {
      FreeMediaType(mt);
      continue;
    }
    // Frees the record at the end of each pass, also when the copy or Add throws; the list holds
    // its own copy.
    struct Release {
      AM_MEDIA_TYPE* mt;
      ~Release() { FreeMediaType(*mt); }
    } release{&mt};
    Add(new TQXMediaType(&mt));
  }
}

int TQXEnumMediaType::GetCount() const {
  Check(list_ != nullptr, "TDSEnumMediaType not created");
  return static_cast<int>(list_->size());
}

void TQXEnumMediaType::CheckIndex(int index) const {
  if (index < 0 || index >= GetCount()) RaiseListIndexError(index);
}

// The list keeps ownership. Items are held by pointer, so adding others does not move them, but
// deleting the item or clearing the list leaves the returned pointer dangling.
TQXMediaType* TQXEnumMediaType::GetItem(int index) const {
  CheckIndex(index);
  return (*list_)[static_cast<size_t>(index)].get();
}

void TQXEnumMediaType::SetItem(int index, const TQXMediaType* mt) {
  GetItem(index)->Assign(mt);
}

// Takes ownership at once, so the object is freed if the insertion throws. The result is its
// index: 2 when two items were there before.
int TQXEnumMediaType::Add(TQXMediaType* mt) {
  std::unique_ptr<TQXMediaType> owned(mt);
  Check(mt != nullptr);
  list_->push_back(std::move(owned));
  return GetCount() - 1;
}

void TQXEnumMediaType::Delete(int index) {
  CheckIndex(index);
  list_->erase(list_->begin() + index);
}

void TQXEnumMediaType::Clear() {
  GetCount();
  list_->clear();
}

// An index out of range gives an empty string here, where GetItem raises a list index error.
std::string TQXEnumMediaType::GetMediaDescription(int index) const {
  if (index < 0 || index >= GetCount()) return {};
  return MediaTypeDescription(*GetItem(index)->MediaType());
}
