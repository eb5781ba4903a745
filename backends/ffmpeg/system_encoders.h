// The encoders of the machine's own FFmpeg: the shared libavcodec whose major version matches
// the kit's FFmpeg headers, opened with dlopen (RTLD_LOCAL) the first time someone asks and kept
// for the life of the process. Nothing else in the kit loads it; the kit's own FFmpeg may be a
// private copy without encoders. Loading and reading are thread-safe; the table never changes
// once loaded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/dialogs.h"
#include "platform/com/guid.h"

namespace mp::ffmpeg {

// Namespace of the encoders' name-based class GUIDs (see NameBasedGuid).
inline constexpr GUID kEncoderGuidNamespace = MakeGuid("{508A5328-CD4F-4B00-AD5E-B0316B17DC05}");

struct SystemEncoder {
  std::string name;      // FFmpeg's short name ("libx264")
  std::string longName;  // its long name, or the short name when it has none
  bool video = false;    // else audio
  int codecId = 0;
  CLSID clsid{};                // NameBasedGuid(kEncoderGuidNamespace, name)
  std::string fccHandler;       // what AVI stores for a video encoder's codec; empty for audio
  bool hasOptions = false;      // the encoder has a private option table
  const void* codec = nullptr;  // the library's AVCodec
};

class SystemEncoders {
 public:
  // The machine's encoders, loading the library on the first call; null when it cannot be had.
  static const SystemEncoders* Get();
  // Whether Get has loaded the library (it is never loaded otherwise).
  static bool Loaded();

  const std::vector<SystemEncoder>& Encoders() const { return encoders_; }
  const SystemEncoder* Find(std::string_view name) const;
  // The encoder's private options, one row each, with the values of a newly made encoder.
  std::vector<DialogRow> Options(const SystemEncoder& encoder) const;
  // What an about box says of the encoder: long name, code, capabilities, FFmpeg's version.
  std::vector<std::pair<std::string, std::string>> About(const SystemEncoder& encoder) const;

  struct Api;  // the library's entry points

 private:
  SystemEncoders() = default;
  const Api* api_ = nullptr;
  std::vector<SystemEncoder> encoders_;
};

}  // namespace mp::ffmpeg
