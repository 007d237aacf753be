// The version and file time comparisons on real files: copies of a system DLL
// whose version resource is patched to the versions a case needs (also to a
// resource without its fixed part), files without version information, file
// times set with SetFileTime, files that are missing or held open.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "installer_file.h"
#include "interpreter.h"
#include "interpreter_state.h"
#include "test_support.h"

namespace quolvera {
namespace {

using test::PutText;
using test::Utf8;
using test::Wide;

using test::CapturedDetails;
using test::LoadedScript;
using test::ScratchDirectory;
using writer::MakeInstruction;

constexpr int32_t kStoredA = INT32_MIN;  // bit 31 of parameter 1
constexpr int32_t kNewer = 4;            // parameter 2
constexpr int32_t kOlder = -2;           // parameter 3

std::string SystemFile(const char* name) {
  char dir[MAX_PATH];
  GetSystemDirectoryA(dir, MAX_PATH);
  return std::string(dir) + "\\" + name;
}

struct Version {
  uint32_t ms, ls;
};
constexpr Version V(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision) {
  return Version{(major << 16) | minor, (build << 16) | revision};
}

// The file version of path as the system reads it, for the cases built on a
// real system DLL.
bool ReadVersion(const std::string& path, Version* version) {
  DWORD handle;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  std::vector<char> info(size);
  void* fixed;
  UINT length;
  if (!size || !GetFileVersionInfoA(path.c_str(), 0, size, info.data()) ||
      !VerQueryValueA(info.data(), "\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  *version = Version{static_cast<VS_FIXEDFILEINFO*>(fixed)->dwFileVersionMS,
                     static_cast<VS_FIXEDFILEINFO*>(fixed)->dwFileVersionLS};
  return true;
}

void Put32(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// Writes a copy of a system DLL whose VS_VERSIONINFO carries version and
// fixed_length as the length of its fixed part (52: the whole record).
bool WriteVersionedFile(const std::string& path, Version version, uint16_t fixed_length = 52) {
  std::string bytes = test::ReadWholeFile(SystemFile("version.dll"));
  const char key[] = "V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O\0\0";
  size_t at = bytes.find(std::string(key, sizeof key - 1));
  if (at == std::string::npos || at < 6) return false;
  size_t start = at - 6;  // wLength, wValueLength, wType come first
  size_t fixed = start + 40;
  if (bytes.compare(fixed, 4, "\xBD\x04\xEF\xFE") != 0) return false;
  Put32(bytes, fixed + 8, version.ms);
  Put32(bytes, fixed + 12, version.ls);
  bytes[start + 2] = static_cast<char>(fixed_length);
  bytes[start + 3] = static_cast<char>(fixed_length >> 8);
  return test::WriteWholeFile(path, bytes);
}

constexpr uint64_t kTime = 132223104000000000ull;  // 2020-01-01 00:00 UTC

bool SetWriteTime(const std::string& path, uint64_t t) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  bool set = SetFileTime(f, nullptr, nullptr, &ft) != 0;
  CloseHandle(f);
  return set;
}

bool WriteFileAt(const std::string& path, uint64_t t) {
  return test::WriteWholeFile(path, "x") && SetWriteTime(path, t);
}

int32_t Low(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
int32_t High(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v >> 32)); }

class ComparisonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& slot : VariableTable) slot[0] = 0;
    ErrorCount = 0;
    PutText(VariableTable[1], dir_.path().c_str());
  }

  // Runs one instruction and returns its result; comparisons report no
  // detail line.
  int32_t RunOne(writer::InstallScript& script, const Instruction& instruction) {
    InstructionRange r = script.AddRange({instruction});
    LoadedScript loaded(script);
    CapturedDetails details;
    int32_t result = RunInstruction(InstructionTable, r.first);
    EXPECT_TRUE(details.Lines().empty());
    return result;
  }
  // A against file B; A is a stored value when a_path is null.
  int32_t Compare(int32_t opcode, const char* a_path, uint64_t a_value, const std::string& b_path,
                  int32_t newer = kNewer, int32_t older = kOlder) {
    writer::InstallScript s;
    int32_t b = s.Text(b_path);
    int32_t p0 = a_path ? s.Text(a_path) : Low(a_value);
    int32_t p1 = a_path ? b : (b | kStoredA);
    return RunOne(s, MakeInstruction(opcode, p0, p1, newer, older, High(a_value)));
  }

  ScratchDirectory dir_{"compare"};
};

uint64_t Packed(Version v) { return (static_cast<uint64_t>(v.ms) << 32) | v.ls; }

TEST_F(ComparisonTest, StoredVersionsAgainstFiles) {
  struct File {
    const char* name;
    Version version;
  };
  const File files[] = {
      {"1.2.0.0.dll", V(1, 2, 0, 0)}, {"1.10.0.0.dll", V(1, 10, 0, 0)},        {"1.1.9.9.dll", V(1, 1, 9, 9)},
      {"1.2.0.5.dll", V(1, 2, 0, 5)}, {"32768.0.0.0.dll", V(0x8000, 0, 0, 0)}, {"1.2.32768.0.dll", V(1, 2, 0x8000, 0)},
  };
  for (const File& f : files) ASSERT_TRUE(WriteVersionedFile(dir_ / f.name, f.version)) << f.name;
  struct Case {
    Version a;
    const char* b;
    int32_t expected;
  };
  const Case cases[] = {
      {V(1, 2, 0, 0), "1.2.0.0.dll", 0},
      {V(1, 2, 0, 0), "1.10.0.0.dll", kOlder},
      {V(1, 2, 0, 0), "1.1.9.9.dll", kNewer},
      {V(1, 2, 0, 4), "1.2.0.5.dll", kOlder},
      {V(1, 2, 0, 6), "1.2.0.5.dll", kNewer},
      {V(1, 3, 0, 0), "1.2.0.5.dll", kNewer},  // the high part decides before the low one
      {V(1, 1, 0xFFFF, 0xFFFF), "1.2.0.0.dll", kOlder},
      // Compared without sign: the top bits make a version larger.
      {V(0x8000, 0, 0, 0), "1.2.0.0.dll", kNewer},
      {V(1, 2, 0, 0), "32768.0.0.0.dll", kOlder},
      {V(1, 2, 0x8000, 0), "1.2.0.5.dll", kNewer},
      {V(1, 2, 0, 5), "1.2.32768.0.dll", kOlder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a.ms >> 16) + "." + std::to_string(c.a.ms & 0xFFFF) + "." +
                 std::to_string(c.a.ls >> 16) + "." + std::to_string(c.a.ls & 0xFFFF) + " against " + c.b);
    ErrorCount = 3;  // a known comparison leaves the count as it was
    EXPECT_EQ(Compare(OP_COMPARE_VERSIONS, nullptr, Packed(c.a), std::string("$1\\") + c.b), c.expected);
    EXPECT_EQ(ErrorCount, 3);
  }
}

TEST_F(ComparisonTest, FileVersionsAgainstFiles) {
  ASSERT_TRUE(WriteVersionedFile(dir_ / "old.dll", V(1, 2, 0, 0)));
  ASSERT_TRUE(WriteVersionedFile(dir_ / "new.dll", V(1, 10, 0, 0)));
  ASSERT_TRUE(WriteVersionedFile(dir_ / "same.dll", V(1, 2, 0, 0)));
  const std::string kernel32 = SystemFile("kernel32.dll");
  struct Case {
    std::string a, b;
    int32_t expected;
  };
  const Case cases[] = {
      {"$1\\old.dll", "$1\\new.dll", kOlder},
      {"$1\\new.dll", "$1\\old.dll", kNewer},
      {"$1\\old.dll", "$1\\same.dll", 0},
      {"$1\\new.dll", "$1\\new.dll", 0},
      {kernel32, kernel32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " against " + c.b);
    ErrorCount = 0;
    EXPECT_EQ(Compare(OP_COMPARE_VERSIONS, c.a.c_str(), 0, c.b), c.expected);
    EXPECT_EQ(ErrorCount, 0);
  }
}

TEST_F(ComparisonTest, StoredVersionsAgainstASystemDll) {
  const std::string kernel32 = SystemFile("kernel32.dll");
  Version real;
  ASSERT_TRUE(ReadVersion(kernel32, &real));
  const uint64_t v = Packed(real);
  struct Case {
    uint64_t a;
    int32_t newer, older, expected;
  };
  const Case cases[] = {
      {v, kNewer, kOlder, 0}, {v + 1, kNewer, kOlder, kNewer}, {v - 1, kNewer, kOlder, kOlder},
      {v + 1, 0, kOlder, 0},  {v - 1, kNewer, 0, 0},  // a jump of 0 goes on with the next instruction
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int64_t>(c.a - v));
    ErrorCount = 0;
    EXPECT_EQ(Compare(OP_COMPARE_VERSIONS, nullptr, c.a, kernel32, c.newer, c.older), c.expected);
    EXPECT_EQ(ErrorCount, 0);
  }
}

TEST_F(ComparisonTest, UnreadableVersionsCountOneErrorAndContinue) {
  ASSERT_TRUE(WriteVersionedFile(dir_ / "good.dll", V(1, 2, 0, 0)));
  ASSERT_TRUE(WriteVersionedFile(dir_ / "no-fixed-part.dll", V(9, 0, 0, 0), 0));
  ASSERT_TRUE(WriteVersionedFile(dir_ / "short-fixed-part.dll", V(9, 0, 0, 0), 20));
  ASSERT_TRUE(test::WriteWholeFile(dir_ / "plain.txt", "no version here"));
  struct Case {
    const char* a;  // null: the stored value 1.2.0.0
    const char* b;
  };
  const Case cases[] = {
      {nullptr, "$1\\plain.txt"},
      {nullptr, "$1\\missing.dll"},
      {nullptr, "$1\\no-fixed-part.dll"},
      {nullptr, "$1\\short-fixed-part.dll"},
      {"$1\\plain.txt", "$1\\good.dll"},
      {"$1\\missing.dll", "$1\\good.dll"},
      {"$1\\no-fixed-part.dll", "$1\\good.dll"},
      {"$1\\good.dll", "$1\\no-fixed-part.dll"},
      {"$1\\missing.dll", "$1\\plain.txt"},  // two unreadable files: still one error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "stored") + " against " + c.b);
    ErrorCount = 0;
    EXPECT_EQ(Compare(OP_COMPARE_VERSIONS, c.a, Packed(V(1, 2, 0, 0)), c.b), 0);
    EXPECT_EQ(ErrorCount, 1);
  }
}

TEST_F(ComparisonTest, StoredTimesAgainstFiles) {
  const uint64_t kHigh = kTime & 0xFFFFFFFF00000000ull;
  ASSERT_TRUE(WriteFileAt(dir_ / "b.txt", kTime));
  ASSERT_TRUE(WriteFileAt(dir_ / "low-small.txt", kHigh | 0x10));
  ASSERT_TRUE(WriteFileAt(dir_ / "low-large.txt", kHigh | 0xFFFFFFF0u));
  struct Case {
    uint64_t a;
    const char* b;
    int32_t expected;
  };
  const Case cases[] = {
      {kTime, "b.txt", 0},
      {kTime + 1, "b.txt", kNewer},
      {kTime - 1, "b.txt", kOlder},
      {kTime + (1ull << 32), "b.txt", kNewer},
      {kTime - (1ull << 32) + 5, "b.txt", kOlder},  // the high part decides before the low one
      // Low parts with their top bit set are large, not negative; so is a
      // high part.
      {kHigh | 0xFFFFFFF0u, "low-small.txt", kNewer},
      {kHigh | 0x10, "low-large.txt", kOlder},
      {kTime | 1ull << 63, "b.txt", kNewer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int64_t>(c.a - kTime)) + " against " + c.b);
    ErrorCount = 2;
    EXPECT_EQ(Compare(OP_COMPARE_FILE_TIMES, nullptr, c.a, std::string("$1\\") + c.b), c.expected);
    EXPECT_EQ(ErrorCount, 2);
  }
}

TEST_F(ComparisonTest, FileTimesAgainstFiles) {
  ASSERT_TRUE(WriteFileAt(dir_ / "early.txt", kTime));
  ASSERT_TRUE(WriteFileAt(dir_ / "late.txt", kTime + 10000000));  // a second later
  ASSERT_TRUE(WriteFileAt(dir_ / "also-early.txt", kTime));
  struct Case {
    const char* a;
    const char* b;
    int32_t expected;
  };
  const Case cases[] = {
      {"late.txt", "early.txt", kNewer},
      {"early.txt", "late.txt", kOlder},
      {"early.txt", "also-early.txt", 0},
      {"late.txt", "late.txt", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " against " + c.b);
    ErrorCount = 0;
    EXPECT_EQ(Compare(OP_COMPARE_FILE_TIMES, (std::string("$1\\") + c.a).c_str(), 0, std::string("$1\\") + c.b),
              c.expected);
    EXPECT_EQ(ErrorCount, 0);
  }
}

TEST_F(ComparisonTest, UnreadableFilesCountEachAndGiveNoJump) {
  ASSERT_TRUE(WriteFileAt(dir_ / "b.txt", kTime));
  ASSERT_TRUE(WriteFileAt(dir_ / "held.txt", kTime));
  CreateDirectoryA((dir_ / "folder").c_str(), nullptr);
  // Opened without sharing by the comparison: a file held open here cannot be read.
  HANDLE held =
      CreateFileA((dir_ / "held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  struct Case {
    const char* a;   // null: a stored time
    uint64_t value;  // the stored time; with a file A, parameter 4 as the high part
    const char* b;
    int errors;
  };
  const Case cases[] = {
      {nullptr, kTime + 1, "missing.txt", 1},
      {nullptr, kTime + 1, "held.txt", 1},
      {nullptr, kTime + 1, "folder", 1},
      {"b.txt", 0, "missing.txt", 1},
      // An unreadable A gives no jump whatever parameters 0 and 4 would make
      // of a time: one far in the future, one far in the past.
      {"missing.txt", 0x7FFFFFFF00000000ull, "b.txt", 1},
      {"missing.txt", 0, "b.txt", 1},
      {"held.txt", 0x7FFFFFFF00000000ull, "b.txt", 1},
      {"missing.txt", 0, "also-missing.txt", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "stored") + " against " + c.b);
    ErrorCount = 0;
    std::string a = c.a ? std::string("$1\\") + c.a : "";
    EXPECT_EQ(Compare(OP_COMPARE_FILE_TIMES, c.a ? a.c_str() : nullptr, c.value, std::string("$1\\") + c.b), 0);
    EXPECT_EQ(ErrorCount, c.errors);
  }
  CloseHandle(held);
}

}  // namespace
}  // namespace quolvera
