/*
 * Turns command-line options into the process-wide read settings of platform/io, and into the few
 * choices the command keeps for itself. A command offers its arguments one by one to RemoteOption,
 * which consumes an option with its value or leaves the argument to the caller. Afterwards the
 * parsed timeout goes to BoundCommand, which arms the watchdog, while BeginStats and PrintStats
 * bracket the reading whose cost is totalled.
 */
#include "tools/remote_options.h"

#include <cstdio>
#include <cstdlib>

#include "platform/io/byte_source.h"
#include "tools/display.h"
#include "tools/watchdog.h"

namespace mp::tool {

namespace {

// On a match *i is left on the last argument used, so the caller's own step goes on to the next
// one. False means either another option or a missing value; RemoteOption tells these apart by
// comparing the bare names last.
bool Value(const std::vector<std::string>& args, size_t* i, const std::string& name,
           std::string* value) {
  const std::string& a = args[*i];
  if (a == name) {
    if (*i + 1 >= args.size()) return false;
    *value = args[++*i];
    return true;
  }
  if (a.compare(0, name.size() + 1, name + "=") == 0) {
    *value = a.substr(name.size() + 1);
    return true;
  }
  return false;
}

// "16M", "512K", "1G" or a plain number of bytes.
bool Bytes(const std::string& text, uint64_t* out) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str() || !(v > 0)) return false;
  std::string unit = end;
  double scale = unit.empty()                   ? 1
                 : unit == "K" || unit == "KiB" ? 1024.0
                 : unit == "M" || unit == "MiB" ? 1048576.0
                 : unit == "G" || unit == "GiB" ? 1073741824.0
                                                : 0;
  // An unknown suffix has scale 0 and is refused. The upper bound also stops infinity and keeps
  // the cast in range; 1.5K gives 1536, while 0.5 is below one byte and fails.
  if (scale == 0 || v * scale > 1e15 || v * scale < 1) return false;
  *out = static_cast<uint64_t>(v * scale);
  return true;
}

// A number of seconds above 0 (at most 1e6), or false with the option's error.
bool Seconds(const std::string& name, const std::string& value, double* out, std::string* error) {
  char* end = nullptr;
  double s = std::strtod(value.c_str(), &end);
  if (value.empty() || *end || !(s > 0) || s > 1e6) {
    *error = name + " takes a number of seconds above 0, not " + value;
    return false;
  }
  *out = s;
  return true;
}

}  // namespace

int RemoteOption(const std::vector<std::string>& args, size_t* i, RemoteChoices* choices,
                 std::string* error) {
  const std::string& a = args[*i];
  std::string value;
  // Works on a copy that is set only at the end, so a bad value changes no read setting, and
  // starting from the current options lets repeated --header options add up.
  io::Options o = io::CurrentOptions();
  if (a == "--stats" && choices->takesStats) {
    choices->stats = true;
    return 1;
  }
  if (a == "--insecure") {
    o.insecure = true;
    // Said once, where the user sees it: nothing that is read is checked to come from where
    // its name says.
    std::fprintf(stderr,
                 "mediaprobe: --insecure: TLS certificates are not checked; any server may "
                 "answer for the names given\n");
  } else if (Value(args, i, "--header", &value)) {
    if (!io::IsHeaderLine(value)) {
      *error = "--header takes 'Name: value'";  // never the value itself: it may be a secret
      return -1;
    }
    o.headers.push_back(value);
  } else if (Value(args, i, "--header-file", &value)) {
    if (!io::ReadHeaderFile(value, &o.headers, error)) return -1;
  } else if (Value(args, i, "--budget", &value)) {
    if (!Bytes(value, &o.budgetBytes)) {
      *error = "--budget takes a number of bytes (16M, 512K), not " + value;
      return -1;
    }
  } else if (Value(args, i, "--connect-timeout", &value)) {
    if (!Seconds("--connect-timeout", value, &o.connectTimeoutSeconds, error)) return -1;
  } else if (Value(args, i, "--timeout", &value)) {
    // The whole probe of a file, the network's time included.
    if (!Seconds("--timeout", value, &choices->timeoutSeconds, error)) return -1;
    o.timeoutSeconds = choices->timeoutSeconds;
  } else if (a == "--header" || a == "--header-file" || a == "--budget" ||
             a == "--connect-timeout" || a == "--timeout") {
    *error = a + " needs a value";
    return -1;
  } else {
    return 0;
  }
  io::SetOptions(o);
  return 1;
}

void BoundCommand(const std::string& name, double seconds) {
  // Zero stands for no --timeout, so no watchdog is armed.
  if (!(seconds > 0)) return;
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  ArmWatchdog(
      seconds, {},
      "mediaprobe: " + Displayed(io::RedactName(name)) + ": timed out after " + text + " s\n");
}

void BeginStats() {
  io::ShareTotals();
}

void PrintStats() {
  uint64_t files = 0;
  io::ReadCost c = io::SharedCost(&files);
  // Standard error keeps the totals out of the JSON or report text on standard output.
  std::fprintf(stderr, "mediaprobe: read %llu bytes in %llu requests for %llu file%s\n",
               static_cast<unsigned long long>(c.bytes),
               static_cast<unsigned long long>(c.requests), static_cast<unsigned long long>(files),
               files == 1 ? "" : "s");
}

}  // namespace mp::tool
