// The rules that settle, from the file itself, what FFmpeg's demuxers leave open or wrong once a
// real file is open: pixel shapes, lengths, frame rates, bit rates, channels and sample rates,
// and the format records that a container stores. Each rule touches only the files it names
// and only the fields it names, and leaves every other file as FFmpeg made it. OpenMediaFile
// (av_file.cpp) applies them in a fixed order: some need what an earlier one settled, and the
// rules that read packets go before those that read the demuxer's stream values, which reading
// packets puts back. Internal to backends/ffmpeg; each works on one opened file, any thread.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <vector>

#include "backends/ffmpeg/av_file.h"
#include "platform/io/byte_source.h"

namespace mp::ffmpeg {

// A chunk of a RIFF file: where its body starts and the size that its header declares.
struct RiffChunk {
  uint64_t body = 0;
  uint32_t size = 0;
};

// Finds the first chunk `id` among the top-level chunks of a RIFF file (WAV, AVI), up to the
// "data" chunk; also tells why a WAV cannot be read.
bool FindRiffChunk(io::ByteSource& src, uint32_t id, RiffChunk* out);

// Pixel aspect. Why: most containers leave the pixel shape to the bitstream, and FFmpeg learns
// it only by opening a decoder, which for H.264 costs more than the rest of a probe. Which
// files: every video stream; the container's own value wins, as players take it, else for
// H.264 the sequence parameter set in the codec configuration (MP4, Matroska, FLV).
void ReadPixelAspects(AVFormatContext& ctx);

// Whether packets must be read to learn the streams. Why: reading packets
// (avformat_find_stream_info) costs more than the rest of the open, and most headers state all
// that the media type and the length need. Which files: those without a header (MPEG program
// and transport streams, elementary streams), and any file whose headers leave a codec, a
// picture size, a frame rate, a pixel shape, a sample rate or the channels unknown.
bool NeedsPackets(const AVFormatContext& ctx);

// Length of raw MPEG-1/2 video. Why: such a stream states no length, and FFmpeg estimates one
// from the sequence header's bit rate, often the "variable" marker (a few milliseconds for
// seconds of video). Which files: elementary MPEG video (.m1v, .m2v, .mpv): the frames counted
// where the file is small enough to read through, else the time codes of its first and last
// GOP.
void RawMpegVideoLength(io::ByteSource& src, AVFormatContext& ctx, int64_t fileSize);

// Length from the byte rate. Why: nothing states a length, and a file of constant rate holds
// what its data holds. Which files: WAV files of streaming recorders that declare "length
// unknown" (a data size of 0xFFFFFFFF, or larger than the file), and any file whose every
// stream has a bit rate but none a length: the bytes after the header over the rate.
void EstimateLengthFromBitRate(AVFormatContext& ctx, int64_t dataStart, int64_t fileSize);

// Length of a WAV file cut short. Why: FFmpeg takes the length from the declared sizes (of the
// data chunk, or of the fact chunk that compressed and float formats carry), which count data
// that is not there. Which files: recordings that stopped, copies that broke off: the length
// is what the data present holds at the stream's byte rate.
void TrimCutShortWav(io::ByteSource& src, AVFormatContext& ctx, int64_t fileSize);

// Frame rates from frame counts. Why: some video streams state no rate at all (nor does FFmpeg
// judge one) though their length is known. Which files: such streams in files small enough to
// read through (32 MB): frames over length; where the count is cut off the rate stays unknown.
void RatesFromFrameCounts(AVFormatContext& ctx, int64_t fileSize);

// Bit rates that the file does not declare. Why: the report gives every media stream a bit
// rate, and many containers state none, or a value that is no rate (Vorbis's "unset" nominal
// rate, MPEG-1 video's "variable" marker). Which files: Matroska with statistics tags (BPS);
// containers that index every packet with its size (AVI, MP4): the stream's size over its
// length; a file that holds one stream (FLAC, Ogg, elementary streams): its bytes after the
// header over its length. Else the rate stays unknown (0). indexBytes, where not empty, gives
// by stream the bytes that the whole index lists, where FFmpeg holds only part of it.
void SettleBitRates(AVFormatContext& ctx, int64_t dataStart, int64_t fileSize,
                    const std::vector<double>& indexBytes = {});

// Channels and sample rate from the codec's own header. Why: where it and the container's entry
// disagree, the codec's header is what the decoders deliver. Which files: MPEG audio in MP4
// and QuickTime, whose sample entry often carries the placeholder 2 channels of the ISO file
// format for mono frames (the first sample's header, read by FFmpeg's parser); Opus in any
// container, coded at 48 kHz whatever rate the entry states (Matroska writes the rate of the
// recording that was encoded).
void FormatFromCodecHeaders(io::ByteSource& src, AVFormatContext& ctx);

// The format records that a container stores for its streams, by stream index. Why: the media
// types carry the container's own BITMAPINFOHEADER or WAVEFORMATEX where there is one, rather
// than one made up from FFmpeg's fields. Which files: AVI (strf) and WAV (fmt ); a record is
// kept only where it describes the stream that the demuxer made of it, else it is left empty.
std::vector<StoredFormat> ReadStoredFormats(io::ByteSource& src, const AVFormatContext& ctx);

}  // namespace mp::ffmpeg
