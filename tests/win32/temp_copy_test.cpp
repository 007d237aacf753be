// The uninstaller's temporary copy on the real system: a new folder and file,
// the same bytes as the running executable, held so that no other program can
// rename, replace, overwrite or remove it; and the removal of earlier copies,
// which takes copies and their folders only.
#include "temp_copy.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "installer_file.h"
#include "test_support.h"

namespace quolvera {
namespace {

using test::PutText;
using test::Utf8;
using test::Wide;

using test::FileExists;
using test::ReadWholeFile;
using test::ScratchDirectory;
using test::WriteWholeFile;

// OwnFile stands for the running executable: a small file of known bytes.
class TempCopyTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string content;
    for (int i = 0; i < 10000; ++i) content += static_cast<char>(i * 7);
    content_ = content;
    ASSERT_TRUE(WriteWholeFile(source_ / "own.exe", content_));
    OwnFile =
        CreateFileA((source_ / "own.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(OwnFile, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    CloseHandle(OwnFile);
    OwnFile = INVALID_HANDLE_VALUE;
  }
  std::string TempDir() const { return temp_.path() + "\\"; }

  // Each test has folders of its own: the tests run in parallel.
  static std::string Name(const char* what) {
    return std::string("temp_copy_") + what + "_" + testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  ScratchDirectory source_{Name("source")};
  ScratchDirectory temp_{Name("temp")};
  std::string content_;
};

TEST_F(TempCopyTest, TheCopyIsANewFileInANewFolderHeldAgainstEverySwap) {
  TempCopy copy;
  ASSERT_EQ(CreateTempCopy(Wide(TempDir()).c_str(), &copy), 0);
  const std::string folder = Utf8(copy.folder);
  const std::string path = Utf8(copy.path);
  EXPECT_TRUE(std::regex_match(
      folder, std::regex(std::regex_replace(TempDir(), std::regex("\\\\"), "\\\\") + "~KOVAu_[0-9A-F]{16}")))
      << folder;
  EXPECT_EQ(path, folder + "\\A~KOVAu_.exe");
  ASSERT_TRUE(WriteWholeFile(temp_ / "other.exe", "other program"));
  const std::string other = temp_ / "other.exe";
  // Every way to put another program in its place is refused while held.
  EXPECT_FALSE(MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) << "renamed over";
  EXPECT_FALSE(CopyFileA(other.c_str(), path.c_str(), FALSE)) << "replaced";
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "opened for writing";
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_FALSE(MoveFileA(path.c_str(), (temp_ / "moved.exe").c_str())) << "moved away";
  EXPECT_FALSE(DeleteFileA(path.c_str())) << "deleted";
  EXPECT_FALSE(MoveFileA(folder.c_str(), (temp_ / "moved_folder").c_str())) << "folder moved away";
  EXPECT_FALSE(RemoveDirectoryA(folder.c_str())) << "folder removed";
  // The started copy can open itself the way start-up does.
  HANDLE self = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(self, INVALID_HANDLE_VALUE);
  if (self != INVALID_HANDLE_VALUE) CloseHandle(self);
  EXPECT_EQ(ReadWholeFile(path), content_);
  ReleaseTempCopy(&copy);
  // The refusals came from the held handles.
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
}

TEST_F(TempCopyTest, EachCopyGetsAFolderOfItsOwn) {
  TempCopy first, second;
  ASSERT_EQ(CreateTempCopy(Wide(TempDir()).c_str(), &first), 0);
  ASSERT_EQ(CreateTempCopy(Wide(TempDir()).c_str(), &second), 0);
  EXPECT_STRNE(first.folder, second.folder);
  EXPECT_EQ(ReadWholeFile(Utf8(second.path)), content_);
  ReleaseTempCopy(&first);
  ReleaseTempCopy(&second);
}

// A file system on which the running executable changes after its copy was
// written: CreateFileA changes one byte of the own file (keeping its size)
// when the copy is first opened for reading, which is after it was written
// and before it is checked.
class OwnFileChangesAfterTheCopyIsWritten {
 public:
  OwnFileChangesAfterTheCopyIsWritten(const std::string& own_path, DWORD offset) {
    own_path_ = own_path;
    offset_ = offset;
    changed_ = false;
  }
  static bool changed() { return changed_; }

 private:
  using CreateFileFunction = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  static HANDLE WINAPI ChangingCreateFile(LPCWSTR path, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                                          DWORD disposition, DWORD flags, HANDLE model) {
    const auto real = reinterpret_cast<CreateFileFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateFileW")));
    if (!changed_ && access == GENERIC_READ && EndsWithCopyName(path)) {
      changed_ = true;
      HANDLE own = real(Wide(own_path_).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
      char byte = 0;
      DWORD done = 0;
      SetFilePointer(own, static_cast<LONG>(offset_), nullptr, FILE_BEGIN);
      ReadFile(own, &byte, 1, &done, nullptr);
      byte = static_cast<char>(byte ^ 0x01);
      SetFilePointer(own, static_cast<LONG>(offset_), nullptr, FILE_BEGIN);
      WriteFile(own, &byte, 1, &done, nullptr);
      CloseHandle(own);
    }
    return real(path, access, sharing, security, disposition, flags, model);
  }
  static inline std::string own_path_;
  static inline DWORD offset_;
  static inline bool changed_;
  test::ImportPatch patch_{"kernel32.dll", "CreateFileW", reinterpret_cast<const void*>(&ChangingCreateFile)};
};

// Where two texts first differ (the shorter one's length when one is the
// other's start); -1 when they are the same.
long FirstDifference(const std::string& a, const std::string& b) {
  if (a == b) return -1;
  auto [at, other] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return at - a.begin();
}

TEST_F(TempCopyTest, ACopyThatDiffersInOneByteOfTheSameSizeIsNotUsed) {
  // The own file shares writing here, so that it can be changed under the copy.
  CloseHandle(OwnFile);
  const std::string own_path = source_ / "own.exe";
  OwnFile = CreateFileA(own_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                        nullptr);
  ASSERT_NE(OwnFile, INVALID_HANDLE_VALUE);
  std::string changed = content_;
  constexpr DWORD kChangedByte = 9000;  // in the third of the copy's 4096-byte chunks
  changed[kChangedByte] = static_cast<char>(changed[kChangedByte] ^ 0x01);
  TempCopy copy;
  int32_t result;
  {
    OwnFileChangesAfterTheCopyIsWritten change(own_path, kChangedByte);
    result = CreateTempCopy(Wide(TempDir()).c_str(), &copy);
    ASSERT_TRUE(OwnFileChangesAfterTheCopyIsWritten::changed()) << "the copy was never opened for reading";
  }
  ASSERT_EQ(FirstDifference(ReadWholeFile(own_path), changed), -1);
  // The first copy holds the byte as it was, and is removed with its folder;
  // the next attempt copies the file as it is now.
  ASSERT_EQ(result, 0);
  EXPECT_EQ(FirstDifference(ReadWholeFile(Utf8(copy.path)), changed), -1) << "the copy differs from the own file";
  ReleaseTempCopy(&copy);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((TempDir() + "*").c_str(), &found);
  std::vector<std::string> names;
  do {
    if (std::string(found.cFileName) != "." && std::string(found.cFileName) != "..") names.push_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  EXPECT_EQ(names, std::vector<std::string>{Utf8(copy.folder + TempDir().size())});
}

TEST_F(TempCopyTest, NoCopyWhenTheTemporaryDirectoryIsMissingAndNothingLeftBehind) {
  const std::string missing = TempDir() + "missing\\";
  TempCopy copy;
  EXPECT_EQ(CreateTempCopy(Wide(missing).c_str(), &copy), -1);
  EXPECT_FALSE(FileExists(temp_ / "missing"));
}

TEST_F(TempCopyTest, LeftoverRemovalTakesCopiesAndTheirEmptyFoldersOnly) {
  struct Entry {
    std::string path;  // under the temporary directory; a trailing backslash makes a folder
    bool removed;
  };
  const Entry entries[] = {
      {"~KOVAu_0123456789ABCDEF\\", true},
      {"~KOVAu_0123456789ABCDEF\\A~KOVAu_.exe", true},
      {"~KOVAu_00000000000000AA\\", false},  // not empty once its copy is gone
      {"~KOVAu_00000000000000AA\\A~KOVAu_.exe", true},
      {"~KOVAu_00000000000000AA\\keep.txt", false},
      {"~KOVAu_00000000000000BB\\", false},
      {"~KOVAu_00000000000000BB\\B~KOVAu_.exe", false},  // copies are always A
      {"~KOVAu_00000000000000BB\\version.dll", false},
      {"~KOVAu_0123456789ABCDEG\\", false},  // not 16 hex digits
      {"~KOVAu_0123456789ABCDEG\\A~KOVAu_.exe", false},
      {"~KOVAu_12345\\", false},
      {"~KOVAu_12345\\A~KOVAu_.exe", false},
      {"x~KOVAu_0123456789ABCDEE\\", false},
      {"x~KOVAu_0123456789ABCDEE\\A~KOVAu_.exe", false},
      {"~KOVAu_0123456789ABCDED", false},  // a file with a folder's name
      {"C~KOVAu_.exe", true},              // a copy made directly in the temporary directory
      {"Z~KOVAu_.exe", true},
      {"1~KOVAu_.exe", false},
      {"CC~KOVAu_.exe", false},
      {"C~KOVAu_.exe.txt", false},
      {"unrelated.exe", false},
  };
  for (const Entry& e : entries) {
    const std::string path = temp_ / e.path;
    if (path.back() == '\\') {
      ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path;
    } else {
      ASSERT_TRUE(WriteWholeFile(path, "leftover")) << path;
    }
  }
  // A copy still being started is held and stays.
  TempCopy held;
  ASSERT_EQ(CreateTempCopy(Wide(TempDir()).c_str(), &held), 0);
  // A copy that runs is open (as its start-up opens itself) and stays.
  ASSERT_TRUE(CreateDirectoryA((temp_ / "~KOVAu_00000000000000CC").c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(temp_ / "~KOVAu_00000000000000CC\\A~KOVAu_.exe", "running"));
  HANDLE running = CreateFileA((temp_ / "~KOVAu_00000000000000CC\\A~KOVAu_.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);

  RemoveLeftoverCopies(Wide(TempDir()).c_str());

  for (const Entry& e : entries) {
    std::string path = temp_ / e.path;
    if (path.back() == '\\') path.pop_back();
    EXPECT_EQ(!FileExists(path), e.removed) << e.path;
  }
  EXPECT_TRUE(FileExists(Utf8(held.path)));
  EXPECT_TRUE(FileExists(temp_ / "~KOVAu_00000000000000CC\\A~KOVAu_.exe"));
  ReleaseTempCopy(&held);
  CloseHandle(running);
  // Released, they go with the next removal.
  RemoveLeftoverCopies(Wide(TempDir()).c_str());
  EXPECT_FALSE(FileExists(Utf8(held.folder)));
  EXPECT_FALSE(FileExists(temp_ / "~KOVAu_00000000000000CC"));
}

// Sets the last-write time of a file or folder, in 100-ns units.
bool SetWritten(const std::string& path, uint64_t written) {
  HANDLE handle = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILETIME time = {static_cast<DWORD>(written), static_cast<DWORD>(written >> 32)};
  const bool set = SetFileTime(handle, nullptr, nullptr, &time) != 0;
  CloseHandle(handle);
  return set;
}

// A temporary directory cluttered with copies: each run removes a bounded
// number of them, the oldest first, so that no run pays for all of them.
TEST_F(TempCopyTest, LeftoverRemovalTakesABoundedNumberOfTheOldestEachRun) {
  constexpr int kFolders = 36, kLoose = 4, kPerRun = 16;
  constexpr uint64_t kDay = 864000000000ull;
  constexpr uint64_t kFirst = 132000000000000000ull;  // in 2019
  // Names in an order unrelated to their ages: age rank r gets the name of
  // (r * 7) mod count, so neither listing order nor name gives the oldest.
  std::vector<std::string> by_age(kFolders + kLoose);
  for (int rank = 0; rank < kFolders + kLoose; ++rank) {
    const int slot = rank * 7 % (kFolders + kLoose);
    char name[32];
    if (slot < kFolders) {
      wsprintfA(name, "~KOVAu_%016X", 0x1000 + slot * 0x1111);
      ASSERT_TRUE(CreateDirectoryA((temp_ / name).c_str(), nullptr));
      ASSERT_TRUE(WriteWholeFile(temp_ / (std::string(name) + "\\A~KOVAu_.exe"), "leftover"));
    } else {
      wsprintfA(name, "%c~KOVAu_.exe", 'A' + slot - kFolders);
      ASSERT_TRUE(WriteWholeFile(temp_ / name, "leftover"));
    }
    ASSERT_TRUE(SetWritten(temp_ / name, kFirst + kDay * rank)) << name;
    by_age[rank] = name;
  }
  int gone = 0;
  for (int run = 0; gone < kFolders + kLoose; ++run) {
    SCOPED_TRACE(run);
    const int expected = std::min(kPerRun, kFolders + kLoose - gone);
    EXPECT_EQ(RemoveLeftoverCopies(Wide(TempDir()).c_str()), expected);
    gone += expected;
    for (int rank = 0; rank < kFolders + kLoose; ++rank) {
      EXPECT_EQ(FileExists(temp_ / by_age[rank]), rank >= gone) << by_age[rank];
    }
    ASSERT_LT(run, 5);
  }
  EXPECT_EQ(RemoveLeftoverCopies(Wide(TempDir()).c_str()), 0);
}

}  // namespace
}  // namespace quolvera
