// Audio format names by WAVEFORMATEX format tag. Some tags share a name, and "MSNAudio " keeps
// its trailing blank: both are published texts.
#include <algorithm>

#include "videoinfom/name_tables.h"
#include "videoinfom/names.h"

namespace {

// The row count is deduced by std::to_array, so adding a format means adding one line and no
// number elsewhere. The table is built wholly at compile time, which lets the assertions below
// inspect it. Keys must differ but names need not: 0x0043 and 0x0103 both read "IBM AVC ADPCM", so
// a name can't be turned back into one tag.
constexpr auto kWaveFormats = SortedByKey(std::to_array<WaveFormatRow>({
    {0x0000, "Microsoft Unknown Wave Format"},
    {0x0001, "Microsoft PCM Format"},
    {0x0002, "Microsoft ADPCM Format"},
    {0x0003, "IEEE FLOAT"},
    {0x0004, "Compaq Computer VSELP"},
    {0x0005, "IBM CVSD"},
    {0x0006, "Microsoft ALAW (CCITT A-Law)"},
    {0x0007, "Microsoft MULAW (CCITT u-Law)"},
    {0x0008, "Microsoft DTS"},
    {0x0009, "Microsoft DRM"},
    {0x0010, "OKI ADPCM"},
    {0x0011, "Intel DVI ADPCM (IMA ADPCM)"},
    {0x0012, "Videologic MediaSpace ADPCM"},
    {0x0013, "Sierra Semiconductor ADPCM"},
    {0x0014, "Antex Electronics G.723 ADPCM"},
    {0x0015, "DSP Solutions DigiSTD"},
    {0x0016, "DSP Solutions DigiFIX"},
    {0x0017, "Dialogic OKI ADPCM"},
    {0x0018, "MediaVision ADPCM"},
    {0x0019, "Hewlett-Packard CU codec"},
    {0x0020, "Yamaha ADPCM"},
    {0x0021, "Speech Compression SONARC"},
    {0x0022, "DSP Group True Speech"},
    {0x0023, "Echo Speech EchoSC1"},
    {0x0024, "Audiofile AF36"},
    {0x0025, "Audio Processing Technology APTX"},
    {0x0026, "AudioFile AF10"},
    {0x0027, "Prosody 1612 codec for CTI Speech Card"},
    {0x0028, "Merging Technologies S.A. LRC"},
    {0x0030, "Dolby Labs AC2"},
    {0x0031, "Microsoft GSM 6.10"},
    {0x0032, "MSNAudio "},
    {0x0033, "Antex Electronics ADPCME"},
    {0x0034, "Control Resources VQLPC"},
    {0x0035, "DSP Solutions DigiREAL"},
    {0x0036, "DSP Solutions DigiADPCM"},
    {0x0037, "Control Resources CR10"},
    {0x0038, "Natural MicroSystems VBXADPCM"},
    {0x0039, "Roland RDAC (Crystal Semiconductor IMA ADPCM)"},
    {0x003A, "Echo Speech EchoSC3"},
    {0x003B, "Rockwell ADPCM"},
    {0x003C, "Rockwell Digit LK"},
    {0x003D, "Xebec Multimedia Solutions"},
    {0x0040, "Antex Electronics G.721 ADPCM"},
    {0x0041, "Antex Electronics G.728 CELP"},
    {0x0042, "Microsoft MSG723"},
    {0x0043, "IBM AVC ADPCM"},
    {0x0050, "MPEG-1 layer 1, 2"},
    {0x0052, "InSoft RT24 (ACM codec is an alternative codec)"},
    {0x0053, "InSoft PAC"},
    {0x0055, "MPEG-1 Layer 3 (MP3)"},
    {0x0059, "Lucent G.723"},
    {0x0060, "Cirrus Logic"},
    {0x0061, "ESS Technology ESPCM / Duck DK4 ADPCM"},
    {0x0062, "Voxware Metasound / Duck DK3 ADPCM"},
    {0x0063, "Canopus Atrac"},
    {0x0064, "APICOM G.726 ADPCM"},
    {0x0065, "APICOM G.722 ADPCM"},
    {0x0066, "Microsoft DSAT"},
    {0x0067, "Microsoft DSAT Display"},
    {0x0069, "Voxware Byte Aligned (bitstream-mode codec)"},
    {0x0070, "Voxware AC8 (Lernout & Hauspie CELP 4.8 kbps)"},
    {0x0071, "Voxware AC10 (Lernout & Hauspie CBS 8kbps)"},
    {0x0072, "Voxware AC16 (Lernout & Hauspie CBS 12kbps)"},
    {0x0073, "Voxware AC20 (Lernout & Hauspie CBS 16kbps)"},
    {0x0074, "Voxware MetaVoice (file and stream oriented)"},
    {0x0075, "Voxware MetaSound (file and stream oriented)"},
    {0x0076, "Voxware RT29HW"},
    {0x0077, "Voxware VR12"},
    {0x0078, "Voxware VR18"},
    {0x0079, "Voxware TQ40"},
    {0x0080, "Softsound"},
    {0x0081, "Voxware TQ60"},
    {0x0082, "Microsoft MSRT24 (ACM codec is an alternative codec)"},
    {0x0083, "AT&T Labs G.729A"},
    {0x0084, "Motion Pixels MVI MV12"},
    {0x0085, "DataFusion Systems G.726"},
    {0x0086, "DataFusion Systems GSM610"},
    {0x0088, "Iterated Systems ISIAudio"},
    {0x0089, "Onlive"},
    {0x0091, "Siemens Business Communications SBC24"},
    {0x0092, "Sonic Foundry Dolby AC3 SPDIF"},
    {0x0093, "MediaSonic G.723"},
    {0x0094, "Aculab PLC Prosody 8KBPS"},
    {0x0097, "ZyXEL ADPCM"},
    {0x0098, "Philips LPCBB"},
    {0x0099, "Studer Professional Audio AG Packed"},
    {0x00A0, "Malden Electronics PHONYTALK"},
    {0x00FF, "AAC"},
    {0x0100, "Rhetorex ADPCM"},
    {0x0101, "IBM mu-law / BeCubed Software IRAT"},
    {0x0102, "IBM A-law"},
    {0x0103, "IBM AVC ADPCM"},
    {0x0111, "Vivo G.723"},
    {0x0112, "Vivo Siren"},
    {0x0123, "Digital G.723"},
    {0x0125, "Sanyo LD ADPCM"},
    {0x0130, "Sipro Lab Telecom ACELP.net"},
    {0x0131, "Sipro Lab Telecom ACELP.4800"},
    {0x0132, "Sipro Lab Telecom ACELP.8V3"},
    {0x0133, "Sipro Lab Telecom ACELP.G.729"},
    {0x0134, "Sipro Lab Telecom ACELP.G.729A"},
    {0x0135, "Sipro Lab Telecom ACELP.KELVIN"},
    {0x0140, "Dictaphone G.726 ADPCM"},
    {0x0150, "Qualcomm PureVoice"},
    {0x0151, "Qualcomm HalfRate"},
    {0x0155, "Ring Zero Systems TUB GSM"},
    {0x0160, "Windows Media Audio V1"},
    {0x0161, "Windows Media Audio 7/8/9"},
    {0x0162, "Windows Media Audio Professional V9"},
    {0x0163, "Windows Media Audio Lossless V9"},
    {0x0170, "UNISYS NAP ADPCM"},
    {0x0171, "UNISYS NAP ULAW"},
    {0x0172, "UNISYS NAP ALAW"},
    {0x0173, "UNISYS NAP 16K"},
    {0x0200, "Creative Labs ADPCM"},
    {0x0202, "Creative Labs FastSpeech8"},
    {0x0203, "Creative Labs FastSpeech10"},
    {0x0210, "UHER Informatic ADPCM"},
    {0x0215, "Ulead DV ACM"},
    {0x0216, "Ulead DV ACM"},
    {0x0220, "Quarterdeck"},
    {0x0230, "-link Worldwide ILINK VC"},
    {0x0240, "Aureal Semiconductor RAW SPORT"},
    {0x0241, "ESST AC3"},
    {0x0250, "Interactive Products HSX"},
    {0x0251, "Interactive Products RPELP"},
    {0x0260, "Consistent Software CS2"},
    {0x0270, "Sony ATRAC"},
    {0x0300, "Fujitsu FM TOWNS SND"},
    {0x0400, "BTV Digital (Brooktree digital audio format)"},
    {0x0401, "Intel Music Coder (IMC)"},
    {0x0402, "Ligos Indeo Audio"},
    {0x0450, "QDesign Music"},
    {0x0501, "On2 Audio for Video Codec"},
    {0x0680, "AT&T Labs VME VMPCM"},
    {0x0681, "AT&T Labs TPC"},
    {0x0700, "YMPEG Alpha (dummy for MPEG-2 compressor)"},
    {0x08AE, "ClearJump LiteWave"},
    {0x1000, "Olivetti GSM"},
    {0x1001, "Olivetti ADPCM"},
    {0x1002, "Olivetti CELP"},
    {0x1003, "Olivetti SBC"},
    {0x1004, "Olivetti OPR"},
    {0x1100, "Lernout & Hauspie codec"},
    {0x1101, "Lernout & Hauspie CELP codec"},
    {0x1102, "Lernout & Hauspie SBC codec"},
    {0x1103, "Lernout & Hauspie SBC codec"},
    {0x1104, "Lernout & Hauspie SBC codec"},
    {0x1400, "Norris Communication"},
    {0x1401, "AT&T Labs ISIAudio"},
    {0x1500, "AT&T Labs Soundspace Music Compression"},
    {0x181C, "VoxWare RT24 speech codec"},
    {0x181E, "Lucent elemedia AX24000P Music codec"},
    {0x1C07, "Lucent SX8300P speech codec"},
    {0x1C0C, "Lucent SX5363S G.723 compliant codec"},
    {0x1F03, "CUseeMe DigiTalk (ex-Rocwell)"},
    {0x1FC4, "NCT Soft ALF2CD ACM"},
    {0x2000, "Dolby AC3 / FAST Multimedia AG DVM"},
    {0x2001, "Dolby DTS (Digital Theater System)"},
    {0x2002, "RealAudio 1 / 2 14.4"},
    {0x2003, "RealAudio 1 / 2 28.8"},
    {0x2004, "RealAudio G2 / 8 Cook (low bitrate)"},
    {0x2005, "RealAudio 3 / 4 / 5 Music (DNET)"},
    {0x2006, "RealAudio 10 AAC (RAAC)"},
    {0x2007, "RealAudio 10 AAC+ (RACP)"},
    {0x3313, "makeAVIS (ffvfw fake AVI sound from AviSynth scripts)"},
    {0x4143, "Divio MPEG-4 AAC audio"},
    {0x434C, "LEAD Speech"},
    {0x564C, "LEAD Vorbis"},
    {0x674F, "Ogg Vorbis (mode 1)"},
    {0x6750, "Ogg Vorbis (mode 2)"},
    {0x6751, "Ogg Vorbis (mode 3)"},
    {0x676F, "Ogg Vorbis (mode 1+)"},
    {0x6770, "Ogg Vorbis (mode 2+)"},
    {0x6771, "Ogg Vorbis (mode 3+)"},
    {0x7A21, "GSM-AMR (CBR, no SID)"},
    {0x7A22, "GSM-AMR (VBR, including SID)"},
    {0xDFAC, "DebugMode SonicFoundry Vegas FrameServer ACM Codec"},
    {0xF1AC, "Free Lossless Audio Codec FLAC"},
    {0xFFFE, "Extensible wave format"},
    {0xFFFF, "In Development / Unregistered"},
}));
// A tag entered twice stops the build here, since a lookup by that tag would have two candidate
// names. Only keys are compared, so 0x0215 and 0x0216 may both be "Ulead DV ACM".
static_assert(KeysUnique(kWaveFormats));

// A four-character code as an audio subtype carries it, first character in the lowest byte.
constexpr uint32_t Code(const char (&s)[5]) {
  // The parameter type takes an array of exactly five chars, four characters and the terminating
  // zero, so a literal of another length doesn't compile. Each char goes through uint8_t first,
  // because a negative char would otherwise spread its sign bits over the higher bytes, and is
  // widened to uint32_t before the shift so that the top byte isn't shifted into the sign of an
  // int. For "twos" the bytes 0x74, 0x77, 0x6F and 0x73 give 0x736F7774; the terminator is not
  // used.
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Our own rows, apart from the transcribed table above, which names the tags of its time only:
// tags registered since for today's formats, and the four-character codes that name formats
// for which no tag exists (big-endian PCM of AIFF and AU files, AMR and E-AC-3 of phone and TV
// files, QuickTime's own codecs), as the back end puts them in an audio subtype.
constexpr auto kAddedAudioCodes = SortedByKey(std::to_array<AudioCodeRow>({
    {0x000A, "Windows Media Audio Voice 9"},
    {0x0045, "G.726 ADPCM"},
    {0x0165, "Xbox Media Audio (XMA)"},
    {0x0166, "Xbox Media Audio 2 (XMA2)"},
    {0x028E, "Siren"},
    {0x028F, "G.722 ADPCM"},
    {0x1600, "AAC (ADTS)"},
    {0x1602, "AAC (LATM)"},
    {0x1610, "HE-AAC"},
    {0x6C61, "Apple Lossless (ALAC)"},
    {0x704F, "Opus"},
    {0xA109, "Speex"},
    {Code("twos"), "PCM (signed, big-endian)"},
    {Code("in24"), "PCM 24-bit (big-endian)"},
    {Code("in32"), "PCM 32-bit (big-endian)"},
    {Code("fl32"), "PCM float 32-bit (big-endian)"},
    {Code("fl64"), "PCM float 64-bit (big-endian)"},
    {Code("samr"), "AMR-NB (Adaptive Multi-Rate)"},
    {Code("sawb"), "AMR-WB (Adaptive Multi-Rate Wideband)"},
    {Code("ec-3"), "Dolby Digital Plus (E-AC-3)"},
    {Code("mlpa"), "Dolby TrueHD"},
    {Code("QDM2"), "QDesign Music 2"},
    {Code("QDMC"), "QDesign Music"},
    {Code("ima4"), "Apple IMA ADPCM"},
    {Code("MAC3"), "Apple MACE 3:1"},
    {Code("MAC6"), "Apple MACE 6:1"},
    {Code("Qclp"), "Qualcomm PureVoice (QCELP)"},
    {Code("sevc"), "EVRC"},
}));
// The check sees the packed values, so a key written in hex and one written through Code() clash
// if they come to the same number. It covers this table alone; overlap with the tags above is
// tested next.
static_assert(KeysUnique(kAddedAudioCodes));
// A tag keeps the name that the transcribed table gives it.
static_assert(std::none_of(kAddedAudioCodes.begin(), kAddedAudioCodes.end(),
                           [](const AudioCodeRow& row) {
                             // The range test must come first, as it keeps four-character codes
                             // out of the 16-bit lookup. Without it the cast would cut "twos",
                             // 0x736F7774, down to 0x7774, and a tag with that value would count
                             // as a clash although the two keys differ. A row for 0x0055 added
                             // here would fail the build, because the table above already names
                             // it; 0x000A passes, because the table above has no such row.
                             return row.key <= 0xFFFF &&
                                    FindByKey(kWaveFormats, static_cast<uint16_t>(row.key));
                           }));

}  // namespace

// WAVE_FORMAT_EXTENSIBLE (0xFFFE) is named as such; its sub-format GUID is not looked into.
std::string_view WaveFormatName(uint16_t tag) {
  // Only the transcribed table is searched: 0x0055 gives "MPEG-1 Layer 3 (MP3)", while 0x000A
  // gives "Unknown" even though the added table names it. A caller that wants both tables has to
  // ask AddedAudioCodeName as well. Tag 0x0000 has a row of its own and so does not take the
  // fallback.
  const WaveFormatRow* row = FindByKey(kWaveFormats, tag);
  return row ? row->value : std::string_view{"Unknown"};
}

// Takes 32 bits because a four-character code fills all of them; a plain tag is passed with its
// upper half zero. No key is in both tables, so for a tag the order in which a caller tries the
// two functions can't change the name found.
std::string_view AddedAudioCodeName(uint32_t code) {
  const AudioCodeRow* row = FindByKey(kAddedAudioCodes, code);
  // A miss gives an empty view, unlike the "Unknown" of WaveFormatName, so a caller can test for
  // it and choose its own fallback. The data pointer of that view is null, so it must not be
  // handed on as a C string.
  return row ? row->value : std::string_view{};
}

// Hands out a view of the table itself, not a copy. The array has static storage and is
// constant-initialized, so the span stays valid for the whole run and can be used even while other
// static objects are being set up.
std::span<const WaveFormatRow> WaveFormatRows() {
  return kWaveFormats;
}

// The same kind of lasting view, over the added rows only. A full listing needs both spans, and
// joining them yields no key twice, as the assertions above guarantee.
std::span<const AudioCodeRow> AddedAudioCodeRows() {
  return kAddedAudioCodes;
}
