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
  int32_t Se() {
    uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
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

void SkipScalingList(BitReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) next = (last + r.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// The aspect_ratio_idc values with a fixed pixel aspect (H.264 Table E-1).
constexpr PixelAspect kAspects[] = {{0, 1},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                    {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                    {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};

// nal: one NAL unit, header byte first.
bool ParseSps(const uint8_t* nal, size_t size, PixelAspect* out) {
  if (size < 4 || (nal[0] & 0x1F) != 7) return false;
  BitReader r(Unescape(nal + 1, size - 1));
  uint32_t profile = r.Bits(8);
  r.Bits(16);  // constraint flags, level
  r.Ue();      // seq_parameter_set_id
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
      profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
      profile == 139 || profile == 134 || profile == 135) {
    uint32_t chroma = r.Ue();
    if (chroma == 3) r.Bit();  // separate_colour_plane_flag
    r.Ue();                    // bit_depth_luma_minus8
    r.Ue();                    // bit_depth_chroma_minus8
    r.Bit();                   // qpprime_y_zero_transform_bypass_flag
    if (r.Bit()) {             // seq_scaling_matrix_present_flag
      for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i)
        if (r.Bit()) SkipScalingList(r, i < 6 ? 16 : 64);
    }
  }
  r.Ue();  // log2_max_frame_num_minus4
  uint32_t pocType = r.Ue();
  if (pocType == 0) {
    r.Ue();
  } else if (pocType == 1) {
    r.Bit();
    r.Se();
    r.Se();
    uint32_t cycle = r.Ue();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) r.Se();
  }
  r.Ue();                 // max_num_ref_frames
  r.Bit();                // gaps_in_frame_num_value_allowed_flag
  r.Ue();                 // pic_width_in_mbs_minus1
  r.Ue();                 // pic_height_in_map_units_minus1
  if (!r.Bit()) r.Bit();  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
  r.Bit();                // direct_8x8_inference_flag
  if (r.Bit()) {          // frame_cropping_flag
    for (int i = 0; i < 4; ++i) r.Ue();
  }
  PixelAspect aspect;
  if (r.Bit() && r.Bit()) {  // vui_parameters_present_flag, aspect_ratio_info_present_flag
    uint32_t idc = r.Bits(8);
    if (idc == 255) {  // Extended_SAR
      aspect.num = static_cast<int>(r.Bits(16));
      aspect.den = static_cast<int>(r.Bits(16));
      if (aspect.num == 0 || aspect.den == 0) aspect = {};
    } else if (idc < std::size(kAspects)) {
      aspect = kAspects[idc];
    }
  }
  if (r.Overrun()) return false;
  *out = aspect;
  return true;
}

}  // namespace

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
