/*
 * Guards the naming tables from two sides. Row views give the size and the number of distinct keys
 * of each transcribed table, and their rows are then sent back through the public lookups, so a
 * row that the search cannot reach fails. Hand-written cases cover what the rows cannot show:
 * misses, near misses, letter case, blanks and the default names. The expected texts are the
 * published ones, odd spellings and trailing blanks included, so changing a text in a table means
 * changing it here only if the published name is really meant to change.
 */
#include "videoinfom/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dshow/guids.h"
#include "videoinfom/languages.h"
#include "videoinfom/name_tables.h"

namespace {

// Counted from the outside rather than trusting the table's own static_assert, so that a row
// lost or doubled while editing a table shows up here with its count.
template <typename Row>
size_t DistinctKeys(std::span<const Row> rows) {
  // The span is read-only, so the keys are copied out before sorting. decltype takes the key type
  // from the row, which lets one helper serve GUID, integer and text keys.
  std::vector<decltype(Row::key)> keys;
  for (const Row& row : rows) keys.push_back(row.key);
  // std::unique drops only neighbouring repeats, so equal keys must first be sorted together.
  std::sort(keys.begin(), keys.end());
  // The distance to the new end is the count of distinct keys: {3, 3, 5} gives 2. The leftover
  // elements need no erase, since the vector ends here.
  return static_cast<size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
}

// Values are compared as text, so two literals with the same letters count once even at different
// addresses. It suits rows whose value is a string_view, not TypeRow.
template <typename Row>
size_t DistinctValues(std::span<const Row> rows) {
  std::set<std::string_view> values;
  for (const Row& row : rows) values.insert(row.value);
  return values.size();
}

// Changes a-z only, whatever the locale; digits, blanks and other bytes stay, so "mp4v" gives
// "MP4V" and "rle " gives "RLE ".
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// ---- Containers ----

TEST(ContainerNames, TableHasThirteenDistinctExtensions) {
  // Both counts are needed: a row replaced by a copy of another leaves the size at 13 but lowers
  // the distinct keys to 12.
  EXPECT_EQ(ContainerRows().size(), 13u);
  EXPECT_EQ(DistinctKeys(ContainerRows()), 13u);
  for (const ContainerRow& row : ContainerRows())
    EXPECT_EQ(ContainerNameFromExtension(row.key), row.value) << row.key;
}

TEST(ContainerNames, Lookup) {
  struct Case {
    std::string_view extension, name;
  };
  // The misses near "MPG" show that the lookup neither strips dots nor trims blanks, and "AV" that
  // part of an extension is not enough.
  const Case cases[] = {
      {"MPEG", "MPEG 1/2"},
      {"MPG", "MPEG 1/2"},
      {"VOB", "DVD VOB"},
      {"3G2", "QuickTime 3GP2"},
      {"RM", "RealMedia"},
      {"ASF", "Windows Media Video (ASF)"},
      // Not keys: the caller leaves FileFormat as it was.
      {"M4V", ""},
      {"MP3", ""},
      {"WAV", ""},
      {"", ""},
      {".MPG", ""},
      {"MPG ", ""},
      {"AV", ""},
      // The caller upper-cases first; the table itself compares exactly.
      {"mpg", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ContainerNameFromExtension(c.extension), c.name) << c.extension;
}

// Today's extensions, kept apart from the transcribed rows, name what the transcribed table
// leaves out; no transcribed row changes.
TEST(ContainerNames, TodaysExtensionsHaveNamesApart) {
  struct Case {
    std::string_view extension, name;
  };
  // Several extensions may share a name, as TS, M2TS and MTS do. MPG and AVI give nothing here
  // because they belong to the transcribed table, and "mp3" shows that this lookup compares case
  // exactly too.
  const Case cases[] = {{"WAV", "Wave"},   {"MP3", "MPEG Audio"}, {"FLAC", "FLAC"},
                        {"OGG", "Ogg"},    {"WEBM", "WebM"},      {"FLV", "Flash Video"},
                        {"TS", "MPEG-TS"}, {"M2TS", "MPEG-TS"},   {"MTS", "MPEG-TS"},
                        {"M4A", "MPEG-4"}, {"M4V", "MPEG-4"},     {"DV", "DV"},
                        {"AIFF", "AIFF"},  {"AU", "AU"},          {"VOC", "VOC"},
                        {"MXF", "MXF"},    {"MPG", ""},           {"AVI", ""},
                        {"mp3", ""}};
  for (const Case& c : cases) EXPECT_EQ(AddedContainerName(c.extension), c.name) << c.extension;
  // No added extension may be a key of the transcribed table, so the order in which a caller asks
  // the two lookups cannot change the name.
  for (const ContainerRow& row : AddedContainerRows())
    EXPECT_EQ(ContainerNameFromExtension(row.key), "") << row.key;
}

// ---- Major types and subtypes ----

struct TypeCase {
  // Name and field are expected together, since a right name written to the wrong component field
  // is still an error.
  GUID key;
  TypeName want;
};

// The lookup is passed as a function pointer so that major types and subtypes share one check.
// EXPECT rather than ASSERT lets a wrong name and a wrong field both be reported, with the GUID to
// find the row by.
void ExpectTypeName(TypeName (*lookup)(const GUID&), const TypeCase& c) {
  TypeName got = lookup(c.key);
  EXPECT_EQ(got.name, c.want.name) << GuidToString(c.key);
  EXPECT_EQ(got.field, c.want.field) << GuidToString(c.key);
}

TEST(MajorTypeNames, TableHasFifteenDistinctGuids) {
  EXPECT_EQ(MajorTypeRows().size(), 15u);
  EXPECT_EQ(DistinctKeys(MajorTypeRows()), 15u);
  for (const TypeRow& row : MajorTypeRows()) ExpectTypeName(MajorTypeName, {row.key, row.value});
}

TEST(MajorTypeNames, Lookup) {
  // The one-bit case ends in 70 where MEDIATYPE_Video ends in 71. It sorts close to a real key, so
  // it would get that row's name if the search skipped its final equality test.
  const TypeCase cases[] = {
      {MEDIATYPE_AnalogVideo, {"Analogvideo", TypeField::AudioMajorType}},
      {MEDIATYPE_AUXLine21Data, {"AUXLine21Data", TypeField::AudioMajorType}},
      {MEDIATYPE_Audio, {"Audio", TypeField::AudioMajorType}},
      {MEDIATYPE_Video, {"Video", TypeField::VideoMajorType}},
      {MEDIATYPE_MPEG2_PES, {"MPEG2_PES", TypeField::OtherMajorType}},
      {MEDIATYPE_URL_STREAM, {"URL_STREAM", TypeField::OtherMajorType}},
      {MEDIATYPE_Text, {"Text", TypeField::OtherMajorType}},
      {GUID_NULL, {"Unknown", TypeField::OtherMajorType}},
      {MEDIASUBTYPE_PCM, {"Unknown", TypeField::OtherMajorType}},
      // One bit away from MEDIATYPE_Video.
      {MakeGuid("{73646976-0000-0010-8000-00AA00389B70}"), {"Unknown", TypeField::OtherMajorType}},
  };
  for (const TypeCase& c : cases) ExpectTypeName(MajorTypeName, c);
}

TEST(SubTypeNames, TableHas97DistinctGuidsSplit72To18To7) {
  auto rows = SubTypeRows();
  EXPECT_EQ(rows.size(), 97u);
  EXPECT_EQ(DistinctKeys(rows), 97u);
  // The three counts add up to the table size, 72 + 18 + 7 = 97, so no subtype row can carry one
  // of the major type fields.
  auto count = [&](TypeField f) {
    return std::count_if(rows.begin(), rows.end(),
                         [f](const TypeRow& r) { return r.value.field == f; });
  };
  EXPECT_EQ(count(TypeField::VideoSubType), 72);
  EXPECT_EQ(count(TypeField::AudioSubType), 18);
  EXPECT_EQ(count(TypeField::OtherSubType), 7);
  for (const TypeRow& row : rows) ExpectTypeName(SubTypeName, {row.key, row.value});
}

TEST(SubTypeNames, Lookup) {
  // A subtype made from a four-character code holds it in the first GUID field with the first
  // letter in the lowest byte: 3234504D is the bytes 4D 50 34 32, "MP42". By the same reading
  // 44495658 is "XVID", which is a codec name key but not a subtype key.
  const TypeCase cases[] = {
      {MEDIASUBTYPE_IEEE_FLOAT, {"IEEE FLOAT", TypeField::OtherSubType}},
      {MEDIASUBTYPE_MPEG2_PROGRAM, {"MPEG2 PROGRAM", TypeField::VideoSubType}},
      {MEDIASUBTYPE_MPEG2_TRANSPORT, {"MPEG2 TRANSPORT", TypeField::VideoSubType}},
      {MEDIASUBTYPE_DVD_SUBPICTURE, {"DVD SUBPICTURE", TypeField::VideoSubType}},
      {MEDIASUBTYPE_dvsd, {"dvsd_", TypeField::VideoSubType}},
      {MEDIASUBTYPE_DVSD, {"DVSD", TypeField::VideoSubType}},
      {MEDIASUBTYPE_AnalogVideo_PAL_N_COMBO, {"AnalogVideo PAL N COMBO", TypeField::VideoSubType}},
      {MEDIASUBTYPE_DVD_NAVIGATION_PCI, {"PCI", TypeField::OtherSubType}},
      {MEDIASUBTYPE_SPDIF_TAG_241h, {"SPDIF TAG 241h", TypeField::AudioSubType}},
      // The three subtypes the kit declares itself, by their four-character code or wave tag.
      {MakeGuid("{3234504D-0000-0010-8000-00AA00389B71}"), {"MS-MPEG4", TypeField::VideoSubType}},
      {MakeGuid("{58564944-0000-0010-8000-00AA00389B71}"), {"DIVX", TypeField::VideoSubType}},
      {MakeGuid("{00000075-0000-0010-8000-00AA00389B71}"),
       {"VOXWARE MetaSound", TypeField::AudioSubType}},
      // Not keys: a major type, a FOURCC subtype outside the table, the null GUID.
      {MEDIATYPE_Video, {"UnKnown ", TypeField::OtherSubType}},
      {MakeGuid("{44495658-0000-0010-8000-00AA00389B71}"), {"UnKnown ", TypeField::OtherSubType}},
      {GUID_NULL, {"UnKnown ", TypeField::OtherSubType}},
  };
  for (const TypeCase& c : cases) ExpectTypeName(SubTypeName, c);
}

// ---- Wave formats ----

TEST(WaveFormatNames, TableHas182DistinctTags) {
  EXPECT_EQ(WaveFormatRows().size(), 182u);
  EXPECT_EQ(DistinctKeys(WaveFormatRows()), 182u);
  // Names may repeat among tags, so this checks that a tag leads to its text, not that the text
  // leads back to one tag.
  for (const WaveFormatRow& row : WaveFormatRows())
    EXPECT_EQ(WaveFormatName(row.key), row.value) << row.key;
}

TEST(WaveFormatNames, Lookup) {
  struct Case {
    uint16_t tag;
    std::string_view name;
  };
  // 0x0043 and 0x0103 share a name, which is allowed because only tags must differ. 0xFFFD lies
  // just below the key 0xFFFE and must still be "Unknown", while 0x0000 is a real row with its own
  // text and not the default. The blank that ends "MSNAudio " is part of the name.
  const Case cases[] = {
      {0x0000, "Microsoft Unknown Wave Format"},
      {0x0003, "IEEE FLOAT"},
      {0x0004, "Compaq Computer VSELP"},
      {0x000A, "Unknown"},
      {0x0032, "MSNAudio "},
      {0x0043, "IBM AVC ADPCM"},
      {0x0103, "IBM AVC ADPCM"},
      {0x0215, "Ulead DV ACM"},
      {0x0216, "Ulead DV ACM"},
      {0x1102, "Lernout & Hauspie SBC codec"},
      {0x1104, "Lernout & Hauspie SBC codec"},
      {0x0230, "-link Worldwide ILINK VC"},
      {0x1F03, "CUseeMe DigiTalk (ex-Rocwell)"},
      {0xFFFE, "Extensible wave format"},
      {0xFFFF, "In Development / Unregistered"},
      {0xFFFD, "Unknown"},
      {0x0056, "Unknown"},
  };
  // The tag is printed in decimal on failure, so 0x0032 shows up as 50.
  for (const Case& c : cases) EXPECT_EQ(WaveFormatName(c.tag), c.name) << c.tag;
}

// The probe names an IEEE float stream twice, by subtype and by format tag; both must agree.
// Today's audio codes, kept apart from the transcribed rows: tags registered since, and the
// four-character codes of formats that no tag names.
TEST(WaveFormatNames, TodaysCodesHaveNamesApart) {
  // Packs the first letter into the lowest byte: "twos" becomes 0x736F7774. The parameter accepts
  // only five-element arrays, four letters and the terminator. Each char goes through uint8_t so
  // that a negative one does not spread its sign bits, and is widened before the shift so that <<
  // 24 stays unsigned.
  constexpr auto code = [](const char(&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
  };
  EXPECT_EQ(AddedAudioCodeName(0x704F), "Opus");
  EXPECT_EQ(AddedAudioCodeName(0x6C61), "Apple Lossless (ALAC)");
  EXPECT_EQ(AddedAudioCodeName(code("twos")), "PCM (signed, big-endian)");
  EXPECT_EQ(AddedAudioCodeName(code("QDM2")), "QDesign Music 2");
  EXPECT_EQ(AddedAudioCodeName(code("ec-3")), "Dolby Digital Plus (E-AC-3)");
  EXPECT_EQ(AddedAudioCodeName(0x0001), "") << "a transcribed tag is not added again";
  for (const AudioCodeRow& row : AddedAudioCodeRows()) {
    // Larger keys are four-character codes, not tags. Cutting one to 16 bits would test an
    // unrelated tag: "twos" would turn into 0x7774.
    if (row.key <= 0xFFFF) {
      EXPECT_EQ(WaveFormatName(static_cast<uint16_t>(row.key)), "Unknown");
    }
  }
}

TEST(WaveFormatNames, IeeeFloatAgreesWithItsSubtype) {
  // The two texts live in separate tables, so editing one alone fails here.
  EXPECT_EQ(WaveFormatName(0x0003), SubTypeName(MEDIASUBTYPE_IEEE_FLOAT).name);
}

// ---- Video codecs ----

TEST(CodecNames, TableHas381DistinctKeysOfTheStatedShapes) {
  auto rows = CodecRows();
  EXPECT_EQ(rows.size(), 381u);
  EXPECT_EQ(DistinctKeys(rows), 381u);
  // The short and the blank-ended keys are collected and compared as whole sets, so a key that
  // loses its trailing blank, such as "rle " turning into "rle", fails by name and not just by
  // count.
  std::set<std::string_view> shorter, blank_ended;
  for (const CodecRow& row : rows) {
    if (row.key.size() < 4) shorter.insert(row.key);
    if (row.key.back() == ' ') blank_ended.insert(row.key);
    // The lookup lowers A-Z in the code before it compares, so a key with a capital letter could
    // never match.
    for (char c : row.key)
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ') << row.key;
    EXPECT_FALSE(row.value.empty()) << row.key;
    // Bytes above 0x7F fail whether char is signed or not: as negative values they miss the first
    // bound, as positive ones the second.
    for (char c : row.value) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << row.key;
  }
  EXPECT_EQ(shorter, (std::set<std::string_view>{"dib", "dvc", "ian", "raw", "rgb", "y8"}));
  EXPECT_EQ(blank_ended, (std::set<std::string_view>{"rle ", "rvx "}));
}

// Every key must be reachable both as written and as the upper-case text GetFOURCC produces.
TEST(CodecNames, EveryKeyIsFoundInEitherCase) {
  // The upper-case pass leaves digits and blanks alone, so it tests the lowering of letters and
  // nothing else.
  for (const CodecRow& row : CodecRows()) {
    EXPECT_EQ(CodecNameFromFOURCC(row.key), row.value) << row.key;
    EXPECT_EQ(CodecNameFromFOURCC(Upper(row.key)), row.value) << row.key;
  }
}

// The codes of today's common video have plain names, found by the same rule, and the
// transcribed rows are left as they were ("mp4v" keeps its name, "h264" too).
TEST(CodecNames, TodaysCodesHavePlainNames) {
  struct Case {
    std::string_view code, name;
  };
  // Names follow the code, not the format: "avc1" gives "H.264/AVC" but "H264" keeps "Intel ITU
  // H.264", and "HEVC" and "H265" differ in the same way.
  const Case cases[] = {
      {"avc1", "H.264/AVC"},
      {"AVC3", "H.264/AVC"},
      {"hvc1", "HEVC/H.265"},
      {"HEV1", "HEVC/H.265"},
      {"VP80", "VP8"},
      {"VP90", "VP9"},
      {"vp09", "VP9"},
      {"AV01", "AV1"},
      {"av01", "AV1"},
      {"THEO", "Theora"},
      {"FLV1", "Sorenson H.263"},
      {"s263", "H.263"},
      {"apcn", "Apple ProRes 422"},
      {"ap4h", "Apple ProRes 4444"},
      {"AVdn", "Avid DNxHD"},
      {"mp4v", "MPEG4 Video"},
      {"H264", "Intel ITU H.264"},
      {"FMP4", "FFmpeg MPEG-4"},
      {"FFV1", "FFV1"},
      {"rpza", "Apple Video (Road Pizza)"},
      {"HEVC", "HEVC/H.265"},
      {"H265", "Intel ITU H.265"},
  };
  for (const Case& c : cases) EXPECT_EQ(CodecNameFromFOURCC(c.code), c.name) << c.code;
  // Unlike the added extensions, these rows are reached through the ordinary lookup. A transcribed
  // entry with the same code and another name would hide the added one and fail here.
  for (const CodecRow& row : AddedCodecRows())
    EXPECT_EQ(CodecNameFromFOURCC(Upper(row.key)), row.value) << row.key;
}

TEST(CodecNames, Lookup) {
  struct Case {
    std::string_view code, name;
  };
  // The "Y8" case with zero bytes gives its length explicitly, because a view made from the bare
  // literal would stop at the first zero and become plain "Y8", which is a key. 0xC4 and 0xD8 are
  // 'D' and 'X' with the top bit set, so a lookup that masked bytes to seven bits would wrongly
  // find XVID.
  const Case cases[] = {
      {"XVID", "XVID MPEG-4"},
      {"xvid", "XVID MPEG-4"},
      {"XviD", "XVID MPEG-4"},
      // The texts GetFOURCC gives for the compression codes 0 to 3.
      {"RGB", "Full Frames (Uncompressed)"},
      {"RLE8", "Run Length Encoded 8bpp"},
      {"RLE4", "Run Length Encoded 4bpp"},
      {"BITFIELDS", "Unknown Codec"},
      {"MJPG", "Motion JPEG"},
      // Codes with zero high bytes arrive shortened.
      {"Y8", "Simple grayscale video"},
      {"Y800", "Simple grayscale video"},
      {std::string_view("Y8\0\0", 4), "Unknown Codec"},
      // Same length and bytes only: a trailing blank is part of the key, or not.
      {"RLE ", "Run Length Encoded"},
      {"RLE", "Unknown Codec"},
      {"DVC", "MainConcept DV Codec"},
      {"DVC ", "Unknown Codec"},
      {"RVX ", "Intel RDX"},
      {"RVX", "Unknown Codec"},
      {"Y411", "YUV 2:1:1"},
      {"Y42T", "YUV 4:1:1 T"},
      {"DSVD", "Microsoft DirectShow DV "},
      {"", "Unknown Codec"},
      {"XVIDX", "Unknown Codec"},
      // Bytes above 127 are not lowered by any locale rule and match nothing.
      {"XVI\xC4", "Unknown Codec"},
      {"\xD8VID", "Unknown Codec"},
      // Only A-Z are lowered: '@' + 1 is 'A', '[' follows 'Z'.
      {"@VID", "Unknown Codec"},
      {"XVI[", "Unknown Codec"},
  };
  for (const Case& c : cases) EXPECT_EQ(CodecNameFromFOURCC(c.code), c.name) << c.code;
}

TEST(CodecNames, RuleFamilies) {
  struct Case {
    std::string_view code, name;
  };
  // The families do not share one range or pattern: IV30 is named without ".0" while IV40 has it,
  // IV5 stops at IV50, VCR starts at 1, and H269 has a text of its own.
  const Case cases[] = {
      {"IV30", "Intel Indeo 3"},
      {"IV31", "Intel Indeo 3.1"},
      {"IV39", "Intel Indeo 3.9"},
      {"IV40", "Intel Indeo 4.0 Interactive"},
      {"IV49", "Intel Indeo 4.9 Interactive"},
      {"IV50", "Intel Indeo 5.0 Interactive"},
      {"IV51", "Unknown Codec"},
      {"H260", "Intel ITU H.260"},
      {"H264", "Intel ITU H.264"},
      {"H268", "Intel ITU H.268"},
      {"H269", "Intel ITU H.263 for POTS-based videoconferencing"},
      {"VCR1", "ATI VCR 1.0"},
      {"VCR9", "ATI VCR 9.0"},
      {"VCR0", "Unknown Codec"},
  };
  for (const Case& c : cases) EXPECT_EQ(CodecNameFromFOURCC(c.code), c.name) << c.code;
}

// ---- Languages ----

TEST(LanguageNames, TableHas126NamesOver217DistinctIdentifiers) {
  EXPECT_EQ(LanguageRows().size(), 217u);
  EXPECT_EQ(DistinctKeys(LanguageRows()), 217u);
  // 217 identifiers share 126 names because regional variants are often named alike: 0x0409 and
  // 0x0809 are both "English". A name therefore does not identify one LCID.
  EXPECT_EQ(DistinctValues(LanguageRows()), 126u);
  for (const LanguageRow& row : LanguageRows())
    EXPECT_EQ(LanguageFromIndex(row.key), row.value) << row.key;
}

TEST(LanguageNames, Lookup) {
  struct Case {
    uint32_t lcid;
    std::string_view name;
  };
  // The low byte alone cannot decide the name: 0x041A, 0x081A and 0x0C1A all end in 1A but give
  // Croatian, Serbian(Latin) and Serbian(Cyrillic). Likewise 0x0009 is not a key although 0x0409
  // is, and 0x80000409 must not fall back to its low half, 0x0409.
  const Case cases[] = {
      {0x0409, "English"},
      {0x0809, "English"},
      {0x0009, "[Unknown language]"},
      {0x0000, "[Unknown language]"},
      // No part of the identifier is masked off.
      {0x00010407, "[Unknown language]"},
      {0x80000409, "[Unknown language]"},
      {0xFFFFFFFF, "[Unknown language]"},
      {0x0460, "[Unknown language]"},
      {0x046B, "[Unknown language]"},
      {0x046F, "[Unknown language]"},
      {0x0404, "Chinese(Traditional)"},
      {0x0C04, "Chinese(Traditional)"},
      {0x0804, "Chinese(Simplified)"},
      {0x1004, "Chinese(Simplified)"},
      {0x1404, "Chinese(Simplified)"},
      {0x0080, "Mongolian(Mongolian)"},
      {0x0400, "Arabic"},
      {0xE40A, "Spanish"},
      {0xE40C, "French"},
      {0x0417, "Rhaeto"},
      {0x041A, "Croatian"},
      {0x101A, "Croatian"},
      {0x081A, "Serbian(Latin)"},
      {0x0C1A, "Serbian(Cyrillic)"},
      {0x045F, "Tamazight(Berber / Arabic)"},
  };
  // The identifier is printed in decimal on failure, so 0x0409 appears as 1033.
  for (const Case& c : cases) EXPECT_EQ(LanguageFromIndex(c.lcid), c.name) << c.lcid;
}

}  // namespace
