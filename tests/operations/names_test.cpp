// Device texts at the wire and file boundary: names in the device's code page, and the text rules of the
// exports and the terminal.
#include "core/text/names.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvan {
namespace {

const std::string kHallUtf8 = "\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4\xE5\xA4\xA7\xE5\x8E\x85";  // 会议室大厅
const std::string kHallGbk = "\xBB\xE1\xD2\xE9\xCA\xD2\xB4\xF3\xCC\xFC";

TEST(Names, EncodeToTheCodePageCuttingBetweenCharacters) {
  struct Case {
    std::string text;
    size_t width;
    std::string bytes;
    bool cut;
  } cases[] = {
      {kHallUtf8, 16, kHallGbk, false},
      {"Hall A", 16, "Hall A", false},
      // 18 bytes in GBK: the ninth character does not fit and is left out whole.
      {kHallUtf8 + kHallUtf8.substr(0, 12), 16, kHallGbk + kHallGbk.substr(0, 6), true},
      // After one ASCII letter the eighth character would end at byte 17.
      {"a" + kHallUtf8 + kHallUtf8.substr(0, 9), 16, "a" + kHallGbk + "\xBB\xE1\xD2\xE9", true},
      {"ABCDEFGHIJKLMNOPQRS", 16, "ABCDEFGHIJKLMNOP", true},
  };
  for (const Case& c : cases) {
    std::string bytes;
    bool cut = false;
    ASSERT_EQ(EncodeName(c.text, "GBK", c.width, bytes, &cut), NameEncodeStatus::kOk) << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
    EXPECT_EQ(cut, c.cut) << c.text;
    EXPECT_EQ(DecodeName(bytes, "GBK"), c.text.substr(0, DecodeName(bytes, "GBK").size()));
  }
}

TEST(Names, ANameTheCodePageCannotHoldIsRefused) {
  std::string bytes = "x";
  EXPECT_EQ(EncodeName("Mic \xF0\x9F\x8E\xA4", "GBK", 16, bytes), NameEncodeStatus::kNotInCodePage);
  EXPECT_EQ(EncodeName("\xE4\xBC\x9A", "CP1252", 16, bytes), NameEncodeStatus::kNotInCodePage);
  // Refused even where the character would have been cut off anyway.
  EXPECT_EQ(EncodeName("ABCDEFGHIJKLMNOP\xF0\x9F\x8E\xA4", "GBK", 16, bytes), NameEncodeStatus::kNotInCodePage);
  EXPECT_EQ(EncodeName("abc", "NO-SUCH-CHARSET", 16, bytes), NameEncodeStatus::kUnknownCodePage);
  EXPECT_FALSE(NameEncodingKnown("NO-SUCH-CHARSET"));
  EXPECT_TRUE(NameEncodingKnown("GBK"));
  EXPECT_TRUE(NameEncodingKnown("BIG5"));
}

TEST(Names, BytesThatDoNotDecodeShowAsAReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {kHallGbk, kHallUtf8},
      {"Hall\xFF", "Hall" + r},
      {"\xBB\xE1\xFF" "A", "\xE4\xBC\x9A" + r + "A"},
      {"\xBB\xE1\xBB", "\xE4\xBC\x9A" + r},  // a character cut short at the end of the field
      {std::string("ab\0cd", 5), "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeName(c.bytes, "GBK"), c.shown);
}

TEST(Names, TerminalExportAndSeparatedTextRules) {
  EXPECT_EQ(TerminalSafe("a\x1b[2Jb\tc\x7f"), "a\\x1b[2Jb\\x09c\\x7f");
  EXPECT_EQ(TerminalSafe("\xC2\x9B" "31m"), "\\x9b31m");  // a C1 control sequence introducer
  EXPECT_EQ(TerminalSafe(kHallUtf8), kHallUtf8);
  EXPECT_EQ(TerminalSafe("\xE6\xBC\xA2\xE5"), "\xE6\xBC\xA2\xEF\xBF\xBD");
  EXPECT_EQ(XmlSafe("\xE6\xBC\xA2\xE5\xAD"), "\xE6\xBC\xA2\xEF\xBF\xBD");  // one for a character cut short
  EXPECT_EQ(XmlSafe("a\x01" "b\tc"), "a\xEF\xBF\xBD" "b\tc");
  EXPECT_EQ(CutUtf8("\xE6\xBC\xA2\xE5\xAD\x97\xE5\x90\x8D", 8), "\xE6\xBC\xA2\xE5\xAD\x97");

  struct Case {
    const char* text;
    char sep;
    bool user;
    const char* field;
  } cases[] = {
      {"plain", ',', false, "plain"},
      {"a,b", ',', false, "\"a,b\""},
      {"say \"hi\"", ',', false, "\"say \"\"hi\"\"\""},
      {"a\tb", '\t', false, "\"a\tb\""},
      {"two\nlines", '\t', false, "\"two\nlines\""},
      {"a,b", '\t', false, "a,b"},
      {"a,\"b\"", '\t', false, "a,\"b\""},
      {"\"quoted", '\t', false, "\"\"\"quoted\""},
      {"-3.5dB", ',', false, "-3.5dB"},  // a value cell stays a value
      {"=1+2", ',', true, "\"'=1+2\""},
      {"+SUM(A1)", ',', true, "\"'+SUM(A1)\""},
      {"-2", ',', true, "\"'-2\""},
      {"@cmd", '\t', true, "\"'@cmd\""},
      {"Mic 1", ',', true, "Mic 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(SeparatedField(c.text, c.sep, c.user), c.field) << c.text;
}

}  // namespace
}  // namespace zorvan
