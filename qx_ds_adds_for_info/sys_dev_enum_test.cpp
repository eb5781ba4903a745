/*
 * Checks the cached lists and the objects made from them against two sources of devices. In the
 * earlier tests a fake machine supplies sound cards and video nodes, which the registered device
 * classes turn into names, classes and filters. The last test registers a scripted enumerator
 * instead, whose monikers and property bags fail in chosen ways. The fixture starts the object
 * system and registers the classes before a test body runs, and registers the device classes again
 * afterwards, so that a replaced enumerator does not reach the next test.
 */
#include "qx_ds_adds_for_info/sys_dev_enum.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <thread>

#include "backends/builtin.h"
#include "backends/devices/device_filters.h"
#include "backends/devices/devices_backend.h"
#include "backends/devices/fake_machine.h"
#include "platform/com/enumerator.h"
#include "platform/vcl/exceptions.h"

namespace {

using mp::devices::testing::FakeMachine;

class SysDevEnumTest : public ::testing::Test {
 protected:
  // The object system has to be up on this thread before a test makes a TQXSysDevEnum; without it
  // the lists come out empty, as the thread test below shows.
  void SetUp() override {
    CoInitialize(nullptr);
    mp::RegisterBuiltinClasses();
  }
  void TearDown() override {
    mp::RegisterDeviceClasses();  // puts the real enumerator back after a stand-in
    CoUninitialize();
  }
};

std::string NameOf(IBaseFilter* f) {
  FILTER_INFO info{};
  EXPECT_EQ(f->QueryFilterInfo(&info), S_OK);
  // QueryFilterInfo hands out the graph pointer with a reference added, so it has to be released
  // here although just the name is wanted.
  if (info.pGraph) info.pGraph->Release();
  return Utf16ToUtf8(info.achName);
}

// The names in list order, so that one comparison checks the count, the order and the texts
// together.
std::vector<std::string> Names(const TQXSysDevEnum& e) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < e.GetCountFilters(); ++i) out.push_back(e.GetFilter(i).FriendlyName);
  return out;
}

TEST_F(SysDevEnumTest, CategoryListIsReadAtConstruction) {
  TQXSysDevEnum e;
  // With seven categories the valid indexes run from 0 to 6, so 7 and -1 below are the nearest
  // ones outside on either side.
  ASSERT_EQ(e.GetCountCategories(), 7);
  EXPECT_EQ(e.GetCountFilters(), 0);
  EXPECT_EQ(e.GetCategory(1).FriendlyName, "Video Compressors");
  EXPECT_EQ(e.GetCategory(1).CLSID, CLSID_VideoCompressorCategory);
  EXPECT_THROW(e.GetCategory(7), EListError);
  EXPECT_THROW(e.GetCategory(-1), EListError);
  EXPECT_THROW(e.GetFilter(0), EListError);
  EXPECT_THROW(e.SelectIndexCategory(7), EListError);

  // The machine is filled after e was made. The constructor read the categories alone, so these
  // devices can come in only through the selection below.
  FakeMachine machine;
  machine.AddSoundCard(0, "PCH", "HDA Intel PCH");
  machine.AddPcm(0, 0, "ALC3232 Analog", true, true);
  e.SelectIndexCategory(5);  // "Audio Renderers"
  // The device name joins the card's name and the PCM's name with a comma and a space.
  EXPECT_EQ(Names(e), (std::vector<std::string>{"HDA Intel PCH, ALC3232 Analog"}));
  EXPECT_EQ(e.GetFilter(0).CLSID, mp::devices::CLSID_AlsaRenderer);
  EXPECT_EQ(e.GetFilter(0).FccHandler, "");
}

TEST_F(SysDevEnumTest, NamesAreFoundWithoutRegardToCaseFromTheLastEntry) {
  FakeMachine machine;
  // The same name stands at 0 and at 2, which tells a search from the end (2) from one that stops
  // at the first match (0).
  machine.AddVideoNode(0, "USB Camera");
  machine.AddVideoNode(1, "Ärztliche Kamera");
  machine.AddVideoNode(2, "USB Camera");
  TQXSysDevEnum e(CLSID_VideoInputDeviceCategory);
  ASSERT_EQ(e.GetCountFilters(), 3);
  // The whole name has to match: a trailing space or the mere beginning "USB" gives -1. The
  // "ärztliche" row needs folding of a character that takes two bytes in UTF-8, which folding of
  // ASCII letters alone would miss.
  struct Row {
    const char* name;
    int32_t index;
  } rows[] = {
      {"USB Camera", 2},   {"usb camera", 2},
      {"USB CAMERA", 2},   {"ärztliche KAMERA", 1},
      {"USB Camera ", -1}, {"", -1},
      {"USB", -1},         {"MPEG-4 part 2", -1},  // a name of another category
  };
  for (const Row& r : rows) EXPECT_EQ(e.FilterIndexOfFriendlyName(r.name), r.index) << r.name;

  // An empty device list is an ordinary state: the lookup answers -1 and the makers answer null,
  // and nothing throws.
  TQXSysDevEnum none(AM_KSCATEGORY_TVTUNER);  // a machine without tuners
  EXPECT_EQ(none.GetCountFilters(), 0);
  EXPECT_EQ(none.FilterIndexOfFriendlyName("USB Camera"), -1);
  EXPECT_FALSE(none.GetMoniker(0));
  EXPECT_FALSE(none.GetBaseFilter(0));
  EXPECT_FALSE(none.GetBaseFilter(mp::devices::CLSID_V4l2CaptureSource));
}

TEST(SameText, FoldsCaseAndKeepsOtherBytesApart) {
  EXPECT_TRUE(QXSameTextIgnoringCase("abc", "ABC"));
  // The two letters are C3 89 and C3 A9 in UTF-8, so they are equal only if they are folded as
  // characters and not byte by byte.
  EXPECT_TRUE(QXSameTextIgnoringCase("ÉCRAN", "écran"));
  EXPECT_FALSE(QXSameTextIgnoringCase("abc", "abcd"));
  // Neither byte can occur in UTF-8. They must stay distinct and not both turn into one
  // replacement character, which would make them equal.
  EXPECT_FALSE(QXSameTextIgnoringCase("\xFF", "\xFE"));
  // A byte that is not UTF-8 does not stop the folding of the letter beside it.
  EXPECT_TRUE(QXSameTextIgnoringCase("A\xFF", "a\xFF"));
}

TEST_F(SysDevEnumTest, FiltersAreMadeByIndexAndByClass) {
  FakeMachine machine;
  machine.AddSoundCard(0, "PCH", "HDA Intel PCH");
  machine.AddPcm(0, 0, "Analog", true, false);
  // The PCM numbers are 0 and 3 but the list indexes are 0 and 1: an index is a place in the list,
  // not a device number.
  machine.AddPcm(0, 3, "HDMI 0", true, false);
  TQXSysDevEnum e(CLSID_AudioRendererCategory);
  ASSERT_EQ(e.GetCountFilters(), 2);
  // Outside the list these methods answer null, unlike GetFilter and GetCategory, which throw
  // EListError.
  EXPECT_FALSE(e.GetBaseFilter(-1));
  EXPECT_FALSE(e.GetBaseFilter(2));
  EXPECT_FALSE(e.GetMoniker(-1));
  ComPtr<IBaseFilter> second = e.GetBaseFilter(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(NameOf(second.Get()), "HDA Intel PCH, HDMI 0");
  // Two devices of one class: the class finds the earlier.
  ComPtr<IBaseFilter> byClass = e.GetBaseFilter(mp::devices::CLSID_AlsaRenderer);
  ASSERT_TRUE(byClass);
  EXPECT_EQ(NameOf(byClass.Get()), "HDA Intel PCH, Analog");
  // Both listed devices are renderers; a class that no entry has gives null.
  EXPECT_FALSE(e.GetBaseFilter(mp::devices::CLSID_AlsaCaptureSource));

  // Unplugged since the selection: nothing to make, no error.
  machine.Remove("proc/asound/card0");
  // The device is still enumerated, as the new selection below shows with its count of 2, so it is
  // the making of the filter that fails here and gives null.
  EXPECT_FALSE(e.GetBaseFilter(1));
  EXPECT_EQ(e.GetCountFilters(), 2);  // the cached list stands until the next selection
  e.SelectGUIDCategory(CLSID_AudioRendererCategory);
  EXPECT_EQ(e.GetCountFilters(), 2);  // /proc/asound/pcm still lists them
}

TEST_F(SysDevEnumTest, LongNamesAreCutTo255BytesOnACharacterBoundary) {
  FakeMachine machine;
  machine.AddVideoNode(0, std::string(300, 'x'));
  // 254 bytes of y and the two of é make 256, one more than fits. The é is dropped whole, which
  // leaves 254 bytes and not 255 with half a character at the end.
  machine.AddVideoNode(1, std::string(254, 'y') + "é" + "zz");  // é would straddle the cut
  TQXSysDevEnum e(CLSID_VideoInputDeviceCategory);
  EXPECT_EQ(e.GetFilter(0).FriendlyName, std::string(255, 'x'));
  EXPECT_EQ(e.GetFilter(1).FriendlyName, std::string(254, 'y'));
  // The lookup compares with the cached name, which is already cut: 255 capitals find the entry
  // whose source had 300 letters.
  EXPECT_EQ(e.FilterIndexOfFriendlyName(std::string(255, 'X')), 0);
}

TEST_F(SysDevEnumTest, WithoutTheObjectSystemEveryListIsEmpty) {
  int32_t categories = -1;
  // The fixture has initialised the object system on the test's own thread, so a new thread is
  // needed to see the state without it.
  std::thread([&] {
    TQXSysDevEnum e(CLSID_AudioCompressorCategory);  // this thread never initialised it
    // Neither count can be negative, so a sum of 0 means that both lists are empty. The starting
    // value of -1 would show that the thread never got this far.
    categories = e.GetCountCategories() + e.GetCountFilters();
  }).join();
  EXPECT_EQ(categories, 0);
}

// A stand-in for the system device enumerator, for what no device of this machine shows:
// property bags that cannot be had or that lack or garble a value.
struct Scripted {
  // Property name to text. A name left out makes the read of that property fail.
  std::map<std::u16string, std::u16string> values;
  // When set, the moniker refuses its property bag altogether, so that not even the name can be
  // read.
  bool noBag = false;
};

class ScriptedBag final : public ComObject<IPropertyBag> {
 public:
  explicit ScriptedBag(std::map<std::u16string, std::u16string> v) : values_(std::move(v)) {}
  HRESULT Read(LPCOLESTR name, VARIANT* var, IErrorLog*) override {
    auto it = values_.find(name);
    if (it == values_.end()) return E_INVALIDARG;
    var->vt = VT_BSTR;
    var->bstrVal = it->second;
    return S_OK;
  }
  HRESULT Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

 private:
  std::map<std::u16string, std::u16string> values_;
};

class ScriptedMoniker final : public ComObject<IMoniker> {
 public:
  explicit ScriptedMoniker(Scripted s) : s_(std::move(s)) {}
  // No filter can be made from these monikers, which the last check of the test below relies on.
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (s_.noBag) return E_FAIL;
    // The bag lives on through the reference that QueryInterface gives the caller; the temporary
    // pointer drops its own at the end of the statement.
    return MakeCom<ScriptedBag>(s_.values)->QueryInterface(riid, ppv);
  }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR*) override { return E_NOTIMPL; }
  HRESULT IsEqual(IMoniker*) override { return S_FALSE; }

 private:
  Scripted s_;
};

class ScriptedDevEnum final : public ComObject<ICreateDevEnum> {
 public:
  // Static because the class is registered by type and its instances are made without arguments: a
  // test sets the list here before the enumerator is used.
  static inline std::vector<Scripted> devices;
  HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD) override {
    *out = nullptr;
    // S_FALSE is a success code that comes with a null enumerator, so a caller has to look at the
    // pointer too. The category list is always empty here; any other category yields the scripted
    // devices.
    if (category == CLSID_ActiveMovieCategories || devices.empty()) return S_FALSE;
    // Held by a shared pointer because the enumerator goes on using the list after this call has
    // returned.
    auto items = std::make_shared<std::vector<ComPtr<IMoniker>>>();
    for (const Scripted& s : devices) items->push_back(MakeCom<ScriptedMoniker>(s));
    *out = MakeCom<ListEnumerator<IEnumMoniker, IMoniker, ComPtr<IMoniker>>>(items, 0).Detach();
    return S_OK;
  }
};

TEST_F(SysDevEnumTest, UnreadableValuesLeaveTheDeviceListedWithEmptyFields) {
  const std::u16string good = u"{DA147980-9375-51D8-B06F-7811DDE87402}";
  // The first row is complete and the others lack or garble something. The fourth has the right
  // digits without the braces: substr(1, 36) takes the 36 characters between them out of 38. The
  // sixth has no bag.
  ScriptedDevEnum::devices = {
      {{{u"FriendlyName", u"Good"}, {u"CLSID", good}, {u"FccHandler", u"H264"}}, false},
      {{{u"FriendlyName", u"No class"}}, false},
      {{{u"FriendlyName", u"Bad class"}, {u"CLSID", u"{DA147980-9375-51D8-B06F}"}}, false},
      {{{u"FriendlyName", u"Bare class"}, {u"CLSID", good.substr(1, 36)}}, false},
      {{{u"CLSID", good}, {u"FccHandler", std::u16string(300, u'f')}}, false},
      {{}, true},
      {{{u"FriendlyName", u"After"}}, false},
  };
  // Replaces the enumerator that SetUp registered, and so has to come before e is made, since the
  // constructor already enumerates.
  CoRegisterClass(CLSID_SystemDeviceEnum, CreateComInstance<ScriptedDevEnum>);
  TQXSysDevEnum e(CLSID_VideoCompressorCategory);
  // The scripted enumerator lists no categories, yet the selection by GUID works: it does not need
  // the category to be in the list.
  EXPECT_EQ(e.GetCountCategories(), 0);
  ASSERT_EQ(e.GetCountFilters(), 7);
  EXPECT_EQ(e.GetFilter(0).CLSID, MakeGuid("{DA147980-9375-51D8-B06F-7811DDE87402}"));
  EXPECT_EQ(e.GetFilter(0).FccHandler, "H264");
  for (int32_t i : {1, 2, 3}) EXPECT_EQ(e.GetFilter(i).CLSID, GUID_NULL) << i;
  EXPECT_EQ(e.GetFilter(1).FccHandler, "");
  EXPECT_EQ(e.GetFilter(4).FriendlyName, "");
  // The limit of 255 bytes holds for the handler text as well as for the name.
  EXPECT_EQ(e.GetFilter(4).FccHandler, std::string(255, 'f'));
  EXPECT_EQ(e.GetFilter(5).FriendlyName, "");  // no bag: kept in its place
  EXPECT_EQ(e.GetFilter(6).FriendlyName, "After");
  // Index 6 shows that the broken devices before it kept their places and did not shift the later
  // ones.
  EXPECT_EQ(e.FilterIndexOfFriendlyName("after"), 6);
  // Found, but the stand-in's monikers make no filters.
  EXPECT_FALSE(e.GetBaseFilter(6));
}

}  // namespace
