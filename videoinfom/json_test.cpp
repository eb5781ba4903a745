/*
 * Compares whole output strings, so comma placement, member order and the spelling of escapes all
 * count, and a stray blank fails the test.
 */
#include "videoinfom/json.h"

#include <gtest/gtest.h>

namespace {

TEST(Json, NestedObjectsArraysAndEscapes) {
  JsonWriter j;
  j.Begin();
  j.Field("s", std::string("a\"b\\c\n\x01"));
  j.Field("n", 3);
  // Field prints 17 significant digits, so 29.97 is expected below as 29.969999999999999, which
  // reads back as the same double.
  j.Field("d", 29.97);
  j.Field("nan", 0.0 / 0.0);
  j.Key("list");
  j.BeginArray();
  j.Begin();
  j.Field("ok", true);
  j.End();
  j.Begin();
  j.End();
  j.EndArray();
  j.End();
  EXPECT_EQ(
      j.Text(),
      R"({"s":"a\"b\\c\n\u0001","n":3,"d":29.969999999999999,"nan":null,"list":[{"ok":true},{}]})");
}

TEST(Json, EachByteThatIsNotUtf8BecomesItsLoneSurrogateAndValidTextPasses) {
  EXPECT_EQ(JsonWriter::Quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  EXPECT_EQ(JsonWriter::Quote("\xFF\xC3"), "\"\\udcff\\udcc3\"");
  EXPECT_EQ(JsonWriter::Quote("\xED\xA0\x80"), "\"\\udced\\udca0\\udc80\"")
      << "an encoded surrogate is three odd bytes";
  EXPECT_NE(JsonWriter::Quote("a\xFF.mp4"), JsonWriter::Quote("a\xC3\xBF.mp4"));
}

}  // namespace
