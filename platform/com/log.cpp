/*
 * Sends each message to the installed sink or, without one, to standard error when the
 * environment's level admits it.
 */
#include "platform/com/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace mp {
namespace {

std::mutex& Lock() {
  static std::mutex m;
  return m;
}

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

// The level that MEDIAPROBE_LOG asks for, or -1 (nothing), read once.
int EnvLevel() {
  static const int level = [] {
    const char* v = std::getenv("MEDIAPROBE_LOG");
    if (!v) return -1;
    // The order must match LogLevel's values, as the index is the level.
    const char* names[] = {"error", "warning", "info", "debug"};
    for (int i = 0; i < 4; ++i)
      if (std::strcmp(v, names[i]) == 0) return i;
    return -1;
  }();
  return level;
}

}  // namespace

void SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(Lock());
  Sink() = std::move(sink);
}

void LogMessage(LogLevel level, std::string_view source, std::string_view message) {
  std::lock_guard<std::mutex> lock(Lock());
  if (Sink()) {
    // Runs with the non-recursive mutex held, so a sink must not call LogMessage or SetLogSink.
    Sink()(level, source, message);
    return;
  }
  // With info (2), a warning (1) passes and debug (3) does not; -1 stops even errors (0).
  if (static_cast<int>(level) > EnvLevel()) return;
  std::string line = "mediaprobe: ";
  line.append(source).append(": ").append(message).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace mp
