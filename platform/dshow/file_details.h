// The details of a probed file beside the component's records: every media stream with its
// language, title and flags, the picture's colour, HDR metadata and rotation, the sound's
// channel layout, the subtitles' format, the chapters and the container's tags. Plain values
// without any type of the decoder library; TQXVideoInfo::Details() hands out its copy, which
// ReadInfo replaces. Any thread may read a copy. It lives beside the Media Detector's
// interfaces because the back end fills it (IMediaDetDetails); the component's readers include
// videoinfom/details.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The mastering display of HDR video (SMPTE ST 2086): the colour volume the picture was graded
// on.
struct TQXMasteringDisplay {
  // "BT.2020", "Display P3", "DCI-P3" or "BT.709" when the primaries and white point are those
  // of that standard, else "R: x=0.6800 y=0.3200, G: ..., B: ..., WP: ...".
  std::string Primaries;
  double MinLuminance = 0;  // cd/m²
  double MaxLuminance = 0;  // cd/m²
};

// One video, audio or subtitle stream of the file (cover pictures are not streams here).
struct TQXStreamDetails {
  int32_t Index = 0;         // the stream's index in the container, counting every stream
  std::string Type;          // "video", "audio" or "subtitle"
  std::string Codec;         // the decoder library's short name ("h264", "ac3", "subrip")
  std::string CodecName;     // its long name ("H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10")
  std::string Language;      // the stored ISO 639-2 code; empty when none is stored or "und"
  std::string LanguageName;  // English name of Language ("German"); empty when unknown
  std::string Title;
  bool Default = false;
  bool Forced = false;
  bool HearingImpaired = false;
  bool VisualImpaired = false;
  bool Commentary = false;

  // Video.
  int32_t Width = 0, Height = 0;  // coded picture size
  // The size a player shows: width scaled by the pixel aspect, then turned by Rotation.
  int32_t DisplayWidth = 0, DisplayHeight = 0;
  int32_t Rotation = 0;  // degrees clockwise that a player turns the picture: 0, 90, 180, 270
  std::string Profile;   // video and audio: "High", "Main 10", "LC", "HE-AAC", "DTS-HD MA"
  std::string Level;     // "4.1" for H.264, HEVC and AV1, "Main" or "High" for MPEG-2
  int32_t BitDepth = 0;  // video and audio; 0 unknown (lossy audio has none)
  std::string ChromaSubsampling;  // "4:2:0", "4:2:2", "4:4:4"; empty unknown
  std::string ScanType;           // "Progressive", "Interlaced"; empty unknown
  std::string FieldOrder;         // "TFF", "BFF"; empty for progressive or unknown
  // The decoder library's names ("bt2020", "smpte2084", "bt2020nc", "tv"); empty unspecified.
  std::string ColorPrimaries, TransferCharacteristics, MatrixCoefficients, ColorRange;
  // "HDR10" (PQ transfer), "HDR10+" (its dynamic metadata), "HLG", "Dolby Vision Profile 8.1";
  // empty for SDR.
  std::string HDRFormat;
  std::optional<TQXMasteringDisplay> MasteringDisplay;
  int32_t MaxCLL = 0, MaxFALL = 0;  // cd/m²; 0 absent
  std::string FrameRateExact;       // "30000/1001"; empty unknown
  std::string FrameRateMode;        // "CFR" or "VFR"; empty when no rate is known
  bool ClosedCaptions = false;      // EIA-608/708 captions (ATSC A/53) in the first packets

  // Audio.
  std::string ChannelLayout;  // "5.1(side)", "stereo"; empty unknown
  int32_t SampleRate = 0;
  int32_t Channels = 0;

  // Subtitles: "SubRip", "ASS", "WebVTT", "mov_text", "PGS", "VobSub", "DVB", ...
  std::string Format;
};

struct TQXChapter {
  int64_t StartMS = 0;
  int64_t EndMS = 0;
  std::string Title;
};

struct TQXFileDetails {
  // The container that the content shows, whatever the file's name says: the demuxer's name
  // ("wav", "matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2") and its readable name.
  std::string Container, ContainerName;
  std::vector<TQXStreamDetails> Streams;  // in file order
  std::vector<TQXChapter> Chapters;
  // The container's tags in file order, keys in lower case, each key once.
  std::vector<std::pair<std::string, std::string>> Tags;
};
