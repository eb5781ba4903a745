// Feeds arbitrary bytes to the helper module's readers: as a graph file (the compound-file
// reader, then the graph loader behind it, then a transacted rewrite of the file), and as the
// "data" property of a media type (alone, and inside a form file's property list). Shared by the
// libFuzzer targets and the regression test that replays what they once found. One thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mp {
void GraphFileInput(const uint8_t* data, size_t size);
void MediaTypeDataInput(const uint8_t* data, size_t size);
}  // namespace mp
