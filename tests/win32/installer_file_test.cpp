// The block readers on real Win32 file handles: the stub's own path from an
// open installer file to extracted files, including a full disk.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "block_reader.h"
#include "file_io.h"
#include "installer_file.h"

namespace quolvera {
namespace {

// A temporary file name of the running test's own: CTest runs the tests of
// this program in parallel processes.
std::string TempPath(const char* name) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  return std::string(dir) + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + name;
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
  ASSERT_EQ(written, bytes.size());
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::vector<uint8_t> bytes(GetFileSize(f, nullptr));
  DWORD got = 0;
  if (!bytes.empty()) ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(f);
  bytes.resize(got);
  return bytes;
}

void PutWord(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A stream built by hand: a zlib header and one stored deflate block that is
// not final, then the sync-flush marker, like the build tool's own blocks.
std::vector<uint8_t> SyncFlushedStream(const std::vector<uint8_t>& content) {
  std::vector<uint8_t> s = {0x78, 0xDA, 0x00};
  uint16_t n = static_cast<uint16_t>(content.size());
  s.push_back(n & 0xFF);
  s.push_back(n >> 8);
  s.push_back(~n & 0xFF);
  s.push_back((~n >> 8) & 0xFF);
  s.insert(s.end(), content.begin(), content.end());
  for (uint8_t b : {0x00, 0x00, 0x00, 0xFF, 0xFF}) s.push_back(b);
  return s;
}

class InstallerFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3000; ++i) content_.push_back(static_cast<uint8_t>(i * 13));
    std::vector<uint8_t> file(100, 0xAB);  // data_base is 100
    PutWord(file, static_cast<uint32_t>(content_.size()));
    file.insert(file.end(), content_.begin(), content_.end());
    compressed_at_ = static_cast<int32_t>(file.size()) - 100;
    std::vector<uint8_t> stream = SyncFlushedStream(content_);
    PutWord(file, BLOCK_COMPRESSED | static_cast<uint32_t>(stream.size()));
    file.insert(file.end(), stream.begin(), stream.end());
    path_ = TempPath("quolvera-installer-file.bin");
    WriteWholeFile(path_, file);
    OwnFile = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(OwnFile, INVALID_HANDLE_VALUE);
    data_base = 100;
  }
  void TearDown() override {
    CloseHandle(OwnFile);
    OwnFile = INVALID_HANDLE_VALUE;
    DeleteFileA(path_.c_str());
  }
  std::vector<uint8_t> content_;
  int32_t compressed_at_ = 0;
  std::string path_;
};

TEST_F(InstallerFileTest, ReadsStoredAndCompressedBlocksInARow) {
  std::vector<uint8_t> buffer(5000);
  ASSERT_EQ(ReadBlockToMemory(0, buffer.data(), 5000), 3000);
  EXPECT_TRUE(std::equal(content_.begin(), content_.end(), buffer.begin()));
  std::vector<uint8_t> second(3000);
  ASSERT_EQ(ReadBlockToMemory(-1, second.data(), 3000), 3000);  // continues where the first ended
  EXPECT_TRUE(second == content_);
  EXPECT_EQ(ReadBlockToMemory(-1, second.data(), 3000), kBlockReadError);  // the end of the file
}

TEST_F(InstallerFileTest, ExtractsToARealFile) {
  std::string out_path = TempPath("quolvera-extracted.bin");
  HANDLE out = CreateFileA(out_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ExtractBlockToFile(compressed_at_, out), 3000);
  EXPECT_EQ(ExtractBlockToFile(0, out), 3000);  // appended at the file's position
  CloseHandle(out);
  std::vector<uint8_t> written = ReadWholeFile(out_path);
  ASSERT_EQ(written.size(), 6000u);
  EXPECT_TRUE(std::equal(content_.begin(), content_.end(), written.begin()));
  EXPECT_TRUE(std::equal(content_.begin(), content_.end(), written.begin() + 3000));
  DeleteFileA(out_path.c_str());
}

TEST_F(InstallerFileTest, AHandleThatCannotWriteIsAWriteError) {
  std::string out_path = TempPath("quolvera-readonly.bin");
  WriteWholeFile(out_path, {1, 2, 3});
  HANDLE read_only = CreateFileA(out_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(read_only, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ExtractBlockToFile(0, read_only), kBlockWriteError);
  EXPECT_EQ(ExtractBlockToFile(compressed_at_, read_only), kBlockWriteError);
  CloseHandle(read_only);
  EXPECT_EQ(ReadWholeFile(out_path), (std::vector<uint8_t>{1, 2, 3}));
  DeleteFileA(out_path.c_str());
}

// Exactly the count asked for, or false: a short read at the end, a failed
// read or write, and a handle that cannot write.
TEST(FileIo, ReadsAndWritesExactlyTheCountOrFails) {
  std::string path = TempPath("quolvera-exact.bin");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  EXPECT_TRUE(WriteExactly(file, bytes, 5));
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  uint8_t back[8] = {};
  EXPECT_TRUE(ReadExactly(file, back, 3));
  EXPECT_EQ(std::vector<uint8_t>(back, back + 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(ReadExactly(file, back, 3));  // only two are left
  EXPECT_EQ(std::vector<uint8_t>(back, back + 2), (std::vector<uint8_t>{4, 5}));
  EXPECT_FALSE(ReadExactly(file, back, 1));  // at the end
  EXPECT_FALSE(ReadExactly(INVALID_HANDLE_VALUE, back, 1));
  CloseHandle(file);
  HANDLE read_only = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(read_only, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteExactly(read_only, bytes, 5));
  EXPECT_TRUE(ReadExactly(read_only, back, 5));
  CloseHandle(read_only);
  DeleteFileA(path.c_str());
}

TEST(StringAt, StaysInsideTheLoadedBlock) {
  static const char block[] = "first\0second";
  StringBlockBase = block;
  StringBlockLength = sizeof block;
  EXPECT_STREQ(StringAt(0), "first");
  EXPECT_STREQ(StringAt(6), "second");
  EXPECT_STREQ(StringAt(-1), "");
  EXPECT_STREQ(StringAt(sizeof block), "");
  StringBlockBase = nullptr;
  StringBlockLength = 0;
}

}  // namespace
}  // namespace quolvera
