// mediaprobe catalog: reads a catalogue back while it may be written: its summary, or the
// records that the filters select as JSON Lines (the lines of info --json) or CSV.
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/query.h"
#include "catalog/store.h"
#include "tools/commands.h"
#include "tools/display.h"

namespace mp::tool {

// Returns 2 when the store cannot be opened or read, 1 when standard output reports an error, and
// otherwise 0; a bad command line returns what UsageError gives.
int RunCatalog(const std::vector<std::string>& args) {
  bool json = false, csv = false;
  std::string path;
  std::vector<std::string> filters;
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    // A lone "-" is too short to be an option, so it counts as the path, as does an argument after
    // "--" even if it starts with a dash.
    if (!options || a.size() < 2 || a[0] != '-') {
      if (!path.empty()) return UsageError("catalog takes one FILE");
      path = a;
    } else if (a == "--") {
      options = false;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--csv") {
      csv = true;
    } else if (OptionValue(args, &i, "--where", &value)) {
      filters.push_back(value);
    } else if (a == "--where") {
      return UsageError(a + " needs a value");
    } else {
      return UsageError("unknown option " + a);
    }
  }
  if (path.empty()) return UsageError("catalog needs a FILE");
  if (json && csv) return UsageError("--json and --csv go one at a time");
  std::string problem;
  // Parsed before the store is opened, so a bad filter is reported without touching the file.
  auto filter = catalog::ParseFilters(filters, &problem);
  if (!filter) return UsageError(problem);

  std::string error;
  auto store = catalog::Store::Open(path, catalog::Store::Mode::kRead, &error);
  if (!store) {
    std::fprintf(stderr, "mediaprobe: %s: %s\n", Displayed(path).c_str(), error.c_str());
    return 2;
  }
  // The summary needs both no format and no filter: --json alone selects rows, and --where alone
  // prints just their names.
  if (!json && !csv && filters.empty()) {
    for (const std::string& line : catalog::SummaryLines(*store)) WriteLine(line);
    return std::ferror(stdout) ? 1 : 0;
  }
  // Written ahead of the selection, so a CSV with no matching rows still has its header.
  if (csv) WriteLine(catalog::CsvHeader());
  uint64_t n = 0;
  bool ok = catalog::SelectRows(
      *store, *filter,
      [&](const catalog::Row& r) {
        ++n;
        if (json)
          WriteLine(r.record);
        else if (csv)
          WriteLine(catalog::CsvLine(r));
        else
          WriteLine(r.name);
      },
      &error);
  // Rows are written as they are found, so those before a failure are already in the output; only
  // the exit code and the message tell that it is incomplete.
  if (!ok) {
    std::fprintf(stderr, "mediaprobe: %s: %s\n", Displayed(path).c_str(), error.c_str());
    return 2;
  }
  // Flushed first because a full disk may show only when the buffered bytes are written, after the
  // last WriteLine has returned.
  std::fflush(stdout);
  if (std::ferror(stdout)) {
    std::fprintf(stderr, "mediaprobe: cannot write the output\n");
    return 1;
  }
  return 0;
}

}  // namespace mp::tool
