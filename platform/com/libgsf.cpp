#include "platform/com/libgsf.h"

#include <dlfcn.h>

#include <memory>

#include "platform/com/log.h"

namespace mp::gsf {

const Api* LoadLibgsf(const char* soname, std::string* error) {
  // Local symbols: a host that links another GLib-based library keeps its own names. The
  // handle is never closed, as GLib's type system cannot be unloaded.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    *error = why ? why : std::string("cannot load ") + soname;
    return nullptr;
  }
  auto api = std::make_unique<Api>();
#define MP_GSF_RESOLVE(name)                                                 \
  api->name = reinterpret_cast<decltype(api->name)>(::dlsym(handle, #name)); \
  if (!api->name) {                                                          \
    *error = std::string(soname) + " lacks " #name;                          \
    return nullptr;                                                          \
  }
  MP_GSF_FUNCTIONS(MP_GSF_RESOLVE)
#undef MP_GSF_RESOLVE
  return api.release();
}

const Api* Libgsf() {
  static const Api* const api = [] {
    std::string error;
    const Api* loaded = LoadLibgsf(MP_LIBGSF_SONAME, &error);
    if (!loaded) {
      LogMessage(LogLevel::kError, "libgsf", "compound files cannot be read or written: " + error);
      return loaded;
    }
    loaded->gsf_init();
    // libgsf reports damaged files through GLib warnings on standard error; the kit answers
    // with failure codes instead and prints nothing that the caller did not ask for.
    for (const char* domain : {"libgsf", "libgsf:msole"}) {
      loaded->g_log_set_handler(
          domain,
          static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    }
    return loaded;
  }();
  return api;
}

}  // namespace mp::gsf
