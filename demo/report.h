// The report text of a probed file, as the demo's first tab lists it and `mediaprobe info`
// prints it: built in one place from a TQXVideoInfo that has read the file. Pure functions of
// their arguments; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TQXVideoInfo;

namespace mp {

// Plain decimal, a minus sign for negative values.
std::string IntegerText(int64_t v);

// The general format: at most 15 significant digits, trailing zeros and a trailing separator
// dropped, an exponent ("1E20", "1E-6") only with more than 15 digits before the separator or
// a magnitude below 0.00001.
std::string FloatText(double v, char decimalSeparator = '.');

// The lines after a file was chosen: the playability line, an empty line, "Video" with its
// nine lines, eight lines per audio stream and four per text stream.
std::vector<std::string> FileInfoLines(const TQXVideoInfo& vi, bool playable,
                                       char decimalSeparator = '.');

}  // namespace mp
