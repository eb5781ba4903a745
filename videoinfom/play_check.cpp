#include "videoinfom/play_check.h"

#include "platform/dshow/dshow.h"
#include "videoinfom/package.h"
#include "videoinfom/videoinfom.h"

namespace {

// The outcomes of RenderFile that the play check names; every other code is an unknown error.
struct Row {
  HRESULT code;
  QX_FILE_PLAY_ERROR error;
  const char16_t* message;
};

constexpr Row kRows[] = {
    {S_OK, QX_FP_OK, u"Success"},
    {VFW_S_AUDIO_NOT_RENDERED, QX_FP_AUDIO_ERROR, u"Partial success; the audio was not rendered."},
    {VFW_S_VIDEO_NOT_RENDERED, QX_FP_VIDEO_ERROR,
     u"Partial success; some of the streams in this movie are in an unsupported format."},
    {VFW_S_PARTIAL_RENDER, QX_FP_OTHER_STREAM_ERROR,
     u"Some of the streams in this movie are in an unsupported format."},
    {VFW_E_CANNOT_CONNECT, QX_FP_CANNOT_CONNECT_FILTERS,
     u"No combination of intermediate filters could be found to make the connection."},
    {VFW_E_CANNOT_LOAD_SOURCE_FILTER, QX_FP_CANNOT_LOAD_SOURCE_FILTER,
     u"The source filter for this file could not be loaded."},
    {VFW_E_CANNOT_RENDER, QX_FP_CANNOT_RENDER,
     u"No combination of filters could be found to render the stream."},
    {VFW_E_INVALID_FILE_FORMAT, QX_FP_INVALID_FILE_FORMAT, u"The file format is invalid."},
    {VFW_E_UNKNOWN_FILE_TYPE, QX_FP_UNKNOWN_FILE_TYPE,
     u"The media type of this file is not recognized."},
    {VFW_E_UNSUPPORTED_STREAM, QX_FP_UNSUPPORTED_STREAM,
     u"Cannot play back the file: the format is not supported."},
    {VFW_S_DUPLICATE_NAME, QX_FP_FAIL, u"Failure"},
    {E_POINTER, QX_FP_FAIL, u"Failure"},
    {E_ABORT, QX_FP_FAIL, u"Failure"},
    {VFW_E_NOT_FOUND, QX_FP_FAIL, u"Failure"},
    {E_INVALIDARG, QX_FP_FAIL, u"Failure"},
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
    if (hr == r.code) {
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
