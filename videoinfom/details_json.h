// The JSON keys of the details record ("Streams", "Chapters", "Tags"), written into the record
// of a probed file after the component's keys. Single-threaded, on the caller's writer.
#pragma once

#include "videoinfom/details.h"
#include "videoinfom/json.h"

namespace mp {

void WriteDetailsJson(JsonWriter& j, const TQXFileDetails& d);

}  // namespace mp
