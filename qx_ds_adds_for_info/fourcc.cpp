/*
 * Turns a compression code into text: 0x32595559 shifts out 59, 55, 59 and 32, which reads "YUY2".
 */
#include "qx_ds_adds_for_info/fourcc.h"

std::string GetFOURCC(uint32_t code) {
  switch (code) {
    case 0:
      return "RGB";
    case 1:
      return "RLE8";
    case 2:
      return "RLE4";
    case 3:
      return "BITFIELDS";
  }
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((code >> (8 * i)) & 0xFF);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}
