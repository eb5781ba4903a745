// The kit's logger: what the back ends and the libraries under them (libdvdread, FFmpeg) have to
// say goes here, never straight to the terminal. Silent by default; MEDIAPROBE_LOG=error,
// warning, info or debug writes that level and above to standard error, and a host may install
// its own sink. Any thread: the sink is called under a lock, one message at a time.
#pragma once

#include <functional>
#include <string_view>

#include "platform/export.h"

namespace mp {

enum class LogLevel { kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };

// source names who speaks ("libdvdread", "dvd"); message is one line without its newline.
using LogSink =
    std::function<void(LogLevel level, std::string_view source, std::string_view message)>;

// Replaces the sink (an empty one restores the default: MEDIAPROBE_LOG, else nothing).
MP_API void SetLogSink(LogSink sink);
MP_API void LogMessage(LogLevel level, std::string_view source, std::string_view message);

}  // namespace mp
