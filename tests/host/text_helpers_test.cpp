// The portable path, byte and text helpers. Built on the host with the address
// checker and also into the Win32 support tests, so the same cases run on both.
// Texts are searched in heap copies of their exact size, so that a read past
// a NUL reaches the checker's red zone on the host.
#include "text_helpers.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace quolvera {
namespace {

// An exact-size heap copy of a text, its NUL included.
std::vector<char> Exact(const std::string& text) {
  return std::vector<char>(text.c_str(), text.c_str() + text.size() + 1);
}

TEST(IsUsableInstallDirTest, JudgesDriveAndSharePaths) {
  struct Case {
    const char* path;
    bool usable;
  };
  const Case cases[] = {
      {"D:\\x", true},
      {"D:\\Program Files\\App", true},
      {"C:\\x\\", true},
      {"?:\\x", true},  // the drive character is not examined
      {"\\\\server\\share\\dir", true},
      {"\\\\server\\share\\dir\\", true},
      {"\\\\\\\\\\", true},  // five backslashes count five
      {"\\\\\\\\x", true},   // four backslashes and a final level
      {"D:\\", false},
      {"D:", false},
      {"D:dir", false},
      {"D:\\\\x", false},
      {"D:/x", false},  // the forward slash is no separator
      {"dir", false},
      {"\\dir", false},
      {"\\\\server\\share\\", false},
      {"\\\\server\\share", false},
      {"\\\\server", false},
      {"\\\\", false},
      {"\\\\\\\\", false},
      {"D", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<char> path = Exact(c.path);
    EXPECT_EQ(IsUsableInstallDir(path.data()), c.usable);
  }
}

TEST(CopyBytesTest, CopiesCountBytesAndNothingForZeroOrLess) {
  for (int32_t count : {0, -5, 1, 7, 16}) {
    SCOPED_TRACE(count);
    const std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<uint8_t> destination(16, 0xEE);
    EXPECT_EQ(CopyBytes(destination.data(), source.data(), count), destination.data());
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(destination[i], i < count ? source[i] : 0xEE) << "byte " << i;
  }
}

TEST(MoveBytesTest, MovesOverlappingAreasInEitherDirection) {
  struct Case {
    int32_t from;
    int32_t to;
    int32_t count;
  };
  const Case cases[] = {
      {0, 3, 10},               // destination 3 bytes after the source
      {3, 0, 10},               // destination 3 bytes before the source
      {0, 1, 19},               // by one, the whole area
      {1, 0, 19},  {2, 2, 10},  // onto itself
      {0, 10, 10},              // adjacent, no overlap
      {10, 0, 10}, {0, 5, 0},  {0, 5, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " x " << c.count);
    std::vector<uint8_t> area(20);
    for (int i = 0; i < 20; ++i) area[i] = static_cast<uint8_t>(100 + i);
    std::vector<uint8_t> expected = area;
    for (int32_t i = 0; i < c.count; ++i) expected[c.to + i] = area[c.from + i];
    EXPECT_EQ(MoveBytes(area.data() + c.to, area.data() + c.from, c.count), area.data() + c.to);
    EXPECT_EQ(area, expected);
  }
}

TEST(MoveBytesTest, ShiftsALargeTailForwardOverItself) {
  // The reboot-time rename shifts a file image's tail by an entry's length.
  std::vector<uint8_t> image(70000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> expected = image;
  for (size_t i = 0; i < 60000; ++i) expected[1000 + 37 + i] = image[1000 + i];
  MoveBytes(image.data() + 1037, image.data() + 1000, 60000);
  EXPECT_EQ(image, expected);
}

constexpr int kNone = -1;

int32_t Offset(const char* found, const std::vector<char>& text) {
  return found ? static_cast<int32_t>(found - text.data()) : kNone;
}

TEST(FindTextTest, FindsTheFirstOccurrence) {
  struct Case {
    const char* text;
    const char* pattern;
    int32_t at;
  };
  const Case cases[] = {
      {"abc", "c", 2},         // at the very end
      {"abc", "bc", 1},        // ending at the very end
      {"abc", "abc", 0},       // the whole text
      {"abc", "abcd", kNone},  // the text ends inside the pattern
      {"xxab", "abc", kNone},
      {"aab", "ab", 1},     // a false start first
      {"abab", "ab", 0},    // the first of two
      {"ABC", "b", kNone},  // with case
      {"abc", "", 0},       // empty pattern: the first position
      {"", "", kNone},      // empty text: none
      {"", "a", kNone},
      {"[Rename]\r\nx", "[Rename]\r\n", 0},
      {"[rename]\r\n", "[Rename]\r\n", kNone},
      {"[Rename]\n", "[Rename]\r\n", kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" / \"" << c.pattern << '"');
    std::vector<char> text = Exact(c.text);
    std::vector<char> pattern = Exact(c.pattern);
    EXPECT_EQ(Offset(FindText(text.data(), pattern.data()), text), c.at);
  }
}

TEST(FindTextTest, StopsAtTheFirstNul) {
  const char image[] = "ab\0cd";
  EXPECT_EQ(FindText(image, "cd"), nullptr);
  EXPECT_EQ(FindText(image, "b"), image + 1);
}

TEST(FindTextWithinTest, FindsOnlyOccurrencesEndingWithinTheLimit) {
  struct Case {
    const char* text;
    const char* pattern;
    int32_t limit;
    int32_t at;
  };
  const Case cases[] = {
      {"abcdef", "def", 6, 3},     {"abcdef", "def", 5, kNone},  // the limit cuts the occurrence by one byte
      {"abcdef", "abc", 3, 0},     {"abcdef", "abc", 2, kNone},
      {"abc", "abcd", 3, kNone},                          // the pattern is longer than the limit
      {"abc", "abcd", 100, kNone}, {"abc", "c", 100, 2},  // a limit past the NUL: the NUL still stops
      {"abc", "x", 100, kNone},    {"abcabc", "abc", 6, 0},
      {"xabcabc", "abc", 4, 1},    {"abc", "", 0, 0},  // an empty pattern ends at position 0
      {"abc", "a", 0, kNone},      {"abc", "a", -3, kNone},
      {"", "", 5, kNone},          {"", "a", 5, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" / \"" << c.pattern << "\" within " << c.limit);
    std::vector<char> text = Exact(c.text);
    std::vector<char> pattern = Exact(c.pattern);
    EXPECT_EQ(Offset(FindTextWithin(text.data(), pattern.data(), c.limit), text), c.at);
  }
}

TEST(FindTextWithinTest, ANulHidesWhatFollowsIt) {
  const char image[] = "[Rename]\r\nA=B\r\n\0C=D\r\n";
  const int32_t limit = static_cast<int32_t>(sizeof(image) - 1);
  EXPECT_EQ(FindTextWithin(image, "A=B\r\n", limit), image + 10);
  EXPECT_EQ(FindTextWithin(image, "C=D\r\n", limit), nullptr);
}

}  // namespace
}  // namespace quolvera

namespace quolvera {
namespace {

TEST(JoinPath, AddsOneBackslashAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* directory;
    const char* name;
    int32_t capacity;
    const char* expected;  // null: refused
  };
  const Case cases[] = {
      {"C:\\Apps", "a.txt", 64, "C:\\Apps\\a.txt"},
      {"C:\\", "a.txt", 64, "C:\\a.txt"},
      {"", "a.txt", 64, "\\a.txt"},
      {"C:\\A", "b", 7, "C:\\A\\b"},  // 6 characters and the terminator
      {"C:\\A", "bc", 7, nullptr},
      {"C:\\", "", 64, "C:\\"},  // the name's NUL ends it after the directory's backslash
      {"C:\\A", "", 64, "C:\\A\\"},
  };
  for (const Case& c : cases) {
    char out[64] = "unchanged";
    bool joined = JoinPath(out, c.capacity, c.directory, c.name);
    EXPECT_EQ(joined, c.expected != nullptr) << c.directory << " + " << c.name;
    EXPECT_STREQ(out, c.expected ? c.expected : "unchanged");
  }
  char in_place[16] = "D:\\Games";
  EXPECT_TRUE(JoinPath(in_place, sizeof in_place, in_place, "Tool"));
  EXPECT_STREQ(in_place, "D:\\Games\\Tool");
  char root_in_place[16] = "D:\\";
  EXPECT_TRUE(JoinPath(root_in_place, sizeof root_in_place, root_in_place, "Tool"));
  EXPECT_STREQ(root_in_place, "D:\\Tool");
}

}  // namespace
}  // namespace quolvera
