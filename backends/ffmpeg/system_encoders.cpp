/*
 * Opens the system's libavcodec at run time and lists its video and audio encoders, with text for
 * each one's options and general facts. The first call of Get loads the library, fills one table
 * and publishes it through an atomic pointer; later calls return that same pointer, which stays
 * null if loading failed. FFmpeg's functions are called through the pointers in Api, while the
 * headers supply the types and constants. Options and About expect an entry of that table, since
 * they cast its codec pointer back to the library's own record.
 */
#include "backends/ffmpeg/system_encoders.h"

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "backends/ffmpeg/filter_catalog.h"
#include "platform/com/name_guid.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

namespace mp::ffmpeg {

// Entry points taken from the loaded library; libavutil's come through it, as its dependency.
struct SystemEncoders::Api {
  // Each pointer takes its type from the header's declaration, so the compiler checks a call
  // through it as it would a direct call.
  decltype(&av_codec_iterate) codec_iterate;
  decltype(&av_codec_is_encoder) is_encoder;
  decltype(&avcodec_version) codec_version;
  decltype(&avcodec_get_name) codec_name;
  decltype(&avcodec_alloc_context3) alloc_context;
  decltype(&avcodec_free_context) free_context;
  decltype(&av_opt_get) opt_get;
  decltype(&av_free) free;
  decltype(&av_version_info) version_info;
  decltype(&av_get_pix_fmt_name) pix_fmt_name;
  decltype(&av_get_sample_fmt_name) sample_fmt_name;
};

namespace {

// The soname of the libavcodec whose types are those of the headers we were built with.
constexpr const char kLibrary[] = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);

std::once_flag g_once;
// Null both before the first Get and after a load that failed; set at most once, when the table is
// complete.
std::atomic<const SystemEncoders*> g_loaded{nullptr};

// Looks up one symbol and casts it to the type of the field it fills; false where the library
// lacks it.
template <class F>
bool Take(void* handle, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(handle, name));
  return *out != nullptr;
}

// Answers null where the library is absent, a symbol is missing or the major version differs, so a
// caller holding an Api can use every pointer in it without a check.
const SystemEncoders::Api* LoadApi() {
  // Never closed: the encoder table points into the library for the rest of the process.
  void* h = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!h) return nullptr;
  // The lookups below stop at the first missing symbol, leaving the rest null. The version check
  // therefore has to test ok first, or it could call codec_version through a null pointer.
  auto* api = new SystemEncoders::Api{};
  bool ok = Take(h, "av_codec_iterate", &api->codec_iterate) &&
            Take(h, "av_codec_is_encoder", &api->is_encoder) &&
            Take(h, "avcodec_version", &api->codec_version) &&
            Take(h, "avcodec_get_name", &api->codec_name) &&
            Take(h, "avcodec_alloc_context3", &api->alloc_context) &&
            Take(h, "avcodec_free_context", &api->free_context) &&
            Take(h, "av_opt_get", &api->opt_get) && Take(h, "av_free", &api->free) &&
            Take(h, "av_version_info", &api->version_info) &&
            Take(h, "av_get_pix_fmt_name", &api->pix_fmt_name) &&
            Take(h, "av_get_sample_fmt_name", &api->sample_fmt_name);
  // A library of another major version would lay its records out differently.
  if (!ok || AV_VERSION_MAJOR(api->codec_version()) != LIBAVCODEC_VERSION_MAJOR) {
    delete api;
    return nullptr;
  }
  return api;
}

// A code that AVI stores as text; codes with unprintable bytes (the numbered bitmap
// compressions) are not four-character texts.
std::string FourccText(uint32_t tag) {
  std::string s;
  // The lowest byte is the first character: 0x34363248 gives 0x48, 0x32, 0x36, 0x34, which is
  // "H264". A zero byte ends the text, so a tag of 0 gives an empty string, while a tag of 1 is
  // refused for its unprintable first byte.
  for (int i = 0; i < 4; ++i) {
    auto c = static_cast<unsigned char>(tag >> (8 * i));
    if (c == 0) break;
    if (c < 0x20 || c > 0x7E) return {};
    s += static_cast<char>(c);
  }
  return s;
}

const char* TypeName(AVOptionType t) {
  switch (t) {
    case AV_OPT_TYPE_FLAGS:
      return "flags";
    case AV_OPT_TYPE_INT:
      return "integer";
    case AV_OPT_TYPE_INT64:
      return "integer64";
    case AV_OPT_TYPE_UINT64:
      return "unsigned integer64";
    case AV_OPT_TYPE_DOUBLE:
      return "double";
    case AV_OPT_TYPE_FLOAT:
      return "float";
    case AV_OPT_TYPE_STRING:
      return "string";
    case AV_OPT_TYPE_RATIONAL:
      return "rational";
    case AV_OPT_TYPE_BINARY:
      return "binary";
    case AV_OPT_TYPE_DICT:
      return "dictionary";
    case AV_OPT_TYPE_IMAGE_SIZE:
      return "image size";
    case AV_OPT_TYPE_PIXEL_FMT:
      return "pixel format";
    case AV_OPT_TYPE_SAMPLE_FMT:
      return "sample format";
    case AV_OPT_TYPE_VIDEO_RATE:
      return "frame rate";
    case AV_OPT_TYPE_DURATION:
      return "duration";
    case AV_OPT_TYPE_COLOR:
      return "color";
    case AV_OPT_TYPE_BOOL:
      return "boolean";
    case AV_OPT_TYPE_CHLAYOUT:
#if FF_API_OLD_CHANNEL_LAYOUT
    // The older channel layout type exists only while the headers still declare it; both types
    // read alike to the user.
    case AV_OPT_TYPE_CHANNEL_LAYOUT:
#endif
      return "channel layout";
    default:
      return "other";
  }
}

// The types whose default lies in default_val.i64, which Default reads on the strength of this
// answer. A type added here must store its default there too.
bool IsInteger(AVOptionType t) {
  return t == AV_OPT_TYPE_FLAGS || t == AV_OPT_TYPE_INT || t == AV_OPT_TYPE_INT64 ||
         t == AV_OPT_TYPE_UINT64 || t == AV_OPT_TYPE_DURATION || t == AV_OPT_TYPE_BOOL ||
         t == AV_OPT_TYPE_PIXEL_FMT || t == AV_OPT_TYPE_SAMPLE_FMT;
}

std::string NumberText(double v, bool integral) {
  char buf[48];
  // Whole numbers below 1e15 are written in full: 2147483647 stays as it is, where %g would give
  // 2.14748e+09. Larger bounds, such as those of a 64-bit integer, take the short form with an
  // exponent.
  if (integral && std::fabs(v) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else
    std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

using Constants = std::vector<std::pair<std::string, int64_t>>;

// Turns one option's values into text. It keeps references to the Api, the option and its
// constants, so it must not outlive them; named is null where the option has no constants.
class OptionText {
 public:
  OptionText(const SystemEncoders::Api& api, const AVOption& o, const Constants* named)
      : api_(api), o_(o), named_(named) {}

  // An integer value as the option names it: a named constant, flags joined by "+", a format's
  // name, or the number.
  std::string Integer(int64_t v) const {
    switch (o_.type) {
      case AV_OPT_TYPE_BOOL:
        return v < 0 ? "auto" : v ? "true" : "false";
      case AV_OPT_TYPE_PIXEL_FMT: {
        // A value that is no format, such as the -1 that stands for none, has no name in the
        // library.
        const char* n = api_.pix_fmt_name(static_cast<AVPixelFormat>(v));
        return n ? n : "none";
      }
      case AV_OPT_TYPE_SAMPLE_FMT: {
        const char* n = api_.sample_fmt_name(static_cast<AVSampleFormat>(v));
        return n ? n : "none";
      }
      default:
        break;
    }
    if (named_) {
      // A flags value of 0 goes to the exact match below, since it has no bits to join but may
      // have a constant of its own.
      if (o_.type == AV_OPT_TYPE_FLAGS && v != 0) {
        std::string s;
        int64_t covered = 0;
        for (const auto& [name, bits] : *named_) {
          // A constant of several bits is named only when all of them are set. With a=1, b=2 and
          // ab=3, the value 3 reads "a+b+ab".
          if (bits != 0 && (v & bits) == bits) {
            s += (s.empty() ? "" : "+") + name;
            covered |= bits;
          }
        }
        // Names are used only if together they account for every set bit. With a=1 and c=4, 5
        // reads "a+c", but 9 leaves bit 8 unnamed and falls through to the plain number "9".
        if (covered == v) return s;
      } else {
        // Where several constants share a value, the first in the library's order gives the name.
        for (const auto& [name, value] : *named_)
          if (value == v) return name;
      }
    }
    return std::to_string(v);
  }

  std::string Default() const {
    if (IsInteger(o_.type)) return Integer(o_.default_val.i64);
    switch (o_.type) {
      case AV_OPT_TYPE_DOUBLE:
      case AV_OPT_TYPE_FLOAT:
      case AV_OPT_TYPE_RATIONAL:
        return NumberText(o_.default_val.dbl, false);
      case AV_OPT_TYPE_STRING:
      case AV_OPT_TYPE_IMAGE_SIZE:
      case AV_OPT_TYPE_VIDEO_RATE:
      case AV_OPT_TYPE_COLOR:
      case AV_OPT_TYPE_DICT:
      case AV_OPT_TYPE_CHLAYOUT:
        // A text option may have no default; a null pointer must not reach std::string.
        return o_.default_val.str ? o_.default_val.str : "";
      default:
        return {};
    }
  }

  // A value that av_opt_get wrote, in the same form as Default.
  std::string FromLibrary(const char* text) const {
    if (!text) return {};
    char* end = nullptr;
    if (o_.type == AV_OPT_TYPE_INT || o_.type == AV_OPT_TYPE_INT64 ||
        o_.type == AV_OPT_TYPE_UINT64 || o_.type == AV_OPT_TYPE_FLAGS) {
      // Flags come back in hexadecimal ("0x00000000").
      long long v = std::strtoll(text, &end, o_.type == AV_OPT_TYPE_FLAGS ? 16 : 10);
      // Converted only if the whole text is a number; an empty text or one with anything after the
      // digits is returned as the library wrote it.
      if (end && *end == '\0' && end != text) return Integer(v);
    } else if (o_.type == AV_OPT_TYPE_DOUBLE || o_.type == AV_OPT_TYPE_FLOAT) {
      // Passing the number through NumberText drops the padding zeros, so "0.500000" reads "0.5"
      // and compares equal to the default's text.
      double v = std::strtod(text, &end);
      if (end && *end == '\0' && end != text) return NumberText(v, false);
    }
    return text;
  }

  // Joins the bounds and the constants' names: an integer from 0 to 51 with constants a and b
  // gives "0 to 51; a, b". Options with neither give an empty text.
  std::string Range() const {
    std::string r;
    bool numeric = IsInteger(o_.type) || o_.type == AV_OPT_TYPE_DOUBLE ||
                   o_.type == AV_OPT_TYPE_FLOAT || o_.type == AV_OPT_TYPE_RATIONAL;
    if (o_.type == AV_OPT_TYPE_BOOL) {
      // A minimum below zero is how a boolean option admits "auto", the negative value that
      // Integer names so.
      r = o_.min < 0 ? "auto, false, true" : "false, true";
    } else if (numeric && o_.type != AV_OPT_TYPE_PIXEL_FMT && o_.type != AV_OPT_TYPE_SAMPLE_FMT &&
               !(o_.type == AV_OPT_TYPE_FLAGS && named_) && o_.min < o_.max) {
      // Flags with names are their names; the bounds of their integer say nothing.
      bool integral = IsInteger(o_.type);
      r = NumberText(o_.min, integral) + " to " + NumberText(o_.max, integral);
    }
    if (named_ && !named_->empty()) {
      std::string names;
      for (const auto& [name, value] : *named_) names += (names.empty() ? "" : ", ") + name;
      r += (r.empty() ? "" : "; ") + names;
    }
    return r;
  }

 private:
  const SystemEncoders::Api& api_;
  const AVOption& o_;
  const Constants* named_;
};

// Null for a bit without a name here, which About then leaves out of its list.
const char* CapabilityName(unsigned bit) {
  switch (bit) {
    case AV_CODEC_CAP_DRAW_HORIZ_BAND:
      return "draw horizontal band";
    case AV_CODEC_CAP_DR1:
      return "direct rendering";
    case AV_CODEC_CAP_DELAY:
      return "delay";
    case AV_CODEC_CAP_SMALL_LAST_FRAME:
      return "small last frame";
    case AV_CODEC_CAP_SUBFRAMES:
      return "subframes";
    case AV_CODEC_CAP_EXPERIMENTAL:
      return "experimental";
    case AV_CODEC_CAP_CHANNEL_CONF:
      return "channel configuration";
    case AV_CODEC_CAP_FRAME_THREADS:
      return "frame threads";
    case AV_CODEC_CAP_SLICE_THREADS:
      return "slice threads";
    case AV_CODEC_CAP_PARAM_CHANGE:
      return "parameter change";
    case AV_CODEC_CAP_OTHER_THREADS:
      return "other threads";
    case AV_CODEC_CAP_VARIABLE_FRAME_SIZE:
      return "variable frame size";
    case AV_CODEC_CAP_AVOID_PROBING:
      return "avoid probing";
    case AV_CODEC_CAP_HARDWARE:
      return "hardware";
    case AV_CODEC_CAP_HYBRID:
      return "hybrid";
    case AV_CODEC_CAP_ENCODER_REORDERED_OPAQUE:
      return "reordered opaque";
    case AV_CODEC_CAP_ENCODER_FLUSH:
      return "flush";
    case AV_CODEC_CAP_INTRA_ONLY:
      return "intra-only";
    case AV_CODEC_CAP_LOSSLESS:
      return "lossless";
    default:
      return nullptr;
  }
}

std::string VersionText(unsigned v) {
  return std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
         std::to_string(AV_VERSION_MICRO(v));
}

}  // namespace

const SystemEncoders* SystemEncoders::Get() {
  std::call_once(g_once, [] {
    const Api* api = LoadApi();
    // The once flag is spent even so: a failed load is not tried again in this process, and each
    // later Get answers null.
    if (!api) return;
    auto* table = new SystemEncoders;  // kept for the life of the process, as the library is
    table->api_ = api;
    // The iterator's state belongs to the library; it must start as null and be passed back
    // unchanged.
    void* it = nullptr;
    while (const AVCodec* c = api->codec_iterate(&it)) {
      if (!api->is_encoder(c)) continue;
      if (c->type != AVMEDIA_TYPE_VIDEO && c->type != AVMEDIA_TYPE_AUDIO) continue;
      SystemEncoder e;
      e.name = c->name;
      e.longName = c->long_name && *c->long_name ? c->long_name : c->name;
      e.video = c->type == AVMEDIA_TYPE_VIDEO;
      e.codecId = c->id;
      e.clsid = NameBasedGuid(kEncoderGuidNamespace, e.name);
      // AVI stores a four-character code for video only; its audio streams carry a format tag.
      if (e.video) e.fccHandler = FourccText(ffmpeg::AviVideoTag(c->id));
      // Constants are only named values for other options, so a table holding nothing else does
      // not count as having options.
      if (c->priv_class && c->priv_class->option)
        for (const AVOption* o = c->priv_class->option; o->name; ++o)
          if (o->type != AV_OPT_TYPE_CONST) e.hasOptions = true;
      // Points into the loaded library, and is what Options and About cast back to AVCodec.
      e.codec = c;
      table->encoders_.push_back(std::move(e));
    }
    // Stored only after the last entry is added, so a thread that sees the pointer sees a full
    // table. Nothing is added later, which keeps the entry pointers that Find hands out valid.
    g_loaded.store(table);
  });
  return g_loaded.load();
}

// Never starts the load itself: false until a Get has finished loading successfully.
bool SystemEncoders::Loaded() {
  return g_loaded.load() != nullptr;
}

// Matches the exact name, case included; null where no encoder has it.
const SystemEncoder* SystemEncoders::Find(std::string_view name) const {
  for (const SystemEncoder& e : encoders_)
    if (e.name == name) return &e;
  return nullptr;
}

std::vector<DialogRow> SystemEncoders::Options(const SystemEncoder& encoder) const {
  std::vector<DialogRow> rows;
  const auto* codec = static_cast<const AVCodec*>(encoder.codec);
  // Only the encoder's private options are listed; one without any gives no rows.
  if (!codec->priv_class || !codec->priv_class->option) return rows;
  const AVOption* options = codec->priv_class->option;

  // Constants are gathered by unit in a pass of their own, because an option and its constants are
  // tied by the unit's name alone and several options may share one unit.
  std::map<std::string, Constants> named;
  for (const AVOption* o = options; o->name; ++o)
    if (o->type == AV_OPT_TYPE_CONST && o->unit)
      named[o->unit].emplace_back(o->name, o->default_val.i64);

  // A newly made encoder holds its options' values in its private data; nothing is opened.
  AVCodecContext* ctx = api_->alloc_context(codec);
  // If the context could not be made, the rows are still built and show the defaults as current
  // values.
  void* priv = ctx ? ctx->priv_data : nullptr;
  for (const AVOption* o = options; o->name; ++o) {
    if (o->type == AV_OPT_TYPE_CONST) continue;
    auto it = o->unit ? named.find(o->unit) : named.end();
    OptionText text(*api_, *o, it == named.end() ? nullptr : &it->second);
    DialogRow row;
    row.name = o->name;
    row.type = TypeName(o->type);
    row.defaultValue = text.Default();
    row.current = row.defaultValue;
    uint8_t* value = nullptr;
    // Reads the value the new context really holds, which can differ from the default in the
    // option table. The library allocates the text, so its own av_free releases it once it is
    // copied.
    if (priv && api_->opt_get(priv, o->name, 0, &value) >= 0) {
      row.current = text.FromLibrary(reinterpret_cast<const char*>(value));
      api_->free(value);
    }
    row.range = text.Range();
    row.help = o->help ? o->help : "";
    rows.push_back(std::move(row));
  }
  // Freed only after the loop, as priv points into this context.
  if (ctx) api_->free_context(&ctx);
  return rows;
}

std::vector<std::pair<std::string, std::string>> SystemEncoders::About(
    const SystemEncoder& encoder) const {
  const auto* codec = static_cast<const AVCodec*>(encoder.codec);
  std::string caps;
  // The shift pushes the single bit out after the highest one, which makes it 0 and ends the loop.
  // Unsigned arithmetic is needed for that, and for testing the top bit, where the lossless
  // capability lies.
  for (unsigned bit = 1; bit != 0; bit <<= 1) {
    if (!(static_cast<unsigned>(codec->capabilities) & bit)) continue;
    if (const char* n = CapabilityName(bit)) caps += (caps.empty() ? "" : ", ") + std::string(n);
  }
  return {
      {"Codec", encoder.longName},
      {"Encoder", encoder.name},
      {"Codec id", api_->codec_name(codec->id)},
      {"Four-character code", encoder.fccHandler.empty() ? "none" : encoder.fccHandler},
      {"Capabilities", caps.empty() ? "none" : caps},
      {"FFmpeg version", api_->version_info()},
      {"libavcodec", VersionText(api_->codec_version())},
  };
}

}  // namespace mp::ffmpeg
