/*
 * Checks two things the rest of the kit leans on: that GUID constants match a reference table, and
 * that media type records are copied and freed with their format blocks. The first test looks up
 * each table row by name in a map built once from the constants; the second is self-contained.
 */
#include "platform/dshow/dshow.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

// The # operator spells the constant as written, so the map key cannot differ from the identifier
// whose value it carries.
#define MP_NAMED(g) \
  { #g, g }
// Every published constant that the kit declares, by its SDK name.
const std::map<std::string, GUID>& Declared() {
  static const std::map<std::string, GUID> m = {
#include "platform/dshow/guid_names.inc"
  };
  return m;
}

TEST(Guids, EveryReferenceValueIsDeclaredWithItsPublishedValue) {
  std::ifstream in(std::string(MP_REFERENCE_DIR) + "/guids.tsv");
  if (!in) GTEST_SKIP() << "no reference table beside the project";
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, value;
    std::getline(fields, name, '\t');
    std::getline(fields, value);
    auto it = Declared().find(name);
    ASSERT_NE(it, Declared().end()) << name << " is not declared";
    EXPECT_EQ(GuidToString(it->second), value) << name;
    ++rows;
  }
  // A table with only blank or comment lines would otherwise pass without comparing anything.
  EXPECT_GT(rows, 0);
}

TEST(MediaType, CopyIsDeepAndFreeReleasesEverything) {
  AM_MEDIA_TYPE src{};
  src.majortype = MEDIATYPE_Video;
  src.formattype = FORMAT_VideoInfo;
  src.cbFormat = sizeof(VIDEOINFOHEADER);
  src.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src.cbFormat));
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(src.pbFormat);
  *vih = {};
  vih->bmiHeader.biWidth = 640;

  AM_MEDIA_TYPE dst{};
  ASSERT_EQ(CopyMediaType(&dst, &src), S_OK);
  EXPECT_NE(dst.pbFormat, src.pbFormat);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(dst.pbFormat)->bmiHeader.biWidth, 640);
  // The source goes first; had the copy shared its block, the second free would release it twice.
  FreeMediaType(src);
  EXPECT_EQ(src.cbFormat, 0u);
  EXPECT_EQ(src.pbFormat, nullptr);
  EXPECT_EQ(dst.majortype, MEDIATYPE_Video);
  FreeMediaType(dst);
}

}  // namespace
