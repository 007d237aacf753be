// Texts go from the manifest's UTF-8 to the stub's Windows-1252 and back.
#include "codepage.h"

#include <gtest/gtest.h>

namespace quolvera::tool {
namespace {

TEST(Utf8ToAnsi, KnownAnswers) {
  struct Case {
    const char* utf8;
    const char* ansi;  // nullptr: refused
  };
  const Case cases[] = {
      {"plain ASCII $INSTDIR\\x", "plain ASCII $INSTDIR\\x"},
      {"caf\xC3\xA9", "caf\xE9"},                            // é, Latin-1 range
      {"\xE2\x82\xAC 5", "\x80 5"},                          // € is 0x80
      {"\xE2\x80\x9Cquoted\xE2\x80\x9D", "\x93quoted\x94"},  // curly quotes
      {"\xC5\xB8", "\x9F"},                                  // Ÿ
      {"\xC3\xBF", "\xFF"},                                  // ÿ
      {"\xE6\xBC\xA2", nullptr},                             // a CJK character: no byte for it
      {"\xC2\x81", nullptr},                                 // U+0081: 0x81 is undefined in the code page
      {"\xC3", nullptr},                                     // cut-off sequence
      {"\xC0\xAF", nullptr},                                 // overlong '/'
      {"\xED\xA0\x80", nullptr},                             // a surrogate
      {"\xFF", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    AnsiText t = Utf8ToAnsi(c.utf8);
    if (c.ansi) {
      EXPECT_TRUE(t.ok()) << t.problem;
      EXPECT_EQ(t.text, c.ansi);
    } else {
      EXPECT_FALSE(t.ok());
    }
  }
  EXPECT_NE(Utf8ToAnsi("x\xE6\xBC\xA2").problem.find("U+6F22"), std::string::npos);
}

TEST(AnsiToUtf8, EveryDefinedByteRoundTrips) {
  for (int b = 1; b < 256; ++b) {
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
    std::string ansi(1, static_cast<char>(b));
    AnsiText back = Utf8ToAnsi(AnsiToUtf8(ansi));
    ASSERT_TRUE(back.ok()) << b;
    EXPECT_EQ(back.text, ansi) << b;
  }
  // Undefined bytes show as the C1 controls of the same value.
  EXPECT_EQ(AnsiToUtf8("\x81"), "\xC2\x81");
}

// Wide texts of the registry and of shortcuts: letters beyond the BMP come as
// surrogate pairs and leave as four UTF-8 bytes.
TEST(Utf16ToUtf8, KnownAnswers) {
  EXPECT_EQ(Utf16ToUtf8(u"A\u00E9"), "A\xC3\xA9");
  EXPECT_EQ(Utf16ToUtf8(u"\u8BF4\u660E.txt"), "\xE8\xAF\xB4\xE6\x98\x8E.txt");
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600!"), "\xF0\x9F\x98\x80!");
  EXPECT_EQ(Utf16ToUtf8(u"\U00020BB7"), "\xF0\xA0\xAE\xB7");  // a CJK letter of plane 2
  EXPECT_TRUE(IsValidUtf8(Utf16ToUtf8(u"\U0010FFFF")));
}

}  // namespace
}  // namespace quolvera::tool
