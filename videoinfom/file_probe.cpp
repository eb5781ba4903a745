#include "videoinfom/file_probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/dshow/dshow.h"
#include "platform/dshow/filter_base.h"
#include "platform/dshow/media_det_details.h"
#include "platform/io/byte_source.h"
#include "platform/vcl/exceptions.h"
#include "qx_ds_adds_for_info/fourcc.h"
#include "videoinfom/iso639.h"
#include "videoinfom/names.h"
#include "videoinfom/videoinfom.h"
#include "videoinfom/writer.h"

namespace {

using W = TQXVideoInfoWriter;

// Rounds half to even, as the component's numbers promise (the default FE_TONEAREST mode).
// A value outside the 64-bit range is an invalid operation, not undefined behaviour.
int64_t RoundEven(double v) {
  double r = std::nearbyint(v);
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    throw EInvalidOp("Invalid floating point operation");
  return static_cast<int64_t>(r);
}

int64_t TruncToInt64(double v) {
  double t = std::trunc(v);
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
    throw EInvalidOp("Invalid floating point operation");
  return static_cast<int64_t>(t);
}

// Keeps the low 32 bits, as an int field does when a wider count is stored in it.
int32_t Low32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// The format block of mt as a record of type T, or null when there is none or it is too short
// to hold one (a short block is treated as absent rather than read past its end).
template <class T>
const T* Block(const AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat == 0 || !mt.pbFormat || mt.cbFormat < sizeof(T)) return nullptr;
  return reinterpret_cast<const T*>(mt.pbFormat);
}

// PCMWAVEFORMAT: WAVEFORMATEX without its closing cbSize.
constexpr size_t kPcmWaveFormatSize = 16;

// Tags whose samples are stored as they are, so that their layout gives the rate: PCM, float,
// A-law and mu-law, and the extensible form (whose sub-format is not examined).
bool IsUncompressedTag(WORD tag) {
  return tag == 0x0001 || tag == 0x0003 || tag == 0x0006 || tag == 0x0007 || tag == 0xFFFE;
}

// The code that a subtype of the framework's code family ({code-0000-0010-8000-00AA00389B71})
// is made from; 0 for any other subtype.
uint32_t SubtypeCode(const GUID& subtype) {
  static constexpr uint8_t kTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  if (subtype.Data2 != 0x0000 || subtype.Data3 != 0x0010 ||
      std::memcmp(subtype.Data4, kTail, sizeof kTail) != 0)
    return 0;
  return subtype.Data1;
}

// A text that one of the Media Detector's description calls hands out, taken and freed; empty
// when the call fails or has none.
template <class Call>
std::string DescriptionText(Call call) {
  LPOLESTR text = nullptr;
  HRESULT hr = call(&text);
  std::string out = hr == S_OK && text ? Utf16ToUtf8(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

void WriteTypeName(TQXVideoInfo& t, const TypeName& n) {
  std::string* field = nullptr;
  switch (n.field) {
    case TypeField::AudioMajorType:
      field = &W::AudioMajorType(t);
      break;
    case TypeField::VideoMajorType:
      field = &W::VideoMajorType(t);
      break;
    case TypeField::OtherMajorType:
      field = &W::OtherMajorType(t);
      break;
    case TypeField::VideoSubType:
      field = &W::VideoSubType(t);
      break;
    case TypeField::AudioSubType:
      field = &W::AudioSubType(t);
      break;
    case TypeField::OtherSubType:
      field = &W::OtherSubType(t);
      break;
  }
  field->assign(n.name);
}

// The probe's state for one call: the last length and frame rate read from any stream.
class Probe {
 public:
  Probe(IMediaDet* det, IMediaDetDescription* description, TQXVideoInfo& t)
      : det_(det), description_(description), t_(t), v_(W::Video(t)) {}

  void Stream(int32_t index) {
    if (det_->put_CurrentStream(index) != S_OK) return;
    // The type of the stream before is released here, and the last when the probe ends.
    type_ = mp::OwnedMediaType();
    if (det_->get_StreamMediaType(type_.get()) != S_OK) return;
    const AM_MEDIA_TYPE& mt = *type_;
    WriteTypeName(t_, MajorTypeName(mt.majortype));
    WriteTypeName(t_, SubTypeName(mt.subtype));

    const GUID& f = mt.formattype;
    if (f == FORMAT_VideoInfo) return VideoInfo();
    if (f == FORMAT_VideoInfo2) return VideoInfo2();
    if (f == FORMAT_WaveFormatEx) return Audio();
    if (f == FORMAT_MPEGVideo) return MpegVideo();
    if (f == FORMAT_MPEG2Video) return Mpeg2Video();
    if (f == FORMAT_DvInfo)
      v_.OtherFormatType = "DvInfo";
    else if (f == FORMAT_MPEGStreams)
      v_.OtherFormatType = "MPEGStreams";
    else if (f == FORMAT_DolbyAC3)
      v_.OtherFormatType = "DolbyAC3";
    else if (f == FORMAT_MPEG2Audio)
      v_.OtherFormatType = "MPEG2Audio";
    else if (f == FORMAT_DVD_LPCMAudio)
      v_.OtherFormatType = "DVD_LPCMAudio";
    else
      v_.OtherFormatType = "Unknown";
  }

 private:
  // Reads the stream length into the shared double; on success, writes it as duration texts.
  bool ReadLength(std::string& duration, std::string& durationMs) {
    double len = 0;
    if (det_->get_StreamLength(&len) != S_OK) return false;
    length_ = len;
    duration = SecondsToTimeText(Low32(TruncToInt64(len)));
    durationMs = std::to_string(RoundEven(len * 1000.0));
    return true;
  }
  void ReadRate() {
    double fps = 0;
    if (det_->get_FrameRate(&fps) == S_OK) {
      rate_ = fps;
      v_.FrameRate = fps;
    }
  }
  void FrameCount() { v_.FramesCount = Low32(RoundEven(length_ * rate_)); }
  void Size(const BITMAPINFOHEADER& bmi) {
    v_.Width = bmi.biWidth;
    v_.Height = bmi.biHeight;
  }
  void CodecFromTable(const BITMAPINFOHEADER& bmi) {
    v_.FOURCC = GetFOURCC(bmi.biCompression);
    v_.Codec = CodecNameFromFOURCC(v_.FOURCC);
    if (v_.Codec == "Unknown Codec") v_.Codec = DecoderName(std::move(v_.Codec));
  }
  // A stream that no table names, under a code nobody registered or none at all, still has the
  // name that the back end's decoders know it by; `unknown` where it has none either.
  std::string DecoderName(std::string unknown) {
    if (!description_) return unknown;
    std::string name =
        DescriptionText([&](LPOLESTR* text) { return description_->get_StreamCodecName(text); });
    return name.empty() ? unknown : name;
  }
  // The audio format's name: the transcribed table's for its tag; for a tag that the table
  // lacks, or for the "unknown" tag 0 where the subtype names a code, the name of today's code;
  // else the decoder's name, as for video.
  std::string AudioName(WORD tag) {
    std::string_view name = WaveFormatName(tag);
    if (tag == 0 || name == "Unknown") {
      std::string_view added = AddedAudioCodeName(tag ? tag : SubtypeCode(type_->subtype));
      if (!added.empty()) return std::string(added);
      return DecoderName(std::string(name));
    }
    return std::string(name);
  }
  // The aspect ratio from the frame size: the quotient first, so a height of 0 fails before
  // anything aspect-related is written.
  void AspectFromSize(const BITMAPINFOHEADER& bmi) {
    double ratio = CheckedDivide(bmi.biWidth, bmi.biHeight);
    std::string text = GetAspectFromResolution(bmi.biWidth, bmi.biHeight, v_.AspectX, v_.AspectY);
    v_.AspectRatio = std::move(text);
    v_.AspectRatioValue = ratio;
  }

  // What both bitmap-header blocks give, in order: size, rate, frame count, code, bit rate.
  void BitmapSteps(const BITMAPINFOHEADER& bmi, DWORD bitrate) {
    Size(bmi);
    ReadRate();
    FrameCount();
    CodecFromTable(bmi);
    v_.Bitrate = static_cast<double>(bitrate);
  }

  void VideoInfo() {
    ReadLength(v_.Duration, v_.DurationMS);
    const auto* vih = Block<VIDEOINFOHEADER>(*type_);
    if (!vih) return;
    BitmapSteps(vih->bmiHeader, vih->dwBitRate);
    AspectFromSize(vih->bmiHeader);
  }

  void VideoInfo2() {
    ReadLength(v_.Duration, v_.DurationMS);
    const auto* vih = Block<VIDEOINFOHEADER2>(*type_);
    if (!vih) return;
    BitmapSteps(vih->bmiHeader, vih->dwBitRate);
    v_.AspectX = static_cast<int32_t>(vih->dwPictAspectRatioX);
    v_.AspectY = static_cast<int32_t>(vih->dwPictAspectRatioY);
    // A zero denominator only zeroes the value; the probe goes on.
    v_.AspectRatioValue =
        v_.AspectY == 0 ? 0.0 : static_cast<double>(v_.AspectX) / static_cast<double>(v_.AspectY);
    v_.AspectRatio =
        std::to_string(vih->dwPictAspectRatioX) + ":" + std::to_string(vih->dwPictAspectRatioY);
  }

  // MPEG-1 and MPEG-2 video name the codec by the code itself, and leave FOURCC alone.
  void MpegVideo() {
    ReadLength(v_.Duration, v_.DurationMS);
    const auto* info = Block<MPEG1VIDEOINFO>(*type_);
    if (!info) return;
    const BITMAPINFOHEADER& bmi = info->hdr.bmiHeader;
    Size(bmi);
    v_.Codec = GetFOURCC(bmi.biCompression);
    ReadRate();
    v_.Bitrate = static_cast<double>(info->hdr.dwBitRate);
    FrameCount();
    AspectFromSize(bmi);
  }

  void Mpeg2Video() {
    ReadLength(v_.Duration, v_.DurationMS);
    const auto* info = Block<MPEG2VIDEOINFO>(*type_);
    if (!info) return;
    const BITMAPINFOHEADER& bmi = info->hdr.bmiHeader;
    Size(bmi);
    v_.Codec = GetFOURCC(bmi.biCompression);
    ReadRate();
    FrameCount();
    v_.Bitrate = static_cast<double>(info->hdr.dwBitRate);
    AspectFromSize(bmi);
  }

  void Audio() {
    // The old 16-byte PCMWAVEFORMAT is a wave format too: it only lacks cbSize, which the
    // probe does not read.
    const auto& mt = *type_;
    if (mt.cbFormat < kPcmWaveFormatSize || !mt.pbFormat) return;
    WAVEFORMATEX format{};
    std::memcpy(&format, mt.pbFormat, std::min<size_t>(mt.cbFormat, sizeof format));
    const WAVEFORMATEX* wf = &format;
    auto stream = std::make_unique<TQXAudioStreamInfo>();
    ReadLength(stream->Duration, stream->DurationMS);
    stream->Codec = AudioName(wf->wFormatTag);
    stream->SampleRate = std::to_string(wf->nSamplesPerSec);
    // Bits per second, as for the video stream: the declared byte rate when there is one, else,
    // for uncompressed samples only, what the sample layout gives. Compressed audio that
    // declares no rate has none that the block could tell.
    uint64_t bitrate = 0;
    if (wf->nAvgBytesPerSec != 0)
      bitrate = uint64_t{wf->nAvgBytesPerSec} * 8;
    else if (IsUncompressedTag(wf->wFormatTag))
      bitrate = uint64_t{wf->wBitsPerSample} * wf->nSamplesPerSec * wf->nChannels;
    stream->Bitrate = std::to_string(bitrate);
    stream->BPS = std::to_string(wf->wBitsPerSample);
    stream->Channels = std::to_string(wf->nChannels);
    W::AudioStreams(t_).Add(stream.release());
  }

  IMediaDet* det_;
  IMediaDetDescription* description_;  // null where the detector has none
  TQXVideoInfo& t_;
  TQXVideoStreamInfo& v_;
  mp::OwnedMediaType type_;  // the current stream's
  double length_ = 0;
  double rate_ = 0;
};

// The details of the detector's open file, where it has them, with the languages named.
void ReadDetails(IMediaDet* det, TQXFileDetails& details) {
  ComPtr<IMediaDetDetails> source;
  if (det->QueryInterface(IID_IMediaDetDetails,
                          reinterpret_cast<void**>(source.ReleaseAndGetAddressOf())) != S_OK ||
      source->GetDetails(&details) != S_OK) {
    details = {};
    return;
  }
  for (TQXStreamDetails& s : details.Streams)
    s.LanguageName = std::string(LanguageNameFromCode(s.Language));
}

bool IsExistingFile(const std::string& path) {
  struct stat st {};
  // Only regular files: a folder counts as missing, and a FIFO or device would block the
  // demuxer forever.
  return mp::io::IsRemoteName(path) || mp::io::IsReaderName(path) ||
         (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
}

std::string TwoDigits(int64_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(n));
  return buf;
}

}  // namespace

std::string ContainerExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  for (size_t i = dot + 1; i < path.size(); ++i) {
    char c = path[i];
    // A separator after the dot: the dot belongs to a folder name, not to the file.
    if (c == '/' || c == '\\') return {};
    if (c == ':' && i == 1) return {};
  }
  std::string ext;
  for (size_t i = dot + 1; i < path.size(); ++i) {
    char c = path[i];
    if (c == '.') continue;
    ext.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return ext;
}

std::string SecondsToTimeText(int32_t s) {
  int64_t minutes = s / 60;
  int64_t seconds = s - 60 * minutes;
  int64_t hours = minutes / 60;
  if (hours > 0)
    return TwoDigits(hours) + ":" + TwoDigits(minutes - 60 * hours) + ":" + TwoDigits(seconds);
  return TwoDigits(minutes) + ":" + TwoDigits(seconds);
}

std::string GetAspectFromResolution(int32_t width, int32_t height, int32_t& x, int32_t& y) {
  const double r = CheckedDivide(width, height);
  if (r == 0.0) throw EZeroDivide("Floating point division by zero");  // a width of 0
  if (!(r > 0.0)) return {};  // negative: no pair can qualify
  auto fits = [r](int i, int j) {
    double q = (static_cast<double>(i) / static_cast<double>(j)) / r;
    double p = 100.0 * q;
    return p >= 99.98 && p <= 100.02;
  };
  for (int i = 1; i <= 100; ++i) {
    // For a given i the quotient falls as j grows, so only the j around i / r can fit; look at
    // that window (one wider on each side for rounding) in increasing order, as a full scan
    // would meet them.
    double centre = static_cast<double>(i) / r;
    double lo = std::floor(centre / 1.0003) - 1;
    double hi = std::ceil(centre / 0.9997) + 1;
    if (hi < 1 || lo > 100) continue;
    int from = lo < 1 ? 1 : static_cast<int>(lo);
    int to = hi > 100 ? 100 : static_cast<int>(hi);
    for (int j = from; j <= to; ++j) {
      if (fits(i, j)) {
        x = i;
        y = j;
        return std::to_string(i) + ":" + std::to_string(j);
      }
    }
  }
  return {};
}

bool QXGetVideoInfo(const std::string& path, TQXVideoInfo& t) {
  W::Details(t) = {};
  if (!IsExistingFile(path)) {
    W::VideoMajorType(t) = "FILE NOT FOUND";
    return false;
  }
  // The transcribed table first, then today's extensions; where neither knows the extension,
  // the format that the back end recognised (below).
  // An object's name ends at its query: "clip.mp4?X-Amz-Signature=..." is an .mp4.
  const std::string extension = ContainerExtension(
      mp::io::IsRemoteName(path) ? path.substr(0, path.find_first_of("?#")) : path);
  std::string_view container = ContainerNameFromExtension(extension);
  if (container.empty()) container = AddedContainerName(extension);
  if (!container.empty()) W::FileFormat(t).assign(container);

  ComPtr<IMediaDet> det;
  if (CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC, IID_IMediaDet,
                       reinterpret_cast<void**>(det.ReleaseAndGetAddressOf())) != S_OK)
    return true;
  const bool details = t.ReadsDetails();
  if (!details) {
    ComPtr<IMediaDetDetails> source;
    if (det->QueryInterface(IID_IMediaDetDetails,
                            reinterpret_cast<void**>(source.ReleaseAndGetAddressOf())) == S_OK)
      source->put_ReadDetails(0);
  }
  if (det->put_Filename(Utf8ToUtf16(path).c_str()) != S_OK) {
    W::VideoMajorType(t) = "ERROR";
    return false;
  }
  ComPtr<IMediaDetDescription> description;
  det->QueryInterface(IID_IMediaDetDescription,
                      reinterpret_cast<void**>(description.ReleaseAndGetAddressOf()));
  if (container.empty() && description) {
    std::string name =
        DescriptionText([&](LPOLESTR* text) { return description->get_ContainerName(text); });
    if (!name.empty()) W::FileFormat(t) = std::move(name);
  }
  if (details) ReadDetails(det.Get(), W::Details(t));
  int32_t count = 0;
  if (det->get_OutputStreams(&count) != S_OK) return true;
  Probe probe(det.Get(), description.Get(), t);
  for (int32_t i = 0; i < count; ++i) probe.Stream(i);
  return true;
}

std::string MediaReadError(const std::string& path) {
  std::string error = "cannot be read as media";
  ComPtr<IMediaDet> det;
  ComPtr<IMediaDetDescription> description;
  if (CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC, IID_IMediaDet,
                       reinterpret_cast<void**>(det.ReleaseAndGetAddressOf())) != S_OK ||
      det->QueryInterface(IID_IMediaDetDescription,
                          reinterpret_cast<void**>(description.ReleaseAndGetAddressOf())) != S_OK ||
      det->put_Filename(Utf8ToUtf16(path).c_str()) == S_OK)
    return error;
  std::string why =
      DescriptionText([&](LPOLESTR* text) { return description->get_OpenProblem(text); });
  return why.empty() ? error : error + ": " + why;
}

void TQXVideoInfo::ReadInfo() {
  try {
    audio_streams_->Clear();
    text_streams_->Clear();
    QXGetVideoInfo(file_name_, *this);
  } catch (...) {
    // Failures show in the fields (VideoMajorType, what was filled so far), never as errors.
  }
}
