// Filter and pin lists, media type lists and graph files over real graphs of the FFmpeg back end,
// built from the test media (tests/media/make_media.sh).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backends/builtin.h"
#include "backends/ffmpeg/filter_catalog.h"
#include "platform/com/storage.h"
#include "platform/vcl/exceptions.h"
#include "qx_ds_adds_for_info/filter_lists.h"
#include "qx_ds_adds_for_info/graph_files.h"
#include "qx_ds_adds_for_info/media_type.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using mp::testing::Media;

// A file that cannot be opened gives an empty string, which then fails the caller's comparison.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test an initialised object system, the built-in classes, a temporary folder and an
// empty graph. The static helpers turn graphs into text, so that two of them can be compared by
// value.
class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before any object is created. A failed ASSERT here makes the framework skip the test
    // body but still run TearDown.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    mp::RegisterBuiltinClasses();
    // mkdtemp replaces the six X in place, so the template is a writable string and dir_ is set
    // only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "mp-graph-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    graph_ = NewGraph();
  }
  void TearDown() override {
    // The fixture's members outlive TearDown, so the graph is released by hand while the object
    // system is still initialised.
    graph_ = nullptr;
    fs::remove_all(dir_);
    CoUninitialize();
  }

  static ComPtr<IGraphBuilder> NewGraph() {
    ComPtr<IGraphBuilder> g;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns one. On failure the caller gets a null graph.
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                               reinterpret_cast<void**>(g.ReleaseAndGetAddressOf())),
              S_OK);
    return g;
  }

  static std::string Name(TQXFilterList& list, int i) {
    // Zeroed because GetFilterInfo releases whatever pGraph holds on entry. The graph reference
    // that comes back belongs to this function, which needs only the name.
    FILTER_INFO info{};
    list.GetFilterInfo(i, info);
    if (info.pGraph) info.pGraph->Release();
    return Utf16ToUtf8(info.achName);
  }

  // The graph by names: each filter, and each of its pins with its connection and types.
  static std::vector<std::string> Shape(IFilterGraph* graph) {
    std::vector<std::string> out;
    TQXFilterList filters(graph);
    for (int f = 0; f < filters.Count(); ++f) {
      std::string filter = Name(filters, f);
      TQXPinList pins(filters.GetFilter(f).Get());
      for (int p = 0; p < pins.Count(); ++p) {
        PIN_INFO info{};
        pins.GetPinInfo(p, info);
        if (info.pFilter) info.pFilter->Release();
        std::string line = filter + "/" + Utf16ToUtf8(info.achName);
        ComPtr<IPin> other;
        // GetConnected only says whether there is a peer, so the pin is asked once more for the
        // peer itself.
        if (pins.GetConnected(p) &&
            SUCCEEDED(pins.GetPin(p)->ConnectedTo(other.ReleaseAndGetAddressOf()))) {
          // The two queries each hand out a reference, the peer's filter and that filter's graph.
          // Both are released below, the filter last because its info is read through it.
          PIN_INFO o{};
          other->QueryPinInfo(&o);
          FILTER_INFO fo{};
          o.pFilter->QueryFilterInfo(&fo);
          line += " -> " + Utf16ToUtf8(fo.achName) + "/" + Utf16ToUtf8(o.achName);
          if (fo.pGraph) fo.pGraph->Release();
          o.pFilter->Release();
        }
        // The pin's types follow on indented lines of the same string, so a difference in type or
        // in the order of types makes two shapes differ.
        TQXEnumMediaType types(pins.GetPin(p).Get());
        for (int t = 0; t < types.GetCount(); ++t) line += "\n  " + types.GetMediaDescription(t);
        out.push_back(line);
      }
    }
    // Sorting removes the order in which the graph lists its filters, so that a saved and a loaded
    // graph compare equal when only that order differs.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::u16string Path(const std::string& name) const { return Utf8ToUtf16((dir_ / name).string()); }

  // A compound file in the test's folder whose graph stream holds text.
  void WriteGraphStream(const std::string& name, const std::string& text) const {
    // The same storage calls as in QX_SaveGraphFile, but with bytes chosen by the test in place of
    // the graph's own, so that a load gets past the storage and reaches the graph's parser.
    ComPtr<IStorage> stg;
    ASSERT_EQ(
        StgCreateDocfile(Path(name).c_str(),
                         STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                         stg.ReleaseAndGetAddressOf()),
        S_OK);
    ComPtr<IStream> s;
    ASSERT_EQ(stg->CreateStream(kGraphStreamName, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE,
                                0, 0, s.ReleaseAndGetAddressOf()),
              S_OK);
    ASSERT_EQ(s->Write(text.data(), static_cast<ULONG>(text.size()), nullptr), S_OK);
    // Without the commit the transacted storage would drop the stream on release, and the load
    // would fail for the wrong reason.
    ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  }

  // Made by SetUp and removed by TearDown with all that a test wrote into it.
  fs::path dir_;
  ComPtr<IGraphBuilder> graph_;
};

TEST_F(GraphTest, FilterListUpdateAppendsAndAssignRefills) {
  ASSERT_EQ(graph_->RenderFile(Utf8ToUtf16(Media("avi_xvid_pcm.avi")).c_str(), nullptr), S_OK);
  TQXFilterList list(graph_.Get());
  const int n = list.Count();
  ASSERT_EQ(n, 5) << "source, two decoders, two renderers";
  // The second Update appends the same five filters in the same order: the count goes from 5 to
  // 10, and entry 5 is the same object as entry 0. Assign clears first and returns to 5.
  list.Update();
  EXPECT_EQ(list.Count(), 2 * n);
  EXPECT_EQ(list.GetFilter(n).Get(), list.GetFilter(0).Get());
  list.Assign(graph_.Get());
  EXPECT_EQ(list.Count(), n);

  EXPECT_EQ(Name(list, 0), "File Source");
  FILTER_INFO info{};
  list.GetFilterInfo(0, info);
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph_.Get()));
  list.GetFilterInfo(1, info);  // the graph reference held is released before the refill
  EXPECT_EQ(Utf16ToUtf8(info.achName), Name(list, 1));
  // The refill took a new reference, and the caller has to give that one back.
  info.pGraph->Release();

  // This reference keeps the filter alive while it is out of the list, so that it can be inserted
  // again below.
  ComPtr<IBaseFilter> first = list.First();
  EXPECT_EQ(list.IndexOf(first.Get()), 0);
  EXPECT_EQ(list.Remove(first.Get()), 0);
  EXPECT_EQ(list.Count(), n - 1);
  EXPECT_EQ(list.Remove(first.Get()), -1) << "not in the list: nothing changes";
  EXPECT_EQ(list.Count(), n - 1);
  list.Insert(0, first.Get());
  EXPECT_EQ(list.First().Get(), first.Get());
  // The list holds five entries again, so the appended one gets index 5, the value of n. The same
  // filter now stands at both ends, as duplicates are allowed.
  EXPECT_EQ(list.Add(first.Get()), n);
  EXPECT_EQ(list.Last().Get(), first.Get());
  // Putting null empties entry 5 without removing it. The count stays at 6, so index n + 1 is the
  // first one outside the list.
  list.PutFilter(n, nullptr);
  EXPECT_EQ(list.GetFilter(n), nullptr) << "an empty entry";
  // The marker letter shows that the record is not even cleared for an empty entry.
  FILTER_INFO kept{};
  kept.achName[0] = u'k';
  list.GetFilterInfo(n, kept);
  EXPECT_EQ(kept.achName[0], u'k') << "an empty entry leaves the record alone";
  EXPECT_THROW(list.GetFilter(n + 1), EListError);

  // An entry that is no filter fails the cast.
  TQXPinList pins(first.Get());
  // PutFilter accepts only an IBaseFilter, so the pin goes in through the base list, whose entries
  // are not bound to one interface.
  static_cast<TInterfaceList&>(list).Put(0, pins.First().Get());
  EXPECT_THROW(list.GetFilter(0), EIntfCastError);

  TQXFilterList empty(nullptr);
  EXPECT_EQ(empty.Count(), 0);
  empty.Update();
  EXPECT_EQ(empty.Count(), 0);
  // On an empty list First asks for index 0 and Last for index -1, and both lie outside it.
  EXPECT_THROW(empty.First(), EListError);
  EXPECT_THROW(empty.Last(), EListError);
}

TEST_F(GraphTest, PinListsAndConnections) {
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(graph_->AddSourceFilter(Utf8ToUtf16(Media("avi_xvid_pcm.avi")).c_str(), nullptr,
                                    source.ReleaseAndGetAddressOf()),
            S_OK);
  // The pins are listed before anything is rendered, so both start out unconnected. The list keeps
  // the pin objects, not their state: GetConnected asks the pin each time, and the render below
  // shows up without another Update.
  TQXPinList pins(source.Get());
  ASSERT_EQ(pins.Count(), 2);
  pins.Update();
  pins.Update();
  EXPECT_EQ(pins.Count(), 2) << "the pin list clears before it fills";
  EXPECT_FALSE(pins.GetConnected(0));
  // Renders from the first pin alone, which leaves the second one unconnected for the contrast
  // below.
  ASSERT_EQ(graph_->Render(pins.First().Get()), S_OK);
  EXPECT_TRUE(pins.GetConnected(0));
  EXPECT_FALSE(pins.GetConnected(1));

  PIN_INFO info{};
  pins.GetPinInfo(1, info);
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_EQ(info.pFilter, source.Get());
  pins.GetPinInfo(0, info);  // releases the filter reference it held
  info.pFilter->Release();

  // The empty entry lands at index 2, behind the two pins.
  pins.Add(nullptr);
  EXPECT_FALSE(pins.GetConnected(2)) << "an empty entry is not connected";
  EXPECT_EQ(pins.Remove(pins.First().Get()), 0);
  // A null filter still clears the list, here of one pin and the empty entry. The local source
  // keeps the filter alive for the Assign that follows.
  pins.Assign(nullptr);
  EXPECT_EQ(pins.Count(), 0);
  EXPECT_THROW(pins.Last(), EListError);
  pins.Assign(source.Get());
  EXPECT_EQ(pins.Count(), 2);

  // A pin's media types, through the list.
  TQXEnumMediaType types(pins.Last().Get());
  ASSERT_EQ(types.GetCount(), 1);
  EXPECT_EQ(types.GetMediaDescription(0),
            "Major Type: Audio - Sub Type: PCM Format: WaveFormatEx: PCM, 44100 Hertz, 16 Bits, 2 "
            "Channels");
}

TEST_F(GraphTest, MediaTypesOfAFile) {
  TQXEnumMediaType types(Media("avi_xvid_pcm.avi"));
  ASSERT_EQ(types.GetCount(), 2);
  // The expected prefix is 36 characters long, and its spelling has to match the description's
  // text exactly.
  EXPECT_EQ(types.GetMediaDescription(0).substr(0, 36), "Major Type: Video - Sub Type: UnKnow");
  EXPECT_NE(types.GetMediaDescription(0).find("XVID 320X240, "), std::string::npos)
      << types.GetMediaDescription(0);
  // One object is assigned again and again, so a count of 0 also shows that the types of the file
  // before are gone. Asking an empty list for a description gives an empty text and does not
  // throw.
  for (const char* rejected : {"empty.avi", "random.avi", "folder.avi", "missing.avi"}) {
    types.Assign(Media(rejected));
    EXPECT_EQ(types.GetCount(), 0) << rejected;
    EXPECT_EQ(types.GetMediaDescription(0), "") << rejected;
  }
}

TEST_F(GraphTest, SavedGraphLoadsWithTheSameFiltersAndConnections) {
  ASSERT_EQ(graph_->RenderFile(Utf8ToUtf16(Media("mkv_h264_2vorbis_sub.mkv")).c_str(), nullptr),
            S_OK);
  // The space and the two UTF-8 bytes of an accented letter take the name through the conversion
  // to UTF-16 and back to a file name.
  const std::u16string file = Path("saved graph \xC3\xA9.grf");
  ASSERT_EQ(QX_SaveGraphFile(graph_.Get(), file), S_OK);
  ASSERT_EQ(StgIsStorageFile(file.c_str()), S_OK);

  ComPtr<IGraphBuilder> loaded = NewGraph();
  ASSERT_EQ(QX_LoadGraphFile(loaded.Get(), file), S_OK);
  EXPECT_EQ(Shape(loaded.Get()), Shape(graph_.Get()));
  // Shape gives one line for each pin: 4 on the source, 2 on each of 4 decoders and 1 on each of 4
  // renderers, 16 in all.
  EXPECT_EQ(Shape(loaded.Get()).size(), 4u + 4 * 2 + 4)
      << "pins of the source, decoders, renderers";

  // Saving again replaces the file whole.
  ComPtr<IGraphBuilder> small = NewGraph();
  ASSERT_EQ(small->RenderFile(Utf8ToUtf16(Media("pcm16_stereo_44100.wav")).c_str(), nullptr), S_OK);
  ASSERT_EQ(QX_SaveGraphFile(small.Get(), file), S_OK);
  // Loads into the graph that already holds the first file's filters; equal shapes show that the
  // load replaces them and does not add to them.
  ASSERT_EQ(QX_LoadGraphFile(loaded.Get(), file), S_OK);
  EXPECT_EQ(Shape(loaded.Get()), Shape(small.Get()));
}

// A peer reads our graph file: olefile (a Debian package) lists its stream and reads the bytes
// that the graph wrote. Both go through the one byte stream, in order however Python buffers.
TEST_F(GraphTest, APeerReadsTheSavedGraphFile) {
  // Tries the import itself, since an interpreter without the package could not run the script.
  // The test is then skipped, not failed.
  if (::access("/usr/bin/python3", X_OK) != 0 ||
      std::system("/usr/bin/python3 -c 'import olefile' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-olefile is missing";
  ASSERT_EQ(graph_->RenderFile(Utf8ToUtf16(Media("avi_xvid_pcm.avi")).c_str(), nullptr), S_OK);
  ASSERT_EQ(QX_SaveGraphFile(graph_.Get(), Path("peer.grf")), S_OK);

  ComPtr<IStream> memory;
  ASSERT_EQ(CreateMemoryStream(nullptr, 0, memory.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IPersistStream> persist;
  ASSERT_EQ(graph_.As(&persist), S_OK);
  // A second save of the same graph, straight into memory, gives the bytes to expect, with no
  // compound file involved.
  ASSERT_EQ(persist->Save(memory.Get(), 0), S_OK);
  STATSTG st{};
  // STATFLAG_NONAME leaves out the name, which the caller would otherwise have to free; only the
  // size is wanted.
  ASSERT_EQ(memory->Stat(&st, STATFLAG_NONAME), S_OK);
  std::string expected(static_cast<size_t>(st.cbSize), '\0');
  // Saving left the position at the end, where a read would return nothing.
  ASSERT_EQ(memory->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  ULONG got = 0;
  ASSERT_EQ(memory->Read(expected.data(), static_cast<ULONG>(expected.size()), &got), S_OK);

  const fs::path out = dir_ / "peer.out";
  // The shell gets the script in single quotes, so the Python inside uses double quotes for its
  // strings.
  std::string cmd =
      "/usr/bin/python3 -c 'import olefile, sys; o = olefile.OleFileIO(sys.argv[1]); "
      "out = sys.stdout.buffer; out.write(repr(o.listdir()).encode() + b\"\\n\"); "
      "out.write(o.openstream(\"ActiveMovieGraph\").read())' '" +
      (dir_ / "peer.grf").string() + "' > '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string text = ReadFile(out);
  // The listing proves that the file holds this one stream and nothing else. What follows its line
  // break is the stream's raw contents, so the text is cut at exactly this length.
  const std::string listing = "[['ActiveMovieGraph']]\n";
  ASSERT_EQ(text.substr(0, listing.size()), listing);
  EXPECT_EQ(text.substr(listing.size()), expected);
}

// Goes through the load's failures in the order of its steps: no compound file, no graph stream,
// then a stream that the graph itself refuses.
TEST_F(GraphTest, GraphFilesThatDoNotLoad) {
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // load.
  std::ofstream(dir_ / "plain.grf") << "a plain file, no compound file";
  EXPECT_EQ(QX_LoadGraphFile(graph_.Get(), Path("plain.grf")), E_FAIL);
  EXPECT_EQ(QX_LoadGraphFile(graph_.Get(), Path("missing.grf")), E_FAIL);

  {
    // The block releases the storage and its stream, both opened for exclusive use, before the
    // file is loaded.
    ComPtr<IStorage> stg;
    ASSERT_EQ(
        StgCreateDocfile(Path("other.grf").c_str(),
                         STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                         stg.ReleaseAndGetAddressOf()),
        S_OK);
    ComPtr<IStream> s;
    ASSERT_EQ(stg->CreateStream(u"SomethingElse", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE,
                                0, 0, s.ReleaseAndGetAddressOf()),
              S_OK);
    ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  }
  EXPECT_EQ(QX_LoadGraphFile(graph_.Get(), Path("other.grf")), STG_E_FILENOTFOUND);

  WriteGraphStream("garbage.grf", "not a graph\n");
  EXPECT_EQ(QX_LoadGraphFile(graph_.Get(), Path("garbage.grf")), VFW_E_INVALID_FILE_FORMAT);

  EXPECT_EQ(QX_SaveGraphFile(graph_.Get(), Path("no/such/folder.grf")), STG_E_PATHNOTFOUND);
  // The null check comes before any use of the name, so it does not matter that x.grf was never
  // made.
  EXPECT_EQ(QX_SaveGraphFile(nullptr, Path("x.grf")), E_POINTER);
  EXPECT_EQ(QX_LoadGraphFile(nullptr, Path("x.grf")), E_POINTER);
}

// A graph file may name a thousand filters alike: each gets the lowest free number, as one
// added by hand does, and a number freed by a removed filter is given again.
TEST_F(GraphTest, AThousandFiltersOfOneNameLoadWithTheLowestFreeNumbers) {
  std::string text = "mediaprobe filter graph 1\n";
  // The text is built by hand, so that a thousand filters of one name come in through the loader
  // and not through AddFilter.
  for (int i = 0; i < 1000; ++i)
    text += "filter " + GuidToString(mp::ffmpeg::CLSID_FfmpegAudioRenderer) + " 8:Renderer -\n";
  text += "end\n";
  WriteGraphStream("many.grf", text);
  ASSERT_EQ(QX_LoadGraphFile(graph_.Get(), Path("many.grf")), S_OK);
  TQXFilterList filters(graph_.Get());
  ASSERT_EQ(filters.Count(), 1000);
  // The first filter keeps the bare name and the numbers start at the second, so the thousandth,
  // at index 999, is number 0999.
  EXPECT_EQ(Name(filters, 0), "Renderer");
  EXPECT_EQ(Name(filters, 1), "Renderer 0001");
  EXPECT_EQ(Name(filters, 999), "Renderer 0999");

  ComPtr<IBaseFilter> gone;
  // FindFilterByName returns a counted reference, which keeps the filter alive for the
  // RemoveFilter call.
  ASSERT_EQ(graph_->FindFilterByName(u"Renderer 0500", gone.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(graph_->RemoveFilter(gone.Get()), S_OK);
  EXPECT_EQ(graph_->FindFilterByName(u"Renderer 0500", gone.ReleaseAndGetAddressOf()),
            VFW_E_NOT_FOUND);
  // The first added filter fills the gap at 0500. The graph keeps it, so the second finds 0001 to
  // 0999 all taken and gets 1000.
  for (const char* expected : {"Renderer 0500", "Renderer 1000"}) {
    ComPtr<IBaseFilter> added;
    ASSERT_EQ(
        CoCreateInstance(mp::ffmpeg::CLSID_FfmpegAudioRenderer, nullptr, CLSCTX_INPROC,
                         IID_IBaseFilter, reinterpret_cast<void**>(added.ReleaseAndGetAddressOf())),
        S_OK);
    // VFW_S_DUPLICATE_NAME is a success code: the filter was added, but under a changed name.
    EXPECT_EQ(graph_->AddFilter(added.Get(), u"Renderer"), VFW_S_DUPLICATE_NAME);
    ComPtr<IBaseFilter> found;
    ASSERT_EQ(
        graph_->FindFilterByName(Utf8ToUtf16(expected).c_str(), found.ReleaseAndGetAddressOf()),
        S_OK);
    EXPECT_EQ(found.Get(), added.Get()) << expected;
  }
}

TEST_F(GraphTest, ProfileFilesReadWhole) {
  TMemoryStream stream;
  // Six known bytes, whose count shows after each refused file that the stream was not replaced.
  stream.Write("before", 6);
  EXPECT_FALSE(LoadWMProfileFromFile((dir_ / "missing.prx").string(), &stream));
  EXPECT_EQ(stream.Size(), 6u) << "left as it was";
  // A folder can be opened for reading, so it is the regular-file check that refuses it.
  EXPECT_FALSE(LoadWMProfileFromFile(dir_.string(), &stream)) << "a folder";
  // The pipe has no writer, so a blocking open would wait for one without end.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(LoadWMProfileFromFile((dir_ / "fifo").string(), &stream)) << "not a file: no hang";
  EXPECT_EQ(stream.Size(), 6u);

  std::ofstream(dir_ / "empty.prx").flush();
  // An empty file counts as read whole: the first read returns 0, and the six old bytes give way
  // to none.
  EXPECT_TRUE(LoadWMProfileFromFile((dir_ / "empty.prx").string(), &stream));
  EXPECT_EQ(stream.Size(), 0u);
  std::ofstream(dir_ / "profile.prx") << "<profile version=\"589824\"/>";
  EXPECT_TRUE(LoadWMProfileFromFile((dir_ / "profile.prx").string(), &stream));
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()),
            "<profile version=\"589824\"/>");
  EXPECT_FALSE(LoadWMProfileFromFile((dir_ / "profile.prx").string(), nullptr));
}

// Plain TEST without the fixture, since none of these checks needs a graph or the object system.
TEST(GraphTypes, ShapesOfTheSmallTypes) {
  static_assert(sizeof(QX_StreamType) == 1);
  EXPECT_EQ(static_cast<int>(QX_ST_Any), 2);
  EXPECT_EQ(std::u16string(kGraphStreamName), u"ActiveMovieGraph");
  // Applications compare these identifiers with the published ones, so the text is checked digit
  // by digit.
  EXPECT_EQ(GuidToString(IID_IPropertyBag), "{55272A00-42CB-11CE-8135-00AA004BB851}");
  EXPECT_EQ(GuidToString(IID_ISpecifyPropertyPages), "{B196B28B-BAB4-101A-B69C-00AA00341D07}");
  EXPECT_EQ(GuidToString(IID_IPersistStream), "{00000109-0000-0000-C000-000000000046}");
  QX_CrossBarInputPin in;
  in.Items->Add(new QX_CrossBarOutputPin);  // owned, and freed with the pin
  EXPECT_EQ(in.Items->Count(), 1);
}

}  // namespace
