// The DVD navigator's records, under their published names and layouts. Plain data.
#pragma once

#include "platform/dshow/records.h"

// Numbering starts at 1, so a zeroed value names neither side.
enum DVD_DISC_SIDE : int32_t { DVD_SIDE_A = 1, DVD_SIDE_B = 2 };

enum DVD_VIDEO_COMPRESSION : int32_t {
  DVD_VideoCompression_Other = 0,
  DVD_VideoCompression_MPEG1 = 1,
  DVD_VideoCompression_MPEG2 = 2
};

// Thirteen 4-byte fields with no padding, 52 bytes in all; adding, resizing or reordering one
// shifts the members that follow this record in the title and menu attributes.
struct DVD_VideoAttributes {
  BOOL fPanscanPermitted;
  BOOL fLetterboxPermitted;
  ULONG ulAspectX;
  ULONG ulAspectY;
  ULONG ulFrameRate;  // 50 or 60
  ULONG ulFrameHeight;
  DVD_VIDEO_COMPRESSION Compression;
  BOOL fLine21Field1InGOP;
  BOOL fLine21Field2InGOP;
  ULONG ulSourceResolutionX;
  ULONG ulSourceResolutionY;
  BOOL fIsSourceLetterboxed;
  BOOL fIsFilmMode;
};

enum DVD_AUDIO_APPMODE : int32_t {
  DVD_AudioMode_None = 0,
  DVD_AudioMode_Karaoke = 1,
  DVD_AudioMode_Surround = 2,
  DVD_AudioMode_Other = 3
};

// Zero is AC3, not "unknown": a record that was only zeroed reads as an AC3 stream, so check the
// stream count or presence flag first.
enum DVD_AUDIO_FORMAT : int32_t {
  DVD_AudioFormat_AC3 = 0,
  DVD_AudioFormat_MPEG1 = 1,
  DVD_AudioFormat_MPEG1_DRC = 2,
  DVD_AudioFormat_MPEG2 = 3,
  DVD_AudioFormat_MPEG2_DRC = 4,
  DVD_AudioFormat_LPCM = 5,
  DVD_AudioFormat_DTS = 6,
  DVD_AudioFormat_SDDS = 7,
  DVD_AudioFormat_Other = 8
};

enum DVD_AUDIO_LANG_EXT : int32_t {
  DVD_AUD_EXT_NotSpecified = 0,
  DVD_AUD_EXT_Captions = 1,
  DVD_AUD_EXT_VisuallyImpaired = 2,
  DVD_AUD_EXT_DirectorComments1 = 3,
  DVD_AUD_EXT_DirectorComments2 = 4
};

struct DVD_AudioAttributes {
  DVD_AUDIO_APPMODE AppMode;
  // What this byte means depends on AppMode. Three padding bytes follow it, because AudioFormat
  // needs 4-byte alignment.
  BYTE AppModeData;
  DVD_AUDIO_FORMAT AudioFormat;
  LCID Language;
  DVD_AUDIO_LANG_EXT LanguageExtension;
  BOOL fHasMultichannelInfo;
  DWORD dwFrequency;
  BYTE bQuantization;
  BYTE bNumberOfChannels;
  DWORD dwReserved[2];
};

struct DVD_MUA_MixingInfo {
  BOOL fMixTo0;
  BOOL fMixTo1;
  BOOL fMix0InPhase;
  BOOL fMix1InPhase;
  DWORD dwSpeakerPosition;
};

struct DVD_MUA_Coeff {
  double log2_alpha;
  double log2_beta;
};

// The arrays run in parallel: Info[i] and Coeff[i] belong together. Info takes 8 * 20 = 160 bytes,
// a multiple of 8, so the doubles in Coeff follow without padding.
struct DVD_MultichannelAudioAttributes {
  DVD_MUA_MixingInfo Info[8];
  DVD_MUA_Coeff Coeff[8];
};

enum DVD_SUBPICTURE_TYPE : int32_t {
  DVD_SPType_NotSpecified = 0,
  DVD_SPType_Language = 1,
  DVD_SPType_Other = 2
};

enum DVD_SUBPICTURE_CODING : int32_t {
  DVD_SPCoding_RunLength = 0,
  DVD_SPCoding_Extended = 1,
  DVD_SPCoding_Other = 2
};

// The values have gaps (4, 8 and 10 to 12), so compare with the names and do not index a dense
// table by them.
enum DVD_SUBPICTURE_LANG_EXT : int32_t {
  DVD_SP_EXT_NotSpecified = 0,
  DVD_SP_EXT_Caption_Normal = 1,
  DVD_SP_EXT_Caption_Big = 2,
  DVD_SP_EXT_Caption_Children = 3,
  DVD_SP_EXT_CC_Normal = 5,
  DVD_SP_EXT_CC_Big = 6,
  DVD_SP_EXT_CC_Children = 7,
  DVD_SP_EXT_Forced = 9,
  DVD_SP_EXT_DirectorComments_Normal = 13,
  DVD_SP_EXT_DirectorComments_Big = 14,
  DVD_SP_EXT_DirectorComments_Children = 15
};

struct DVD_SubpictureAttributes {
  DVD_SUBPICTURE_TYPE Type;
  DVD_SUBPICTURE_CODING CodingMode;
  LCID Language;
  DVD_SUBPICTURE_LANG_EXT LanguageExtension;
};

// Other is 3 and the value 2 has no name here, unlike DVD_AUDIO_APPMODE, where 2 is Surround; do
// not cast one enum to the other.
enum DVD_TITLE_APPMODE : int32_t {
  DVD_AppMode_Not_Specified = 0,
  DVD_AppMode_Karaoke = 1,
  DVD_AppMode_Other = 3
};

// One byte each; bFrames carries the frame rate in its top two bits on real discs.
struct DVD_HMSF_TIMECODE {
  BYTE bHours;
  BYTE bMinutes;
  BYTE bSeconds;
  // A byte of 0xC5 holds 3 in the top two bits and 5 in the low six, so mask with 0x3F before
  // using it as a frame number.
  BYTE bFrames;
};

// Separate bits that combine: 0x2 | 0x4 = 0x6 is 30 fps with drop-frame counting.
enum DVD_TIMECODE_FLAGS : int32_t {
  DVD_TC_FLAG_25fps = 0x1,
  DVD_TC_FLAG_30fps = 0x2,
  DVD_TC_FLAG_DropFrame = 0x4,
  DVD_TC_FLAG_Interpolated = 0x8
};

struct DVD_TitleAttributes {
  // Both members share the same four bytes and nothing in the record tells which one is held.
  // Writing one overwrites the other, so the reader must know what the filling call stored.
  union {
    DVD_TITLE_APPMODE AppMode;
    DVD_HMSF_TIMECODE TitleLength;
  };
  DVD_VideoAttributes VideoAttributes;
  // Counts the entries in use in the audio arrays, from index 0. Both arrays have 8 places, so a
  // loop must not run past 8 whatever the count says.
  ULONG ulNumberOfAudioStreams;
  DVD_AudioAttributes AudioAttributes[8];
  DVD_MultichannelAudioAttributes MultichannelAudioAttributes[8];
  // Same rule as for audio, with room for 32 entries.
  ULONG ulNumberOfSubpictureStreams;
  DVD_SubpictureAttributes SubpictureAttributes[32];
};

struct DVD_MenuAttributes {
  // Indexed from 0 while regions count from 1: entry 0 is region 1 and entry 7 is region 8.
  BOOL fCompatibleRegion[8];
  DVD_VideoAttributes VideoAttributes;
  // A menu has at most one audio and one subpicture stream, so a flag replaces the count; the
  // attributes after each flag mean something only when it is set.
  BOOL fAudioPresent;
  DVD_AudioAttributes AudioAttributes;
  BOOL fSubpicturePresent;
  DVD_SubpictureAttributes SubpictureAttributes;
};

// The two leading DWORDs place the doubles at offset 8 without padding, and the four reserved ones
// end the record at 8 + 48 + 16 = 72 bytes, the size a caller puts in dwSize.
struct DVD_DECODER_CAPS {
  DWORD dwSize;  // set by the caller to sizeof(DVD_DECODER_CAPS)
  DWORD dwAudioCaps;
  double dFwdMaxRateVideo;
  double dFwdMaxRateAudio;
  double dFwdMaxRateSP;
  double dBwdMaxRateVideo;
  double dBwdMaxRateAudio;
  double dBwdMaxRateSP;
  DWORD dwRes1;
  DWORD dwRes2;
  DWORD dwRes3;
  DWORD dwRes4;
};

using SPRMARRAY = WORD[24];
using GPRMARRAY = WORD[16];

struct AM_DVD_RENDERSTATUS {
  HRESULT hrVPEStatus;
  BOOL bDvdVolInvalid;
  BOOL bDvdVolUnknown;
  BOOL bNoLine21In;
  BOOL bNoLine21Out;
  int32_t iNumStreams;
  int32_t iNumStreamsFailed;
  DWORD dwFailedStreamsFlag;
};

// These four pick hardware or software decoding; PREFER allows the other kind as a fallback, ONLY
// does not.
inline constexpr DWORD AM_DVD_HWDEC_PREFER = 0x01;
inline constexpr DWORD AM_DVD_HWDEC_ONLY = 0x02;
inline constexpr DWORD AM_DVD_SWDEC_PREFER = 0x04;
inline constexpr DWORD AM_DVD_SWDEC_ONLY = 0x08;
// Belongs to the navigator's playback commands, not to the decoder choices above.
inline constexpr DWORD DVD_CMD_FLAG_None = 0;

// Which streams RenderDvdVideoVolume could not render (AM_DVD_RENDERSTATUS.dwFailedStreamsFlag).
inline constexpr DWORD AM_DVD_STREAM_VIDEO = 0x01;
// The bits add up: a flag of 0x05 means that video and subpicture both failed.
inline constexpr DWORD AM_DVD_STREAM_AUDIO = 0x02;
inline constexpr DWORD AM_DVD_STREAM_SUBPIC = 0x04;

// GetTitleParentalLevels: one bit per level at which the title plays.
enum DVD_PARENTAL_LEVEL : int32_t {
  // Level n is bit n + 7, so level 1 is 0x0100 and level 8 is 0x8000. A title that plays at levels
  // 3 to 8 gives 0xFC00.
  DVD_PARENTAL_LEVEL_8 = 0x8000,
  DVD_PARENTAL_LEVEL_7 = 0x4000,
  DVD_PARENTAL_LEVEL_6 = 0x2000,
  DVD_PARENTAL_LEVEL_5 = 0x1000,
  DVD_PARENTAL_LEVEL_4 = 0x0800,
  DVD_PARENTAL_LEVEL_3 = 0x0400,
  DVD_PARENTAL_LEVEL_2 = 0x0200,
  DVD_PARENTAL_LEVEL_1 = 0x0100
};

// GetCurrentUOPS: bit n is the disc's user operation n (set: prohibited now).
enum VALID_UOP_FLAG : int32_t {
  // A mask of 0x00080008 has bits 3 and 19 set, so Stop and Pause_On are prohibited and the other
  // operations are allowed.
  UOP_FLAG_Play_Title_Or_AtTime = 0x00000001,
  UOP_FLAG_Play_Chapter = 0x00000002,
  UOP_FLAG_Play_Title = 0x00000004,
  UOP_FLAG_Stop = 0x00000008,
  UOP_FLAG_ReturnFromSubMenu = 0x00000010,
  UOP_FLAG_Play_Chapter_Or_AtTime = 0x00000020,
  UOP_FLAG_PlayPrev_Or_Replay_Chapter = 0x00000040,
  UOP_FLAG_PlayNext_Chapter = 0x00000080,
  UOP_FLAG_Play_Forwards = 0x00000100,
  UOP_FLAG_Play_Backwards = 0x00000200,
  UOP_FLAG_ShowMenu_Title = 0x00000400,
  UOP_FLAG_ShowMenu_Root = 0x00000800,
  UOP_FLAG_ShowMenu_SubPic = 0x00001000,
  UOP_FLAG_ShowMenu_Audio = 0x00002000,
  UOP_FLAG_ShowMenu_Angle = 0x00004000,
  UOP_FLAG_ShowMenu_Chapter = 0x00008000,
  UOP_FLAG_Resume = 0x00010000,
  UOP_FLAG_Select_Or_Activate_Button = 0x00020000,
  UOP_FLAG_Still_Off = 0x00040000,
  UOP_FLAG_Pause_On = 0x00080000,
  UOP_FLAG_Select_Audio_Stream = 0x00100000,
  UOP_FLAG_Select_SubPic_Stream = 0x00200000,
  UOP_FLAG_Select_Angle = 0x00400000,
  UOP_FLAG_Select_Karaoke_Audio_Presentation_Mode = 0x00800000,
  UOP_FLAG_Select_Video_Mode_Preference = 0x01000000
};

// DVD_DECODER_CAPS.dwAudioCaps: the audio formats the decoders take.
inline constexpr DWORD DVD_AUDIO_CAPS_AC3 = 0x01;
// These are bits, not DVD_AUDIO_FORMAT values: LPCM is 0x04 here but 5 there. A decoder set for
// AC3 and LPCM reports 0x05.
inline constexpr DWORD DVD_AUDIO_CAPS_MPEG2 = 0x02;
inline constexpr DWORD DVD_AUDIO_CAPS_LPCM = 0x04;
inline constexpr DWORD DVD_AUDIO_CAPS_DTS = 0x08;
inline constexpr DWORD DVD_AUDIO_CAPS_SDDS = 0x10;
