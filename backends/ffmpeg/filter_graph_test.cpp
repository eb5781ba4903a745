// The filter graph on real files made by tests/media/make_media.sh: RenderFile's answers, the
// filters, pins and connections it builds, and the graph's own operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "backends/ffmpeg/graph_objects.h"
#include "backends/ffmpeg/test_media.h"
#include "platform/dshow/dshow.h"

namespace mp::ffmpeg::testing {
namespace {

// QueryFilterInfo hands out pGraph with a reference of its own, so it is released here; kept, it
// would hold the graph alive after the fixture lets go of it. The name is a copy inside info and
// outlives that release.
std::string FilterName(IBaseFilter* f) {
  FILTER_INFO info{};
  EXPECT_EQ(f->QueryFilterInfo(&info), S_OK);
  if (info.pGraph) info.pGraph->Release();
  return Utf16ToUtf8(info.achName);
}

// As with FilterName, the owner that comes with the name carries a reference and has to be given
// back. OwnerOf is the counterpart that keeps it.
std::string PinName(IPin* p) {
  PIN_INFO info{};
  EXPECT_EQ(p->QueryPinInfo(&info), S_OK);
  if (info.pFilter) info.pFilter->Release();
  return Utf16ToUtf8(info.achName);
}

// Filters come in the enumerator's order. Next passes a reference to the caller, which AdoptRef
// takes over without adding another. A null count is allowed because one filter is asked for at a
// time.
std::vector<ComPtr<IBaseFilter>> Filters(IFilterGraph* graph) {
  std::vector<ComPtr<IBaseFilter>> out;
  ComPtr<IEnumFilters> e;
  EXPECT_EQ(graph->EnumFilters(e.ReleaseAndGetAddressOf()), S_OK);
  IBaseFilter* f = nullptr;
  while (e->Next(1, &f, nullptr) == S_OK) out.push_back(AdoptRef(f));
  return out;
}

// Callers index the result, so the order matters: a source lists its pins in stream order, and a
// decoder has its input at 0 and its output at 1.
std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> out;
  ComPtr<IEnumPins> e;
  EXPECT_EQ(filter->EnumPins(e.ReleaseAndGetAddressOf()), S_OK);
  IPin* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) out.push_back(AdoptRef(p));
  return out;
}

// A free pin gives null, so tests can use the result as a yes or no; any other failure code gives
// null as well.
ComPtr<IPin> ConnectedTo(IPin* pin) {
  ComPtr<IPin> other;
  if (FAILED(pin->ConnectedTo(other.ReleaseAndGetAddressOf()))) return nullptr;
  return other;
}

// The reference QueryPinInfo adds to the filter passes to the returned pointer, so nothing is
// released here.
ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  PIN_INFO info{};
  EXPECT_EQ(pin->QueryPinInfo(&info), S_OK);
  return AdoptRef(info.pFilter);
}

// Compares the content of the format blocks, since two copies of one type have different pbFormat
// pointers. The size check comes before memcmp so that it stays within both blocks, and an empty
// format skips it because pbFormat may be null. Fields such as the sample size are not compared.
bool SameBytes(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
         a.cbFormat == b.cbFormat &&
         (a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0);
}

class FilterGraphTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    NewGraph();
  }
  // Also replaces a graph already held: ReleaseAndGetAddressOf drops the old one first, so a test
  // can start afresh for each file.
  void NewGraph() {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                               reinterpret_cast<void**>(graph_.ReleaseAndGetAddressOf())),
              S_OK);
  }
  // The graph goes before the base class tears down, in the reverse order of SetUp.
  void TearDown() override {
    graph_ = nullptr;
    BackendTest::TearDown();
  }
  // Returns the code untouched, because the partial results are success codes too and a plain
  // success test would lose them.
  HRESULT RenderFile(const std::string& path) {
    return graph_->RenderFile(Utf8ToUtf16(path).c_str(), nullptr);
  }
  // The result code is dropped; a name that is not in the graph shows as a null pointer.
  ComPtr<IBaseFilter> Find(const char16_t* name) {
    ComPtr<IBaseFilter> f;
    graph_->FindFilterByName(name, f.ReleaseAndGetAddressOf());
    return f;
  }

  ComPtr<IGraphBuilder> graph_;
};

TEST_F(FilterGraphTest, RenderFileAnswersByWhatItCouldRender) {
  struct Case {
    const char* name;
    HRESULT hr;
  };
  // Three groups: files rendered whole, files where some streams were left out (VFW_S_ codes,
  // which FAILED does not catch), and files that give an error. The emptiness check below applies
  // to the last group.
  const Case cases[] = {
      {"avi_xvid_pcm.avi", S_OK},
      {"mp4_h264_aac.mp4", S_OK},
      {"mkv_h264_2vorbis_sub.mkv", S_OK},
      {"ps_mpeg2_mp2.mpg", S_OK},
      {"mpeg1_video.mpeg", S_OK},
      {"pcm24_6ch_48000.wav", S_OK},
      {"mov_h264_aac.mov", S_OK},
      {"anamorphic_h264.mp4", S_OK},
      {"rgb24.avi", S_OK},
      {"nodot", S_OK},
      {"unknown_audio.mkv", VFW_S_AUDIO_NOT_RENDERED},
      {"unknown_video.mkv", VFW_S_VIDEO_NOT_RENDERED},
      {"unknown_audio_text.mkv", VFW_S_PARTIAL_RENDER},
      {"unknown_all.mkv", VFW_E_CANNOT_RENDER},
      {"missing.avi", HRESULT_FILE_NOT_FOUND},
      {"folder.avi", HRESULT_FILE_NOT_FOUND},
      {"empty.avi", VFW_E_UNKNOWN_FILE_TYPE},
      {"random.avi", VFW_E_UNKNOWN_FILE_TYPE},
      {"truncated.mp4", VFW_E_INVALID_FILE_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filters of the file before would otherwise stay in the graph, and the check for an empty
    // graph would see them.
    NewGraph();
    HRESULT hr = RenderFile(MediaPath(c.name));
    EXPECT_EQ(hr, c.hr) << HResultName(hr);
    // A file of which nothing plays leaves nothing behind.
    if (FAILED(c.hr)) {
      EXPECT_TRUE(Filters(graph_.Get()).empty());
    }
  }
}

// Every stream of the Matroska file: source pin -> decoder -> renderer, each connection
// carrying one type at both ends; the source pins offer what the Media Detector reports.
TEST_F(FilterGraphTest, RenderedGraphConnectsEveryStreamThroughADecoder) {
  const std::string path = MediaPath("mkv_h264_2vorbis_sub.mkv");
  ASSERT_EQ(RenderFile(path), S_OK);

  std::map<std::string, ComPtr<IBaseFilter>> byName;
  // Keyed by name, so two filters sharing a name would collapse into one entry. The count of 9
  // therefore also shows the names are unique: one source, four decoders and four renderers.
  for (auto& f : Filters(graph_.Get())) byName[FilterName(f.Get())] = f;
  ASSERT_EQ(byName.size(), 9u);
  for (const char* name : {"File Source", "Video Renderer", "Audio Renderer", "Audio Renderer 0001",
                           "Text Renderer", "Vorbis Decoder", "Vorbis Decoder 0001"})
    EXPECT_EQ(byName.count(name), 1u) << name;

  // The Media Detector opens the same file by itself and serves as the reference for the types on
  // the source pins.
  ComPtr<IMediaDet> det;
  ASSERT_EQ(CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC, IID_IMediaDet,
                             reinterpret_cast<void**>(det.ReleaseAndGetAddressOf())),
            S_OK);
  ASSERT_EQ(det->put_Filename(Utf8ToUtf16(path).c_str()), S_OK);

  auto sourcePins = Pins(byName["File Source"].Get());
  ASSERT_EQ(sourcePins.size(), 4u);
  const char* pinNames[] = {"Video", "Audio 1", "Audio 2", "Subtitle"};
  const GUID majors[] = {MEDIATYPE_Video, MEDIATYPE_Audio, MEDIATYPE_Audio, MEDIATYPE_Text};
  // The index i picks the source pin, its expected name and major type, and the detector's stream,
  // so the test relies on both objects listing the streams in the same order.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(pinNames[i]);
    IPin* out = sourcePins[i].Get();
    EXPECT_EQ(PinName(out), pinNames[i]);
    PIN_DIRECTION dir{};
    EXPECT_EQ(out->QueryDirection(&dir), S_OK);
    EXPECT_EQ(dir, PINDIR_OUTPUT);

    AM_MEDIA_TYPE detected{}, atOut{}, atIn{};
    ASSERT_EQ(det->put_CurrentStream(i), S_OK);
    ASSERT_EQ(det->get_StreamMediaType(&detected), S_OK);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(out->EnumMediaTypes(types.ReleaseAndGetAddressOf()), S_OK);
    AM_MEDIA_TYPE* first = nullptr;
    ASSERT_EQ(types->Next(1, &first, nullptr), S_OK);
    EXPECT_TRUE(SameBytes(*first, detected));
    // Next allocates the structure as well as its format block, so DeleteMediaType frees both. The
    // types below live on the stack and need FreeMediaType, which frees just the format block.
    DeleteMediaType(first);

    ComPtr<IPin> decoderIn = ConnectedTo(out);
    ASSERT_TRUE(decoderIn);
    ASSERT_EQ(out->ConnectionMediaType(&atOut), S_OK);
    ASSERT_EQ(decoderIn->ConnectionMediaType(&atIn), S_OK);
    EXPECT_TRUE(SameBytes(atOut, detected));
    EXPECT_TRUE(SameBytes(atIn, atOut));
    FreeMediaType(detected);
    FreeMediaType(atOut);
    FreeMediaType(atIn);

    ComPtr<IBaseFilter> decoder = OwnerOf(decoderIn.Get());
    EXPECT_NE(FilterName(decoder.Get()).find("Decoder"), std::string::npos);
    auto decoderPins = Pins(decoder.Get());
    // Asserted before decoderPins[1] is used below as the output.
    ASSERT_EQ(decoderPins.size(), 2u);
    ComPtr<IPin> rendererIn = ConnectedTo(decoderPins[1].Get());
    ASSERT_TRUE(rendererIn);
    // A connection has to be recorded at both ends: the renderer's pin must lead back to the
    // decoder's output.
    EXPECT_EQ(ConnectedTo(rendererIn.Get()), decoderPins[1]);
    AM_MEDIA_TYPE decoded{};
    ASSERT_EQ(rendererIn->ConnectionMediaType(&decoded), S_OK);
    EXPECT_EQ(decoded.majortype, majors[i]);
    FreeMediaType(decoded);
    EXPECT_NE(FilterName(OwnerOf(rendererIn.Get()).Get()).find("Renderer"), std::string::npos);

    // Every filter knows the graph it is in.
    FILTER_INFO info{};
    ASSERT_EQ(decoder->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph_.Get()));
    if (info.pGraph) info.pGraph->Release();
  }

  // Decoded video is an uncompressed frame of the stream's size.
  ComPtr<IPin> videoIn = Pins(byName["Video Renderer"].Get())[0];
  AM_MEDIA_TYPE frame{};
  ASSERT_EQ(videoIn->ConnectionMediaType(&frame), S_OK);
  // The cast below is valid for this format type alone, hence an assertion that stops the test.
  // vih points into the format block, so the type is freed after the last check.
  ASSERT_EQ(frame.formattype, FORMAT_VideoInfo);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(frame.pbFormat);
  EXPECT_EQ(vih->bmiHeader.biWidth, 320);
  EXPECT_EQ(vih->bmiHeader.biHeight, 240);
  EXPECT_EQ(frame.subtype, MEDIASUBTYPE_IYUV);
  FreeMediaType(frame);
}

TEST_F(FilterGraphTest, UnrenderedStreamKeepsItsSourcePinFree) {
  ASSERT_EQ(RenderFile(MediaPath("unknown_audio.mkv")), VFW_S_AUDIO_NOT_RENDERED);
  EXPECT_EQ(Filters(graph_.Get()).size(), 5u) << "source, two decoders, two renderers";
  ComPtr<IBaseFilter> source = Find(u"File Source");
  ASSERT_TRUE(source);
  ComPtr<IPin> audio;
  ASSERT_EQ(source->FindPin(u"Audio", audio.ReleaseAndGetAddressOf()), S_OK);
  // A non-null start value, not to be dereferenced: it makes the check for null below prove that
  // ConnectedTo clears its output on failure.
  IPin* none = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(audio->ConnectedTo(&none), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(none, nullptr);
  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(audio->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
  // Rendering the file counted as a partial success because other streams worked; asked for this
  // pin alone, the graph has nothing to show and answers with an error.
  EXPECT_EQ(graph_->Render(audio.Get()), VFW_E_CANNOT_RENDER);
}

TEST_F(FilterGraphTest, MediaControlMovesEveryFilter) {
  ASSERT_EQ(RenderFile(MediaPath("avi_xvid_pcm.avi")), S_OK);
  ComPtr<IMediaControl> control;
  ASSERT_EQ(graph_.As(&control), S_OK);
  struct Step {
    HRESULT (IMediaControl::*call)();
    FILTER_STATE state;
  };
  for (Step step :
       {Step{&IMediaControl::Run, State_Running}, Step{&IMediaControl::Pause, State_Paused},
        Step{&IMediaControl::Stop, State_Stopped}}) {
    ASSERT_EQ((control.Get()->*step.call)(), S_OK);
    // -1 is none of the filter states, so a GetState that wrote nothing would fail the comparison.
    OAFilterState graphState = -1;
    // A timeout of 0 does not wait, so S_OK means the change was complete when the control call
    // returned.
    EXPECT_EQ(control->GetState(0, &graphState), S_OK);
    EXPECT_EQ(graphState, step.state);
    for (auto& f : Filters(graph_.Get())) {
      FILTER_STATE s{};
      EXPECT_EQ(f->GetState(0, &s), S_OK);
      EXPECT_EQ(s, step.state) << FilterName(f.Get());
    }
  }
}

// Connect puts the stream's decoder between a source pin and a renderer that takes only
// decoded media; names stay unique; a removed filter leaves its connections behind.
TEST_F(FilterGraphTest, ConnectAddsTheDecoderAndRemoveFilterDisconnects) {
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(graph_->AddSourceFilter(Utf8ToUtf16(MediaPath("mp4_h264_aac.mp4")).c_str(), nullptr,
                                    source.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(CoCreateInstance(CLSID_FfmpegAudioRenderer, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                             reinterpret_cast<void**>(renderer.ReleaseAndGetAddressOf())),
            S_OK);
  // The source added above already has this name. The graph still takes the renderer, but under a
  // numbered name, and says so with a success code other than S_OK.
  ASSERT_EQ(graph_->AddFilter(renderer.Get(), u"File Source"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(FilterName(renderer.Get()), "File Source 0001");
  // The new name makes no difference: a filter already in the graph cannot be added again.
  EXPECT_EQ(graph_->AddFilter(renderer.Get(), u"again"), E_INVALIDARG);

  // Pin 1 is the audio stream, as the video comes first in this file.
  ComPtr<IPin> out = Pins(source.Get())[1];
  ComPtr<IPin> in = Pins(renderer.Get())[0];
  EXPECT_EQ(graph_->ConnectDirect(out.Get(), in.Get(), nullptr), VFW_E_CANNOT_CONNECT)
      << "the renderer takes no AAC as it is";
  // Works on the same two pins, so the refused direct connection must have left them free. The
  // third filter counted below is the decoder put between them.
  ASSERT_EQ(graph_->Connect(out.Get(), in.Get()), S_OK);
  ASSERT_EQ(Filters(graph_.Get()).size(), 3u);
  ComPtr<IBaseFilter> decoder = OwnerOf(ConnectedTo(out.Get()).Get());
  EXPECT_EQ(FilterName(decoder.Get()), "AAC (Advanced Audio Coding) Decoder");

  // The local pointer keeps the decoder alive once the graph has let go, so its state can still be
  // queried.
  ASSERT_EQ(graph_->RemoveFilter(decoder.Get()), S_OK);
  EXPECT_FALSE(ConnectedTo(out.Get()));
  EXPECT_FALSE(ConnectedTo(in.Get()));
  FILTER_INFO info{};
  ASSERT_EQ(decoder->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(graph_->RemoveFilter(decoder.Get()), VFW_E_NOT_FOUND);
  // These two pins were connected a moment ago, so their types fit; the refusal comes from the
  // decoder no longer being in the graph.
  EXPECT_EQ(graph_->ConnectDirect(out.Get(), Pins(decoder.Get())[0].Get(), nullptr),
            VFW_E_NOT_IN_GRAPH);
}

// Releasing the graph breaks its connections: filters still held afterwards are alone, and
// nothing keeps the rest alive (the leak checker of the sanitizer build sees to that).
TEST_F(FilterGraphTest, ReleasingTheGraphFreesItsFilters) {
  ASSERT_EQ(RenderFile(MediaPath("mp4_h264_aac.mp4")), S_OK);
  // These references outlast the graph, which lets the test look at the source and its pin
  // afterwards.
  ComPtr<IBaseFilter> source = Find(u"File Source");
  ComPtr<IPin> video;
  ASSERT_EQ(source->FindPin(u"Video", video.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(ConnectedTo(video.Get()));
  graph_ = nullptr;
  EXPECT_FALSE(ConnectedTo(video.Get()));
  FILTER_INFO info{};
  ASSERT_EQ(source->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
}

// A stand-in for a storage stream: bytes in memory.
class MemoryStream final : public ComObject<IStream> {
 public:
  // A short read is still S_OK, and the count alone tells. With 60 bytes, pos 50 and 20 asked for,
  // it gives 10; at the end it gives 0.
  HRESULT Read(void* buf, ULONG cb, ULONG* read) override {
    size_t n = std::min<size_t>(cb, data.size() - pos);
    std::memcpy(buf, data.data() + pos, n);
    pos += n;
    if (read) *read = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const void* buf, ULONG cb, ULONG* written) override {
    // Overwrites what lies ahead and appends the rest: with 10 bytes, pos 8 and cb 5, two bytes
    // are replaced, and both the size and pos become 13.
    data.replace(pos, std::min<size_t>(cb, data.size() - pos),
                 std::string(static_cast<const char*>(buf), cb));
    pos += cb;
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT Seek(int64_t move, DWORD origin, uint64_t* newPos) override {
    int64_t base = origin == STREAM_SEEK_SET   ? 0
                   : origin == STREAM_SEEK_CUR ? int64_t(pos)
                                               : int64_t(data.size());
    // A target outside the data is clamped, not refused: with 10 bytes, 5 past the end gives 10
    // and 20 before the end gives 0.
    pos = static_cast<size_t>(std::clamp<int64_t>(base + move, 0, int64_t(data.size())));
    if (newPos) *newPos = pos;
    return S_OK;
  }
  HRESULT SetSize(uint64_t size) override {
    data.resize(static_cast<size_t>(size));
    return S_OK;
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }

  std::string data;
  size_t pos = 0;
};

// What a graph is made of, by names: filters with their classes, and connections.
std::vector<std::string> Shape(IFilterGraph* graph) {
  std::vector<std::string> out;
  for (auto& f : Filters(graph)) {
    CLSID clsid{};
    EXPECT_EQ(f->GetClassID(&clsid), S_OK);
    out.push_back(FilterName(f.Get()) + " " + GuidToString(clsid));
    for (auto& p : Pins(f.Get())) {
      ComPtr<IPin> other = ConnectedTo(p.Get());
      PIN_DIRECTION dir{};
      p->QueryDirection(&dir);
      // Taking the output side alone lists a connection once instead of once from each end.
      if (other && dir == PINDIR_OUTPUT)
        out.push_back(FilterName(f.Get()) + "/" + PinName(p.Get()) + " -> " +
                      FilterName(OwnerOf(other.Get()).Get()) + "/" + PinName(other.Get()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(FilterGraphTest, SavedGraphLoadsWithTheSameFiltersAndConnections) {
  ASSERT_EQ(RenderFile(MediaPath("mkv_h264_2vorbis_sub.mkv")), S_OK);
  ComPtr<IPersistStream> persist;
  ASSERT_EQ(graph_.As(&persist), S_OK);
  // For IsDirty, S_OK means there are unsaved changes and S_FALSE means there are none.
  EXPECT_EQ(persist->IsDirty(), S_OK);
  auto stream = MakeCom<MemoryStream>();
  // The 1 asks Save to clear the dirty mark, which the next check confirms.
  ASSERT_EQ(persist->Save(stream.Get(), 1), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  std::vector<std::string> before = Shape(graph_.Get());
  // Nine filters, plus two connections for each of the four streams: source to decoder and decoder
  // to renderer.
  ASSERT_EQ(before.size(), 9u + 8u);

  ComPtr<IGraphBuilder> loaded;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                             reinterpret_cast<void**>(loaded.ReleaseAndGetAddressOf())),
            S_OK);
  ComPtr<IPersistStream> loader;
  ASSERT_EQ(loaded.As(&loader), S_OK);
  // Saving left the position at the end, where Load would find nothing to read.
  stream->pos = 0;
  ASSERT_EQ(loader->Load(stream.Get()), S_OK);
  EXPECT_EQ(Shape(loaded.Get()), before);
  EXPECT_EQ(loader->IsDirty(), S_FALSE);
  CLSID clsid{};
  EXPECT_EQ(loader->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_FilterGraph);

  // Damaged saved forms load nothing.
  for (std::string damaged : {std::string("not a graph\n"), stream->data.substr(0, 60),
                              stream->data.substr(0, stream->data.size() - 4)}) {
    auto bad = MakeCom<MemoryStream>();
    bad->data = damaged;
    EXPECT_EQ(loader->Load(bad.Get()), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_TRUE(Filters(loaded.Get()).empty());
  }
}

TEST_F(FilterGraphTest, EnumeratorsFollowTheirContract) {
  ASSERT_EQ(RenderFile(MediaPath("avi_xvid_pcm.avi")), S_OK);
  ComPtr<IEnumFilters> e;
  ASSERT_EQ(graph_->EnumFilters(e.ReleaseAndGetAddressOf()), S_OK);
  IBaseFilter* batch[8] = {};
  // The refused call must not move the position: the next call takes two filters and the clone
  // then finds three, which makes up the five.
  EXPECT_EQ(e->Next(2, batch, nullptr), E_POINTER) << "more than one needs a count";
  ULONG got = 0;
  ASSERT_EQ(e->Next(2, batch, &got), S_OK);
  EXPECT_EQ(got, 2u);
  // Filters from Next belong to the caller, so the raw pointers are released by hand, as many as
  // got says.
  for (ULONG i = 0; i < got; ++i) batch[i]->Release();
  ComPtr<IEnumFilters> clone;
  ASSERT_EQ(e->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  // From position 2, skipping 3 reaches the end exactly, which still counts as S_OK. Skipping one
  // more, further down, gives S_FALSE.
  EXPECT_EQ(e->Skip(3), S_OK);
  EXPECT_EQ(e->Next(8, batch, &got), S_FALSE);
  EXPECT_EQ(got, 0u) << "five filters, all passed";
  EXPECT_EQ(clone->Next(8, batch, &got), S_FALSE);
  EXPECT_EQ(got, 3u) << "the clone goes on from where it was made";
  for (ULONG i = 0; i < got; ++i) batch[i]->Release();
  EXPECT_EQ(e->Skip(1), S_FALSE);
  EXPECT_EQ(e->Reset(), S_OK);
  // Fewer filters than asked for gives S_FALSE, yet the five that were delivered are valid and
  // have to be released.
  EXPECT_EQ(e->Next(8, batch, &got), S_FALSE);
  EXPECT_EQ(got, 5u);
  for (ULONG i = 0; i < got; ++i) batch[i]->Release();
}

}  // namespace
}  // namespace mp::ffmpeg::testing
