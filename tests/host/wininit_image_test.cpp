// The wininit.ini image edit of the reboot-time rename, on images of the exact
// size a file mapping gives them (old content, then zeros for the header and
// the entry), so that any write or read beyond them reaches the address
// checker. The Win32 tests run the same edit on the real file.
#include "wininit_image.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quolvera {
namespace {

using namespace std::string_literals;  // old contents with NUL bytes in them

const std::string kHeader = "[Rename]\r\n";
const std::string kEntry = "NUL=D:\\TEMP\\OLD.DLL\r\n";

// Runs the edit on old content and returns the content the file keeps: the
// image up to the returned length.
std::string Edit(const std::string& old, const std::string& entry) {
  const int32_t capacity = static_cast<int32_t>(old.size() + entry.size() + kHeader.size());
  std::vector<char> image(capacity, 0);
  std::copy(old.begin(), old.end(), image.begin());
  const std::vector<char> line(entry.c_str(), entry.c_str() + entry.size() + 1);
  const int32_t length = InsertRenameEntry(image.data(), static_cast<int32_t>(old.size()), line.data(),
                                           static_cast<int32_t>(entry.size()));
  EXPECT_GE(length, 0);
  EXPECT_LE(length, capacity);
  return std::string(image.data(), std::max(0, std::min(length, capacity)));
}

TEST(WininitImageTest, PutsTheEntryUnderTheHeaderOrAppendsBoth) {
  struct Case {
    const char* what;
    std::string old;
    std::string expected;
  };
  const Case cases[] = {
      {"no file (empty image)", "", kHeader + kEntry},
      {"other sections only", "[boot]\r\nshell=x.exe\r\n", "[boot]\r\nshell=x.exe\r\n" + kHeader + kEntry},
      {"last line without its end: nothing goes between", "[boot]\r\nx=1", "[boot]\r\nx=1" + kHeader + kEntry},
      {"header alone at the very end", "[a]\r\n" + kHeader, "[a]\r\n" + kHeader + kEntry},
      {"section with entries: the newest comes first", kHeader + "C:\\A.DLL=C:\\B.DLL\r\nNUL=C:\\C.TMP\r\n",
       kHeader + kEntry + "C:\\A.DLL=C:\\B.DLL\r\nNUL=C:\\C.TMP\r\n"},
      {"section between others: what follows moves down unchanged",
       "[a]\r\nk=v\r\n" + kHeader + "NUL=C:\\X\r\n[z]\r\nq=1\r\n",
       "[a]\r\nk=v\r\n" + kHeader + kEntry + "NUL=C:\\X\r\n[z]\r\nq=1\r\n"},
      {"two headers: the first one counts", kHeader + "A=B\r\n" + kHeader, kHeader + kEntry + "A=B\r\n" + kHeader},
      {"lower-case header is not recognised", "[rename]\r\nA=B\r\n", "[rename]\r\nA=B\r\n" + kHeader + kEntry},
      {"header ending in LF alone is not recognised", "[Rename]\nA=B\n", "[Rename]\nA=B\n" + kHeader + kEntry},
      {"header without its line end is not recognised", "x\r\n[Rename]", "x\r\n[Rename]" + kHeader + kEntry},
      {"a NUL byte before the header hides it", "[a]\0"s + kHeader + "A=B\r\n",
       "[a]\0"s + kHeader + "A=B\r\n" + kHeader + kEntry},
      {"the same line before the header does not count", kEntry + kHeader + "A=B\r\n",
       kEntry + kHeader + kEntry + "A=B\r\n"},
      {"a NUL byte after the header hides an equal entry behind it", kHeader + "A=B\r\n\0"s + kEntry,
       kHeader + kEntry + "A=B\r\n\0"s + kEntry},
      {"an entry that only starts alike is another entry", kHeader + "NUL=D:\\TEMP\\OLD.DLLX\r\n",
       kHeader + kEntry + "NUL=D:\\TEMP\\OLD.DLLX\r\n"},
      {"an equal entry cut short at the end is another entry", kHeader + "NUL=D:\\TEMP\\OLD.DLL\r",
       kHeader + kEntry + "NUL=D:\\TEMP\\OLD.DLL\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string edited = Edit(c.old, kEntry);
    EXPECT_EQ(edited, c.expected);
  }
}

TEST(WininitImageTest, AnEntryAlreadyRecordedLeavesTheImageAsItWas) {
  const std::string cases[] = {
      kHeader + kEntry,
      kHeader + "A=B\r\n" + kEntry,
      kHeader + "A=B\r\n[other]\r\n" + kEntry + "tail",  // anywhere in the tail, also past the section
      "[a]\r\n" + kHeader + kEntry + "[z]\r\n",
  };
  for (const std::string& old : cases) {
    SCOPED_TRACE(old);
    EXPECT_EQ(Edit(old, kEntry), old);
  }
}

TEST(WininitImageTest, TheSameRequestTwiceChangesNothingTheSecondTime) {
  for (const std::string& start : {std::string(), "[boot]\r\nx=1\r\n"s, kHeader + "A=B\r\n"}) {
    SCOPED_TRACE(start);
    const std::string once = Edit(start, kEntry);
    EXPECT_EQ(once.size(), start.size() + kEntry.size() + (start.find(kHeader) == std::string::npos ? 10 : 0));
    EXPECT_EQ(Edit(once, kEntry), once);
    // Another request still goes in, above the first.
    const std::string other = "C:\\APP\\OLD.DLL=C:\\TEMP\\NEW.DLL\r\n";
    const std::string twice = Edit(once, other);
    EXPECT_EQ(twice.size(), once.size() + other.size());
    EXPECT_LT(twice.find(other), twice.find(kEntry));
  }
}

TEST(WininitImageTest, LargeImagesShiftTheirWholeTail) {
  std::string tail;
  for (int i = 0; i < 5000; ++i) tail += "NUL=C:\\TEMP\\F" + std::to_string(i) + ".TMP\r\n";
  const std::string old = "[boot]\r\n" + kHeader + tail;
  EXPECT_EQ(Edit(old, kEntry), "[boot]\r\n" + kHeader + kEntry + tail);
}

TEST(FormatRenameEntryTest, TargetEqualsSourceWithLineEnd) {
  struct Case {
    std::string target;
    std::string source;
    std::string expected;  // empty: refused
  };
  const Case cases[] = {
      {"NUL", "D:\\TEMP\\OLD.DLL", "NUL=D:\\TEMP\\OLD.DLL\r\n"},
      {"D:\\APP\\OLD.DLL", "D:\\TEMP\\NEW.DLL", "D:\\APP\\OLD.DLL=D:\\TEMP\\NEW.DLL\r\n"},
      {"", "", "=\r\n"},
      // The longest line that fits: 1023 bytes and the NUL.
      {std::string(1000, 't'), std::string(20, 's'), std::string(1000, 't') + "=" + std::string(20, 's') + "\r\n"},
      {std::string(1001, 't'), std::string(20, 's'), ""},
      {std::string(1023, 't'), std::string(1023, 's'), ""},
      {"NUL", std::string(1017, 's'), "NUL=" + std::string(1017, 's') + "\r\n"},
      {"NUL", std::string(1018, 's'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.size() + c.source.size());
    std::vector<char> entry(kRenameEntrySize, '\x5A');  // exactly the documented size
    const std::vector<char> target(c.target.c_str(), c.target.c_str() + c.target.size() + 1);
    const std::vector<char> source(c.source.c_str(), c.source.c_str() + c.source.size() + 1);
    const int32_t length = FormatRenameEntry(entry.data(), target.data(), source.data());
    if (c.expected.empty()) {
      EXPECT_EQ(length, -1);
      continue;
    }
    ASSERT_EQ(length, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(std::string(entry.data()), c.expected);  // NUL-terminated right behind the line
  }
}

}  // namespace
}  // namespace quolvera
