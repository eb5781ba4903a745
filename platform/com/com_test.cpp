/*
 * Exercises GUID text, result codes, reference counting, class creation, monikers, the running
 * object table and UTF-16 conversion through their public calls. Thing is a small object whose
 * constructor and destructor move g_alive, which lets the lifetime tests see when the last
 * reference goes. The class table and the running object table outlast a single test, so the tests
 * that register entries there also remove them. Initialisation is checked on a separate thread,
 * because its count belongs to the thread.
 */
#include "platform/com/com.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/com/objidl.h"

namespace {

constexpr GUID kSample = MakeGuid("{E436EBB3-524F-11CE-9F53-0020AF0BA770}");

TEST(Guid, RegistryFormRoundTrips) {
  EXPECT_EQ(GuidToString(kSample), "{E436EBB3-524F-11CE-9F53-0020AF0BA770}");
  // Lower-case input is accepted although GuidToString writes upper case, so text survives a round
  // trip by value but not by letter case.
  EXPECT_EQ(GuidFromString("{e436ebb3-524f-11ce-9f53-0020af0ba770}"), kSample);
  EXPECT_EQ(GuidToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
  // The memory layout: Data1..Data3 as numbers, Data4 as bytes in order.
  EXPECT_EQ(kSample.Data1, 0xE436EBB3u);
  EXPECT_EQ(kSample.Data4[0], 0x9F);
  EXPECT_EQ(kSample.Data4[7], 0x70);
}

TEST(Guid, MalformedTextIsRejected) {
  // The bad strings cover separate checks. Several have the wrong length (0, 2, 36, 37 or 39
  // characters instead of 38). The others have 38 characters and reach the later checks: a dash
  // moved from index 24 to the end, a G as a digit, and a plus sign where index 9 needs a dash.
  for (const char* bad :
       {"", "{}", "E436EBB3-524F-11CE-9F53-0020AF0BA770", "{E436EBB3-524F-11CE-9F53-0020AF0BA77}",
        "{E436EBB3-524F-11CE-9F53-0020AF0BA7700}", "{E436EBB3-524F-11CE-9F530020AF0BA770-}",
        "{G436EBB3-524F-11CE-9F53-0020AF0BA770}", " {E436EBB3-524F-11CE-9F53-0020AF0BA770}",
        "{E436EBB3+524F-11CE-9F53-0020AF0BA770}"}) {
    EXPECT_FALSE(GuidFromString(bad).has_value()) << bad;
  }
}

TEST(Guid, OrderAndHashFollowTheValue) {
  GUID a = kSample, b = kSample;
  // Changes 0x70 to 0x71 in the last byte compared, so the ordering gives the right answer only if
  // it goes through all the fields before it.
  b.Data4[7] = 0x71;
  EXPECT_LT(a, b);
  EXPECT_NE(a, b);
  // Equal values must hash alike for unordered_map lookups. Unequal values are allowed to collide,
  // so a and b are not compared by hash.
  EXPECT_EQ(std::hash<GUID>{}(a), std::hash<GUID>{}(kSample));
}

TEST(HResult, NamesAndTextsComeFromOneTable) {
  EXPECT_EQ(HResultName(VFW_E_CANNOT_RENDER), "VFW_E_CANNOT_RENDER");
  // HRESULT is signed and error codes are negative, so the cast gives the unsigned form that
  // matches the hexadecimal literal.
  EXPECT_EQ(static_cast<uint32_t>(CO_E_NOTINITIALIZED), 0x800401F0u);
  EXPECT_EQ(static_cast<uint32_t>(REGDB_E_CLASSNOTREG), 0x80040154u);
  EXPECT_EQ(HResultText(VFW_E_INVALID_FILE_FORMAT), "The file format is invalid.");
  // This value has no row in the table, so the name falls back to eight hexadecimal digits.
  EXPECT_EQ(HResultName(static_cast<HRESULT>(0x8004FFFF)), "0x8004FFFF");
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(E_FAIL));
}

struct IThing : IUnknown {
  static constexpr GUID kIid = MakeGuid("{11111111-2222-3333-4444-555555555555}");
  virtual int Value() = 0;
};

// Number of Thing objects now alive. Tests that read it set it to zero first. It is a plain int,
// so a test that makes a Thing on another thread must join that thread before anyone else touches
// the count.
int g_alive = 0;
class Thing final : public ComObject<IThing> {
 public:
  Thing() { ++g_alive; }
  ~Thing() override { --g_alive; }
  int Value() override { return 42; }
};

TEST(ComPtr, ObjectDiesExactlyWithItsLastReference) {
  g_alive = 0;
  {
    ComPtr<IThing> a = MakeCom<Thing>();
    EXPECT_EQ(g_alive, 1);
    ComPtr<IThing> b = a;             // copy: +1
    // The count of references runs 1 for a, 2 with b, and still 2 after this move, which empties
    // a. Resetting b leaves 1 in c, the query into u makes 2, and clearing c leaves 1 in u. The
    // object therefore has to live until the block ends, where back and u let go.
    ComPtr<IThing> c = std::move(a);  // move: no change
    EXPECT_FALSE(a);
    b.Reset();
    EXPECT_EQ(g_alive, 1);
    ComPtr<IUnknown> u;
    ASSERT_EQ(c.As(&u), S_OK);
    c = nullptr;
    EXPECT_EQ(g_alive, 1) << "the IUnknown reference still holds it";
    ComPtr<IThing> back;
    // Goes back from IUnknown to IThing by query, which shows that the object still answers its
    // own interface after the last IThing pointer was cleared.
    EXPECT_EQ(u.As(&back), S_OK);
    EXPECT_EQ(back->Value(), 42);
  }
  EXPECT_EQ(g_alive, 0);
}

TEST(ComPtr, QueryForAnAbsentInterfaceFailsCleanly) {
  auto t = MakeCom<Thing>();
  ComPtr<IMoniker> m;
  // Thing derives from IThing alone, so IMoniker is a well-formed request that it has to refuse.
  // The output pointer must stay empty, or its destructor would release something it never owned.
  EXPECT_EQ(ComPtr<IThing>(t).As(&m), E_NOINTERFACE);
  EXPECT_FALSE(m);
  EXPECT_EQ(t->QueryInterface(IThing::kIid, nullptr), E_POINTER);
}

constexpr CLSID kThingClass = MakeGuid("{AAAAAAAA-0000-0000-0000-000000000001}");

TEST(Com, CreateInstanceNeedsInitialisationAndARegisteredClass) {
  CoRegisterClass(kThingClass, CreateComInstance<Thing>);
  // A new thread starts with an initialisation count of zero, whatever the test runner's thread
  // has done. The join keeps the class registered until the thread has finished with it.
  std::thread([] {
    // Starts as a non-null value so that the later check proves CoCreateInstance clears the output
    // even when it fails before looking up the class.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kThingClass, nullptr, CLSCTX_INPROC, IThing::kIid, &p),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    ComPtr<IThing> t;
    EXPECT_EQ(CoCreateInstance(kThingClass, nullptr, CLSCTX_INPROC, IThing::kIid,
                               reinterpret_cast<void**>(t.ReleaseAndGetAddressOf())),
              S_OK);
    EXPECT_EQ(t->Value(), 42);
    ComPtr<IUnknown> u;
    EXPECT_EQ(
        CoCreateInstance(MakeGuid("{AAAAAAAA-0000-0000-0000-0000000000FF}"), nullptr, CLSCTX_INPROC,
                         IID_IUnknown, reinterpret_cast<void**>(u.ReleaseAndGetAddressOf())),
        REGDB_E_CLASSNOTREG);
    // Two initialisations made the count 2. This call lowers it to 1, so the thread still counts
    // as initialised, and the next one brings it to 0.
    CoUninitialize();
    EXPECT_TRUE(CoIsInitialized()) << "initialised twice, uninitialised once";
    CoUninitialize();
    EXPECT_FALSE(CoIsInitialized());
  }).join();
  // The first call erases the entry and the second finds nothing to erase. This also takes the
  // test class out of the process-wide table.
  EXPECT_EQ(CoUnregisterClass(kThingClass), S_OK);
  EXPECT_EQ(CoUnregisterClass(kThingClass), S_FALSE);
}

// Makes an item moniker with "!" as its delimiter. Tests call it again with the same text to look
// an entry up by name instead of reusing the moniker they registered.
ComPtr<IMoniker> Item(const std::u16string& name) {
  ComPtr<IMoniker> m;
  EXPECT_EQ(CreateItemMoniker(u"!", name.c_str(), m.ReleaseAndGetAddressOf()), S_OK);
  return m;
}

TEST(Moniker, ItemDisplayNameIsDelimiterAndItem) {
  auto m = Item(u"FilterGraph 00A1B2C0 pid 4D2");
  LPOLESTR name = nullptr;
  ASSERT_EQ(m->GetDisplayName(nullptr, nullptr, &name), S_OK);
  EXPECT_EQ(std::u16string(name), u"!FilterGraph 00A1B2C0 pid 4D2");
  // The name was allocated for the caller, who gives it back through the task allocator.
  CoTaskMemFree(name);
  EXPECT_EQ(m->IsEqual(Item(u"FilterGraph 00A1B2C0 pid 4D2").Get()), S_OK);
  EXPECT_EQ(m->IsEqual(Item(u"other").Get()), S_FALSE);
}

TEST(RunningObjectTable, RegisterLookUpEnumerateRevoke) {
  ComPtr<IRunningObjectTable> rot, again;
  ASSERT_EQ(GetRunningObjectTable(0, rot.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(GetRunningObjectTable(0, again.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(rot.Get(), again.Get()) << "one table per process";

  g_alive = 0;
  ComPtr<IThing> thing = MakeCom<Thing>();
  auto name = Item(u"rot test");
  DWORD cookie = 0;
  // With flags 0 the table does not keep the object alive, so thing has to hold its reference for
  // the lookups below to succeed.
  ASSERT_EQ(rot->Register(0, thing.Get(), name.Get(), &cookie), S_OK);
  EXPECT_EQ(rot->IsRunning(Item(u"rot test").Get()), S_OK);
  ComPtr<IUnknown> found;
  ASSERT_EQ(rot->GetObject(Item(u"rot test").Get(), found.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IThing> foundThing;
  ASSERT_EQ(found.As(&foundThing), S_OK);
  EXPECT_EQ(foundThing.Get(), thing.Get());
  found.Reset();
  foundThing.Reset();

  ComPtr<IEnumMoniker> names;
  ASSERT_EQ(rot->EnumRunning(names.ReleaseAndGetAddressOf()), S_OK);
  bool seen = false;
  IMoniker* m = nullptr;
  // A null fetched count is allowed because one item is asked for at a time. S_FALSE ends the loop
  // once nothing is left. The walk covers the whole table, since entries from elsewhere in the
  // process may come before this one.
  while (names->Next(1, &m, nullptr) == S_OK) {
    seen = seen || m->IsEqual(name.Get()) == S_OK;
    // Next hands out a counted reference and m is a raw pointer, so each moniker must be released
    // here or it would leak.
    m->Release();
  }
  EXPECT_TRUE(seen);

  EXPECT_EQ(rot->Revoke(cookie), S_OK);
  EXPECT_EQ(rot->Revoke(cookie), E_INVALIDARG) << "a cookie revoked twice names nothing";
  EXPECT_EQ(rot->Revoke(0xDEADBEEF), E_INVALIDARG);
  EXPECT_EQ(rot->IsRunning(name.Get()), S_FALSE);
  // Revoking took away only the table entry; thing still holds the object, so the count stays at
  // 1.
  EXPECT_EQ(g_alive, 1);
}

TEST(RunningObjectTable, AWeakEntryDoesNotKeepItsObjectAlive) {
  ComPtr<IRunningObjectTable> rot;
  ASSERT_EQ(GetRunningObjectTable(0, rot.ReleaseAndGetAddressOf()), S_OK);
  g_alive = 0;
  ComPtr<IThing> thing = MakeCom<Thing>();
  DWORD weak = 0, strong = 0;
  ASSERT_EQ(rot->Register(0, thing.Get(), Item(u"weak").Get(), &weak), S_OK);
  thing.Reset();
  EXPECT_EQ(g_alive, 0) << "flags 0 must not keep the object alive";
  ComPtr<IUnknown> found;
  // The entry outlives its object: the lookup reports that the object is unavailable, yet the
  // cookie is still valid and must be revoked.
  EXPECT_EQ(rot->GetObject(Item(u"weak").Get(), found.ReleaseAndGetAddressOf()), MK_E_UNAVAILABLE);
  EXPECT_EQ(rot->Revoke(weak), S_OK);

  thing = MakeCom<Thing>();
  // With this flag the table holds a reference of its own. The count therefore stays at 1 after
  // thing is reset and falls to 0 when the entry is revoked.
  ASSERT_EQ(
      rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, thing.Get(), Item(u"strong").Get(), &strong),
      S_OK);
  thing.Reset();
  EXPECT_EQ(g_alive, 1);
  EXPECT_EQ(rot->Revoke(strong), S_OK);
  EXPECT_EQ(g_alive, 0);
}

TEST(Text, Utf16ConversionsRoundTrip) {
  // Holds a two-byte character (C3 A9) and a four-byte one (F0 9F 8E AC); the second needs a
  // surrogate pair in UTF-16.
  std::string s = "caf\xC3\xA9 \xF0\x9F\x8E\xAC.mkv";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
}

// File names are bytes: whatever is not well-formed UTF-8 comes back from UTF-16 unchanged.
TEST(Text, AnyByteStringSurvivesUtf16) {
  // The spelt surrogate is the subtle case. If ED B2 80 were decoded to U+DC80, the way back would
  // give the single byte 80, so its three bytes have to be carried one by one.
  const std::string names[] = {
      "caf\xE9.avi",                        // Latin-1
      "\xFF\xFE\x80\xBF",                   // lone lead and continuation bytes
      "\xC0\x80 \xE0\x80\x80",              // overlong forms of U+0000
      "\xED\xB2\x80",                       // the surrogate U+DC80 spelt in UTF-8
      "\xF4\x90\x80\x80",                   // past U+10FFFF
      "\xE2\x82",                           // cut short at the end
      "ok \xC3\xA9 \xE9 \xF0\x9F\x8E\xAC",  // valid and invalid side by side
  };
  for (const std::string& s : names) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s) << s;
  for (int b = 0; b < 256; ++b) {
    // Built with an explicit length so that b = 0 gives a one-byte string; the conversions must go
    // by size and not stop at a zero byte.
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(one)), one) << b;
  }
  // A valid character stays itself; an invalid byte takes a code point that text never uses.
  EXPECT_EQ(Utf8ToUtf16("\xC3\xA9"), u"\u00E9");
  // The byte is added to 0xDC00: 0xDC00 + 0xE9 = 0xDCE9. This is a low surrogate with no high one
  // before it, which well-formed UTF-16 does not contain, so the way back can tell it from text.
  EXPECT_EQ(Utf8ToUtf16("\xE9"), u"\xDCE9");
}

}  // namespace
