#include "videoinfom/play_check.h"

#include "platform/dshow/dshow.h"
#include "videoinfom/package.h"
#include "videoinfom/videoinfom.h"

namespace {

struct Row {
  uint32_t code;
  QX_FILE_PLAY_ERROR error;
  const char16_t* message;
};

constexpr Row kRows[] = {
    {0x00000000, QX_FP_OK, u"Success"},
    {0x00040258, QX_FP_AUDIO_ERROR, u"Partial success; the audio was not rendered."},
    {0x00040257, QX_FP_VIDEO_ERROR,
     u"Partial success; some of the streams in this movie are in an unsupported format."},
    {0x00040242, QX_FP_OTHER_STREAM_ERROR,
     u"Some of the streams in this movie are in an unsupported format."},
    {0x80040217, QX_FP_CANNOT_CONNECT_FILTERS,
     u"No combination of intermediate filters could be found to make the connection."},
    {0x80040241, QX_FP_CANNOT_LOAD_SOURCE_FILTER,
     u"The source filter for this file could not be loaded."},
    {0x80040218, QX_FP_CANNOT_RENDER,
     u"No combination of filters could be found to render the stream."},
    {0x8004022F, QX_FP_INVALID_FILE_FORMAT, u"The file format is invalid."},
    {0x80040240, QX_FP_UNKNOWN_FILE_TYPE, u"The media type of this file is not recognized."},
    {0x80040265, QX_FP_UNSUPPORTED_STREAM,
     u"Cannot play back the file: the format is not supported."},
    {0x0004022D, QX_FP_FAIL, u"Failure"},
    {0x80004003, QX_FP_FAIL, u"Failure"},
    {0x80004004, QX_FP_FAIL, u"Failure"},
    {0x80040216, QX_FP_FAIL, u"Failure"},
    {0x80070057, QX_FP_FAIL, u"Failure"},
};

constexpr const char* kNames[] = {
    "QX_FP_OK",
    "QX_FP_AUDIO_ERROR",
    "QX_FP_VIDEO_ERROR",
    "QX_FP_OTHER_STREAM_ERROR",
    "QX_FP_OUT_OF_MEMORY",
    "QX_FP_CANNOT_CONNECT_FILTERS",
    "QX_FP_CANNOT_LOAD_SOURCE_FILTER",
    "QX_FP_CANNOT_RENDER",
    "QX_FP_INVALID_FILE_FORMAT",
    "QX_FP_UNKNOWN_FILE_TYPE",
    "QX_FP_UNSUPPORTED_STREAM",
    "QX_FP_UNKNOWN_ERROR",
    "QX_FP_FAIL",
};

}  // namespace

bool PlayErrorFromResult(HRESULT hr, QX_FILE_PLAY_ERROR& error, std::u16string& message) {
  for (const Row& r : kRows) {
    if (static_cast<uint32_t>(hr) == r.code) {
      error = r.error;
      message = r.message;
      return r.error == QX_FP_OK;
    }
  }
  // Everything else, success codes such as S_FALSE included, is an unknown outcome.
  error = QX_FP_UNKNOWN_ERROR;
  message = u"Unknown error.";
  return false;
}

const char* PlayErrorName(QX_FILE_PLAY_ERROR error) {
  return error < std::size(kNames) ? kNames[error] : "QX_FP_UNKNOWN_ERROR";
}

bool TQXVideoInfo::IsFilePlayable(const std::u16string& fileName, QX_FILE_PLAY_ERROR& error,
                                  std::u16string& message) {
  try {
    ComPtr<IGraphBuilder> graph;
    if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                         reinterpret_cast<void**>(graph.ReleaseAndGetAddressOf())) != S_OK ||
        !graph)
      return false;
    DWORD registration = 0;
    // Any success hands out a registration number (MK_S_MONIKERALREADYREGISTERED too), and
    // every number handed out is revoked, or the entry would stay in the table for good.
    bool registered = SUCCEEDED(AddGraphToRot(graph.Get(), &registration));
    // Paths are handled as 8-bit text throughout the component; the round trip through it is
    // what the framework sees.
    std::u16string name = Utf8ToUtf16(Utf16ToUtf8(fileName));
    HRESULT hr = graph->RenderFile(name.c_str(), nullptr);
    QX_FILE_PLAY_ERROR e;
    std::u16string m;
    bool playable = PlayErrorFromResult(hr, e, m);
    if (registered) RemoveGraphFromRot(registration);
    error = e;
    message = std::move(m);
    return playable;
  } catch (...) {
    return false;
  }
}
