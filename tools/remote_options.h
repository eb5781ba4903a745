// The options of the commands that read files (info, playable, graph) for media on web servers
// and object stores: headers, TLS checks, bounds, and the batch's read totals. One parser for
// all of them. Called on the main thread before any file is read.
#pragma once

#include <string>
#include <vector>

namespace mp::tool {

// What the options chose beyond the reads' settings (those go to platform/io at once).
struct RemoteChoices {
  bool takesStats = false;  // in: the command has --stats (info)
  bool stats = false;
  double timeoutSeconds = 0;  // --timeout; 0 when not given
};

// Takes the option at args[*i] (and its value, "--name value" or "--name=value") when it is
// --header, --header-file, --budget, --connect-timeout, --insecure, --timeout or (with
// takesStats) --stats: 1 when it was one, 0 when it is none of them, -1 with *error for a bad
// or missing value.
int RemoteOption(const std::vector<std::string>& args, size_t* i, RemoteChoices* choices,
                 std::string* error);
// With a --timeout, a command of one file (playable, graph) ends with "timed out after N s"
// for name when its time is up (tools/watchdog.h); without one it does nothing.
void BoundCommand(const std::string& name, double seconds);
// With --stats, before the workers start and after they end.
void BeginStats();
void PrintStats();

}  // namespace mp::tool
