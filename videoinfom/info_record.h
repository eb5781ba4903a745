// The record of one probed file that `mediaprobe info --json` writes as a line and the Python
// package returns as a dict: built here, in one place, so that the two cannot drift. Each
// call works on the caller's thread, which must have initialised the object system.
#pragma once

#include <string>

#include "platform/export.h"
#include "platform/io/byte_source.h"
#include "videoinfom/play_check.h"

class TQXVideoInfo;

namespace mp {

// Bumped only when a field changes meaning or the record grows a new part; a new field within a
// part does not bump it. Every JSON output of the kit carries it as "schema": 2 for the record
// of a probed file (schema 1 and its stream details), 1 for the others.
constexpr int kJsonSchema = 1;
constexpr int kInfoJsonSchema = 2;

// Why a path cannot be probed (the system's reason, "is a folder", "not a regular file",
// "Permission denied"), or empty when it is a regular file that opens for reading. number, when
// given, gets the system's error number of the reason (EISDIR for a folder), or 0 when there is
// none: "not a regular file" has no number of its own.
MP_API std::string PathProblem(const std::string& path, int* number = nullptr);

// What the probe of one file found beside the component's fields.
struct InfoResult {
  bool read = false;
  std::string error;
  int errorNumber = 0;  // the system's number of a path problem, else 0
  bool playable = false;
  QX_FILE_PLAY_ERROR code = QX_FP_UNKNOWN_ERROR;
  std::u16string message;
  io::ReadCost cost;  // of the whole probe: the play check and the probe
};

// Probes one file the way the demo does: the play check, then the probe into vi.
MP_API InfoResult ProbeInfo(const std::string& path, TQXVideoInfo& vi);

// The JSON record of the file: {"schema", "file", "ok", then "error" for a file that was not
// read, or "playable", the component's type texts, "Video", "AudioStreams", then the details:
// "Streams", "Chapters" and "Tags"}. One line, no newline.
MP_API std::string InfoJson(const std::string& path, const InfoResult& r, const TQXVideoInfo& vi);

}  // namespace mp
