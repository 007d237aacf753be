// Directory trees created on the real file system, and the choice of the
// install directory from a test-built InstallHeader, the registry and real
// files and directories.
#include "directories.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "installer_file.h"
#include "interpreter_state.h"
#include "support_fixtures.h"

namespace quolvera {
namespace {

using test::PutText;
using test::Utf8;
using test::Wide;

using namespace testing_support;

TEST(CreateDirectoryTreeTest, CreatesEveryMissingLevel) {
  ScratchDirectory base("support-tree");
  struct Case {
    std::string path;
    std::vector<std::string> created;
  };
  // Each level can only be made once its parent exists, so finding the
  // deepest one shows that they were made from the top down.
  const Case cases[] = {
      {base / "x\\y\\z", {"x", "x\\y", "x\\y\\z"}},
      {base / "p\\q\\", {"p", "p\\q"}},
      {base / "x\\y\\z\\deeper", {"x\\y\\z\\deeper"}},  // the existing levels are passed over
      {base / "spaced name\\level two", {"spaced name", "spaced name\\level two"}},
      // The device form of a path is a UNC path whose share is "C:": its
      // levels start after that share.
      {"\\\\.\\" + base.path() + "\\u1\\u2", {"u1", "u1\\u2"}},
      {"\\\\.\\" + base.path() + "\\u3\\", {"u3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CreateDirectoryTree(Wide(c.path).c_str());
    for (const std::string& level : c.created) EXPECT_TRUE(IsDirectory(base / level)) << level;
  }
}

TEST(CreateDirectoryTreeTest, StartsRightBelowTheShare) {
  // A new level right below the share "C:" of \\.\C:\ shows where the
  // levels begin: one level later, and the parent of the first would be missing.
  const std::string top = "quolvera-share-level-" + std::to_string(GetCurrentProcessId());
  RemoveTree("C:\\" + top);
  CreateDirectoryTree(Wide(("\\\\.\\C:\\" + top + "\\sub")).c_str());
  EXPECT_TRUE(IsDirectory("C:\\" + top + "\\sub"));
  RemoveTree("C:\\" + top);
}

TEST(CreateDirectoryTreeTest, LeavesExistingLevelsAlone) {
  ScratchDirectory base("support-existing");
  CreateDirectoryTree(Wide((base / "a\\b")).c_str());
  ASSERT_TRUE(WriteWholeFile(base / "a\\b\\keep.txt", "kept"));
  ASSERT_TRUE(WriteWholeFile(base / "file", "a file where a level would go"));
  CreateDirectoryTree(Wide((base / "a\\b")).c_str());
  CreateDirectoryTree(Wide((base / "file\\sub")).c_str());
  EXPECT_TRUE(FileExists(base / "a\\b\\keep.txt"));
  EXPECT_FALSE(IsDirectory(base / "file"));
  EXPECT_FALSE(FileExists(base / "file\\sub"));
}

TEST(CreateDirectoryTreeTest, CreatesNothingForRelativeAndRootPaths) {
  ScratchDirectory base("support-relative");
  char previous[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryA(base.path().c_str()));
  const std::string rooted = "\\quolvera-rooted-" + std::to_string(GetCurrentProcessId());
  RemoveTree("C:" + rooted);  // left behind by a faulty earlier run, perhaps
  const std::string overlong = base / std::string(3000, 'L');
  const char* const paths[] = {
      "rel\\a",
      "rel",
      "  spaced\\a",
      ".\\dot\\a",
      "C:rel\\a",
      rooted.c_str(),
      "",
      "   ",
      "C:\\",
      "C:",
      "\\\\server",
      "\\\\server\\share",  // no level below the share
      overlong.c_str(),
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    CreateDirectoryTree(Wide(path).c_str());
  }
  SetCurrentDirectoryA(previous);
  for (const char* made : {"rel", "spaced", "  spaced", "dot", "C"}) EXPECT_FALSE(FileExists(base / made)) << made;
  EXPECT_FALSE(FileExists("C:" + rooted));
  RemoveTree("C:" + rooted);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((base / "*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  int entries = 0;
  do ++entries;
  while (FindNextFileA(search, &found));
  FindClose(search);
  EXPECT_EQ(entries, 2);  // "." and ".." only
}

// A /dir= path made full, or refused (null): a table of paths.
TEST(TakeInstallDirSwitchTest, MakesAbsolutePathsFullAndRefusesTheOthers) {
  char saved[kTextSize];
  CopyMemory(saved, InstallDirectory(), kTextSize);
  const char* const kRefused = nullptr;
  // D:\ and 244 more: the longest directory CreateDirectoryA takes.
  std::string longest = "D:";
  while (longest.size() < 247) longest += "\\abcdefgh";
  longest.resize(247);
  struct Case {
    std::string path;
    const char* full;
  };
  const Case cases[] = {
      {"D:\\Apps\\Tool", "D:\\Apps\\Tool"},
      {"D:\\Apps\\Tool\\", "D:\\Apps\\Tool\\"},
      {"D:\\Apps\\Tool   ", "D:\\Apps\\Tool"},
      {"D:\\Apps\\Tool. . ..", "D:\\Apps\\Tool"},
      {"D:\\Apps\\with blank\\x", "D:\\Apps\\with blank\\x"},
      {"D:\\d2\\..\\..\\dd", "D:\\dd"},
      {"D:\\.\\a\\.\\b\\..\\c", "D:\\a\\c"},
      {"D:/Apps/Tool", "D:\\Apps\\Tool"},
      {"d:\\apps", "d:\\apps"},
      {"\\\\server\\share\\dir", "\\\\server\\share\\dir"},
      {"//server/share/dir", "\\\\server\\share\\dir"},
      {longest, longest.c_str()},
      {longest + "x", kRefused},  // one too long to be created
      {"D:\\" + std::string(1100, 'v'), kRefused},
      {"relative", kRefused},
      {"relative\\D:\\x", kRefused},
      {".\\here", kRefused},
      {"D:relative", kRefused},
      {"\\rooted", kRefused},
      {"", kRefused},
      {"D:\\", kRefused},
      {"D:\\x\\..", kRefused},
      {"D:\\..\\..", kRefused},
      {"D:\\   ", kRefused},
      {"\\\\server\\share", kRefused},
      {"\\\\server\\share\\", kRefused},
      {"\\\\?\\D:\\x", kRefused},
      {"\\\\.\\D:\\x", kRefused},
      {"D:\\a|b", kRefused},
      {"D:\\a<b", kRefused},
      {"D:\\a>b", kRefused},
      {"D:\\a\"b", kRefused},
      {"D:\\a?", kRefused},
      {"D:\\a*", kRefused},
      {"D:\\x:stream", kRefused},
      {"D:\\tab\there", kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 80));
    const bool taken = TakeInstallDirSwitch(Wide(c.path).c_str());
    EXPECT_EQ(taken, c.full != kRefused);
    if (taken && c.full) {
      EXPECT_EQ(Utf8(InstallDirectory()), c.full);
    }
  }
  CopyMemory(InstallDirectory(), saved, kTextSize);
}

TEST(RemoveCreatedDirectoriesTest, RemovesTheEmptyDirectoriesThisRunCreated) {
  RemoveCreatedDirectories();  // what the tests before this one created
  ScratchDirectory base("support-created");
  ASSERT_TRUE(CreateDirectoryA((base / "before").c_str(), nullptr));
  CreateDirectoryTree(Wide((base / "before\\new\\deeper")).c_str());
  CreateDirectoryTree(Wide((base / "full\\sub")).c_str());
  ASSERT_TRUE(WriteWholeFile(base / "full\\sub\\file.txt", "stays"));
  CreateDirectoryTree(Wide((base / "full\\empty\\a\\b")).c_str());
  CreateDirectoryTree(Wide((base / "full\\empty\\c")).c_str());
  RemoveCreatedDirectories();
  EXPECT_TRUE(IsDirectory(base / "before"));  // there before
  EXPECT_FALSE(FileExists(base / "before\\new"));
  EXPECT_TRUE(FileExists(base / "full\\sub\\file.txt"));
  EXPECT_FALSE(FileExists(base / "full\\empty"));
  // The record is emptied: a directory made again by others stays.
  ASSERT_TRUE(CreateDirectoryA((base / "before\\new").c_str(), nullptr));
  RemoveCreatedDirectories();
  EXPECT_TRUE(IsDirectory(base / "before\\new"));
}

// What the record of the installed product notes: each directory this run
// created, once, parents first, and none that was there before.
TEST(TakeCreatedDirectoryTest, TakesEachCreatedDirectoryOnceParentsFirst) {
  RemoveCreatedDirectories();  // what the tests before this one created
  ScratchDirectory base("support-taken");
  ASSERT_TRUE(CreateDirectoryA((base / "there").c_str(), nullptr));
  CreateDirectoryTree(Wide(base / "there\\tools\\app").c_str());
  wchar_t taken[kTextSize];
  TakeCreatedDirectory(taken);
  EXPECT_EQ(Utf8(taken), base / "there\\tools");
  // Created after the first was taken: still taken, in its turn.
  CreateDirectoryTree(Wide(base / "there\\tools\\app\\bin").c_str());
  const std::string rest[] = {base / "there\\tools\\app", base / "there\\tools\\app\\bin", "", ""};
  for (const std::string& expected : rest) {
    TakeCreatedDirectory(taken);
    EXPECT_EQ(Utf8(taken), expected);
  }
  // A new run's record starts from its own first directory.
  RemoveCreatedDirectories();
  CreateDirectoryTree(Wide(base / "again").c_str());
  TakeCreatedDirectory(taken);
  EXPECT_EQ(Utf8(taken), base / "again");
  RemoveCreatedDirectories();
}

// ResolveInstallDirectory on a header built here: the remembered directory is
// HKCU\Software\QuolveraTest\Resolve, the value named in each case.
class ResolveInstallDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_header_ = InstallHeaderPtr;
    saved_strings_ = StringBlockBase;
    saved_strings_length_ = StringBlockLength;
    CopyMemory(saved_install_dir_, InstallDirectory(), kTextSize);
  }
  void TearDown() override {
    InstallHeaderPtr = saved_header_;
    StringBlockBase = saved_strings_;
    StringBlockLength = saved_strings_length_;
    CopyMemory(InstallDirectory(), saved_install_dir_, kTextSize);
  }

  // Loads a header whose words 6-9 name these texts (null: the empty text).
  void LoadHeader(const char* default_dir, const char* key, const char* value_name) {
    ZeroMemory(&header_, sizeof(header_));
    strings_.clear();
    header_.default_install_dir = AddText(default_dir);
    header_.install_dir_root = static_cast<int32_t>(0x80000001u);  // HKEY_CURRENT_USER
    header_.install_dir_key = AddText(key);
    header_.install_dir_value = AddText(value_name);
    InstallHeaderPtr = &header_;
    StringBlockBase = strings_.data();
    StringBlockLength = static_cast<int32_t>(strings_.size());
  }

  static std::string Resolve(const std::string& install_dir) {
    PutText(InstallDirectory(), install_dir.c_str());
    ResolveInstallDirectory();
    return Utf8(InstallDirectory());
  }

 private:
  StringRef AddText(const char* text) {
    if (!text) return -1;
    const StringRef ref = static_cast<StringRef>(strings_.size());
    strings_.insert(strings_.end(), text, text + lstrlenA(text) + 1);
    return ref;
  }

  InstallHeader header_;
  std::vector<char> strings_;
  InstallHeader* saved_header_;
  const char* saved_strings_;
  int32_t saved_strings_length_;
  char saved_install_dir_[kTextSize];
};

TEST_F(ResolveInstallDirectoryTest, TakesAValidOrRememberedDirectoryOrTheDefault) {
  ScratchKey key("Resolve");
  ScratchDirectory base("support-resolve");
  const std::string tool = base / "Tool";
  ASSERT_TRUE(CreateDirectoryA(tool.c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(tool + "\\tool.exe", "MZ"));
  ASSERT_TRUE(CreateDirectoryA((tool + "\\old.exe").c_str(), nullptr));
  const char* const kDefault = "D:\\Default\\Tool";
  const char* const kNoValue = nullptr;
  struct Case {
    std::string install_dir;
    const char* stored;  // kNoValue: the value is absent
    std::string value;
    DWORD type;
    std::string expected;
  };
  const Case cases[] = {
      {"D:\\Apps", "InstallDir", "D:\\Other", REG_SZ, "D:\\Apps"},  // a valid one is kept
      {"D:\\Apps\\", "InstallDir", "D:\\Other", REG_SZ, "D:\\Apps\\"},
      {"", "InstallDir", "D:\\Apps\\Tool", REG_SZ, "D:\\Apps\\Tool"},
      {"relative\\typed", "InstallDir", "D:\\Apps\\Tool", REG_SZ, "D:\\Apps\\Tool"},
      {"D:", "InstallDir", "D:\\Apps\\Tool\\", REG_SZ, "D:\\Apps\\Tool\\"},
      {"", "InstallDir", "\"" + tool + "\\tool.exe\" /S", REG_SZ, tool},                // a file
      {"", "InstallDir", "\"D:\\Apps\\Tool\\tool.exe\" /S", REG_SZ, "D:\\Apps\\Tool"},  // not there
      {"", "InstallDir", tool + "\\TOOL.EXE /S", REG_SZ, tool},
      {"", "InstallDir", tool + "\\old.exe", REG_SZ, tool + "\\old.exe"},  // a directory
      {"", "InstallDir", tool + "\\old.exe /S", REG_SZ, tool + "\\old.exe"},
      {"", "InstallDir", "\"D:\\Apps\\Tool\" /S", REG_SZ, "D:\\Apps\\Tool"},
      {"", "InstallDir", "x\"D:\\Apps\\Tool\"", REG_SZ, "D:\\Apps\\Tool"},
      {"", "InstallDir", "D:\\Apps\\My.Tool\\setup.ExE", REG_SZ, "D:\\Apps\\My.Tool"},
      {"", "InstallDir", "D:\\Apps\\v1.exe.d\\data", REG_SZ, "D:\\Apps\\v1.exe.d\\data"},
      {"", "InstallDir", "run \"D:\\Apps\\x.exe\" now", REG_SZ, "D:\\Apps"},
      {"", "InstallDir", "\"D:\\Apps", REG_SZ, kDefault},  // no closing quote
      {"", "InstallDir", "tool.exe", REG_SZ, kDefault},
      {"", "InstallDir", "D:\\", REG_SZ, kDefault},
      {"", "InstallDir", "", REG_SZ, kDefault},
      {"", "InstallDir", "D:\\Apps\\Tool", REG_EXPAND_SZ, kDefault},
      {"", "InstallDir", "D:\\" + std::string(1100, 'v'), REG_SZ, kDefault},  // too long to read
      {"", kNoValue, "", REG_SZ, kDefault},
      {"", "", "D:\\From\\Default Value", REG_SZ, "D:\\From\\Default Value"},  // the key's default value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "install dir \"" << c.install_dir << "\", value \"" << c.value << '"');
    key.Remove();
    if (c.stored) key.SetText(c.stored, c.value, c.type);
    LoadHeader(kDefault, key.path().c_str(), c.stored ? c.stored : "InstallDir");
    EXPECT_EQ(Resolve(c.install_dir), c.expected);
  }
  // No key named: the registry is not consulted.
  key.SetText("InstallDir", "D:\\Apps\\Tool");
  LoadHeader(kDefault, nullptr, "InstallDir");
  EXPECT_EQ(Resolve(""), kDefault);
  LoadHeader(kDefault, "", "InstallDir");
  EXPECT_EQ(Resolve(""), kDefault);
}

TEST_F(ResolveInstallDirectoryTest, ExpandsTheDefaultWithTheInstallDirectoryEmptied) {
  SystemValuesLock lock;  // the default reads ProgramFilesDir
  RegistryValueGuard program_files(HKEY_LOCAL_MACHINE, kCurrentVersionKey, "ProgramFilesDir");
  ASSERT_TRUE(program_files.existed());
  struct Case {
    const char* default_dir;
    const char* install_dir;
    std::string expected;
  };
  const Case cases[] = {
      {"$PROGRAMFILES\\Tool", "", program_files.saved_text() + "\\Tool"},
      {"$INSTDIR\\Tool", "relative", "\\Tool"},  // invalid, left for the directory page to refuse
      {"$INSTDIR\\Tool", "D:\\Apps", "D:\\Apps"},
      {"$FOO\\Tool", "", "$FOO\\Tool"},  // an unusable default stands as stored
      {"", "D:", ""},
      {nullptr, "D:", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.default_dir ? c.default_dir : "(none)");
    LoadHeader(c.default_dir, nullptr, nullptr);
    EXPECT_EQ(Resolve(c.install_dir), c.expected);
  }
}

}  // namespace
}  // namespace quolvera
