#include "backends/ffmpeg/h264_sps.h"

#include <vector>

namespace mp::ffmpeg {

namespace {

// Exp-Golomb bit reading over a NAL unit's payload with its emulation prevention bytes
// (00 00 03) removed. Reading past the end sets a flag instead of failing at once.
class BitReader {
 public:
  explicit BitReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  uint32_t Bit() {
    if (pos_ >= bytes_.size() * 8) {
      overrun_ = true;
      return 0;
    }
    uint32_t b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
  }
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0) {
      if (++zeros > 31 || overrun_) {
        overrun_ = true;
        return 0;
      }
    }
    return (1u << zeros) - 1 + Bits(zeros);
  }
  // Signed Exp-Golomb; wider than the 32 bits a value may take, so that no mapping overflows.
  int64_t Se() {
    uint32_t k = Ue();
    return (k & 1) ? int64_t{k / 2} + 1 : -int64_t{k / 2};
  }
  bool Overrun() const { return overrun_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

std::vector<uint8_t> Unescape(const uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n);
  int zeros = 0;
  for (size_t i = 0; i < n; ++i) {
    if (zeros >= 2 && p[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = p[i] == 0 ? zeros + 1 : 0;
    out.push_back(p[i]);
  }
  return out;
}

// Every quantity of a parameter set is checked against the limits of the H.264 standard
// (section 7.4.2.1.1, Annex A) before it is used: a set that breaks one is ignored as a whole.
// A range check on each value read, as [lo, hi].
bool InRange(int64_t v, int64_t lo, int64_t hi) {
  return v >= lo && v <= hi;
}

bool SkipScalingList(BitReader& r, int size) {
  int64_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      int64_t delta = r.Se();
      if (!InRange(delta, -128, 127)) return false;  // delta_scale
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return true;
}

// The aspect_ratio_idc values with a fixed pixel aspect (H.264 Table E-1).
constexpr PixelAspect kAspects[] = {{0, 1},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                    {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                    {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
constexpr uint32_t kExtendedSar = 255;

// The widest and tallest frame of any level, in macroblocks: Sqrt(MaxFS * 8) with the largest
// MaxFS of Table A-1 (139264, levels 6 to 6.2).
constexpr int64_t kMaxFrameMbs = 1055;

// The HRD parameters of a VUI (H.264 E.1.2), skipped; false where they break the limits.
bool SkipHrd(BitReader& r) {
  int64_t count = r.Ue() + int64_t{1};  // cpb_cnt_minus1 + 1
  if (!InRange(count, 1, 32)) return false;
  r.Bits(8);  // bit_rate_scale, cpb_size_scale
  for (int64_t i = 0; i < count; ++i) {
    r.Ue();   // bit_rate_value_minus1
    r.Ue();   // cpb_size_value_minus1
    r.Bit();  // cbr_flag
  }
  r.Bits(20);  // the four delay and offset lengths
  return !r.Overrun();
}

// What the VUI after the pixel aspect states of the reorder delay (H.264 E.1.1): the
// max_num_reorder_frames of its bitstream restriction, -1 where it has none.
bool ParseReorder(BitReader& r, int* reorder) {
  *reorder = -1;
  if (r.Bit()) r.Bit();       // overscan_info_present_flag, overscan_appropriate_flag
  if (r.Bit()) {              // video_signal_type_present_flag
    r.Bits(4);                // video_format, video_full_range_flag
    if (r.Bit()) r.Bits(24);  // colour_description_present_flag: primaries, transfer, matrix
  }
  if (r.Bit()) {  // chroma_loc_info_present_flag
    if (!InRange(r.Ue(), 0, 5) || !InRange(r.Ue(), 0, 5)) return false;
  }
  if (r.Bit()) {  // timing_info_present_flag: num_units_in_tick, time_scale, fixed_frame_rate_flag
    r.Bits(32);
    r.Bits(32);
    r.Bit();
  }
  const bool nalHrd = r.Bit();
  if (nalHrd && !SkipHrd(r)) return false;
  const bool vclHrd = r.Bit();
  if (vclHrd && !SkipHrd(r)) return false;
  if (nalHrd || vclHrd) r.Bit();  // low_delay_hrd_flag
  r.Bit();                        // pic_struct_present_flag
  if (r.Bit()) {                  // bitstream_restriction_flag
    r.Bit();                      // motion_vectors_over_pic_boundaries_flag
    if (!InRange(r.Ue(), 0, 16) || !InRange(r.Ue(), 0, 16)) return false;  // max bytes, bits
    if (!InRange(r.Ue(), 0, 15) || !InRange(r.Ue(), 0, 15)) return false;  // max mv lengths
    const int64_t frames = r.Ue();                                         // max_num_reorder_frames
    const int64_t buffering = r.Ue();
    if (!InRange(frames, 0, 16) || !InRange(buffering, frames, 16)) return false;
    *reorder = static_cast<int>(frames);
  }
  return !r.Overrun();
}

// nal: one NAL unit, header byte first. reorder (when given): what the VUI states of the
// reorder delay, as ParseReorder; the set is refused where the VUI cannot be read to its end.
bool ParseSps(const uint8_t* nal, size_t size, PixelAspect* out, int* reorder = nullptr) {
  if (size < 4 || (nal[0] & 0x1F) != 7) return false;
  BitReader r(Unescape(nal + 1, size - 1));
  uint32_t profile = r.Bits(8);
  r.Bits(16);                                 // constraint flags, level
  if (!InRange(r.Ue(), 0, 31)) return false;  // seq_parameter_set_id
  int64_t chroma = 1;                         // 4:2:0 unless the profile says
  bool separatePlanes = false;
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
      profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
      profile == 139 || profile == 134 || profile == 135) {
    chroma = r.Ue();
    if (!InRange(chroma, 0, 3)) return false;
    if (chroma == 3) separatePlanes = r.Bit();
    if (!InRange(r.Ue(), 0, 6)) return false;  // bit_depth_luma_minus8
    if (!InRange(r.Ue(), 0, 6)) return false;  // bit_depth_chroma_minus8
    r.Bit();                                   // qpprime_y_zero_transform_bypass_flag
    if (r.Bit()) {                             // seq_scaling_matrix_present_flag
      for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i)
        if (r.Bit() && !SkipScalingList(r, i < 6 ? 16 : 64)) return false;
    }
  }
  if (!InRange(r.Ue(), 0, 12)) return false;  // log2_max_frame_num_minus4
  int64_t pocType = r.Ue();
  if (pocType == 0) {
    if (!InRange(r.Ue(), 0, 12)) return false;  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pocType == 1) {
    constexpr int64_t kMin = -2147483647, kMax = 2147483647;  // -(2^31 - 1) .. 2^31 - 1
    r.Bit();                                                  // delta_pic_order_always_zero_flag
    if (!InRange(r.Se(), kMin, kMax) || !InRange(r.Se(), kMin, kMax)) return false;
    int64_t cycle = r.Ue();
    if (!InRange(cycle, 0, 255)) return false;
    for (int64_t i = 0; i < cycle; ++i)
      if (!InRange(r.Se(), kMin, kMax)) return false;
  } else if (pocType != 2) {
    return false;
  }
  if (!InRange(r.Ue(), 0, 16)) return false;  // max_num_ref_frames (MaxDpbFrames is at most 16)
  r.Bit();                                    // gaps_in_frame_num_value_allowed_flag
  int64_t widthMbs = r.Ue() + int64_t{1};
  int64_t heightMapUnits = r.Ue() + int64_t{1};
  bool frameMbsOnly = r.Bit();
  if (!frameMbsOnly) r.Bit();  // mb_adaptive_frame_field_flag
  int64_t heightMbs = heightMapUnits * (frameMbsOnly ? 1 : 2);
  if (widthMbs > kMaxFrameMbs || heightMbs > kMaxFrameMbs) return false;
  r.Bit();        // direct_8x8_inference_flag
  if (r.Bit()) {  // frame_cropping_flag: what is cut away must leave a picture
    int64_t left = r.Ue(), right = r.Ue(), top = r.Ue(), bottom = r.Ue();
    int64_t arrayType = separatePlanes ? 0 : chroma;
    int64_t unitX = arrayType == 0 ? 1 : (arrayType == 3 ? 1 : 2);
    int64_t unitY =
        (arrayType == 0 || arrayType == 3 ? 1 : (arrayType == 1 ? 2 : 1)) * (frameMbsOnly ? 1 : 2);
    if (unitX * (left + right) >= widthMbs * 16 || unitY * (top + bottom) >= heightMbs * 16)
      return false;
  }
  PixelAspect aspect;
  const bool vui = r.Bit();  // vui_parameters_present_flag
  if (vui && r.Bit()) {      // aspect_ratio_info_present_flag
    uint32_t idc = r.Bits(8);
    if (idc == kExtendedSar) {
      aspect.num = static_cast<int>(r.Bits(16));
      aspect.den = static_cast<int>(r.Bits(16));
      if (aspect.num == 0 || aspect.den == 0) aspect = {};  // unspecified
    } else if (idc < std::size(kAspects)) {
      aspect = kAspects[idc];
    } else {
      return false;  // 17 to 254 are reserved
    }
  }
  if (r.Overrun()) return false;
  if (reorder) {
    *reorder = -1;
    if (vui && !ParseReorder(r, reorder)) return false;
  }
  *out = aspect;
  return true;
}

}  // namespace

bool H264StatedReorder(const uint8_t* nal, size_t size, int* reorder) {
  PixelAspect aspect;
  return nal && ParseSps(nal, size, &aspect, reorder);
}

bool H264PixelAspect(const uint8_t* config, size_t size, PixelAspect* out) {
  if (!config || size < 5) return false;
  if (config[0] == 1) {
    // avcC: version, profile, compatibility, level, length size, then the parameter sets.
    if (size < 6) return false;
    size_t count = config[5] & 0x1F, pos = 6;
    for (size_t i = 0; i < count && pos + 2 <= size; ++i) {
      size_t len = size_t(config[pos]) << 8 | config[pos + 1];
      pos += 2;
      if (len > size - pos) return false;
      if (ParseSps(config + pos, len, out)) return true;
      pos += len;
    }
    return false;
  }
  // Annex B: NAL units after 00 00 01 start codes.
  for (size_t i = 0; i + 3 < size; ++i) {
    if (config[i] != 0 || config[i + 1] != 0 || config[i + 2] != 1) continue;
    size_t start = i + 3, end = start;
    while (end + 2 < size && !(config[end] == 0 && config[end + 1] == 0 && config[end + 2] <= 1))
      ++end;
    if (end + 2 >= size) end = size;
    if (ParseSps(config + start, end - start, out)) return true;
    i = end - 1;
  }
  return false;
}

}  // namespace mp::ffmpeg
