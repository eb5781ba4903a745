// The options of `mediaprobe info` (and of the other commands that read files) for media on
// web servers and object stores: headers, TLS checks, bounds, and the batch's read totals.
// Called on the main thread before any file is read.
#pragma once

#include <string>
#include <vector>

namespace mp::tool {

// Takes the remote option at args[*i] (and its value): 1 when it was one, 0 when it is none of
// them, -1 with *error for a bad value. *stats is set by --stats.
int RemoteOption(const std::vector<std::string>& args, size_t* i, bool* stats, std::string* error);
// Sets the whole-probe time-out that --timeout gave.
void SetRemoteTimeout(double seconds);
// With --stats, before the workers start and after they end.
void BeginStats();
void PrintStats();

}  // namespace mp::tool
