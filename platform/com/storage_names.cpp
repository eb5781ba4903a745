/*
 * Compares element names unit by unit after folding to upper case, and screens names for new
 * elements. Folding beyond ASCII goes through libgsf's GLib functions, loaded on first need.
 */
#include "platform/com/storage_names.h"

#include "platform/com/storage_common.h"
#include "platform/com/storage_tree.h"

namespace mp::storage {

namespace {

char16_t Upper(char16_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c < 0xE000) return c;
  // Without the library, letters beyond ASCII match only when identical.
  if (!LoadLibgsf()) return c;
  gunichar u = gsf->g_unichar_toupper(c);
  // An upper case form that needs two units cannot replace one, so c stays.
  return u < 0x10000 ? static_cast<char16_t>(u) : c;
}

}  // namespace

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

HRESULT CheckNewName(LPCOLESTR name) {
  if (!name) return STG_E_INVALIDPOINTER;
  std::u16string_view n(name);
  if (n.empty() || n.size() > kMaxNameLength) return STG_E_INVALIDNAME;
  for (size_t i = 0; i < n.size(); ++i) {
    char16_t c = n[i];
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!') return STG_E_INVALIDNAME;
    // The file keeps UTF-16, libgsf takes UTF-8: an unpaired surrogate would not come back.
    if (c >= 0xD800 && c < 0xDC00) {
      // A high surrogate must have its low half next; the pair is then stepped over together.
      if (i + 1 >= n.size() || n[i + 1] < 0xDC00 || n[i + 1] >= 0xE000) return STG_E_INVALIDNAME;
      ++i;
    } else if (c >= 0xDC00 && c < 0xE000) {
      return STG_E_INVALIDNAME;
    }
  }
  return S_OK;
}

}  // namespace mp::storage
