/*
 * Checks GetFOURCC over a table of fixed names, full codes and codes cut short by a zero byte.
 */
#include "qx_ds_adds_for_info/fourcc.h"

#include <gtest/gtest.h>

namespace {

TEST(FourCC, TextOfACode) {
  struct Case {
    uint32_t code;
    std::string text;
  };
  // 0x00003200 has zero as its lowest byte, so its text is empty.
  for (const Case& c :
       {Case{0, "RGB"}, Case{1, "RLE8"}, Case{2, "RLE4"}, Case{3, "BITFIELDS"},
        Case{4, std::string(1, '\x04')}, Case{0x32595559, "YUY2"}, Case{0x47504A4D, "MJPG"},
        Case{0x00000010, std::string(1, '\x10')}, Case{0x00003200, ""}, Case{0x00313276, "v21"},
        Case{0xFFFEFDFC, "\xFC\xFD\xFE\xFF"}}) {
    EXPECT_EQ(GetFOURCC(c.code), c.text) << std::hex << c.code;
  }
}

}  // namespace
