/*
 * Turns result codes into names and messages by searching an array generated from the table in the
 * header. A code without a row is shown in hexadecimal.
 */
#include "platform/com/hresult.h"

#include <cstdio>

namespace {
struct Entry {
  HRESULT value;
  const char* name;
  const char* text;
};
#define MP_HRESULT_ENTRY(name, value, text) \
  {static_cast<HRESULT>(static_cast<uint32_t>(value)), #name, text},
constexpr Entry kTable[] = {MP_HRESULT_TABLE(MP_HRESULT_ENTRY)};
#undef MP_HRESULT_ENTRY

const Entry* Find(HRESULT hr) {
  // Goes in table order, so if two rows shared a value the earlier one would supply the name and
  // text.
  for (const auto& e : kTable)
    if (e.value == hr) return &e;
  return nullptr;
}

std::string Hex(HRESULT hr) {
  char buf[16];
  // The cast gives %X the unsigned type it expects; the result is 10 characters long.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(hr));
  return buf;
}
}  // namespace

std::string HResultName(HRESULT hr) {
  const Entry* e = Find(hr);
  return e ? e->name : Hex(hr);
}

std::string HResultText(HRESULT hr) {
  const Entry* e = Find(hr);
  return e ? e->text : "Unknown error " + Hex(hr) + ".";
}
