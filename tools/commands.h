// The subcommands of mediaprobe. Each command lives in a file of its own (cmd_<name>.cpp) and
// is listed once in the table of mediaprobe_main.cpp; main has initialised the object system
// and registered the back ends before a command runs. Single-threaded unless a command says.
#pragma once

#include <string>
#include <vector>

#include "tools/batch.h"
#include "videoinfom/info_record.h"

namespace mp::tool {

struct Command {
  const char* name;
  // Lines of the usage text: the synopsis ("info [--json] FILE...") and the help paragraph.
  const char* synopsis;
  const char* help;
  // args holds what follows the command's name. Returns the exit status; a usage error
  // returns UsageError(...).
  int (*run)(const std::vector<std::string>& args);
};

// Writes "mediaprobe: problem" and a line that points to the command's --help to standard
// error; returns 2.
int UsageError(const std::string& problem);

// Writes text and a newline to standard output.
void WriteLine(const std::string& text);

// Reads the next value of an option at args[*i]: "--name=value", "--name value", or "-jN".
bool OptionValue(const std::vector<std::string>& args, size_t* i, const std::string& name,
                 std::string* value);

// -j N (--jobs) at args[*i]: -1 when it is not, 0 when it was taken into batch, else the
// status of its usage error. (--timeout is one of the remote options: RemoteOption.)
int WorkerOption(const std::vector<std::string>& args, size_t* i, BatchOptions& batch);

// The commands, defined in their own files.
int RunInfo(const std::vector<std::string>& args);
int RunPlayable(const std::vector<std::string>& args);
int RunGraph(const std::vector<std::string>& args);
int RunDvd(const std::vector<std::string>& args);
int RunLists(const std::vector<std::string>& args);
int RunDialogs(const std::vector<std::string>& args);
int RunScan(const std::vector<std::string>& args);
int RunCatalog(const std::vector<std::string>& args);

}  // namespace mp::tool
