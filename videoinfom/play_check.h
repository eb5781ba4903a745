// The playability check's result codes and the table that maps the framework's RenderFile
// answer to them. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/hresult.h"
#include "platform/export.h"

enum QX_FILE_PLAY_ERROR : uint8_t {
  QX_FP_OK,
  QX_FP_AUDIO_ERROR,
  QX_FP_VIDEO_ERROR,
  QX_FP_OTHER_STREAM_ERROR,
  QX_FP_OUT_OF_MEMORY,  // kept for callers; no RenderFile answer maps to it
  QX_FP_CANNOT_CONNECT_FILTERS,
  QX_FP_CANNOT_LOAD_SOURCE_FILTER,
  QX_FP_CANNOT_RENDER,
  QX_FP_INVALID_FILE_FORMAT,
  QX_FP_UNKNOWN_FILE_TYPE,
  QX_FP_UNSUPPORTED_STREAM,
  QX_FP_UNKNOWN_ERROR,
  QX_FP_FAIL
};

// Maps a RenderFile result (compared as an exact 32-bit value) to the error value and message;
// true only for S_OK.
MP_API bool PlayErrorFromResult(HRESULT hr, QX_FILE_PLAY_ERROR& error, std::u16string& message);

// The enumeration value's name ("QX_FP_OK", ...), for reports.
MP_API const char* PlayErrorName(QX_FILE_PLAY_ERROR error);
