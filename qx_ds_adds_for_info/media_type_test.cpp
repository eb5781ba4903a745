/*
 * Drives the media type record and its owning list through their public calls, from small
 * hand-made inputs. The record tests go from the fresh state through comparison and format blocks
 * to copying and the stored "data" property; the list tests follow items from filling to deletion.
 * What the record cannot show by itself comes from two helpers: a COM object whose reference count
 * tells who holds pUnk, and an enumerator with a known order of subtypes.
 */
#include "qx_ds_adds_for_info/media_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/dshow/filter_base.h"
#include "platform/vcl/exceptions.h"

namespace {

// Counts its references, to see that records hold and release theirs.
class Counted final : public ComObject<IPersist> {
 public:
  // IPersist needs this method for the class to be instantiable; the tests look only at the
  // reference count.
  HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
};
// Release returns the count that is left after it, so the AddRef and Release pair reads the count
// and leaves it unchanged.
ULONG Refs(IUnknown* u) {
  u->AddRef();
  return u->Release();
}

// A framework enumerator over video types of these subtypes.
ComPtr<IEnumMediaTypes> Enumerator(std::vector<GUID> subtypes) {
  // The vector gets its full size here and does not grow again, so the addresses collected below
  // stay valid. Its elements start zeroed, without a format block or pUnk.
  std::vector<AM_MEDIA_TYPE> types(subtypes.size());
  std::vector<const AM_MEDIA_TYPE*> pointers;
  for (size_t i = 0; i < subtypes.size(); ++i) {
    types[i].majortype = MEDIATYPE_Video;
    types[i].subtype = subtypes[i];
    pointers.push_back(&types[i]);
  }
  // The records end with this function, so the enumerator must not depend on these pointers after
  // the call.
  return mp::MakeMediaTypeEnumerator(pointers);
}

TEST(MediaType, AFreshRecord) {
  TQXMediaType t;
  EXPECT_FALSE(t.IsValid());
  EXPECT_TRUE(t.IsPartiallySpecified());
  EXPECT_TRUE(t.IsFixedSize());
  EXPECT_EQ(t.MediaType()->bFixedSizeSamples, -1) << "all 32 bits set";
  EXPECT_EQ(t.GetSampleSize(), 1u);
  EXPECT_EQ(t.Format(), nullptr);
  EXPECT_EQ(t.FormatLength(), 0u);
  EXPECT_FALSE(t.IsTemporalCompressed());

  TQXMediaType video(MEDIATYPE_Video);
  // A major type is enough to make the record valid, though not enough to make it fully specified.
  EXPECT_TRUE(video.IsValid());
  EXPECT_TRUE(video.IsPartiallySpecified()) << "no format type";
  video.SetFormatType(FORMAT_VideoInfo);
  EXPECT_FALSE(video.IsPartiallySpecified()) << "the subtype is not looked at";

  // Size 0 only switches the fixed-size flag off, so GetSampleSize reports 0 while the fresh value
  // 1 stays in the field.
  video.SetSampleSize(0);
  EXPECT_EQ(video.GetSampleSize(), 0u);
  EXPECT_EQ(video.MediaType()->lSampleSize, 1u) << "lSampleSize keeps its value";
  video.SetSampleSize(4096);
  EXPECT_EQ(video.GetSampleSize(), 4096u);
  video.SetTemporalCompression(true);
  EXPECT_EQ(video.MediaType()->bTemporalCompression, -1);
}

TEST(MediaType, EqualComparesContentAndNotEqualIdentity) {
  TQXMediaType a(MEDIATYPE_Audio);
  ASSERT_TRUE(a.SetFormat("\x01\x02\x03", 3));
  // Built from a pointer, which selects the deep copy; copying by reference is deleted.
  TQXMediaType b(&a);
  b.SetSampleSize(77);  // sample fields are not compared
  EXPECT_TRUE(a.Equal(&b));
  EXPECT_TRUE(a.NotEqual(&b)) << "two objects, equal records: still NotEqual";
  EXPECT_FALSE(a.NotEqual(&a));
  // Writes into the block of b alone. Had the two shared one block, a would have changed too and
  // they would still be equal.
  b.Format()[2] = 9;
  EXPECT_FALSE(a.Equal(&b));
  EXPECT_NE(a.Format(), b.Format()) << "a deep copy has a block of its own";
}

TEST(MediaType, MatchesPartial) {
  TQXMediaType full(MEDIATYPE_Video);
  full.SetSubType(MEDIASUBTYPE_YUY2);
  full.SetFormatType(FORMAT_VideoInfo);
  ASSERT_TRUE(full.SetFormat("abcd", 4));

  // With every type field at GUID_NULL nothing is compared that could fail, so this partial type
  // accepts the video type.
  TQXMediaType any;
  any.SetMajorType(GUID_NULL);
  EXPECT_TRUE(full.MatchesPartial(&any));
  TQXMediaType other(MEDIATYPE_Audio);
  EXPECT_FALSE(full.MatchesPartial(&other));
  // The major type stays GUID_NULL here and matches anything, so the refusal has to come from the
  // subtype.
  TQXMediaType sub;
  sub.SetSubType(MEDIASUBTYPE_UYVY);
  EXPECT_FALSE(full.MatchesPartial(&sub));

  // Once the partial type names a format type, its format block counts as well: length first in
  // effect, then bytes, as the three blocks below show.
  TQXMediaType withFormat;
  withFormat.SetFormatType(FORMAT_VideoInfo);
  ASSERT_TRUE(withFormat.SetFormat("abcX", 4));
  EXPECT_FALSE(full.MatchesPartial(&withFormat)) << "same length, other bytes";
  ASSERT_TRUE(withFormat.SetFormat("abcd", 4));
  EXPECT_TRUE(full.MatchesPartial(&withFormat));
  ASSERT_TRUE(withFormat.SetFormat("abc", 3));
  EXPECT_FALSE(full.MatchesPartial(&withFormat)) << "other length";
  withFormat.SetFormatType(FORMAT_WaveFormatEx);
  EXPECT_FALSE(full.MatchesPartial(&withFormat));
}

TEST(MediaType, FormatBlocks) {
  TQXMediaType t;
  // A length of 0 is misuse and not a way to free the block; ResetFormatBuffer does that.
  EXPECT_THROW(t.AllocFormatBuffer(0), EAssertionFailed);
  EXPECT_THROW(t.ReallocFormatBuffer(0), EAssertionFailed);
  BYTE* block = t.AllocFormatBuffer(4);
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "wxyz", 4);
  EXPECT_EQ(t.AllocFormatBuffer(4), block) << "the same length: the same block";
  EXPECT_EQ(std::memcmp(t.Format(), "wxyz", 4), 0);

  ASSERT_NE(t.ReallocFormatBuffer(6), nullptr);
  EXPECT_EQ(t.FormatLength(), 6u);
  EXPECT_EQ(std::memcmp(t.Format(), "wxyz", 4), 0) << "longer: the old bytes at the front";
  // Shrinking from 6 to 2 bytes keeps what fits: "wx" out of "wxyz".
  ASSERT_NE(t.ReallocFormatBuffer(2), nullptr);
  EXPECT_EQ(t.FormatLength(), 2u);
  EXPECT_EQ(std::memcmp(t.Format(), "wx", 2), 0);

  t.ResetFormatBuffer();
  EXPECT_EQ(t.FormatLength(), 0u);
  EXPECT_EQ(t.Format(), nullptr);
  EXPECT_THROW(t.SetFormat(nullptr, 0), EAssertionFailed);

  // A record that claims a block it does not have is a misuse, reported by assertion.
  AM_MEDIA_TYPE broken{};
  // A length of 8 with pbFormat still null.
  broken.cbFormat = 8;
  // The braces matter: with parentheses the statement would declare a reference named broken and
  // not build a temporary object.
  EXPECT_THROW(TQXMediaType{&broken}, EAssertionFailed);
  EXPECT_THROW(t.Read(&broken), EAssertionFailed);
  EXPECT_THROW(QXCopyMediaType(t.MediaType(), t.MediaType()), EAssertionFailed);
  t.MediaType()->cbFormat = 8;  // as a caller writing the record directly could
  EXPECT_THROW(t.AllocFormatBuffer(16), EAssertionFailed);
  // Makes length and block agree again before t is destroyed and frees its record.
  t.MediaType()->cbFormat = 0;
}

TEST(MediaType, CopiesHoldTheirOwnReference) {
  auto unk = MakeCom<Counted>();
  // The count with only the test's own reference; the checks below are relative to it.
  const ULONG base = Refs(static_cast<IPersist*>(unk.Get()));
  AM_MEDIA_TYPE mt{};
  // Stored without an AddRef: mt merely borrows the pointer and is never freed, so it has nothing
  // to release.
  mt.pUnk = static_cast<IPersist*>(unk.Get());
  {
    TQXMediaType a(&mt);
    EXPECT_EQ(Refs(static_cast<IPersist*>(unk.Get())), base + 1);
    TQXMediaType b;
    // The assignment takes a reference for b beside the one a holds, hence base + 2.
    b.Assign(&a);
    EXPECT_EQ(Refs(static_cast<IPersist*>(unk.Get())), base + 2);
    b.Assign(&b);  // onto itself: nothing happens
    EXPECT_EQ(Refs(static_cast<IPersist*>(unk.Get())), base + 2);
    b.ResetFormatBuffer();
    EXPECT_EQ(Refs(static_cast<IPersist*>(unk.Get())), base + 2) << "pUnk is not touched";
    // A plain TPersistent is no media type, so the assignment ends in the base class, which
    // raises.
    TPersistent foreign;
    EXPECT_THROW(b.Assign(&foreign), EConvertError);
  }
  // Both records were destroyed with the block above, and each gave back the reference it took.
  EXPECT_EQ(Refs(static_cast<IPersist*>(unk.Get())), base);
}

TEST(MediaType, DataPropertyRoundTrip) {
  auto unk = MakeCom<Counted>();
  TQXMediaType a(MEDIATYPE_Video);
  a.SetSubType(MEDIASUBTYPE_MJPG);
  a.SetFormatType(FORMAT_VideoInfo);
  a.SetTemporalCompression(true);
  a.SetSampleSize(12345);
  ASSERT_TRUE(a.SetFormat("\x00\x01\x02\xFF", 4));
  // Detach hands the test's reference to the record, which releases it when a is destroyed.
  a.MediaType()->pUnk = static_cast<IPersist*>(unk.Detach());

  auto props = WriteProperties(a);
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0].name, "data");
  ASSERT_EQ(props[0].data.size(), 72u + 4u);
  // The image's layout: GUIDs in memory order, little-endian numbers, zeroed pointer slots.
  const auto& d = props[0].data;
  EXPECT_EQ(std::memcmp(d.data(), &MEDIATYPE_Video, 16), 0);
  EXPECT_EQ(std::memcmp(d.data() + 16, &MEDIASUBTYPE_MJPG, 16), 0);
  // Two GUIDs take 32 bytes, so this is the low byte of the fixed-size flag, whose value is -1.
  EXPECT_EQ(d[32], 0xFF);
  // 12345 is 0x3039, stored as 0x39 and then 0x30: 57 + 48 * 256 = 12345.
  EXPECT_EQ(d[40] | (d[41] << 8), 12345);
  EXPECT_EQ(std::memcmp(d.data() + 44, &FORMAT_VideoInfo, 16), 0);
  // The slot of pUnk is zero even though a holds an object at this moment, so no address gets into
  // the stream.
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + 60, d.begin() + 64), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(d[64], 4);
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + 68, d.begin() + 72), std::vector<uint8_t>(4, 0));

  TQXMediaType b;
  ReadProperties(b, props);
  EXPECT_TRUE(b.Equal(&a));
  EXPECT_EQ(b.GetSampleSize(), 12345u);
  EXPECT_TRUE(b.IsTemporalCompressed());
  EXPECT_EQ(b.MediaType()->pUnk, nullptr) << "the stored slot is never taken as a reference";
  // b lacks the pUnk of a, yet nothing is written: that pointer does not count in the comparison
  // with the ancestor.
  EXPECT_TRUE(WriteProperties(a, &b).empty()) << "equal to the ancestor";
  TPersistent notAMediaType;
  // An ancestor of another class cannot be equal, so the property is written.
  EXPECT_EQ(WriteProperties(a, &notAMediaType).size(), 1u);

  // Through a form file's property list as well.
  TMemoryStream form;
  WritePropertyList(a, form);
  // Writing leaves the position at the end, so reading has to start from the front again.
  form.SetPosition(0);
  TQXMediaType c;
  ReadPropertyList(c, form);
  EXPECT_TRUE(c.Equal(&a));
}

TEST(MediaType, DamagedDataLeavesAnEmptyRecord) {
  TQXMediaType a(MEDIATYPE_Audio);
  a.SetFormatType(FORMAT_WaveFormatEx);
  ASSERT_TRUE(a.SetFormat("0123456789", 10));
  std::vector<uint8_t> good = WriteProperties(a)[0].data;

  // The whole payload is 72 + 10 = 82 bytes. These are no bytes at all, an image one byte short
  // (71) and a block one byte short (81).
  std::vector<std::vector<uint8_t>> damaged = {
      {},
      std::vector<uint8_t>(good.begin(), good.begin() + 71),
      std::vector<uint8_t>(good.begin(), good.end() - 1)};
  std::vector<uint8_t> huge = good;
  // Bytes 64 to 67 hold the block length. Only 10 bytes follow the image, so the claim must be
  // refused.
  huge[64] = huge[65] = huge[66] = huge[67] = 0xFF;  // a block of 4 GiB claimed
  damaged.push_back(huge);
  for (const auto& bytes : damaged) {
    // Starts as a full copy of a, so the checks below prove that the old content was dropped, not
    // that it was never there.
    TQXMediaType b(&a);
    EXPECT_THROW(ReadProperties(b, {{"data", bytes}}), EReadError) << bytes.size();
    EXPECT_FALSE(b.IsValid());
    EXPECT_EQ(b.FormatLength(), 0u);
    EXPECT_EQ(b.Format(), nullptr);
    EXPECT_EQ(b.GetSampleSize(), 1u);
  }
}

TEST(EnumMediaType, FromAnEnumeratorWhereItStands) {
  ComPtr<IEnumMediaTypes> e =
      Enumerator({MEDIASUBTYPE_YUY2, MEDIASUBTYPE_UYVY, MEDIASUBTYPE_RGB24});
  // Moves past YUY2. The list must take over from this position, which leaves UYVY and RGB24.
  ASSERT_EQ(e->Skip(1), S_OK);
  TQXEnumMediaType list(e.Get());
  ASSERT_EQ(list.GetCount(), 2) << "not reset first";
  EXPECT_EQ(list.GetItem(0)->GetSubType(), MEDIASUBTYPE_UYVY);
  EXPECT_EQ(list.GetMediaDescription(1), "Major Type: Video - Sub Type: RGB24 Format: Unknown");
  EXPECT_EQ(list.GetMediaDescription(2), "");
  EXPECT_EQ(list.GetMediaDescription(-1), "");
  EXPECT_THROW(list.GetItem(2), EListError);

  // Only the number of items matters here; the helper gives even this audio subtype a video major
  // type.
  list.Assign(Enumerator({MEDIASUBTYPE_PCM}).Get());
  ASSERT_EQ(list.GetCount(), 1) << "refilled, not appended";

  // A try block is used because the text of the exception is checked, not just its type.
  try {
    list.Assign(static_cast<IEnumMediaTypes*>(nullptr));
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "IEnumMediaType not assigned");
  }
  // The refused call had already emptied the list, so the item from the previous fill is gone.
  EXPECT_EQ(list.GetCount(), 0);
  try {
    list.Assign(static_cast<IPin*>(nullptr));
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "IPin not assigned");
  }
}

TEST(EnumMediaType, OwnsItsItems) {
  TQXEnumMediaType list;
  EXPECT_EQ(list.GetMediaDescription(0), "");
  auto unk = MakeCom<Counted>();
  const ULONG base = Refs(static_cast<IPersist*>(unk.Get()));
  auto* held = new TQXMediaType(MEDIATYPE_Video);
  held->MediaType()->pUnk = static_cast<IPersist*>(unk.Get());
  // The record will release pUnk when it is destroyed, and this pays for that reference. Without
  // it the test's own reference would be used up.
  unk->AddRef();
  EXPECT_EQ(list.Add(held), 0);
  EXPECT_EQ(list.Add(new TQXMediaType(MEDIATYPE_Audio)), 1);
  // The audio item moves down to index 0, where SetItem overwrites it below.
  list.Delete(0);
  EXPECT_EQ(Refs(static_cast<IPersist*>(unk.Get())), base) << "deleting an item frees it";
  ASSERT_EQ(list.GetCount(), 1);

  // This object lives on the stack, so the list must copy its record and may not take ownership,
  // unlike with Add.
  TQXMediaType mine(MEDIATYPE_Text);
  list.SetItem(0, &mine);
  EXPECT_EQ(list.GetItem(0)->GetMajorType(), MEDIATYPE_Text);
  EXPECT_NE(list.GetItem(0), &mine);
  mine.SetMajorType(MEDIATYPE_Midi);  // still the caller's, and usable
  EXPECT_EQ(list.GetItem(0)->GetMajorType(), MEDIATYPE_Text);
  EXPECT_THROW(list.SetItem(1, &mine), EListError);
  EXPECT_THROW(list.Delete(1), EListError);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
}

}  // namespace
