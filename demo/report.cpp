/*
 * Turns numbers and a probed component into report text. FileInfoLines copies the video record,
 * then walks the audio and text streams by index, passing whole numbers to IntegerText and the
 * frame rate and bitrate to FloatText. FloatText takes digits and exponent from snprintf but
 * places the separator itself, so that comes from the caller and not from the C locale.
 */
#include "demo/report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "videoinfom/videoinfom.h"

namespace mp {

std::string IntegerText(int64_t v) {
  return std::to_string(v);
}

std::string FloatText(double v, char sep) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  // Negative zero compares equal too, so it prints without a minus sign.
  if (v == 0) return "0";
  // 15 significant digits, as d.dddddddddddddde<exp>: the rounding decides the exponent.
  char buf[40];
  // 29.97 becomes 2.99700000000000e+01: exponent 1 and, once the trailing zeros go, digits 2997.
  std::snprintf(buf, sizeof buf, "%.14e", v);
  std::string s(buf);
  bool negative = s[0] == '-';
  if (negative) s.erase(0, 1);
  size_t e = s.find('e');
  int exp = std::atoi(s.c_str() + e + 1);
  std::string digits = s.substr(0, 1) + s.substr(2, e - 2);  // 15 digits, no point
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  // 999999999999999 has exponent 14 and stays plain, 1e15 does not; 0.00001 has -5 and stays
  // plain, 0.000009 gives 9E-6.
  if (exp >= 15 || exp < -5) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += sep + digits.substr(1);
    out += "E" + std::to_string(exp);
    return out;
  }
  if (exp < 0) {
    out += "0";
    out += sep;
    out += std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    return out;
  }
  size_t intDigits = static_cast<size_t>(exp) + 1;
  // Stripped zeros are put back up to the units place: 800000 has the digit 8 and six integer
  // places, so five zeros follow.
  if (digits.size() <= intDigits) {
    out += digits + std::string(intDigits - digits.size(), '0');
  } else {
    out += digits.substr(0, intDigits);
    out += sep;
    out += digits.substr(intDigits);
  }
  return out;
}

// An empty field still yields its line, so positions are fixed: the first audio block starts at
// index 12, the second at 20.
std::vector<std::string> FileInfoLines(const TQXVideoInfo& vi, bool playable, char sep) {
  std::vector<std::string> lines;
  lines.push_back(playable ? "This file is playable" : "This file is not playable");
  lines.emplace_back();
  TQXVideoStreamInfo v = vi.Video();
  lines.push_back("Video");
  lines.push_back("Codec: " + v.Codec);
  lines.push_back("Duration: " + v.Duration);
  lines.push_back("Width: " + IntegerText(v.Width));
  lines.push_back("Height: " + IntegerText(v.Height));
  lines.push_back("FOURCC: " + v.FOURCC);
  lines.push_back("Aspect Ratio: " + v.AspectRatio);
  lines.push_back("Frame rate: " + FloatText(v.FrameRate, sep));
  lines.push_back("Bitrate: " + FloatText(v.Bitrate, sep));
  lines.push_back("Frames count: " + IntegerText(v.FramesCount));
  for (int32_t k = 1; k <= vi.AudioStreamsCount(); ++k) {
    const TQXAudioStreamInfo* a = vi.AudioStream(static_cast<uint32_t>(k - 1));
    lines.push_back("Audio #" + IntegerText(k));
    lines.push_back("Codec: " + a->Codec);
    lines.push_back("Codec info: " + a->CodecInfo);
    lines.push_back("Duration: " + a->Duration);
    lines.push_back("Bitrate: " + a->Bitrate);
    lines.push_back("Channels: " + a->Channels);
    lines.push_back("Sample rate: " + a->SampleRate);
    lines.push_back("BPS: " + a->BPS);
  }
  for (int32_t k = 1; k <= vi.TextStreamsCount(); ++k) {
    const TQXTextStreamInfo* t = vi.TextStream(static_cast<uint32_t>(k - 1));
    lines.push_back("Text #" + IntegerText(k));
    lines.push_back("Codec: " + t->Codec);
    lines.push_back("Codec info: " + t->CodecInfo);
    lines.push_back("Language: " + t->Language);
  }
  return lines;
}

}  // namespace mp
