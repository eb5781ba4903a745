// mediaprobe: what media files hold, for people (the demo's report lines) and for scripts
// (JSON). Results go to standard output, errors to standard error. This file holds the command
// table and what every command shares; each command is in its own cmd_<name>.cpp.
#include <fcntl.h>
#include <malloc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backends/builtin.h"
#include "platform/com/com.h"
#include "platform/export.h"
#include "tools/commands.h"
#include "tools/display.h"
#include "videoinfom/package.h"

namespace mp::tool {
namespace {

const Command kCommands[] = {
    {"info",
     "info [--json | --full] [--quiet] [-j N] [--timeout SECONDS] [--files-from LIST [--null]] "
     "[--header 'NAME: VALUE'] [--header-file FILE] [--budget BYTES] [--connect-timeout SECONDS] "
     "[--insecure] [--stats] [FILE | FOLDER | URL...]",
     "what each file holds: playability, the video stream, every audio stream;\n"
     "--json writes one JSON object per file and line instead of the report text, with\n"
     "every stream's language, flags, colour, HDR and format, the chapters and tags;\n"
     "--full adds those to the report text;\n"
     "a FOLDER stands for its files, recursively, in sorted order; --quiet passes over\n"
     "its files that are no media;\n"
     "--files-from reads more names from LIST, one per line (- for standard input;\n"
     "--null: separated by NUL bytes, as find -print0 writes them);\n"
     "-j (--jobs) probes with N workers (default: one per processor), output in input\n"
     "order; a progress line on standard error when it is a terminal;\n"
     "--timeout fails a file whose probe takes longer and goes on;\n"
     "a FILE may be an http://, https:// or s3://BUCKET/KEY object, an s3://BUCKET/PREFIX/\n"
     "stands for the objects below it; --header 'Name: value' and --header-file FILE add\n"
     "request headers, --budget BYTES (16M) and --connect-timeout SECONDS bound the reads,\n"
     "--insecure skips TLS certificate checks; --stats writes the bytes and requests read",
     RunInfo},
    {"playable", "playable [REMOTE OPTIONS] FILE",
     "whether the file plays here: the code's name, value and message;\n"
     "REMOTE OPTIONS: info's --timeout, --header, --header-file, --budget,\n"
     "--connect-timeout and --insecure",
     RunPlayable},
    {"graph",
     "graph [--json] [--save OUT.grf] [REMOTE OPTIONS] FILE | graph [--json] --load IN.grf",
     "the filter graph that plays FILE (or a saved graph file): each filter, its pins,\n"
     "their connections and media types; --save writes the graph file;\n"
     "REMOTE OPTIONS as for playable",
     RunGraph},
    {"dvd", "dvd [--json] PATH",
     "the titles of a DVD-Video volume (an IFO file, a VIDEO_TS folder, the folder above\n"
     "it, or an image): time, video, audio, subpictures and chapters of each",
     RunDvd},
    {"lists", "lists [--json]",
     "the machine's audio and video codecs, filters, capture devices, audio outputs and TV\n"
     "tuners, under the component's list names; --json writes one JSON object",
     RunLists},
    {"dialogs", "dialogs KIND NAME",
     "which settings dialogs the audio codec, video codec or filter NAME has (KIND: audio,\n"
     "video or filter), and the options its configuration page shows",
     RunDialogs},
    {"scan",
     "scan --catalog FILE.db [--prune] [--reprobe] [--wait] [--feed] [-j N] "
     "[--timeout SECONDS] [--files-from LIST [--null]] [remote options] PLACE...",
     "brings the catalogue FILE.db up to date with the files, folders, URLs and s3://\n"
     "prefixes PLACE... (and those of LIST): probes only what is new or changed (size,\n"
     "modification time, inode, device; an object's ETag, size and Last-Modified),\n"
     "marks what is no longer there as gone (--prune deletes it), --reprobe probes all;\n"
     "--wait waits for another scan of the catalogue instead of ending with status 3;\n"
     "--feed writes the names to probe and reads their records from standard input",
     RunScan},
    {"catalog", "catalog [--json | --csv] [--where FILTER...] FILE.db",
     "the catalogue's summary; the names, --json records or --csv rows of the files\n"
     "that every --where FILTER selects (codec=hevc, height>=2160, hdr, lang=ger, failed)",
     RunCatalog},
};

std::string UsageText() {
  std::string text;
  bool first = true;
  for (const Command& c : kCommands) {
    text += first ? "usage: mediaprobe " : "       mediaprobe ";
    text += c.synopsis;
    text += '\n';
    first = false;
  }
  text += "       mediaprobe help [COMMAND] | --help | -V | --version\n\n";
  for (const Command& c : kCommands) {
    std::string help = c.help;
    text += "  ";
    text += c.name;
    size_t len = std::strlen(c.name);
    text += std::string(len < 10 ? 10 - len : 1, ' ');
    for (char ch : help) {
      text += ch;
      if (ch == '\n') text += std::string(12, ' ');
    }
    text += '\n';
  }
  text +=
      "\nExit status: 0 when every file was read (and, for playable, plays); 1 when a file is\n"
      "missing, unreadable or not playable; 2 for a usage error or a list that cannot be read.\n";
  return text;
}

// One command's usage: its synopsis, then its help paragraph.
std::string CommandUsage(const Command& c) {
  std::string text = std::string("usage: mediaprobe ") + c.synopsis + "\n\n  ";
  for (const char* p = c.help; *p; ++p) {
    text += *p;
    if (*p == '\n') text += "  ";
  }
  return text + "\n";
}

// The exit status once standard output is written out: output lost to a full disk or an I/O
// error is a failure, as a file that cannot be read is.
int Flushed(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "mediaprobe: cannot write the output\n");
  return status == 0 ? 1 : status;
}

// The command being run, which a usage error points to; none before one is known.
const Command* current = nullptr;

const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// help [COMMAND]: the whole usage, or one command's, on standard output.
int Help(const std::vector<std::string>& args) {
  if (args.size() > 1) return UsageError("help takes at most one COMMAND");
  if (args.empty()) {
    std::fputs(UsageText().c_str(), stdout);
    return Flushed(0);
  }
  const Command* command = FindCommand(args[0]);
  if (!command) return UsageError("unknown command " + args[0]);
  std::fputs(CommandUsage(*command).c_str(), stdout);
  return Flushed(0);
}

}  // namespace

int UsageError(const std::string& problem) {
  std::string where = current ? std::string(current->name) + " --help" : "--help";
  std::fprintf(stderr, "mediaprobe: %s\nTry 'mediaprobe %s' for more information.\n",
               Displayed(problem).c_str(), where.c_str());
  return 2;
}

void WriteLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace mp::tool

// The program mediaprobe, exported by the library for the program's one-line main().
extern "C" MP_API int mediaprobe_tool_main(int argc, char** argv) {
  using namespace mp::tool;
  // A standard descriptor that the caller left closed would go to the first socket or file the
  // tool opens (a worker's channel), and the report with it. /dev/null, open for reading, holds
  // its place: what is written there fails, and the tool says so.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDONLY) != fd)
      return 2;
  }
  // Each probe allocates and frees decoder contexts of hundreds of kilobytes. With glibc's
  // defaults every such block is a fresh mapping, or heap that is given back at once, so each
  // file pays for page faults and for the kernel zeroing pages again; a batch ran 2.5 times
  // slower for it. Freed memory now stays in the process for the next file, up to 64 MiB.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command");
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(UsageText().c_str(), stdout);
    return Flushed(0);
  }
  if (args[0] == "help") return Help(std::vector<std::string>(args.begin() + 1, args.end()));
  if (args[0] == "--version" || args[0] == "-V") {
    std::printf("mediaprobe %s\n", MediaProbeVersion());
    return Flushed(0);
  }
  const Command* command = FindCommand(args[0]);
  if (!command) return UsageError("unknown command " + args[0]);
  current = command;
  // Every command takes --help; after "--" it is a file name like any other.
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(CommandUsage(*command).c_str(), stdout);
      return Flushed(0);
    }
  }

  CoInitialize(nullptr);
  mp::RegisterBuiltinClasses();
  int status = Flushed(command->run(std::vector<std::string>(args.begin() + 1, args.end())));
  CoUninitialize();
  return status;
}
