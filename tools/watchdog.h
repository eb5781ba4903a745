// A time limit for a probe that runs in the tool's own process (a single file): when it is up,
// the prepared output and error are written and the process ends with status 1. Main thread.
#pragma once

#include <string>

namespace mp::tool {

// The time limit of a single-file probe unless --timeout gives another.
inline constexpr double kDefaultProbeSeconds = 60;

// Starts the clock: after seconds, out goes to standard output and err to standard error
// (written by the system alone: no allocation, no lock), and the process exits 1.
void ArmWatchdog(double seconds, std::string out, std::string err);
// Stops it.
void DisarmWatchdog();

}  // namespace mp::tool
