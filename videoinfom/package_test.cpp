/*
 * Publishes a filter graph in the running object table, looks it up and takes it out again. The
 * name test fixes the text of a table entry, and the registration test rebuilds that text itself
 * to find the graph, so both depend on one format. Adding hands out a number that removal takes,
 * hence the order: add, find, remove, remove again.
 */
#include "videoinfom/package.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/com/objidl.h"

namespace {

TEST(RotItemName, FormatsAddressAtPointerWidthAndPidInHex) {
  // The last argument is the count of address digits, padded with zeros; the pid is unpadded hex:
  // 1234 = 4 * 256 + 13 * 16 + 2, so 4D2.
  EXPECT_EQ(RotItemName(0x00A1B2C0, 1234, 8), "FilterGraph 00A1B2C0 pid 4D2");
  EXPECT_EQ(RotItemName(0x00A1B2C0, 1234, 16), "FilterGraph 0000000000A1B2C0 pid 4D2");
  EXPECT_EQ(RotItemName(0x7FFDEADBEEF0ull, 0x10, 16), "FilterGraph 00007FFDEADBEEF0 pid 10");
  EXPECT_EQ(RotItemName(0, 0, 8), "FilterGraph 00000000 pid 0");
  // With no width given, the address takes two digits per pointer byte, 16 on a 64-bit build.
  EXPECT_EQ(RotItemName(0x1, 1).size(),
            std::string("FilterGraph  pid 1").size() + 2 * sizeof(void*));
}

// A stand-in graph: the table only needs an object to hold.
class Graph final : public ComObject<IFilterGraph> {
 public:
  HRESULT AddFilter(IBaseFilter*, LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCOLESTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
};

TEST(GraphRegistration, AddFindsTheGraphUnderItsNameAndRemoveRevokes) {
  ComPtr<IFilterGraph> graph = MakeCom<Graph>();
  DWORD reg = 0;
  ASSERT_EQ(AddGraphToRot(graph.Get(), &reg), S_OK);

  ComPtr<IRunningObjectTable> rot;
  ASSERT_EQ(GetRunningObjectTable(0, rot.ReleaseAndGetAddressOf()), S_OK);
  std::string item =
      RotItemName(reinterpret_cast<uintptr_t>(graph.Get()), static_cast<uint32_t>(getpid()));
  ComPtr<IMoniker> name;
  // The table matches monikers by equality, so a separately built one with the same delimiter and
  // text finds the entry.
  ASSERT_EQ(CreateItemMoniker(u"!", Utf8ToUtf16(item).c_str(), name.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IUnknown> found;
  ASSERT_EQ(rot->GetObject(name.Get(), found.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IFilterGraph> same;
  ASSERT_EQ(found.As(&same), S_OK);
  EXPECT_EQ(same.Get(), graph.Get());
  found.Reset();
  same.Reset();

  EXPECT_EQ(RemoveGraphFromRot(reg), S_OK);
  EXPECT_EQ(rot->IsRunning(name.Get()), S_FALSE);
  EXPECT_EQ(RemoveGraphFromRot(reg), E_INVALIDARG) << "an unknown number changes nothing";
}

}  // namespace
