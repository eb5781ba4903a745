// The OpenDML indexes of a long AVI file, read for what a probe reports. FFmpeg's demuxer reads
// every standard index that a stream's super index names into an index of its own (an entry,
// a binary search and a rescale per chunk: a quarter of a million chunks for an hour of video)
// and then walks that index to judge the interleaving, so that its open costs what the file's
// length costs. Here FFmpeg reads a view of the file in which each super index names only its
// first standard index, and that one only the chunks of the data's first 8 MB: two words
// of each stream's indexes change, every size and offset stays. The whole indexes are read
// here in one pass without an allocation per chunk, and what FFmpeg derives from them (the
// streams' bit rates, its judgement of the interleaving, the bytes that each stream's index
// lists) is set on the opened file or checked to come out alike. Wherever the cut could change
// anything that FFmpeg or the probe makes of the file (an index that FFmpeg would reject, mend
// or read otherwise, a file that it would read as not interleaved, packets to be read beyond
// the cut), the file is opened again as it is. A file without OpenDML indexes has its old
// index (idx1) cut alike: FFmpeg reads its first entries, and the rest of the chunk is shown as
// JUNK. Internal to backends/ffmpeg; one file, any thread.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <vector>

#include "backends/ffmpeg/av_source.h"
#include "platform/io/byte_source.h"

namespace mp::ffmpeg {

// Files up to this size are opened as they are: their index is small, and the rules that read
// small files through (file_rules.h) may read every packet.
inline constexpr int64_t kMinAviCutBytes = int64_t{32} << 20;

// What the plan learnt of the file's header and indexes, and the view that it makes.
struct AviIndexCut {
  // A standard index: where its chunk starts, and the entries in use that it declares.
  struct Index {
    uint64_t chunk = 0;
    uint32_t entries = 0;
  };
  struct Stream {
    uint32_t type = 0;  // strh fccType: "vids", "auds"
    uint32_t handler = 0;
    uint32_t scale = 0, rate = 0, start = 0;
    int32_t sampleSize = 0;  // as strh states it
    uint64_t superBody = 0;  // the body of the super index ("indx")
    std::vector<Index> indexes;
    uint32_t cutEntries = 0;  // the entries of the first standard index that FFmpeg reads
  };
  std::vector<Stream> streams;
  // A file without OpenDML indexes: its old index ("idx1", after the data), of which FFmpeg
  // reads the first cutEntries; the rest of the chunk is shown as JUNK.
  bool old = false;
  uint64_t oldBody = 0;
  uint32_t oldEntries = 0, oldCut = 0;
  uint64_t movi = 0;       // where the data list's type is
  uint32_t mainFlags = 0;  // avih dwFlags
  uint64_t cutEnd = 0;     // FFmpeg's index holds the chunks before this position
  int64_t fileSize = 0;
  std::vector<BytePatch> patches;  // the view, sorted by offset; empty: no cut
};

// Whether OpenMediaFile may cut indexes (default yes): tests compare the two ways.
void AllowAviIndexCut(bool allow);
bool AviIndexCutAllowed();

// Plans the cut for a file whose first bytes make it an AVI file: true, with cut->patches set,
// where the file is larger than kMinAviCutBytes and either every stream has an OpenDML super
// index whose standard indexes list many more chunks than the cut keeps, or none has and the
// old index does; false otherwise (the file is read as it is). Reads the header and the head of
// each index; bounded in time and memory whatever the sizes and counts that the file declares.
bool PlanAviIndexCut(io::ByteSource& src, int64_t fileSize, AviIndexCut* cut);

// After FFmpeg opened the view that the cut makes: checks that FFmpeg read the cut indexes as
// planned, reads the whole indexes, and sets the bit rates that FFmpeg would have set from
// them. indexBytes gets, by stream, the bytes of the chunks that the whole index lists (what
// FFmpeg's whole index would sum to). False where the cut may have changed anything that
// FFmpeg makes of the file: the caller opens it again as it is.
bool FinishAviIndexCut(const AviIndexCut& cut, io::ByteSource& src, AVFormatContext& ctx,
                       std::vector<double>* indexBytes);

}  // namespace mp::ffmpeg
