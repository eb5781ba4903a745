// The functions of libdvdread that the DVD back end calls, each opening libdvdread with dlopen
// the first time one is called: linked directly, libdvdread (and the libdl it needs) would be
// loaded and bound at every start of every program of the kit, though only a DVD needs it.
// Without libdvdread no volume opens, as for a folder that holds no DVD-Video. The names stay
// inside the library or program that links this file (hidden visibility), so that a host's own
// libdvdread is neither interposed nor disturbed; this one is opened with local symbols.
#include <dlfcn.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>

#include "platform/on_demand_library.h"

namespace {

// libdvdread's own function NAME, or null when the library or the name is missing.
template <typename Fn>
Fn Find(const char* name) {
  static const mp::OnDemandLibrary lib(MP_LIBDVDREAD_SONAME);
  return lib.Find<Fn>(name);
}

}  // namespace

// NAME(PARAMS) calls libdvdread's NAME with ARGS, or answers FAILED without the library.
#define MP_DVDREAD(ret, name, params, args, failed)        \
  ret name params {                                        \
    static const auto fn = Find<decltype(&::name)>(#name); \
    return fn ? fn args : failed;                          \
  }
#define MP_DVDREAD_VOID(name, params, args)                \
  void name params {                                       \
    static const auto fn = Find<decltype(&::name)>(#name); \
    if (fn) fn args;                                       \
  }

extern "C" {
MP_DVDREAD(dvd_reader_t*, DVDOpen2, (void* p, const dvd_logger_cb* log, const char* path),
           (p, log, path), nullptr)
MP_DVDREAD_VOID(DVDClose, (dvd_reader_t * dvd), (dvd))
MP_DVDREAD(int, DVDFileStat,
           (dvd_reader_t * dvd, int title, dvd_read_domain_t domain, dvd_stat_t* stat),
           (dvd, title, domain, stat), -1)
MP_DVDREAD(dvd_file_t*, DVDOpenFile, (dvd_reader_t * dvd, int title, dvd_read_domain_t domain),
           (dvd, title, domain), nullptr)
MP_DVDREAD_VOID(DVDCloseFile, (dvd_file_t * file), (file))
MP_DVDREAD(int32_t, DVDFileSeek, (dvd_file_t * file, int32_t offset), (file, offset), -1)
MP_DVDREAD(ssize_t, DVDReadBytes, (dvd_file_t * file, void* data, size_t size), (file, data, size),
           -1)
MP_DVDREAD(ssize_t, DVDFileSize, (dvd_file_t * file), (file), -1)
MP_DVDREAD(ifo_handle_t*, ifoOpenVMGI, (dvd_reader_t * dvd), (dvd), nullptr)
MP_DVDREAD(ifo_handle_t*, ifoOpenVTSI, (dvd_reader_t * dvd, int title), (dvd, title), nullptr)
MP_DVDREAD_VOID(ifoClose, (ifo_handle_t * ifo), (ifo))
}

#undef MP_DVDREAD_VOID
#undef MP_DVDREAD
