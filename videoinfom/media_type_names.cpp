// Major type and subtype names, each with the component field it is written to.
#include "platform/dshow/guids.h"
#include "videoinfom/name_tables.h"
#include "videoinfom/names.h"

namespace {

using enum TypeField;

// AnalogVideo and AUXLine21Data are filed under AudioMajorType, and AnalogVideo is spelt with a
// lower-case v: applications match on these published texts, so they stay as they shipped.
constexpr auto kMajorTypes = SortedByKey(std::to_array<TypeRow>({
    {MEDIATYPE_AnalogAudio, {"AnalogAudio", AudioMajorType}},
    {MEDIATYPE_AnalogVideo, {"Analogvideo", AudioMajorType}},
    {MEDIATYPE_Audio, {"Audio", AudioMajorType}},
    {MEDIATYPE_AUXLine21Data, {"AUXLine21Data", AudioMajorType}},
    {MEDIATYPE_File, {"File", OtherMajorType}},
    {MEDIATYPE_Interleaved, {"Interleaved", OtherMajorType}},
    {MEDIATYPE_LMRT, {"LMRT", OtherMajorType}},
    {MEDIATYPE_Midi, {"Midi", OtherMajorType}},
    {MEDIATYPE_MPEG2_PES, {"MPEG2_PES", OtherMajorType}},
    {MEDIATYPE_ScriptCommand, {"ScriptCommand", OtherMajorType}},
    {MEDIATYPE_Stream, {"Stream", OtherMajorType}},
    {MEDIATYPE_Text, {"Text", OtherMajorType}},
    {MEDIATYPE_Timecode, {"Timecode", OtherMajorType}},
    {MEDIATYPE_URL_STREAM, {"URL_STREAM", OtherMajorType}},
    {MEDIATYPE_Video, {"Video", VideoMajorType}},
}));
// KeysUnique compares neighbours only, so it relies on SortedByKey having brought equal GUIDs
// together. A doubled key stops the build here; otherwise lower_bound would return whichever of
// the two rows std::sort, which is not stable, happened to put first.
static_assert(KeysUnique(kMajorTypes));

// This fallback stands outside the table, so MajorTypeRows does not list it and a table count
// leaves it out. It carries a field as well as a name, so a caller has a place to write the result
// even for an unknown GUID.
constexpr TypeName kUnknownMajorType{"Unknown", OtherMajorType};

// The field binds even where it differs from the stream's kind (IEEE FLOAT is "other", the
// MPEG-2 system streams and DVD subpictures are "video"). MEDIASUBTYPE_dvsd keeps its trailing
// underscore, which tells it apart from MEDIASUBTYPE_DVSD in the published texts.
constexpr auto kSubTypes = SortedByKey(std::to_array<TypeRow>({
    {MEDIASUBTYPE_CLPL, {"CLPL", VideoSubType}},
    {MEDIASUBTYPE_YUYV, {"YUYV", VideoSubType}},
    {MEDIASUBTYPE_IYUV, {"IYUV", VideoSubType}},
    {MEDIASUBTYPE_YVU9, {"YVU9", VideoSubType}},
    {MEDIASUBTYPE_Y411, {"Y411", VideoSubType}},
    {MEDIASUBTYPE_Y41P, {"Y41P", VideoSubType}},
    {MEDIASUBTYPE_YUY2, {"YUY2", VideoSubType}},
    {MEDIASUBTYPE_YVYU, {"YVYU", VideoSubType}},
    {MEDIASUBTYPE_UYVY, {"UYVY", VideoSubType}},
    {MEDIASUBTYPE_Y211, {"Y211", VideoSubType}},
    {MEDIASUBTYPE_YV12, {"YV12", VideoSubType}},
    {MEDIASUBTYPE_CLJR, {"CLJR", VideoSubType}},
    {MEDIASUBTYPE_IF09, {"IF09", VideoSubType}},
    {MEDIASUBTYPE_CPLA, {"CPLA", VideoSubType}},
    {MEDIASUBTYPE_MJPG, {"MJPG", VideoSubType}},
    {MEDIASUBTYPE_TVMJ, {"TVMJ", VideoSubType}},
    {MEDIASUBTYPE_WAKE, {"WAKE", VideoSubType}},
    {MEDIASUBTYPE_CFCC, {"CFCC", VideoSubType}},
    {MEDIASUBTYPE_IJPG, {"IJPG", VideoSubType}},
    {MEDIASUBTYPE_Plum, {"Plum", VideoSubType}},
    {MEDIASUBTYPE_DVCS, {"DVCS", VideoSubType}},
    {MEDIASUBTYPE_DVSD, {"DVSD", VideoSubType}},
    {MEDIASUBTYPE_MDVF, {"MDVF", VideoSubType}},
    {MEDIASUBTYPE_RGB1, {"RGB1", VideoSubType}},
    {MEDIASUBTYPE_RGB4, {"RGB4", VideoSubType}},
    {MEDIASUBTYPE_RGB8, {"RGB8", VideoSubType}},
    {MEDIASUBTYPE_RGB565, {"RGB565", VideoSubType}},
    {MEDIASUBTYPE_RGB555, {"RGB555", VideoSubType}},
    {MEDIASUBTYPE_RGB24, {"RGB24", VideoSubType}},
    {MEDIASUBTYPE_RGB32, {"RGB32", VideoSubType}},
    {MEDIASUBTYPE_ARGB32, {"ARGB32", VideoSubType}},
    {MEDIASUBTYPE_Overlay, {"Overlay", VideoSubType}},
    {MEDIASUBTYPE_MPEG1Packet, {"MPEG1Packet", VideoSubType}},
    {MEDIASUBTYPE_MPEG1Payload, {"MPEG1Payload", VideoSubType}},
    {MEDIASUBTYPE_MPEG1System, {"MPEG1System", VideoSubType}},
    {MEDIASUBTYPE_MPEG1VideoCD, {"MPEG1VideoCD", VideoSubType}},
    {MEDIASUBTYPE_MPEG1Video, {"MPEG1Video", VideoSubType}},
    {MEDIASUBTYPE_Avi, {"Avi", VideoSubType}},
    {MEDIASUBTYPE_Asf, {"Asf", VideoSubType}},
    {MEDIASUBTYPE_QTMovie, {"QTMovie", VideoSubType}},
    {MEDIASUBTYPE_QTRpza, {"QTRpza", VideoSubType}},
    {MEDIASUBTYPE_QTSmc, {"QTSmc", VideoSubType}},
    {MEDIASUBTYPE_QTRle, {"QTRle", VideoSubType}},
    {MEDIASUBTYPE_QTJpeg, {"QTJpeg", VideoSubType}},
    {MEDIASUBTYPE_dvsd, {"dvsd_", VideoSubType}},
    {MEDIASUBTYPE_dvhd, {"dvhd", VideoSubType}},
    {MEDIASUBTYPE_dvsl, {"dvsl", VideoSubType}},
    {MEDIASUBTYPE_DssVideo, {"DssVideo", VideoSubType}},
    {MEDIASUBTYPE_VPVideo, {"VPVideo", VideoSubType}},
    {MEDIASUBTYPE_VPVBI, {"VPVBI", VideoSubType}},
    {MEDIASUBTYPE_AnalogVideo_NTSC_M, {"AnalogVideo NTSC M", VideoSubType}},
    {MEDIASUBTYPE_AnalogVideo_PAL_B, {"AnalogVideo PAL B", VideoSubType}},
    {MEDIASUBTYPE_AnalogVideo_PAL_D, {"AnalogVideo PAL D", VideoSubType}},
    {MEDIASUBTYPE_AnalogVideo_PAL_G, {"AnalogVideo PAL G", VideoSubType}},
    {MEDIASUBTYPE_AnalogVideo_PAL_H, {"AnalogVideo PAL H", VideoSubType}},
    {MEDIASUBTYPE_AnalogVideo_PAL_I, {"AnalogVideo PAL I", VideoSubType}},
    {MEDIASUBTYPE_AnalogVideo_PAL_M, {"AnalogVideo PAL M", VideoSubType}},
    {MEDIASUBTYPE_AnalogVideo_PAL_N, {"AnalogVideo PAL N", VideoSubType}},
    {MEDIASUBTYPE_AnalogVideo_PAL_N_COMBO, {"AnalogVideo PAL N COMBO", VideoSubType}},
    {MEDIASUBTYPE_AnalogVideo_SECAM_B, {"AnalogVideo SECAM B", VideoSubType}},
    {MEDIASUBTYPE_AnalogVideo_SECAM_D, {"AnalogVideo SECAM D", VideoSubType}},
    {MEDIASUBTYPE_AnalogVideo_SECAM_G, {"AnalogVideo SECAM G", VideoSubType}},
    {MEDIASUBTYPE_AnalogVideo_SECAM_H, {"AnalogVideo SECAM H", VideoSubType}},
    {MEDIASUBTYPE_AnalogVideo_SECAM_K, {"AnalogVideo SECAM K", VideoSubType}},
    {MEDIASUBTYPE_AnalogVideo_SECAM_K1, {"AnalogVideo SECAM K1", VideoSubType}},
    {MEDIASUBTYPE_AnalogVideo_SECAM_L, {"AnalogVideo SECAM L", VideoSubType}},
    {MEDIASUBTYPE_MPEG2_VIDEO, {"MPEG2 VIDEO", VideoSubType}},
    {MEDIASUBTYPE_MPEG2_PROGRAM, {"MPEG2 PROGRAM", VideoSubType}},
    {MEDIASUBTYPE_MPEG2_TRANSPORT, {"MPEG2 TRANSPORT", VideoSubType}},
    {MEDIASUBTYPE_DVD_SUBPICTURE, {"DVD SUBPICTURE", VideoSubType}},
    {MEDIASUBTYPE_MP42, {"MS-MPEG4", VideoSubType}},
    {MEDIASUBTYPE_DIVX, {"DIVX", VideoSubType}},
    {MEDIASUBTYPE_MPEG1AudioPayload, {"MPEG1AudioPayload", AudioSubType}},
    {MEDIASUBTYPE_MPEG1Audio, {"MPEG1Audio", AudioSubType}},
    {MEDIASUBTYPE_PCMAudio_Obsolete, {"PCMAudio Obsolete", AudioSubType}},
    {MEDIASUBTYPE_PCM, {"PCM", AudioSubType}},
    {MEDIASUBTYPE_WAVE, {"WAVE", AudioSubType}},
    {MEDIASUBTYPE_AU, {"AU", AudioSubType}},
    {MEDIASUBTYPE_AIFF, {"AIFF", AudioSubType}},
    {MEDIASUBTYPE_DRM_Audio, {"DRM Audio", AudioSubType}},
    {MEDIASUBTYPE_DOLBY_AC3_SPDIF, {"DOLBY AC3 SPDIF", AudioSubType}},
    {MEDIASUBTYPE_RAW_SPORT, {"RAW SPORT", AudioSubType}},
    {MEDIASUBTYPE_SPDIF_TAG_241h, {"SPDIF TAG 241h", AudioSubType}},
    {MEDIASUBTYPE_DssAudio, {"DssAudio", AudioSubType}},
    {MEDIASUBTYPE_MPEG2_AUDIO, {"MPEG2 AUDIO", AudioSubType}},
    {MEDIASUBTYPE_DOLBY_AC3, {"DOLBY AC3", AudioSubType}},
    {MEDIASUBTYPE_DVD_LPCM_AUDIO, {"DVD LPCM AUDIO", AudioSubType}},
    {MEDIASUBTYPE_DTS, {"DTS", AudioSubType}},
    {MEDIASUBTYPE_SDDS, {"SDDS", AudioSubType}},
    {MEDIASUBTYPE_VOXWARE, {"VOXWARE MetaSound", AudioSubType}},
    {MEDIASUBTYPE_Line21_BytePair, {"Line21 BytePair", OtherSubType}},
    {MEDIASUBTYPE_Line21_GOPPacket, {"Line21 GOPPacket", OtherSubType}},
    {MEDIASUBTYPE_Line21_VBIRawData, {"Line21 VBIRawData", OtherSubType}},
    {MEDIASUBTYPE_IEEE_FLOAT, {"IEEE FLOAT", OtherSubType}},
    {MEDIASUBTYPE_DVD_NAVIGATION_PCI, {"PCI", OtherSubType}},
    {MEDIASUBTYPE_DVD_NAVIGATION_DSI, {"DSI", OtherSubType}},
    {MEDIASUBTYPE_DVD_NAVIGATION_PROVIDER, {"PROVIDER", OtherSubType}},
}));
// Uniqueness is asked of the GUID values, not of the constants' names: two differently named
// constants with the same value would fail here. MEDIASUBTYPE_dvsd and MEDIASUBTYPE_DVSD can
// therefore both have rows only because their GUIDs differ. The texts are not checked for
// duplicates.
static_assert(KeysUnique(kSubTypes));

// The trailing blank and the capital K are part of the published text.
constexpr TypeName kUnknownSubType{"UnKnown ", OtherSubType};

}  // namespace

// Matches the whole GUID, so a subtype passed here by mistake is not recognised: MEDIASUBTYPE_PCM
// gives "Unknown" with OtherMajorType, as GUID_NULL does. The result is a small copy whose name
// views a string literal, so the caller has nothing to free and may keep it after the GUID is
// gone.
TypeName MajorTypeName(const GUID& majortype) {
  // The binary search stops at the first row whose key is not less than the GUID, which for an
  // unknown GUID is a neighbour or the end. FindByKey then tests for equality and gives null, so a
  // near miss never returns the neighbour's name. With 15 rows this takes at most four ordering
  // comparisons.
  const TypeRow* row = FindByKey(kMajorTypes, majortype);
  // A null row means the GUID is not a key; it must be tested before the row is read.
  return row ? row->value : kUnknownMajorType;
}

// Only the subtype decides the field; the stream's major type is not consulted.
// MEDIASUBTYPE_IEEE_FLOAT thus gives OtherSubType even when it comes with MEDIATYPE_Audio, and a
// caller that chose the field from the major type would disagree with this table.
TypeName SubTypeName(const GUID& subtype) {
  // The search works on the sorted copy, so a new row may be written anywhere in the list above,
  // for example next to its relatives. The 97 rows need at most seven ordering comparisons.
  const TypeRow* row = FindByKey(kSubTypes, subtype);
  // The fallback text ends in a blank, so a caller that wants to recognise an unknown subtype by
  // its name has to compare with "UnKnown ", blank included. It also differs from the major type's
  // "Unknown".
  return row ? row->value : kUnknownSubType;
}

// The rows come in GUID order, not in the order written above, so a position in the span says
// nothing about the source list. The span views a constant array with static storage: it copies
// nothing, and the caller must not free it.
std::span<const TypeRow> MajorTypeRows() {
  return kMajorTypes;
}
// Video, audio and other subtypes are mixed in this view, because sorting by GUID ignores the
// groups in which the rows were written. Code that needs one group has to filter on value.field.
// The fallback for unknown subtypes is not among the rows.
std::span<const TypeRow> SubTypeRows() {
  return kSubTypes;
}
