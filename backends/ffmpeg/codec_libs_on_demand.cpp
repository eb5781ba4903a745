// The functions of libdav1d (AV1), libzvbi (DVB teletext) and zlib that the kit's FFmpeg calls,
// each opening its library with dlopen the first time a decoder of that kind is opened (zlib:
// the first time FFmpeg inflates, for a compressed Matroska track or MOV header or a decoder of
// deflated pictures). Linked directly, the three (and libpng, which libzvbi needs) would be
// loaded and relocated at every start of every kit program, some 4,400 relocations, though few
// files need them. Without its library a decoder fails to open, as FFmpeg reports for any
// decoder that cannot start: dav1d_open and vbi_decoder_new fail, vbi_version gives 0.0.0,
// which FFmpeg refuses, and zlib's functions answer that its version does not match. The
// Debian package depends on all three (cmake/install.cmake). The archive of this file is linked
// after FFmpeg's and its names stay inside the program or library (--exclude-libs), so a host's own
// copy of either library is not interposed.
#include <dav1d/dav1d.h>
#include <dlfcn.h>
#include <libzvbi.h>
#include <zlib.h>

#include <bit>
#include <cerrno>
#include <cstdint>

namespace {

void* Open(const char* soname) {
  return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

void* Dav1d() {
  static void* const handle = Open("libdav1d.so.6");
  return handle;
}

void* Zvbi() {
  static void* const handle = Open("libzvbi.so.0");
  return handle;
}

void* Zlib() {
  static void* const handle = Open("libz.so.1");
  return handle;
}

// The library's own function NAME, or null when the library or the name is missing.
template <typename Fn>
Fn Find(void* handle, const char* name) {
  return handle ? reinterpret_cast<Fn>(::dlsym(handle, name)) : nullptr;
}

// The code of each nibble in Teletext's Hamming 8/4, which protects page numbers and packet
// addresses.
constexpr uint8_t kHamm84[16] = {0x15, 0x02, 0x49, 0x5e, 0x64, 0x73, 0x38, 0x2f,
                                 0xd0, 0xc7, 0x8c, 0x9b, 0xa1, 0xb6, 0xfd, 0xea};

constexpr uint8_t Hammed(unsigned nibble) {
  return kHamm84[nibble];
}

constexpr uint8_t Reversed(unsigned byte) {
  unsigned r = 0;
  for (int bit = 0; bit < 8; ++bit) r |= ((byte >> bit) & 1U) << (7 - bit);
  return static_cast<uint8_t>(r);
}

// The nibble whose code is at most one bit away from BYTE (one error corrected), or -1 (two
// errors: the byte cannot be trusted).
constexpr int8_t Unhammed(unsigned byte) {
  for (int n = 0; n < 16; ++n) {
    if (std::popcount(static_cast<unsigned>(kHamm84[n] ^ byte)) <= 1) return static_cast<int8_t>(n);
  }
  return -1;
}

}  // namespace

// Tables that libzvbi's inline functions read, which cannot wait for the library to be opened.
#define MP_T4(f, n) f(n), f(n + 1), f(n + 2), f(n + 3)
#define MP_T16(f, n) MP_T4(f, n), MP_T4(f, n + 4), MP_T4(f, n + 8), MP_T4(f, n + 12)
#define MP_T64(f, n) MP_T16(f, n), MP_T16(f, n + 16), MP_T16(f, n + 32), MP_T16(f, n + 48)
#define MP_T256(f) MP_T64(f, 0), MP_T64(f, 64), MP_T64(f, 128), MP_T64(f, 192)
extern "C" {
const uint8_t _vbi_bit_reverse[256] = {MP_T256(Reversed)};
const uint8_t _vbi_hamm8_fwd[16] = {MP_T16(Hammed, 0)};
const int8_t _vbi_hamm8_inv[256] = {MP_T256(Unhammed)};
}
#undef MP_T256
#undef MP_T64
#undef MP_T16
#undef MP_T4

// The start of a forwarding function: the call to LIB's own NAME, looked up once, when found.
#define MP_REAL(lib, name)                                        \
  static const auto real = Find<decltype(&::name)>(lib(), #name); \
  if (real) return real

extern "C" {

const char* dav1d_version(void) {
  MP_REAL(Dav1d, dav1d_version)();
  return "(not installed)";
}

void dav1d_default_settings(Dav1dSettings* s) {
  MP_REAL(Dav1d, dav1d_default_settings)(s);
}

int dav1d_open(Dav1dContext** c_out, const Dav1dSettings* s) {
  MP_REAL(Dav1d, dav1d_open)(c_out, s);
  return DAV1D_ERR(ENOSYS);
}

int dav1d_parse_sequence_header(Dav1dSequenceHeader* out, const uint8_t* buf, const size_t sz) {
  MP_REAL(Dav1d, dav1d_parse_sequence_header)(out, buf, sz);
  return DAV1D_ERR(ENOSYS);
}

int dav1d_send_data(Dav1dContext* c, Dav1dData* in) {
  MP_REAL(Dav1d, dav1d_send_data)(c, in);
  return DAV1D_ERR(ENOSYS);
}

int dav1d_get_picture(Dav1dContext* c, Dav1dPicture* out) {
  MP_REAL(Dav1d, dav1d_get_picture)(c, out);
  return DAV1D_ERR(ENOSYS);
}

void dav1d_close(Dav1dContext** c_out) {
  MP_REAL(Dav1d, dav1d_close)(c_out);
}

void dav1d_flush(Dav1dContext* c) {
  MP_REAL(Dav1d, dav1d_flush)(c);
}

int dav1d_get_event_flags(Dav1dContext* c, enum Dav1dEventFlags* flags) {
  MP_REAL(Dav1d, dav1d_get_event_flags)(c, flags);
  return DAV1D_ERR(ENOSYS);
}

int dav1d_data_wrap(Dav1dData* data, const uint8_t* buf, size_t sz,
                    void (*free_callback)(const uint8_t* buf, void* cookie), void* cookie) {
  MP_REAL(Dav1d, dav1d_data_wrap)(data, buf, sz, free_callback, cookie);
  return DAV1D_ERR(ENOSYS);
}

int dav1d_data_wrap_user_data(Dav1dData* data, const uint8_t* user_data,
                              void (*free_callback)(const uint8_t* user_data, void* cookie),
                              void* cookie) {
  MP_REAL(Dav1d, dav1d_data_wrap_user_data)(data, user_data, free_callback, cookie);
  return DAV1D_ERR(ENOSYS);
}

void dav1d_data_unref(Dav1dData* data) {
  MP_REAL(Dav1d, dav1d_data_unref)(data);
}

void dav1d_picture_unref(Dav1dPicture* p) {
  MP_REAL(Dav1d, dav1d_picture_unref)(p);
}

void vbi_version(unsigned int* major, unsigned int* minor, unsigned int* micro) {
  MP_REAL(Zvbi, vbi_version)(major, minor, micro);
  *major = *minor = *micro = 0;
}

vbi_decoder* vbi_decoder_new(void) {
  MP_REAL(Zvbi, vbi_decoder_new)();
  return nullptr;
}

void vbi_decoder_delete(vbi_decoder* vbi) {
  MP_REAL(Zvbi, vbi_decoder_delete)(vbi);
}

void vbi_decode(vbi_decoder* vbi, vbi_sliced* sliced, int lines, double timestamp) {
  MP_REAL(Zvbi, vbi_decode)(vbi, sliced, lines, timestamp);
}

vbi_bool vbi_event_handler_register(vbi_decoder* vbi, int event_mask, vbi_event_handler handler,
                                    void* user_data) {
  MP_REAL(Zvbi, vbi_event_handler_register)(vbi, event_mask, handler, user_data);
  return FALSE;
}

void vbi_teletext_set_default_region(vbi_decoder* vbi, int default_region) {
  MP_REAL(Zvbi, vbi_teletext_set_default_region)(vbi, default_region);
}

vbi_bool vbi_fetch_vt_page(vbi_decoder* vbi, vbi_page* pg, vbi_pgno pgno, vbi_subno subno,
                           vbi_wst_level max_level, int display_rows, vbi_bool navigation) {
  MP_REAL(Zvbi, vbi_fetch_vt_page)(vbi, pg, pgno, subno, max_level, display_rows, navigation);
  return FALSE;
}

void vbi_unref_page(vbi_page* pg) {
  MP_REAL(Zvbi, vbi_unref_page)(pg);
}

int vbi_print_page_region(vbi_page* pg, char* buf, int size, const char* format, vbi_bool table,
                          vbi_bool ltr, int column, int row, int width, int height) {
  MP_REAL(Zvbi, vbi_print_page_region)
  (pg, buf, size, format, table, ltr, column, row, width, height);
  return 0;
}

void vbi_draw_vt_page_region(vbi_page* pg, vbi_pixfmt fmt, void* canvas, int rowstride, int column,
                             int row, int width, int height, int reveal, int flash_on) {
  MP_REAL(Zvbi, vbi_draw_vt_page_region)
  (pg, fmt, canvas, rowstride, column, row, width, height, reveal, flash_on);
}

int inflateInit_(z_streamp strm, const char* version, int stream_size) {
  MP_REAL(Zlib, inflateInit_)(strm, version, stream_size);
  return Z_VERSION_ERROR;
}

int inflate(z_streamp strm, int flush) {
  MP_REAL(Zlib, inflate)(strm, flush);
  return Z_VERSION_ERROR;
}

int inflateEnd(z_streamp strm) {
  MP_REAL(Zlib, inflateEnd)(strm);
  return Z_VERSION_ERROR;
}

int inflateReset(z_streamp strm) {
  MP_REAL(Zlib, inflateReset)(strm);
  return Z_VERSION_ERROR;
}

int inflateSync(z_streamp strm) {
  MP_REAL(Zlib, inflateSync)(strm);
  return Z_VERSION_ERROR;
}

int uncompress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
  MP_REAL(Zlib, uncompress)(dest, destLen, source, sourceLen);
  return Z_VERSION_ERROR;
}

}  // extern "C"
