/*
 * Connects libavformat to the byte sources of platform/io through a custom AVIOContext whose
 * callbacks take an AvSource as their opaque pointer. OpenAvSource or BorrowAvSource makes the
 * source, MakeSourceIo wraps it, and the demuxer then pulls bytes through ReadPacket and moves
 * through Seek. Both callbacks share the source's position, and reads lay its patches over the
 * bytes. The free function ReadAt goes to the byte source directly, so it neither moves that
 * position nor sees patches.
 */
#include "backends/ffmpeg/av_source.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mp::ffmpeg {

namespace {

// FFmpeg's own buffer for files: its reads and seeks then fall as they did over the file
// protocol, and a local probe reads what it always read.
constexpr int kBufferSize = 32768;

int ReadPacket(void* opaque, uint8_t* buf, int size) {
  auto* s = static_cast<AvSource*>(opaque);
  int64_t n = s->bytes->ReadAt(static_cast<uint64_t>(s->pos), buf, static_cast<size_t>(size));
  if (n < 0) {
    s->failed = true;
    // A problem number of 0 becomes EIO, since AVERROR(0) is 0 and would not read as an error.
    return AVERROR(s->bytes->ProblemNumber() ? s->bytes->ProblemNumber() : EIO);
  }
  if (n == 0) return AVERROR_EOF;
  const uint64_t begin = static_cast<uint64_t>(s->pos), end = begin + static_cast<uint64_t>(n);
  for (const BytePatch& p : s->patches) {
    const uint64_t pEnd = p.offset + p.bytes.size();
    if (pEnd <= begin) continue;
    if (p.offset >= end) break;
    // Copies only the overlap, so a patch may straddle two reads: with 100 bytes read at 1000 and
    // a 4-byte patch at 1098, from is 1098 and to is 1100, and two bytes land at buf + 98. The
    // read at 1100 takes the other two.
    const uint64_t from = std::max(begin, p.offset), to = std::min(end, pEnd);
    std::memcpy(buf + (from - begin), p.bytes.data() + (from - p.offset), to - from);
  }
  s->pos += n;
  return static_cast<int>(n);
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
  auto* s = static_cast<AvSource*>(opaque);
  int64_t size = s->bytes->Size();
  // AVSEEK_FORCE is a flag that may be set on top of whence, so it is masked off before the
  // comparison.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return size >= 0 ? size : AVERROR(ENOSYS);
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += s->pos;
      break;
    case SEEK_END:
      if (size < 0) return AVERROR(ENOSYS);
      offset += size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // Keeps pos from going negative, which ReadPacket relies on when it casts pos to unsigned. An
  // offset past the end is accepted here.
  if (offset < 0) return AVERROR(EINVAL);
  s->pos = offset;
  return offset;
}

// Reads through to a source that somebody else owns; its failures stay the owner's too.
class BorrowedSource final : public io::ByteSource {
 public:
  explicit BorrowedSource(io::ByteSource& owner) : owner_(owner) {}
  int64_t Size() override { return owner_.Size(); }
  int64_t ReadAt(uint64_t offset, void* buf, size_t size) override {
    const int64_t n = owner_.ReadAt(offset, buf, size);
    // ReadPacket asks this object, not the owner, for the error number, so the failure is copied
    // over.
    if (n < 0) SetProblem(owner_.Problem(), owner_.ProblemNumber());
    return n;
  }
  const io::SourceIdentity& Identity() override { return owner_.Identity(); }
  bool Seekable() const override { return owner_.Seekable(); }

 private:
  io::ByteSource& owner_;
};

}  // namespace

std::unique_ptr<AvSource, AvSourceCloser> BorrowAvSource(io::ByteSource& bytes) {
  std::unique_ptr<AvSource, AvSourceCloser> s(new AvSource);
  s->bytes = std::make_unique<BorrowedSource>(bytes);
  return s;
}

bool OpenSecondDemuxer(const AVFormatContext& ctx, io::ByteSource& bytes, const std::string& hint,
                       bool parse, SecondDemuxer* out) {
  out->cursor = BorrowAvSource(bytes);
  out->io.reset(MakeSourceIo(*out->cursor));
  if (!out->io) return false;
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return false;
  raw->pb = out->io.get();
  // The context frees this string itself, so it needs a copy from FFmpeg's allocator.
  raw->protocol_whitelist = av_strdup("file");
  if (!parse) raw->flags |= AVFMT_FLAG_NOPARSE;
  // On failure avformat_open_input frees the context itself.
  if (avformat_open_input(&raw, hint.c_str(), ctx.iformat, nullptr) < 0) return false;
  out->ctx.reset(raw);
  return true;
}

std::unique_ptr<AvSource, AvSourceCloser> OpenAvSource(const std::string& name,
                                                       std::string* problem, int* number) {
  std::unique_ptr<AvSource, AvSourceCloser> s(new AvSource);
  s->bytes = io::OpenSource(name, problem, number);
  if (!s->bytes) return nullptr;
  return s;
}

AVIOContext* MakeSourceIo(AvSource& source) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!buffer) return nullptr;
  AVIOContext* io = avio_alloc_context(buffer, kBufferSize, 0, &source, ReadPacket, nullptr, Seek);
  if (!io) av_free(buffer);
  return io;
}

void FreeSourceIo(AVIOContext* io) {
  if (!io) return;
  // Frees the buffer the context holds now, as libavformat may have replaced the one from
  // MakeSourceIo; avio_context_free leaves the buffer alone.
  av_freep(&io->buffer);
  avio_context_free(&io);
}

std::string HintName(const std::string& name) {
  if (!io::IsRemoteName(name)) return "file:" + name;
  return name.substr(0, name.find_first_of("?#"));
}

bool ReadAt(io::ByteSource& source, uint64_t offset, size_t size, std::vector<uint8_t>* buf) {
  buf->resize(size);
  size_t got = 0;
  // One read may bring fewer bytes than asked, so it repeats until the end or an error.
  while (got < size) {
    int64_t n = source.ReadAt(offset + got, buf->data() + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  buf->resize(got);
  return got == size;
}

}  // namespace mp::ffmpeg

namespace mp::ffmpeg {
void AvSourceCloser::operator()(AvSource* s) const {
  delete s;
}
}  // namespace mp::ffmpeg
