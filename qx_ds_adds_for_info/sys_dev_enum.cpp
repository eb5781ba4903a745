/*
 * Lists the system's device categories and the filters of one selected category, and creates
 * filters from that list. The constructor fills the category list; selecting a category fills the
 * filter list and remembers its GUID. The lists hold copies of names and identifiers, not live
 * objects, so a request for a moniker or filter enumerates the category again and goes to the same
 * position. Names are compared without regard to case, through code points and a locale of the
 * file's own.
 */
#include "qx_ds_adds_for_info/sys_dev_enum.h"

#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <cstring>

#include "platform/vcl/exceptions.h"

namespace {

constexpr size_t kMaxText = 255;

// The first kMaxText bytes of text, less a character that the cut would split.
std::string CutText(std::string text) {
  if (text.size() <= kMaxText) return text;
  // UTF-8 bytes of the form 10xxxxxx continue a character and never start one.
  auto continuation = [&](size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  size_t n = kMaxText;
  // n is the first byte to be dropped. If it continues a character, the cut moves back to that
  // character's first byte, at most 3 steps because a character has at most 4 bytes. With a
  // three-byte character at 254 to 256, n goes from 255 to 254 and 254 bytes remain.
  for (int k = 0; k < 3 && n > 0 && continuation(n); ++k) --n;
  if (continuation(n)) n = kMaxText;  // not UTF-8 here: the cut falls on the byte
  text.resize(n);
  return text;
}

std::string TextOf(const VARIANT& v) {
  return v.vt == VT_BSTR ? Utf16ToUtf8(v.bstrVal) : std::string();
}

// Code points of text; a byte that does not start a valid sequence stands for itself, above
// the Unicode range, so that it equals only the same byte.
std::u32string CodePoints(const std::string& s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The first byte gives the length of the sequence; 0 marks a byte that cannot start one.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok || cp > 0x10FFFF) {
      // A lone byte 0xE9 becomes 0x1100E9. Only this byte is passed over, so decoding resumes at
      // the very next one.
      out.push_back(0x110000 + c);
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

// Takes the environment's locale if it uses UTF-8, else C.UTF-8, else plain C. It is made once, on
// first use, and kept for the life of the process; the global locale is not changed.
locale_t FoldingLocale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (l && std::strcmp(nl_langinfo_l(CODESET, l), "UTF-8") == 0) return l;
    if (l) freelocale(l);
    l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

char32_t Fold(char32_t c, locale_t loc) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  if (c > 0x10FFFF || !loc) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

ComPtr<ICreateDevEnum> MakeDeviceEnumerator() {
  ComPtr<ICreateDevEnum> e;
  if (CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_ICreateDevEnum,
                       reinterpret_cast<void**>(e.ReleaseAndGetAddressOf())) != S_OK)
    e.Reset();
  return e;
}

ComPtr<IEnumMoniker> ClassEnumerator(ICreateDevEnum* devEnum, const GUID& category) {
  ComPtr<IEnumMoniker> e;
  // A category without devices answers S_FALSE, which ends up as a null enumerator like a failure.
  if (devEnum->CreateClassEnumerator(category, e.ReleaseAndGetAddressOf(), 0) != S_OK) e.Reset();
  return e;
}

}  // namespace

bool QXSameTextIgnoringCase(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::u32string x = CodePoints(a), y = CodePoints(b);
  // Folding maps one code point to one, so texts with different numbers of them cannot match.
  if (x.size() != y.size()) return false;
  locale_t loc = FoldingLocale();
  for (size_t i = 0; i < x.size(); ++i)
    if (Fold(x[i], loc) != Fold(y[i], loc)) return false;
  return true;
}

TQXSysDevEnum::TQXSysDevEnum() {
  GetCat(categories_, CLSID_ActiveMovieCategories);
}

TQXSysDevEnum::TQXSysDevEnum(const GUID& category) : TQXSysDevEnum() {
  SelectGUIDCategory(category);
}

TQXSysDevEnum::~TQXSysDevEnum() {
  categories_.clear();
  filters_.clear();
}

void TQXSysDevEnum::GetCat(EntryList& list, const GUID& category) {
  list.clear();
  // The entry it may have pointed to was just freed by clear.
  filling_ = nullptr;
  ComPtr<ICreateDevEnum> devEnum = MakeDeviceEnumerator();
  if (!devEnum) return;
  ComPtr<IEnumMoniker> monikers = ClassEnumerator(devEnum.Get(), category);
  if (!monikers) return;
  ComPtr<IMoniker> moniker;
  while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK && moniker) {
    ComPtr<IPropertyBag> bag;
    moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                           reinterpret_cast<void**>(bag.ReleaseAndGetAddressOf()));
    // Entries are allocated one by one, so filling_ stays valid when the list grows and moves its
    // pointers.
    list.push_back(std::make_unique<TQXDevEnumEntry>());
    filling_ = list.back().get();
    // A device whose bag cannot be had keeps its place with empty values, so that the indexes
    // of the devices after it still match a fresh enumeration.
    if (!bag) continue;
    VARIANT name;
    bag->Read(u"FriendlyName", &name, nullptr);
    filling_->FriendlyName = CutText(TextOf(name));
    VARIANT clsid;
    if (SUCCEEDED(bag->Read(u"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR)
      filling_->CLSID = GuidFromString(TextOf(clsid)).value_or(GUID_NULL);
    VARIANT fcc;
    if (SUCCEEDED(bag->Read(u"FccHandler", &fcc, nullptr)))
      filling_->FccHandler = CutText(TextOf(fcc));
  }
}

TQXDevEnumEntry TQXSysDevEnum::GetCategory(int32_t index) const {
  if (index < 0 || index >= GetCountCategories()) RaiseListIndexError(index);
  return *categories_[static_cast<size_t>(index)];
}

TQXDevEnumEntry TQXSysDevEnum::GetFilter(int32_t index) const {
  if (index < 0 || index >= GetCountFilters()) RaiseListIndexError(index);
  return *filters_[static_cast<size_t>(index)];
}

void TQXSysDevEnum::SelectGUIDCategory(const GUID& category) {
  selected_ = category;
  GetCat(filters_, category);
}

void TQXSysDevEnum::SelectIndexCategory(int32_t index) {
  // A bad index raises in GetCategory, before the current selection or filter list is touched.
  SelectGUIDCategory(GetCategory(index).CLSID);
}

int32_t TQXSysDevEnum::FilterIndexOfFriendlyName(const std::string& name) const {
  // Searches from the end, so among equal names the last one wins: with the same name at 1 and 3
  // the answer is 3.
  for (int32_t i = GetCountFilters() - 1; i >= 0; --i)
    if (QXSameTextIgnoringCase(filters_[static_cast<size_t>(i)]->FriendlyName, name)) return i;
  return -1;
}

ComPtr<IMoniker> TQXSysDevEnum::GetMoniker(int32_t index) const {
  if (index < 0 || index >= GetCountFilters()) return nullptr;
  ComPtr<ICreateDevEnum> devEnum = MakeDeviceEnumerator();
  if (!devEnum) return nullptr;
  ComPtr<IEnumMoniker> monikers = ClassEnumerator(devEnum.Get(), selected_);
  if (!monikers) return nullptr;
  // For index 2 this passes over devices 0 and 1, and Next then yields the third. If devices have
  // gone since the list was filled, Next fails and the result is null.
  monikers->Skip(static_cast<ULONG>(index));
  ComPtr<IMoniker> moniker;
  if (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) != S_OK) moniker.Reset();
  monikers->Reset();
  return moniker;
}

ComPtr<IBaseFilter> TQXSysDevEnum::GetBaseFilter(int32_t index) const {
  ComPtr<IMoniker> moniker = GetMoniker(index);
  if (!moniker) return nullptr;
  ComPtr<IBaseFilter> filter;
  if (moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                            reinterpret_cast<void**>(filter.ReleaseAndGetAddressOf())) != S_OK)
    filter.Reset();
  return filter;
}

// Searches from the front, so the first entry with this CLSID decides, even if its filter then
// cannot be created.
ComPtr<IBaseFilter> TQXSysDevEnum::GetBaseFilter(const GUID& clsid) const {
  for (int32_t i = 0; i < GetCountFilters(); ++i)
    if (filters_[static_cast<size_t>(i)]->CLSID == clsid) return GetBaseFilter(i);
  return nullptr;
}
