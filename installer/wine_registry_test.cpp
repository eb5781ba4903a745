/*
 * Checks the registry text code on literal hive text: the tests parse it, edit it in memory and
 * compare Serialize's output, or a second parse of it, with what is expected. Several tests share
 * kAllTypes, and their line indexes and value counts depend on its exact lines, so a line added
 * there changes them. The last test reads a Wine-written file from disk and is skipped when that
 * file is missing or empty.
 */
#include "installer/wine_registry.h"

#include <gtest/gtest.h>

#include "installer/test_support.h"

namespace pkgsetup {
namespace {

using testing::ReadFile;
using testing::SplitLines;

// Every kind of line Wine writes, and a few it does not: a string with escapes, an expandable
// string, a multi-string, a dword, binary data over continuation lines, hex(N) of another type,
// hex(2) text, a default value, #class and #link lines, a comment, a line nobody understands.
constexpr char kAllTypes[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\Kit\\\\Types] 1797307691\n"
    "#time=1dd8c49e67fab2a\n"
    "#class=\"Some class\"\n"
    "@=\"default\"\n"
    "\"Binary\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
    "  16,17,18\n"
    "\"Dword\"=dword:0000001f\n"
    "\"Expand\"=str(2):\"%USERPROFILE%\\\\x \\\"q\\\"\"\n"
    "\"HexExpand\"=hex(2):41,00,42,00,00,00\n"
    "\"Multi\"=str(7):\"one\\0two\\0\"\n"
    "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\n"
    "\"Text\"=\"a \\\"quoted\\\" \\\\ back\\tslash \\x00e9t\\xe9\\x20ac\"\n"
    "; a comment\n"
    "this line means nothing\n"
    "\n"
    "[Software\\\\Kit\\\\Types\\\\Link] 1797307691\n"
    "#time=1dd8c49e67fab2a\n"
    "#link\n"
    "\"SymbolicLinkValue\"=hex(6):5c,00,52,00\n";

// The whole text must come back byte for byte first. The lookups then spell the path, and some
// names, in another case than the file does, so they also check that case is ignored.
TEST(PkgsetupRegistryFileTest, ReadsEveryValueTypeAndWritesItBackUnchanged) {
  RegistryFile file = RegistryFile::Parse(kAllTypes);
  EXPECT_EQ(file.Serialize(), kAllTypes);

  const char* key = "SOFTWARE\\kit\\TYPES";
  ASSERT_NE(file.FindValue(key, ""), nullptr);
  EXPECT_EQ(file.FindValue(key, "")->text, "default");
  const RegValue* text = file.FindValue(key, "text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->type, kRegSz);
  // The file spells the accented letter once with four hex digits and once with two, ended by the
  // next backslash; both must give the bytes C3 A9.
  EXPECT_EQ(text->text, "a \"quoted\" \\ back\tslash \xC3\xA9t\xC3\xA9\xE2\x82\xAC");
  const RegValue* expand = file.FindValue(key, "Expand");
  EXPECT_EQ(expand->type, kRegExpandSz);
  EXPECT_EQ(expand->text, "%USERPROFILE%\\x \"q\"");
  // 41,00,42,00,00,00 is A, B and a terminating NUL, which must not show up in the text.
  EXPECT_EQ(file.FindValue(key, "HexExpand")->text, "AB");
  EXPECT_TRUE(file.FindValue(key, "HexExpand")->IsText());
  EXPECT_EQ(file.FindValue(key, "Multi")->type, kRegMultiSz);
  EXPECT_FALSE(file.FindValue(key, "Multi")->IsText());
  const RegValue* dword = file.FindValue(key, "Dword");
  EXPECT_EQ(dword->type, kRegDword);
  EXPECT_EQ(dword->bytes, (std::vector<uint8_t>{0x1f, 0, 0, 0}));
  // The first line holds 00 to 15 in hex, which is 22 bytes, and the continuation line adds three.
  EXPECT_EQ(file.FindValue(key, "Binary")->bytes.size(), 25u);
  // The number in hex(b) is itself hexadecimal, and a type that RegType does not list is kept as
  // it is.
  EXPECT_EQ(file.FindValue(key, "Qword")->type, 0xbu);
  EXPECT_EQ(file.FindValue(key, "Nothing"), nullptr);
  // The default value and seven named ones; the #time, #class, comment and unknown lines do not
  // count.
  EXPECT_EQ(file.Values(key)->size(), 8u);
  EXPECT_TRUE(file.KeyExists("Software\\Kit"));  // a parent named by its children only
  EXPECT_FALSE(file.KeyExists("Software\\Ki"));
  EXPECT_FALSE(file.Values("Software\\Other").has_value());
}

// A written value changes its own line and its key's two times; every other byte stays.
TEST(PkgsetupRegistryFileTest, WritingOneValueKeepsEveryOtherLine) {
  RegistryFile file = RegistryFile::Parse(kAllTypes);
  // The new value also changes the type, so the line must switch from the dword form to the quoted
  // one.
  RegValue v;
  v.name = "Dword";
  v.type = kRegSz;
  v.text = "now text";
  file.SetValue("Software\\Kit\\Types", v, RegStamp{1800000000, 0x1dd9000000000ab});
  std::vector<std::string> before = SplitLines(kAllTypes);
  std::vector<std::string> after = SplitLines(file.Serialize());
  // Equal counts come first, since the loop pairs lines by index and would read past the end of a
  // shorter result.
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i].rfind("[Software\\\\Kit\\\\Types]", 0) == 0) {
      EXPECT_EQ(after[i], "[Software\\\\Kit\\\\Types] 1800000000");
    } else if (i == 6) {
      // Chosen by index because the Link key has an identical #time line, which must stay as it
      // was.
      EXPECT_EQ(after[i], "#time=1dd9000000000ab");
    } else if (before[i].rfind("\"Dword\"", 0) == 0) {
      EXPECT_EQ(after[i], "\"Dword\"=\"now text\"");
    } else {
      EXPECT_EQ(after[i], before[i]) << "line " << i;
    }
  }
}

TEST(PkgsetupRegistryFileTest, NewValuesAndKeysGoWhereWineWouldPutThem) {
  RegistryFile file = RegistryFile::Parse(kAllTypes);
  const RegStamp stamp{1800000000, 0x1dd9000000000ab};
  RegValue v;
  v.name = "Cat";
  v.text = "c";
  file.SetValue("Software\\Kit\\Types", v, stamp);
  v.name = "Zed";
  file.SetValue("Software\\Kit\\Types", v, stamp);
  v.name = "Known";
  file.SetValue("Software\\Kit\\Types\\Known Packages", v, stamp);
  v.name = "Last";
  file.SetValue("Software\\Zoo", v, stamp);

  const std::string out = file.Serialize();
  // Cat sorts between Binary and Dword. Zed has no greater name after it, so it goes right behind
  // Text, the last value, and ahead of the trailing comment.
  EXPECT_LT(out.find("\"Binary\""), out.find("\"Cat\"=\"c\""));
  EXPECT_LT(out.find("\"Cat\""), out.find("\"Dword\""));
  EXPECT_LT(out.find("\"Text\""), out.find("\"Zed\""));
  EXPECT_LT(out.find("\"Zed\""), out.find("; a comment"));
  // KNOWN PACKAGES sorts before LINK under the same parent, so the new key goes between the two
  // blocks and brings its own empty line.
  EXPECT_LT(
      out.find("[Software\\\\Kit\\\\Types\\\\Known Packages] 1800000000\n#time=1dd9000000000ab\n"
               "\"Known\"=\"c\"\n\n"),
      out.find("[Software\\\\Kit\\\\Types\\\\Link]"));
  // Zoo goes last. The block before it did not end in an empty line, so one must be added ahead of
  // the new header.
  EXPECT_NE(out.find("\"SymbolicLinkValue\"=hex(6):5c,00,52,00\n\n[Software\\\\Zoo] 1800000000\n"),
            std::string::npos);

  RegistryFile again = RegistryFile::Parse(out);
  EXPECT_EQ(again.FindValue("software\\zoo", "last")->text, "c");
  // The eight values of kAllTypes plus Cat and Zed; the other two additions went to keys of their
  // own.
  EXPECT_EQ(again.Values("Software\\Kit\\Types")->size(), 10u);
  EXPECT_EQ(again.Serialize(), out);
}

TEST(PkgsetupRegistryFileTest, AFileWithCrLfBreaksKeepsThemInEveryLineAWriteAdds) {
  std::string crlf;
  for (char c : std::string(kAllTypes)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // A key without a time line gets one.
  crlf += "\r\n[Software\\\\Plain] 1\r\n\"A\"=\"a\"";
  RegistryFile file = RegistryFile::Parse(crlf);
  EXPECT_EQ(file.Serialize(), crlf);

  const RegStamp stamp{1800000000, 0x1dd9000000000ab};
  RegValue v;
  v.name = "Cat";
  v.text = "c";
  file.SetValue("Software\\Kit\\Types", v, stamp);
  file.SetValue("Software\\Kit\\Types\\Known Packages", v, stamp);
  file.SetValue("Software\\Zoo", v, stamp);
  v.name = "B";
  // The file ends right after the value A without a line break, so one has to be added before B
  // can follow on its own line.
  file.SetValue("Software\\Plain", v, stamp);
  v.name = "Binary";
  v.type = kRegBinary;
  v.bytes.assign(60, 0xab);  // over three lines
  file.SetValue("Software\\Kit\\Types", v, stamp);
  // Binary replaced an existing line and takes its break from there; Long is inserted and takes
  // the file's, so both ways of writing wrapped hex are covered.
  v.name = "Long";
  file.SetValue("Software\\Kit\\Types", v, stamp);
  file.DeleteValue("Software\\Kit\\Types", "Dword", stamp);

  const std::string out = file.Serialize();
  for (size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 1)) {
    ASSERT_EQ(out[at - 1], '\r') << "a bare LF at " << at << " in:\n" << out;
  }
  EXPECT_NE(out.find("\"A\"=\"a\"\r\n\"B\"=\"c\"\r\n"), std::string::npos);
  EXPECT_EQ(RegistryFile::Parse(out).FindValue("Software\\Kit\\Types", "long")->bytes.size(), 60u);
}

TEST(PkgsetupRegistryFileTest, DeletingAValueRemovesOnlyItsLines) {
  RegistryFile file = RegistryFile::Parse(kAllTypes);
  EXPECT_TRUE(file.DeleteValue("Software\\Kit\\Types", "binary", RegStamp{1, 2}));
  // A second delete finds nothing, and the missing key in the next check is reported as false too.
  EXPECT_FALSE(file.DeleteValue("Software\\Kit\\Types", "binary", RegStamp{1, 2}));
  EXPECT_FALSE(file.DeleteValue("Software\\None", "x", RegStamp{1, 2}));
  const std::string out = file.Serialize();
  EXPECT_EQ(out.find("Binary"), std::string::npos);
  // The continuation line belongs to the same item as the value's first line and must go with it.
  EXPECT_EQ(out.find("16,17,18"), std::string::npos);
  EXPECT_NE(out.find("\"Dword\"=dword:0000001f\n"), std::string::npos);
}

TEST(PkgsetupRegistryFileTest, EscapedTextReadsBackAsWritten) {
  // Some literals are split in two because a C++ \x escape takes every hex digit that follows:
  // without the split, \x1b would swallow the e of escape.
  const std::vector<std::string> texts = {
      "",
      "plain",
      "quote \" and backslash \\ and \\\\server",
      "tab\tnew\nline\rcarriage\x1b"
      "escape\x01"
      "7 octal before a digit",
      "caf\xC3\xA9 \xE2\x82\xAC"
      "1 euro before a digit",
      "emoji \xF0\x9F\x98\x80",
      "[brackets] = equals ; semicolon",
  };
  for (const std::string& t : texts) {
    for (uint32_t type : {uint32_t{kRegSz}, uint32_t{kRegExpandSz}}) {
      RegValue v;
      // The text is put into the name as well, inside quotes, so names are tested with the same
      // awkward characters as data.
      v.name = "name \"" + t + "\"";
      v.type = type;
      v.text = t;
      const std::string line = RegistryFile::FormatValue(v);
      // A raw line break would cut the value in two when the file is split into lines.
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      RegistryFile f = RegistryFile::Parse("WINE REGISTRY Version 2\n\n[K] 1\n" + line + "\n");
      const RegValue* back = f.FindValue("K", v.name);
      ASSERT_NE(back, nullptr) << line;
      EXPECT_EQ(back->text, t) << line;
      EXPECT_EQ(back->type, type);
    }
  }
}

TEST(PkgsetupRegistryFileTest, DamagedFilesNeitherCrashNorLoseLines) {
  // The text has a NUL in the middle, so the string below is built with an explicit length; a
  // plain C string would end there.
  static constexpr char kNulByte[] = "[K] 1\n\"nul\0byte\"=\"\xff\xfe\"\r\n";
  const std::vector<std::string> inputs = {
      "",
      "no header at all",
      "[unterminated key",
      "[K] 1\n\"unterminated=\"x\n",
      "[K] 1\n\"v\"=hex:zz,00\n",
      "[K] 1\n\"v\"=hex(:00\n",
      "[K] 1\n\"v\"=hex:00,\\\n",
      "[K] 1\n\"v\"=dword:\n",
      "[K] 1\n\"v\"=str(2)\"x\"\n",
      "[K] 1\n\"v\"=\"\\",
      "[K] 1\n\"v\"=\"\\x\"\n",
      "\"value before any key\"=\"x\"\n",
      std::string(kNulByte, sizeof kNulByte - 1),
  };
  for (const std::string& in : inputs) {
    RegistryFile f = RegistryFile::Parse(in);
    EXPECT_EQ(f.Serialize(), in);
    RegValue v;
    v.name = "added";
    v.text = "x";
    // Some inputs hold the key K and others do not, so this both adds to a damaged block and
    // creates a block after damaged lines, some of which lack a final line break.
    f.SetValue("K", v, RegStamp{1, 2});
    RegistryFile g = RegistryFile::Parse(f.Serialize());
    ASSERT_NE(g.FindValue("K", "added"), nullptr) << in;
  }
}

TEST(PkgsetupRegistryFileTest, WineWrittenSampleSurvivesAWrite) {
  const std::string path = testing::SourceDir() + "/../shared/reference/wine-user.reg";
  const std::string sample = ReadFile(path);
  if (sample.empty()) GTEST_SKIP() << "no Wine-written sample at " << path;
  RegistryFile file = RegistryFile::Parse(sample);
  EXPECT_EQ(file.Serialize(), sample);
  const char* lib = "Software\\Borland\\Delphi\\7.0\\Library";
  EXPECT_EQ(file.FindValue(lib, "Search Path")->text, "$(DELPHI)\\Lib;$(DELPHI)\\Bin;C:\\X \"q\"");
  EXPECT_EQ(file.FindValue("Control Panel\\Desktop\\WindowMetrics", "CaptionFont")->bytes.size(),
            92u);

  RegValue v;
  v.name = "Search Path";
  v.type = kRegExpandSz;
  v.text = "$(DELPHI)\\Lib";
  file.SetValue(lib, v, RegStamp{1800000000, 0x1dd9000000000ab});
  std::vector<std::string> before = SplitLines(sample), after = SplitLines(file.Serialize());
  // One line replaces one line, so the files can be compared index by index.
  ASSERT_EQ(before.size(), after.size());
  size_t changed = 0;
  for (size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
  EXPECT_EQ(changed, 3u);  // the value, the key's header and its #time
}

}  // namespace
}  // namespace pkgsetup
