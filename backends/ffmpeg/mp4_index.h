// A cheap open of long MP4 and QuickTime files. FFmpeg's mov demuxer turns every sample of every
// track into an index entry while it opens the file (tens of milliseconds and megabytes for an
// hour of video), though a probe reads only the first few dozen packets. Before the demuxer
// opens such a file, PlanMovieCut reads the "moov" box itself and plans a view of the file in
// which each long audio and video track's sample tables (stsz/stz2, stco/co64, stsc, ctts, stss,
// stps, sdtp) end after its first kCutSamples or so samples (where a chunk holds more, inside
// that chunk, which the view's stsc declares shorter); the bytes cut off are covered by a "free"
// box inside the same table box, so that no box size and no file offset changes. The demuxer
// reads that view (a few bytes patched over the file's: AvSource's patches) and builds an index
// of the first samples only. What FFmpeg would have derived from the whole tables and cannot
// from the cut ones (the bit rate from the summed sample sizes, the reorder depth of H.264 from
// the composition offsets) PlanMovieCut works out from the whole tables, read once each through
// a small window in linear passes without a record per sample, and ApplyMovieCut sets it. The
// tables that decide lengths, frame counts and frame rates (stts, elst, mdhd) are never cut.
//
// Only what the cut cannot change is cut: a track is left whole where its tables are not the
// plain kind (several sample descriptions, FFmpeg's chunk-wise PCM path, one sample size that a
// chunk cannot hold, negative or huge composition offsets, edit lists other than empty edits and
// one edit at rate 1, an edit that starts past the second key frame, tables that disagree on
// the sample count or that FFmpeg could not index whole), and the file is left whole where the
// movie is fragmented, compressed, refers to chapter tracks, or its boxes cannot be read.
// ApplyMovieCut checks that the demuxer made of the view what the plan expected (the same
// tracks, the bit rates and reorder depths that the cut tables give) and answers false
// otherwise: the caller then opens the file whole, as it always did. Local files only: a remote
// object is read as it always was. Internal to backends/ffmpeg; one file, any thread.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <vector>

#include "backends/ffmpeg/av_source.h"
#include "platform/io/byte_source.h"

namespace mp::ffmpeg {

// Samples of each track that the cut view keeps at least: the probe reads a few dozen packets
// after the open (stream_details.h: kDetailPackets) and FFmpeg estimates the frame rate from
// the first hundred entries. A track this short or shorter is never cut.
inline constexpr uint32_t kCutSamples = 1024;

// What the view of one cut track leaves wrong, for ApplyMovieCut; by the track's position
// among the movie's "trak" boxes, which is its stream's index.
struct CutTrack {
  unsigned stream = 0;
  uint32_t trackId = 0;
  // Bits per second that FFmpeg derives from the cut tables and from the whole ones; -1 where
  // it derives none (a track without a length).
  int64_t cutBitRate = -1, wholeBitRate = -1;
  // The reorder depth that FFmpeg estimates for H.264 from the cut and from the whole tables;
  // -1 where the track has no composition offsets.
  int cutDelay = -1, wholeDelay = -1;
  bool oneSampleSize = false;  // stsz gives one size for all samples
};

struct MovieCut {
  std::vector<BytePatch> patches;  // sorted by offset, not overlapping
  std::vector<CutTrack> tracks;
  unsigned traks = 0;  // "trak" boxes in the movie: the streams FFmpeg makes
};

// Plans the cut view of an MP4 or QuickTime file; false where nothing is cut (not such a file,
// no track long enough, anything that the cut might change): read the file whole.
bool PlanMovieCut(io::ByteSource& src, MovieCut* out);

// Sets what the cut tables left wrong, after avformat_open_input read the view; false where the
// demuxer did not make of the view what the plan expected (then open the file whole).
bool ApplyMovieCut(const MovieCut& cut, AVFormatContext& ctx);

}  // namespace mp::ffmpeg
