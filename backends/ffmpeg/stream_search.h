// The stream-info search (avformat_find_stream_info) without the decoding that the parameter
// sets make needless. For H.264 and HEVC in MPEG-TS FFmpeg opens a decoder and decodes the
// first picture of the stream for what the parameter sets already state (the picture format
// and size, the colours, the reorder delay): a whole frame's blocks, which cost more than the
// rest of the probe. Here the decoder starts the first packet's picture without decoding it
// (it is given no buffer for it), the stream is given what that decoder then knows, and the
// search runs with its decoder for that stream closed. Only where what the search takes from
// its decoding is what that first picture gives (it decodes that one alone, or, for H.264
// without reordering, six more that change nothing of it) and nothing it reads differs for it;
// every other stream and file takes the search as it is. Internal to backends/ffmpeg; works on
// the caller's file, on the caller's thread.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>
#include <vector>

#include "backends/ffmpeg/mpeg2_start.h"
#include "platform/io/byte_source.h"

namespace mp::ffmpeg {

// The options of the search, one dictionary per stream (as avformat_find_stream_info takes
// them); empty where the search needs none.
class SearchOptions {
 public:
  SearchOptions() = default;
  SearchOptions(const SearchOptions&) = delete;
  SearchOptions& operator=(const SearchOptions&) = delete;
  ~SearchOptions();
  // Null where no stream has an option: the search as FFmpeg runs it.
  AVDictionary** Get() { return any_ ? perStream_.data() : nullptr; }
  // The streams given the parameter sets' answers, by index (for tests and measurements).
  const std::vector<unsigned>& Prepared() const { return prepared_; }

 private:
  friend void PrepareStreamSearch(AVFormatContext&, io::ByteSource&, const std::string&,
                                  SearchOptions*);
  friend bool PrepareProgramVideo(AVFormatContext&, io::ByteSource&, SearchOptions*);
  friend bool TakeProgramVideo(AVFormatContext&, const SearchOptions&);
  std::vector<AVDictionary*> perStream_;
  std::vector<unsigned> prepared_;
  bool any_ = false;
  Mpeg2Start programVideo_;  // see PrepareProgramVideo
};

// Prepares the search of ctx (opened on src, hint the name FFmpeg was given): for each H.264 or
// HEVC stream of an MPEG transport stream whose first packet settles what the search would
// decode it for, sets the stream's parameters and its options in out. Leaves everything else
// as it is.
void PrepareStreamSearch(AVFormatContext& ctx, io::ByteSource& src, const std::string& hint,
                         SearchOptions* out);

// The packets that the search reads are kept for the file's reader, who is given them first
// afterwards; but for an MPEG program or transport stream that it can seek in and whose size it
// knows, FFmpeg ends the search by reading the file's end for the streams' lengths, and drops
// every kept packet before it does (the reader starts again where the search started). Kept
// until then, they are a copy and a list entry each and the whole search's worth of memory
// (a tenth of a small program stream's probe). LetSearchDropPackets lets the search of ctx drop
// each packet once it has looked at it, where that is so; it answers whether it did. Call
// SearchDroppedOnlyWhatItWould after the search.
bool LetSearchDropPackets(AVFormatContext& ctx);
// False where the search that LetSearchDropPackets let drop its packets ended before it read
// the file's end (a fault cut it short): the packets that it dropped are then those the reader
// would have been given next, and the file is to be opened again with them kept. Puts back
// what LetSearchDropPackets changed.
bool SearchDroppedOnlyWhatItWould(AVFormatContext& ctx);

// The search of an MPEG program stream opens an MPEG-2 video decoder for what the headers
// before the first picture state (mpeg2_start.h): the decoder's opening and that picture's
// start cost a twentieth of a small file's probe. Its streams appear only as the search reads
// them, so no option of theirs can keep that decoder closed; the file's can, for all its video
// streams. PrepareProgramVideo does that where the file starts with packs whose first video
// stream, before any other, starts with such headers, and keeps what they state in *out;
// without a decoder the search takes the same packets, timestamps and lengths (the parser
// gives the size and the delay that end the search's wait for that stream, as the decoder
// would after the same packet). It answers whether it did; call TakeProgramVideo after the
// search, which gives the stream what the decoder would have set, and answers false (the file
// is then to be opened again as it is) where the search found other video than that stream.
bool PrepareProgramVideo(AVFormatContext& ctx, io::ByteSource& src, SearchOptions* out);
bool TakeProgramVideo(AVFormatContext& ctx, const SearchOptions& prepared);

}  // namespace mp::ffmpeg
