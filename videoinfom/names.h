// Lookups that turn what the probe finds (file extension, media type GUIDs, wave format tag,
// four-character code) into the readable names the component publishes. Internal to the
// component unit. Pure functions over constant tables: any thread, no allocation except the
// returned std::string of CodecNameFromFOURCC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/guid.h"

// The component field that a type name is written to.
enum class TypeField : uint8_t {
  AudioMajorType,
  VideoMajorType,
  OtherMajorType,
  VideoSubType,
  AudioSubType,
  OtherSubType
};
struct TypeName {
  std::string_view name;
  TypeField field;
};

// Container name for an extension that is already upper-cased (a-z only) and without dots;
// empty view when the extension is not a key (the caller then leaves FileFormat unchanged).
std::string_view ContainerNameFromExtension(std::string_view extension);
// Container name for an extension of today's files that the transcribed table lacks ("WAV"
// gives "Wave"), in the same form; empty view when the extension is not a key.
std::string_view AddedContainerName(std::string_view extension);
// Major type name and field; the default row for an unknown GUID.
TypeName MajorTypeName(const GUID& majortype);
// Subtype name and field; "UnKnown " to OtherSubType for an unknown GUID.
TypeName SubTypeName(const GUID& subtype);
// Wave format name for a tag; "Unknown" for a tag not in the table.
std::string_view WaveFormatName(uint16_t tag);
// Audio format name for a code of today's formats that the wave format table lacks: a wave
// format tag registered since, or the four-character code that an audio subtype is made from
// where no tag names the format ("twos"); empty view when the code is not a key.
std::string_view AddedAudioCodeName(uint32_t code);
// Codec name for the text of a four-character code; "Unknown Codec" by default.
std::string CodecNameFromFOURCC(std::string_view code);
