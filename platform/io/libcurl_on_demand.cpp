// The functions of libcurl that the remote byte sources call, each opening libcurl with dlopen
// the first time one is called. Linked directly, libcurl and the some thirty libraries under it
// (two TLS stacks, Kerberos, LDAP, SSH, IDN, compressors) would be loaded and bound at every
// start of every program of the kit, most of a `mediaprobe --version`, though only a remote
// name ever needs them. Without libcurl every handle fails to be made and every call fails as
// libcurl fails on a null handle; curl_easy_strerror then says why. The names stay inside the
// library or program that links this file (hidden visibility), so that a host's own libcurl is
// neither interposed nor disturbed; this one is opened with local symbols.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

#include "platform/on_demand_library.h"

namespace {

const mp::OnDemandLibrary& Loaded() {
  static const mp::OnDemandLibrary lib(MP_LIBCURL_SONAME);
  return lib;
}

// libcurl's own function NAME, or null when the library or the name is missing.
template <typename Fn>
Fn Find(const char* name) {
  return Loaded().Find<Fn>(name);
}

#define MP_CURL_FN(name) static const auto fn = Find<decltype(&::name)>(#name)

// The one argument after an option, read as the type that the option's number says (libcurl
// numbers its options by the type of their argument) and handed on as that type.
using AnyFunction = void (*)();
template <typename Handle, typename Option, typename Result>
Result SetOption(Result (*fn)(Handle*, Option, ...), Handle* h, Option option, va_list args,
                 Result failed) {
  if (!fn) return failed;
  long kind = static_cast<long>(option);
  if (kind < CURLOPTTYPE_OBJECTPOINT) return fn(h, option, va_arg(args, long));
  if (kind < CURLOPTTYPE_FUNCTIONPOINT) return fn(h, option, va_arg(args, void*));
  if (kind < CURLOPTTYPE_OFF_T) return fn(h, option, va_arg(args, AnyFunction));
  if (kind < CURLOPTTYPE_BLOB) return fn(h, option, va_arg(args, curl_off_t));
  return fn(h, option, va_arg(args, void*));
}

}  // namespace

// libcurl's prototypes end their named parameters with an enumeration, which clang takes for a
// type that default promotion could widen: libcurl's enumerations are ints, as their promotion
// is.
static_assert(sizeof(CURLoption) == sizeof(int) && sizeof(CURLINFO) == sizeof(int) &&
              sizeof(CURLMoption) == sizeof(int) && sizeof(CURLSHoption) == sizeof(int));
#pragma GCC diagnostic ignored "-Wvarargs"

extern "C" {

CURLcode curl_global_init(long flags) {
  MP_CURL_FN(curl_global_init);
  return fn ? fn(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup(void) {
  MP_CURL_FN(curl_global_cleanup);
  if (fn) fn();
}

char* curl_version(void) {
  MP_CURL_FN(curl_version);
  static char none[] = "libcurl (not loaded)";
  return fn ? fn() : none;
}

void curl_free(void* p) {
  MP_CURL_FN(curl_free);
  if (fn) fn(p);
}

const char* curl_easy_strerror(CURLcode code) {
  MP_CURL_FN(curl_easy_strerror);
  if (fn) return fn(code);
  const char* problem = Loaded().Problem();
  static const std::string why = std::string("libcurl cannot be loaded (") +
                                 (problem ? problem : "it lacks curl_easy_strerror") + ")";
  return why.c_str();
}

CURL* curl_easy_init(void) {
  MP_CURL_FN(curl_easy_init);
  return fn ? fn() : nullptr;
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  MP_CURL_FN(curl_easy_setopt);
  va_list args;
  va_start(args, option);
  CURLcode result = SetOption(fn, curl, option, args, CURLE_BAD_FUNCTION_ARGUMENT);
  va_end(args);
  return result;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  MP_CURL_FN(curl_easy_getinfo);
  if (!fn) return CURLE_BAD_FUNCTION_ARGUMENT;
  // Every piece of information is written through the one pointer that follows.
  va_list args;
  va_start(args, info);
  void* where = va_arg(args, void*);
  va_end(args);
  return fn(curl, info, where);
}

CURLcode curl_easy_perform(CURL* curl) {
  MP_CURL_FN(curl_easy_perform);
  return fn ? fn(curl) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* curl) {
  MP_CURL_FN(curl_easy_cleanup);
  if (fn) fn(curl);
}

void curl_easy_reset(CURL* curl) {
  MP_CURL_FN(curl_easy_reset);
  if (fn) fn(curl);
}

CURL* curl_easy_duphandle(CURL* curl) {
  MP_CURL_FN(curl_easy_duphandle);
  return fn ? fn(curl) : nullptr;
}

char* curl_easy_escape(CURL* curl, const char* text, int length) {
  MP_CURL_FN(curl_easy_escape);
  return fn ? fn(curl, text, length) : nullptr;
}

char* curl_easy_unescape(CURL* curl, const char* text, int length, int* outLength) {
  MP_CURL_FN(curl_easy_unescape);
  return fn ? fn(curl, text, length, outLength) : nullptr;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  MP_CURL_FN(curl_slist_append);
  return fn ? fn(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  MP_CURL_FN(curl_slist_free_all);
  if (fn) fn(list);
}

CURLM* curl_multi_init(void) {
  MP_CURL_FN(curl_multi_init);
  return fn ? fn() : nullptr;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  MP_CURL_FN(curl_multi_setopt);
  va_list args;
  va_start(args, option);
  CURLMcode result = SetOption(fn, multi, option, args, CURLM_BAD_HANDLE);
  va_end(args);
  return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
  MP_CURL_FN(curl_multi_add_handle);
  return fn ? fn(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
  MP_CURL_FN(curl_multi_remove_handle);
  return fn ? fn(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  MP_CURL_FN(curl_multi_perform);
  return fn ? fn(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned extraCount, int timeoutMs,
                          int* ready) {
  MP_CURL_FN(curl_multi_poll);
  return fn ? fn(multi, extra, extraCount, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wait(CURLM* multi, curl_waitfd* extra, unsigned extraCount, int timeoutMs,
                          int* ready) {
  MP_CURL_FN(curl_multi_wait);
  return fn ? fn(multi, extra, extraCount, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  MP_CURL_FN(curl_multi_wakeup);
  return fn ? fn(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  MP_CURL_FN(curl_multi_info_read);
  if (fn) return fn(multi, left);
  if (left) *left = 0;
  return nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  MP_CURL_FN(curl_multi_cleanup);
  return fn ? fn(multi) : CURLM_BAD_HANDLE;
}

const char* curl_multi_strerror(CURLMcode code) {
  MP_CURL_FN(curl_multi_strerror);
  return fn ? fn(code) : curl_easy_strerror(CURLE_FAILED_INIT);
}

CURLSH* curl_share_init(void) {
  MP_CURL_FN(curl_share_init);
  return fn ? fn() : nullptr;
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  MP_CURL_FN(curl_share_setopt);
  if (!fn) return CURLSHE_INVALID;
  // The share's options take an int (what to share), its two lock functions or a pointer.
  va_list args;
  va_start(args, option);
  CURLSHcode result;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      result = fn(share, option, va_arg(args, int));
      break;
    case CURLSHOPT_LOCKFUNC:
      result = fn(share, option, va_arg(args, curl_lock_function));
      break;
    case CURLSHOPT_UNLOCKFUNC:
      result = fn(share, option, va_arg(args, curl_unlock_function));
      break;
    default:
      result = fn(share, option, va_arg(args, void*));
      break;
  }
  va_end(args);
  return result;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  MP_CURL_FN(curl_share_cleanup);
  return fn ? fn(share) : CURLSHE_INVALID;
}

const char* curl_share_strerror(CURLSHcode code) {
  MP_CURL_FN(curl_share_strerror);
  return fn ? fn(code) : curl_easy_strerror(CURLE_FAILED_INIT);
}

}  // extern "C"
