/*
 * Opens a media file once, copies out what callers may ask about it, and answers later queries
 * from that copy. put_Filename gathers the streams, the container's name and the details, and sets
 * open_ only after all of it has succeeded. Queries about the file then take the lock and test
 * open_, directly or through Current(), which picks the entry that put_CurrentStream selected. A
 * caller therefore opens a file, asks for the stream count, selects a stream and reads its type,
 * length, rate and codec name.
 */
#include "backends/ffmpeg/media_det.h"

#include <mutex>
#include <string>
#include <vector>

#include "backends/ffmpeg/av_file.h"
#include "backends/ffmpeg/format_names.h"
#include "backends/ffmpeg/media_type_map.h"
#include "backends/ffmpeg/stream_details.h"
#include "platform/com/guarded.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/file_details.h"
#include "platform/dshow/media_det_details.h"

namespace mp::ffmpeg {

namespace {

class MediaDet final : public ComObject<IMediaDet, IMediaDetDescription, IMediaDetDetails> {
 public:
  HRESULT put_Filename(LPCOLESTR name) override {
    // A null name is refused before anything is cleared, so a file opened earlier stays usable.
    if (!name) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    // Everything of the previous file goes before the new one is tried, so that a failed open
    // cannot leave old streams to be selected.
    streams_.clear();
    open_ = false;
    current_ = 0;
    container_.clear();
    problem_.clear();
    details_ = {};
    return Guarded([&]() -> HRESULT {
      OpenedFile file;
      HRESULT hr = OpenMediaFile(Utf16ToUtf8(name), &file, Reuse::kTakeKept);
      if (FAILED(hr)) {
        problem_ = std::move(file.problem);
        return hr;
      }
      const AVFormatContext& ctx = *file.ctx;
      // The list is built aside and moved into streams_ at the end; an early return for one
      // stream's type drops the whole list.
      std::vector<Stream> streams;
      for (unsigned i = 0; i < ctx.nb_streams; ++i) {
        const AVStream& st = *ctx.streams[i];
        // Skipped streams take no number here, while file.stored keeps FFmpeg's numbering: if
        // stream 0 is skipped, FFmpeg's stream 1 becomes the detector's stream 0 but still takes
        // stored[1].
        if (!IsMediaStream(st)) continue;
        Stream& s = streams.emplace_back();
        hr = BuildMediaType(ctx, st, file.stored[i], s.type.get());
        if (FAILED(hr)) return hr;
        s.length = StreamLengthSeconds(ctx, st);
        s.fps = st.codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? StreamFrameRate(st) : 0;
        s.codec = CodecName(st.codecpar->codec_id);
      }
      // Last: it reads packets of the file.
      if (read_details_) ReadFileDetails(*file.ctx, &details_);
      streams_ = std::move(streams);
      container_ = std::move(file.container);
      open_ = true;
      return S_OK;
    });
  }

  HRESULT get_OutputStreams(int32_t* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    if (!open_) return E_UNEXPECTED;
    *count = static_cast<int32_t>(streams_.size());
    return S_OK;
  }

  HRESULT get_CurrentStream(int32_t* index) override {
    if (!index) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    *index = current_;
    return S_OK;
  }

  HRESULT put_CurrentStream(int32_t index) override {
    std::lock_guard<std::mutex> lock(m_);
    if (!open_) return E_UNEXPECTED;
    // The sign is tested first, because the cast would turn a negative index into a huge one.
    if (index < 0 || static_cast<size_t>(index) >= streams_.size()) return E_INVALIDARG;
    current_ = index;
    return S_OK;
  }

  HRESULT get_StreamType(GUID* major) override {
    if (!major) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    const Stream* s = Current();
    if (!s) return E_UNEXPECTED;
    *major = s->type->majortype;
    return S_OK;
  }

  HRESULT get_StreamMediaType(AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    const Stream* s = Current();
    if (!s) return E_UNEXPECTED;
    return CopyMediaType(mt, s->type.get());
  }

  // Fails where neither the stream nor the container tells a length.
  HRESULT get_StreamLength(double* seconds) override {
    if (!seconds) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    const Stream* s = Current();
    if (!s) return E_UNEXPECTED;
    // Only a negative length means unknown; a length of 0 is handed out as an answer.
    if (s->length < 0) return E_FAIL;
    *seconds = s->length;
    return S_OK;
  }

  // Fails for a stream that is not video or whose rate nothing tells.
  HRESULT get_FrameRate(double* fps) override {
    if (!fps) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    const Stream* s = Current();
    if (!s) return E_UNEXPECTED;
    if (s->fps <= 0) return E_FAIL;
    *fps = s->fps;
    return S_OK;
  }

  // --- IMediaDetDescription ---

  HRESULT get_ContainerName(LPOLESTR* name) override {
    if (!name) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    if (!open_) return E_UNEXPECTED;
    return Text(container_, name);
  }

  HRESULT get_StreamCodecName(LPOLESTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    std::lock_guard<std::mutex> lock(m_);
    const Stream* s = Current();
    if (!s) return E_UNEXPECTED;
    // S_FALSE counts as success, so a caller must check the pointer, which is null here, as well
    // as the code.
    if (s->codec.empty()) return S_FALSE;
    return Text(s->codec, name);
  }

  HRESULT get_OpenProblem(LPOLESTR* text) override {
    if (!text) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    // There is a text only after OpenMediaFile has failed with one; a failure in BuildMediaType
    // leaves problem_ empty and ends here too.
    if (open_ || problem_.empty()) return E_UNEXPECTED;
    return Text(problem_, text);
  }

  // --- IMediaDetDetails ---

  HRESULT GetDetails(TQXFileDetails* out) override {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    if (!open_) return E_UNEXPECTED;
    try {
      *out = details_;
    } catch (const std::bad_alloc&) {
      // Copying the details can allocate, and the exception must not cross the COM interface.
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT put_ReadDetails(BOOL read) override {
    std::lock_guard<std::mutex> lock(m_);
    // Takes effect at the next put_Filename. After an open with reading switched off, GetDetails
    // succeeds with default values.
    read_details_ = read != 0;
    return S_OK;
  }

 private:
  struct Stream {
    OwnedMediaType type;
    double length = -1;
    double fps = 0;
    std::string codec;  // the codec's name as FFmpeg gives it; empty when unknown
  };

  // The text is allocated with the COM task allocator, and the caller frees it.
  static HRESULT Text(const std::string& utf8, LPOLESTR* out) {
    *out = CoTaskMemDupString(Utf8ToUtf16(utf8));
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  // The caller must hold m_, also while it uses the pointer, since put_Filename replaces the list.
  // Null without an open file, and also for an open file with no media streams, where current_ is
  // 0 and the list is empty.
  const Stream* Current() const {
    if (!open_ || static_cast<size_t>(current_) >= streams_.size()) return nullptr;
    return &streams_[static_cast<size_t>(current_)];
  }

  // Guards all the fields below; each public method locks it once, and the private helpers do not
  // lock it.
  std::mutex m_;
  std::vector<Stream> streams_;
  std::string container_;     // of the open file
  std::string problem_;       // why the last put_Filename failed
  TQXFileDetails details_;    // of the open file
  bool read_details_ = true;  // whether put_Filename reads details_
  bool open_ = false;
  int32_t current_ = 0;
};

}  // namespace

HRESULT CreateMediaDet(REFIID riid, void** ppv) {
  return CreateComInstance<MediaDet>(riid, ppv);
}

}  // namespace mp::ffmpeg
