// Reading a catalogue back: filters given as text ("codec=hevc", "height>=2160", "hdr",
// "lang=ger", "failed") turned into a query whose values are bound parameters, never text
// pasted into SQL; the rows they select; and the summary of the whole catalogue. Works on a
// Store's connection, on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalog/store.h"

namespace mp::catalog {

// The filters, ANDed. Parse returns nullopt, with the problem, for a filter it does not know.
struct Filter {
  std::string sql;                  // a condition on the row of files "f"
  std::vector<std::string> values;  // bound in order; numbers are bound as numbers
  std::vector<bool> numeric;
};
std::optional<Filter> ParseFilters(const std::vector<std::string>& filters, std::string* problem);

// The names Parse knows, for the usage text and the man page.
extern const char kFilterHelp[];

// One selected file.
struct Row {
  std::string name;  // exact bytes
  int64_t size = 0;
  bool ok = false;
  std::string error, record, container, videoCodec, hdrFormat;
  std::optional<int64_t> width, height;
  std::optional<double> duration, frameRate;
  std::string audioCodecs, audioLanguages, subtitleLanguages;
  int64_t probedAt = 0;
  std::optional<int64_t> goneAt;
};

// Calls f for each file that the filter selects, in name order; false, with error, when the
// query fails. Files that are gone are selected only by the filter "gone" (or "all").
bool SelectRows(Store& store, const Filter& filter, const std::function<void(const Row&)>& f,
                std::string* error);

// The summary: how many files, gone, failed, and the commonest containers and video codecs.
std::vector<std::string> SummaryLines(Store& store);

// The CSV header and one row, RFC 4180 (a field with a comma, a quote or a line end is quoted).
std::string CsvHeader();
std::string CsvLine(const Row& row);

}  // namespace mp::catalog
