// TQXMediaType owns one media type record (AM_MEDIA_TYPE) with its format block and one
// reference on its pUnk; TQXEnumMediaType is an owning list of them, filled from a pin, a media
// type enumerator or a media file. Misuse raises EAssertionFailed with the texts below. Objects
// are used by one thread at a time; the file form needs the object system on that thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/dshow.h"
#include "platform/export.h"
#include "platform/vcl/classes.h"

class MP_API TQXMediaType : public TPersistent {
 public:
  // A fresh record: all zeros, then fixed-size samples of size 1.
  TQXMediaType();
  explicit TQXMediaType(const GUID& majortype);
  // A deep copy of mt (a fresh record when mt is null).
  explicit TQXMediaType(const AM_MEDIA_TYPE* mt);
  explicit TQXMediaType(const TQXMediaType* other);
  TQXMediaType(const TQXMediaType&) = delete;
  TQXMediaType& operator=(const TQXMediaType&) = delete;
  ~TQXMediaType() override;

  std::string ClassName() const override { return "TQXMediaType"; }
  static std::string StaticClassName() { return "TQXMediaType"; }

  // The record itself, owned by this object.
  AM_MEDIA_TYPE* MediaType() const { return mt_; }

  // Resets the record to a fresh one, releasing what it held.
  void InitMediaType();
  // From another TQXMediaType: a deep copy of its record (nothing when it is this object);
  // anything else goes to the base, which raises EConvertError.
  void Assign(const TPersistent* source) override;
  // A deep copy of mt, unless mt is this object's own record.
  void Read(const AM_MEDIA_TYPE* mt);

  // Same major type, subtype, format type and format block; the sample fields and pUnk are not
  // compared.
  bool Equal(const TQXMediaType* other) const;
  // Whether other is another object: identity, not content, and so not the negation of Equal.
  bool NotEqual(const TQXMediaType* other) const { return other != this; }
  // Whether this type matches partial, where partial's GUID_NULL fields match anything.
  bool MatchesPartial(const TQXMediaType* partial) const;
  bool IsPartiallySpecified() const;
  bool IsValid() const;
  bool IsFixedSize() const { return mt_->bFixedSizeSamples != 0; }
  bool IsTemporalCompressed() const { return mt_->bTemporalCompression != 0; }
  // lSampleSize for fixed-size samples, else 0.
  ULONG GetSampleSize() const;
  // 0 acts as SetVariableSize; any other size makes the samples fixed of that size.
  void SetSampleSize(ULONG size);
  // Variable-size samples; lSampleSize keeps its value.
  void SetVariableSize() { mt_->bFixedSizeSamples = 0; }
  void SetTemporalCompression(bool compressed) { mt_->bTemporalCompression = compressed ? -1 : 0; }
  GUID GetMajorType() const { return mt_->majortype; }
  void SetMajorType(const GUID& g) { mt_->majortype = g; }
  GUID GetSubType() const { return mt_->subtype; }
  void SetSubType(const GUID& g) { mt_->subtype = g; }
  GUID GetFormatType() const { return mt_->formattype; }
  void SetFormatType(const GUID& g) { mt_->formattype = g; }
  BYTE* Format() const { return mt_->pbFormat; }
  ULONG FormatLength() const { return mt_->cbFormat; }

  // Copies length bytes in as the format block; false when no block of that length can be had.
  bool SetFormat(const void* data, ULONG length);
  // Frees the format block; pUnk is left as it is.
  void ResetFormatBuffer();
  // A format block of length bytes (the current one, contents kept, when the length is the
  // same; new contents undefined otherwise). When allocation fails: the current block if it is
  // long enough, else null.
  BYTE* AllocFormatBuffer(ULONG length);
  // As AllocFormatBuffer, but the first bytes of the old block are kept.
  BYTE* ReallocFormatBuffer(ULONG length);

  // Streams the record as the binary property "data" (written unless equal to the ancestor).
  void DefineProperties(TFiler& filer) override;
  // The property's payload: a 72-byte image of the record, then the format block.
  void WriteData(TMemoryStream& stream) const;
  // Reads the payload back. A payload cut short, or a block length beyond the bytes that are
  // left, raises EReadError and leaves a fresh record.
  void ReadData(TMemoryStream& stream);

 private:
  BYTE* NewFormatBuffer(ULONG length, bool keep);

  AM_MEDIA_TYPE* mt_;
};

// The deep copy and release that TQXMediaType uses, for records the caller owns. The copy raises
// "Assertion failure" for a copy onto itself and for a source with a length but no block, and
// then leaves target as it was.
MP_API void QXCopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
MP_API void QXFreeMediaType(AM_MEDIA_TYPE* mt);

class MP_API TQXEnumMediaType : public TObject {
 public:
  TQXEnumMediaType();
  explicit TQXEnumMediaType(IPin* pin);
  explicit TQXEnumMediaType(IEnumMediaTypes* types);
  explicit TQXEnumMediaType(const std::string& fileName);
  TQXEnumMediaType(const TQXEnumMediaType&) = delete;
  TQXEnumMediaType& operator=(const TQXEnumMediaType&) = delete;
  ~TQXEnumMediaType() override;

  std::string ClassName() const override { return "TQXEnumMediaType"; }

  // The types the pin offers ("IPin not assigned" for a null pin).
  void Assign(IPin* pin);
  // The types left in the enumerator, from where it stands ("IEnumMediaType not assigned").
  void Assign(IEnumMediaTypes* types);
  // The streams of a media file by the Media Detector ("Media Detector not available"); a file
  // that the detector rejects gives an empty list, and a stream whose type cannot be read is
  // left out.
  void Assign(const std::string& fileName);

  int GetCount() const;
  // The item, still owned by the list; EListError outside 0 .. count-1.
  TQXMediaType* GetItem(int index) const;
  // Copies mt's record into the item at index; the caller keeps mt.
  void SetItem(int index, const TQXMediaType* mt);
  // Appends mt, which the list now owns; returns its index.
  int Add(TQXMediaType* mt);
  void Delete(int index);
  void Clear();
  // The description line of the item's type; empty text outside 0 .. count-1.
  std::string GetMediaDescription(int index) const;

 private:
  void CheckIndex(int index) const;
  std::unique_ptr<std::vector<std::unique_ptr<TQXMediaType>>> list_;
};
