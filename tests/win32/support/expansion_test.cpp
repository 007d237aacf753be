// $-name expansion and the registry reader against the real registry and
// system directories of the Wine prefix. Values every program reads are
// changed only under SystemValuesLock and put back afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "installer_file.h"
#include "interpreter_state.h"
#include "platform.h"
#include "support_fixtures.h"
#include "text_expansion.h"

namespace quolvera {
namespace {

using test::PutText;
using test::Utf8;
using test::Wide;

using namespace testing_support;

// Keeps the process-wide state an expansion reads, and gives it back.
class ExpansionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CopyMemory(saved_variables_, VariableTable, sizeof(VariableTable));
    CopyMemory(saved_exedir_, EXEDIR, sizeof(EXEDIR));
    saved_parent_ = ParentWindow;
    saved_strings_ = StringBlockBase;
    saved_strings_length_ = StringBlockLength;
    saved_platform_ = ProductPlatform;
    ZeroMemory(VariableTable, sizeof(VariableTable));
    ParentWindow = nullptr;
    ProductPlatform = 0;
  }
  void TearDown() override {
    CopyMemory(VariableTable, saved_variables_, sizeof(VariableTable));
    CopyMemory(EXEDIR, saved_exedir_, sizeof(EXEDIR));
    ParentWindow = saved_parent_;
    StringBlockBase = saved_strings_;
    StringBlockLength = saved_strings_length_;
    ProductPlatform = saved_platform_;
  }

  static void SetSlot(int slot, const std::string& text) {
    ASSERT_LT(text.size(), static_cast<size_t>(kTextSize));
    PutText(VariableTable[slot], text.c_str());
  }

  // The expansion of text; fails the test when it wrote behind its buffer.
  static std::string Expand(const std::string& text) {
    GuardedText output;
    ExpandText(output.text, Wide(text).c_str());
    EXPECT_TRUE(output.Intact()) << "expanding " << text.substr(0, 80);
    return Utf8(output.text);
  }

 private:
  wchar_t saved_variables_[kVariableCount][kTextSize];
  wchar_t saved_exedir_[kTextSize];
  HWND saved_parent_;
  int32_t saved_platform_;
  const char* saved_strings_;
  int32_t saved_strings_length_;
};

TEST_F(ExpansionTest, ReplacesVariablesAndDirectoriesAndNothingElse) {
  struct Case {
    const char* install_dir;
    const char* text;
    const char* expanded;
  };
  const Case cases[] = {
      {"D:\\Apps", "", ""},
      {"D:\\Apps", "plain text, no names", "plain text, no names"},
      {"D:\\Apps", "$$", "$"},
      {"D:\\Apps", "100$$ sure", "100$ sure"},
      {"D:\\Apps", "$$INSTDIR", "$INSTDIR"},
      {"D:\\Apps", "$$$INSTDIR", "$D:\\Apps"},
      {"D:\\Apps", "$INSTDIR\\app", "D:\\Apps\\app"},
      {"D:\\Apps\\", "$INSTDIR\\app", "D:\\Apps\\app"},  // the name's final backslash goes
      {"D:\\Apps", "$1\\app", "D:\\Apps\\\\app"},        // a variable keeps its own
      {"D:\\Apps", "$INSTDIRX", "D:\\AppsX"},
      {"D:\\Apps", "$INSTDIR$OUTDIR", "D:\\AppsD:\\Out"},
      {"D:\\Apps", "$OUTDIR\\f.txt", "D:\\Out\\f.txt"},
      {"D:\\Apps", "$EXEDIR\\setup.ini", "C:\\From Here\\setup.ini"},
      {"D:\\Apps", "$10", "D:\\Apps\\0"},
      {"D:\\Apps", "<$2$2>", "<v2v2>"},
      {"D:\\Apps", "x$0y", "xy"},  // an empty variable
      {"D:\\Apps", "$9", "nine"},
      {"", "$INSTDIR\\Tool", "\\Tool"},
      // Unusable references leave the whole text as it was.
      {"D:\\Apps", "$instdir\\a", "$instdir\\a"},
      {"D:\\Apps", "a$", "a$"},
      {"D:\\Apps", "$", "$"},
      {"D:\\Apps", "$$$", "$$$"},
      {"D:\\Apps", "$FOO", "$FOO"},
      {"D:\\Apps", "$INSTDIR\\$FOO", "$INSTDIR\\$FOO"},
      {"D:\\Apps", "$1 and $INSTDIR and $", "$1 and $INSTDIR and $"},
      {"D:\\Apps", "$INST", "$INST"},  // the text ends inside a name
      {"D:\\Apps", "$PROGRAMFILE", "$PROGRAMFILE"},
      {"D:\\Apps", "$ INSTDIR", "$ INSTDIR"},
  };
  PutText(EXEDIR, "C:\\From Here");
  SetSlot(1, "D:\\Apps\\");
  SetSlot(2, "v2");
  SetSlot(9, "nine");
  SetSlot(kOutputDirSlot, "D:\\Out");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "install dir \"" << c.install_dir << "\", text \"" << c.text << '"');
    SetSlot(kInstallDirSlot, c.install_dir);
    EXPECT_EQ(Expand(c.text), c.expanded);
  }
}

// The second expansion must see the new slot text, so a result cached from the first one would
// fail here.
TEST_F(ExpansionTest, ExpandsAfreshAtEveryUse) {
  SetSlot(kInstallDirSlot, "D:\\One");
  EXPECT_EQ(Expand("$INSTDIR"), "D:\\One");
  SetSlot(kInstallDirSlot, "D:\\Two");
  EXPECT_EQ(Expand("$INSTDIR"), "D:\\Two");
}

TEST_F(ExpansionTest, GivesTheSystemDirectoriesWithoutAFinalBackslash) {
  char windows[MAX_PATH];
  char system[MAX_PATH];
  char temp[MAX_PATH];
  // These calls return 0 on failure and would leave the buffers unset, so the test stops before
  // comparing against them.
  ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
  ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
  ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
  ASSERT_EQ(temp[lstrlenA(temp) - 1], '\\');  // what the final-backslash rule is for
  const std::string temp_dir = WithoutFinalBackslash(temp);
  struct Case {
    const char* text;
    std::string expanded;
  };
  const Case cases[] = {
      {"$WINDIR", WithoutFinalBackslash(windows)},
      {"$SYSDIR\\kernel32.dll", WithoutFinalBackslash(system) + "\\kernel32.dll"},
      {"$TEMP", temp_dir},
      {"$TEMP\\x.tmp", temp_dir + "\\x.tmp"},
      {"$TEMP$TEMP", temp_dir + temp_dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Expand(c.text), c.expanded);
  }
}

TEST_F(ExpansionTest, ProgramFilesComesFromTheRegistryOrTheDefault) {
  // Taken before the guard is made: locals are destroyed in reverse order, so the registry value
  // is put back while the lock is still held.
  SystemValuesLock lock;
  RegistryValueGuard program_files(HKEY_LOCAL_MACHINE, kCurrentVersionKey, "ProgramFilesDir");
  ASSERT_TRUE(program_files.existed());
  // Checked before the table changes the value, against the text the guard saved from the real
  // registry.
  EXPECT_EQ(Expand("$PROGRAMFILES\\Tool"), program_files.saved_text() + "\\Tool");
  struct Case {
    const char* value;  // null: no value
    DWORD type;
    const char* expanded;
  };
  // An empty string is still a value that was read, so it gives "\Tool". Only a missing value or
  // one of another type brings in "C:\Program Files".
  const Case cases[] = {
      {"E:\\Programs", REG_SZ, "E:\\Programs\\Tool"},
      {"E:\\Programs\\", REG_SZ, "E:\\Programs\\Tool"},
      {"", REG_SZ, "\\Tool"},
      {nullptr, REG_SZ, "C:\\Program Files\\Tool"},
      {"E:\\Expanded", REG_EXPAND_SZ, "C:\\Program Files\\Tool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(no value)");
    if (c.value) {
      program_files.SetText(c.value, c.type);
    } else {
      program_files.Delete();
    }
    EXPECT_EQ(Expand("$PROGRAMFILES\\Tool"), c.expanded);
  }
  // A value too long to read stands for none.
  program_files.SetText("E:\\" + std::string(1500, 'p'));
  // The value has 1503 characters, and the reader takes at most 1023.
  EXPECT_EQ(Expand("$PROGRAMFILES"), "C:\\Program Files");
}

TEST_F(ExpansionTest, ShellFoldersExpandOnlyWhenAvailable) {
  struct Folder {
    const char* name;
    const char* value_name;  // as the prefix's registry writes it
  };
  const Folder folders[] = {
      {"DESKTOP", "Desktop"},
      {"STARTMENU", "Start Menu"},
      {"SMPROGRAMS", "Programs"},
      {"SMSTARTUP", "StartUp"},
  };
  SystemValuesLock lock;
  SetSlot(kInstallDirSlot, "D:\\Apps");
  for (const Folder& folder : folders) {
    SCOPED_TRACE(folder.name);
    // Made inside the loop, so each folder's value is put back before the next folder is tried.
    RegistryValueGuard value(HKEY_CURRENT_USER, kShellFoldersKey, folder.value_name);
    // $INSTDIR comes first because it can always be expanded here. When the folder is then
    // unavailable, getting the text back unchanged proves that the part already expanded is
    // dropped too.
    const std::string text = std::string("$INSTDIR > $") + folder.name + "\\Product";
    ASSERT_TRUE(value.existed());
    EXPECT_EQ(Expand(text), "D:\\Apps > " + value.saved_text() + "\\Product");
    value.SetText("C:\\Folder\\");
    EXPECT_EQ(Expand(text), "D:\\Apps > C:\\Folder\\Product");
    value.Delete();
    EXPECT_EQ(Expand(text), text);
    value.SetText("C:\\Expandable", REG_EXPAND_SZ);
    EXPECT_EQ(Expand(text), text);
    value.SetText("");
    // Unlike $PROGRAMFILES, a shell folder with an empty value counts as unavailable.
    EXPECT_EQ(Expand(text), text);
  }
}

// With every shell folder set to a text of its own at once, each name must
// give its own folder: $SMSTARTUP the start-up folder, not the programs
// folder beside it, and so on.
TEST_F(ExpansionTest, EachShellFolderNameReadsItsOwnFolder) {
  struct Folder {
    const char* name;
    const char* value_name;
    const char* value;
  };
  const Folder folders[] = {
      {"DESKTOP", "Desktop", "C:\\Own\\Desktop"},
      {"STARTMENU", "Start Menu", "C:\\Own\\Start Menu"},
      {"SMPROGRAMS", "Programs", "C:\\Own\\Start Menu\\Programs"},
      {"SMSTARTUP", "StartUp", "C:\\Own\\Start Menu\\Programs\\StartUp"},
  };
  SystemValuesLock lock;
  // The guards live together until the test ends, so all four values stay replaced during the
  // checks. They are declared after the lock and so restore the values before it is released.
  // Holding pointers lets the vector grow without moving a guard.
  std::vector<std::unique_ptr<RegistryValueGuard>> guards;
  for (const Folder& folder : folders) {
    guards.push_back(std::make_unique<RegistryValueGuard>(HKEY_CURRENT_USER, kShellFoldersKey, folder.value_name));
    guards.back()->SetText(folder.value);
  }
  // A separate loop, because every value must be in place before the first name is expanded. If
  // $SMSTARTUP read the programs folder, it would give "C:\Own\Start Menu\Programs\x.lnk" and
  // fail.
  for (const Folder& folder : folders) {
    SCOPED_TRACE(folder.name);
    EXPECT_EQ(Expand(std::string("$") + folder.name + "\\x.lnk"), std::string(folder.value) + "\\x.lnk");
  }
}

// The platform word decides whose folders the four names are, and brings
// the names that say it; without the word they are the user's, and the new
// names are no names.
TEST_F(ExpansionTest, ThePlatformWordChoosesWhoseShellFolders) {
  struct Folder {
    const char* name;
    const char* user_value_name;
    const char* machine_value_name;  // as the prefix's registry writes them
  };
  const Folder folders[] = {
      {"DESKTOP", "Desktop", "Common Desktop"},
      {"STARTMENU", "Start Menu", "Common Start Menu"},
      {"SMPROGRAMS", "Programs", "Common Programs"},
      {"SMSTARTUP", "StartUp", "Common StartUp"},
  };
  SystemValuesLock lock;
  std::vector<std::unique_ptr<RegistryValueGuard>> guards;
  for (const Folder& f : folders) {
    guards.push_back(std::make_unique<RegistryValueGuard>(HKEY_CURRENT_USER, kShellFoldersKey, f.user_value_name));
    guards.back()->SetText(std::string("C:\\User\\") + f.name);
    guards.push_back(std::make_unique<RegistryValueGuard>(HKEY_LOCAL_MACHINE, kShellFoldersKey, f.machine_value_name));
    guards.back()->SetText(std::string("C:\\Machine\\") + f.name);
  }
  struct Case {
    int32_t platform;
    const char* plain;  // what $NAME gives: "User", "Machine"
    bool names_known;   // $USER_NAME and $ALLUSERS_NAME expand
  };
  const Case cases[] = {
      {0, "User", false},
      {kPlatformTag, "User", true},
      {kPlatformTag | PLATFORM_ALL_USERS, "Machine", true},
      {kPlatformTag | PLATFORM_ALL_USERS | PLATFORM_X64, "Machine", true},
  };
  for (const Case& c : cases) {
    ProductPlatform = c.platform;
    for (const Folder& f : folders) {
      SCOPED_TRACE(std::to_string(c.platform) + " " + f.name);
      EXPECT_EQ(Expand(std::string("$") + f.name + "\\a.lnk"),
                std::string("C:\\") + c.plain + "\\" + f.name + "\\a.lnk");
      const std::string user = std::string("$USER_") + f.name + "\\a.lnk";
      const std::string all = std::string("$ALLUSERS_") + f.name + "\\a.lnk";
      EXPECT_EQ(Expand(user), c.names_known ? std::string("C:\\User\\") + f.name + "\\a.lnk" : user);
      EXPECT_EQ(Expand(all), c.names_known ? std::string("C:\\Machine\\") + f.name + "\\a.lnk" : all);
    }
    // The prefixes take the shell folders' names only.
    EXPECT_EQ(Expand("$USER_INSTDIR\\a"), "$USER_INSTDIR\\a");
    EXPECT_EQ(Expand("$ALLUSERS_TEMP"), "$ALLUSERS_TEMP");
  }
  // An all-users folder that is not there fails as the user's does.
  ProductPlatform = kPlatformTag | PLATFORM_ALL_USERS;
  guards[1]->Delete();
  EXPECT_EQ(Expand("$DESKTOP\\a.lnk"), "$DESKTOP\\a.lnk");
  EXPECT_EQ(Expand("$USER_DESKTOP\\a.lnk"), "C:\\User\\DESKTOP\\a.lnk");
}

// On this 32-bit system both Program Files names are its one folder; the
// common files folder has names only with the platform word.
TEST_F(ExpansionTest, ProgramFilesNamesOfEachMachine) {
  SystemValuesLock lock;
  RegistryValueGuard program_files(HKEY_LOCAL_MACHINE, kCurrentVersionKey, "ProgramFilesDir");
  RegistryValueGuard common_files(HKEY_LOCAL_MACHINE, kCurrentVersionKey, "CommonFilesDir");
  program_files.SetText("E:\\PF");
  common_files.SetText("E:\\PF\\Common");
  ProductPlatform = kPlatformTag | PLATFORM_X86;
  for (const char* name : {"PROGRAMFILES", "PROGRAMFILES_X86", "PROGRAMFILES_X64"}) {
    EXPECT_EQ(Expand(std::string("$") + name + "\\Tool"), "E:\\PF\\Tool") << name;
  }
  for (const char* name : {"COMMONFILES", "COMMONFILES_X86", "COMMONFILES_X64"}) {
    EXPECT_EQ(Expand(std::string("$") + name + "\\Tool"), "E:\\PF\\Common\\Tool") << name;
  }
  EXPECT_EQ(Expand("$PROGRAMFILES_X8"), "E:\\PF_X8");  // no end of a name: text after $PROGRAMFILES
  // Without a value: the default Program Files folder, and no common files folder.
  program_files.Delete();
  common_files.Delete();
  EXPECT_EQ(Expand("$PROGRAMFILES_X64\\Tool"), "C:\\Program Files\\Tool");
  EXPECT_EQ(Expand("$COMMONFILES\\Tool"), "$COMMONFILES\\Tool");
  // Without the platform word only the names every installer knows are expanded.
  program_files.SetText("E:\\PF");
  common_files.SetText("E:\\PF\\Common");
  ProductPlatform = 0;
  EXPECT_EQ(Expand("$PROGRAMFILES_X86\\Tool"), "E:\\PF_X86\\Tool");
  EXPECT_EQ(Expand("$COMMONFILES\\Tool"), "$COMMONFILES\\Tool");
}

TEST_F(ExpansionTest, QuickLaunchFallsBackToTheTemporaryDirectory) {
  SystemValuesLock lock;
  ScratchDirectory app_data("support-appdata");
  RegistryValueGuard value(HKEY_CURRENT_USER, kShellFoldersKey, "AppData");
  const std::string temp = TempDirectory();
  const std::string quick_launch = app_data / "Microsoft\\Internet Explorer\\Quick Launch";

  value.SetText(app_data.path());
  EXPECT_EQ(Expand("$QUICKLAUNCH\\a.lnk"), temp + "\\a.lnk");  // no such directory

  // CreateDirectoryA makes one level at a time, so the parents are created in order.
  CreateDirectoryA((app_data / "Microsoft").c_str(), nullptr);
  CreateDirectoryA((app_data / "Microsoft\\Internet Explorer").c_str(), nullptr);
  // Something now exists at the quick-launch path, but as a file, so a plain test for existence
  // would wrongly accept it.
  ASSERT_TRUE(WriteWholeFile(quick_launch, "a file, not a directory"));
  EXPECT_EQ(Expand("$QUICKLAUNCH\\a.lnk"), temp + "\\a.lnk");

  // The file has to go first, since CreateDirectoryA fails where the name is already taken.
  DeleteFileA(quick_launch.c_str());
  ASSERT_TRUE(CreateDirectoryA(quick_launch.c_str(), nullptr));
  EXPECT_EQ(Expand("$QUICKLAUNCH\\a.lnk"), quick_launch + "\\a.lnk");

  // From here on the directory exists, so the fallback can only come from the AppData value
  // itself: its type, its emptiness or its absence.
  value.SetText(app_data.path(), REG_EXPAND_SZ);
  EXPECT_EQ(Expand("$QUICKLAUNCH"), temp);
  value.SetText("");
  EXPECT_EQ(Expand("$QUICKLAUNCH"), temp);
  value.Delete();
  EXPECT_EQ(Expand("$QUICKLAUNCH"), temp);
  // An AppData path with no room left for the quick-launch tail.
  value.SetText("C:\\" + std::string(1000, 'q'));
  // The value has 1003 characters and can be read, but the tail "\Microsoft\Internet
  // Explorer\Quick Launch" adds 41, making 1044 where 1023 fit.
  EXPECT_EQ(Expand("$QUICKLAUNCH"), temp);
}

TEST_F(ExpansionTest, HwndParentPrintsTheWindowHandle) {
  EXPECT_EQ(Expand("$HWNDPARENT"), "0");
  // Created without WS_VISIBLE, so nothing appears on the screen; only a real handle is needed.
  HWND window = CreateWindowExA(0, "STATIC", "parent", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ParentWindow = window;
  // The handle is expected as a plain decimal number, without a prefix or padding.
  const std::string number = std::to_string(reinterpret_cast<UINT_PTR>(window));
  EXPECT_EQ(Expand("$HWNDPARENT"), number);
  EXPECT_EQ(Expand("hwnd=$HWNDPARENTX"), "hwnd=" + number + "X");
  // Cleared before the window goes, so that ParentWindow never holds a destroyed handle.
  ParentWindow = nullptr;
  DestroyWindow(window);
}

TEST_F(ExpansionTest, OverlongResultsFailAndNeverWritePastTheBuffer) {
  const std::string temp = TempDirectory();
  const std::string a1000(1000, 'a');
  SetSlot(1, a1000);
  // This slot fills the buffer on its own: "$2" just fits with 1023 characters, and one more
  // character on either side makes the expansion fail.
  SetSlot(2, std::string(kTextSize - 1, 'b'));
  SetSlot(kInstallDirSlot, a1000);
  struct Case {
    std::string text;
    std::string expanded;
  };
  // A result of more than 1023 characters is given up as a whole, and the unexpanded text is
  // returned, itself cut to 1023. So "$1$1", which would need 2000, comes back as four characters,
  // while 1500 letters before "$FOO" come back as the first 1023 letters.
  const Case cases[] = {
      {std::string(1023, 't'), std::string(1023, 't')},  // fits exactly
      {std::string(1024, 't'), std::string(1023, 't')},  // the input, cut
      {std::string(5000, 't'), std::string(1023, 't')},
      {"$2", std::string(1023, 'b')},
      {"$2x", "$2x"},
      {"x$2", "x$2"},
      {"$1$1", "$1$1"},
      {"$INSTDIR\\" + std::string(22, 'c'), a1000 + "\\" + std::string(22, 'c')},  // 1023
      {"$INSTDIR\\" + std::string(23, 'c'), "$INSTDIR\\" + std::string(23, 'c')},
      {std::string(1023 - temp.size(), 'd') + "$TEMP", std::string(1023 - temp.size(), 'd') + temp},
      {std::string(1024 - temp.size(), 'd') + "$TEMP", std::string(1024 - temp.size(), 'd') + "$TEMP"},
      {std::string(1023, 'e') + "$$", std::string(1023, 'e')},  // "$" would be character 1024
      {std::string(1022, 'e') + "$$", std::string(1022, 'e') + "$"},
      {std::string(1500, 'f') + "$FOO", std::string(1023, 'f')},
  };
  std::string many_temps;
  // The text is 1000 characters long and fits unexpanded. Its expansion is too long as soon as the
  // temporary directory has six characters, as 200 times 6 is 1200.
  for (int i = 0; i < 200; ++i) many_temps += "$TEMP";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text.substr(0, 12) << "... (" << c.text.size() << " characters)");
    EXPECT_EQ(Expand(c.text), c.expanded);
  }
  EXPECT_EQ(Expand(many_temps), many_temps);
}

TEST_F(ExpansionTest, ExpandStringRefReadsTheLoadedHeadersTexts) {
  static const char block[] = "$INSTDIR\\a\0plain\0";
  StringBlockBase = block;
  StringBlockLength = sizeof(block);
  SetSlot(kInstallDirSlot, "D:\\Apps");
  struct Case {
    StringRef ref;
    const char* expanded;
  };
  const Case cases[] = {{0, "D:\\Apps\\a"}, {11, "plain"}, {3, "STDIR\\a"}, {-1, ""}, {-5, ""}, {10000, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    GuardedText output;
    ExpandStringRef(output.text, c.ref);
    EXPECT_TRUE(output.Intact());
    EXPECT_EQ(Utf8(output.text), c.expanded);
  }
}

TEST(ReadRegistryStringTest, ReadsOnlyStringValuesThatFit) {
  ScratchKey key("ReadRegistryString");
  const std::string long_text(1023, 'x');
  key.SetText("", "the default value");
  key.SetText("plain", "C:\\Some Dir");
  key.SetText("empty", "");
  key.SetText("expand", "%TEMP%", REG_EXPAND_SZ);
  key.Set("dword", REG_DWORD, {1, 0, 0, 0});
  key.Set("unterminated", REG_SZ, {'a', 0, 'b', 0, 'c', 0});
  key.Set("odd unterminated", REG_SZ, {'a', 0, 'b', 0, 'c'});  // half a character at the end
  key.SetText("longest", long_text);
  key.SetText("too long", long_text + "y");
  key.Set("full unterminated", REG_SZ, std::vector<BYTE>(kTextSize * sizeof(wchar_t), 'z'));
  struct Case {
    const char* key;
    const char* value_name;
    bool read;
    std::string text;
  };
  const std::string scratch = key.path();
  const Case cases[] = {
      {scratch.c_str(), "plain", true, "C:\\Some Dir"},
      {scratch.c_str(), "PLAIN", true, "C:\\Some Dir"},  // names compare without case
      {scratch.c_str(), "", true, "the default value"},
      {scratch.c_str(), "empty", true, ""},
      {scratch.c_str(), "unterminated", true, "abc"},
      {scratch.c_str(), "odd unterminated", true, "ab"},
      {scratch.c_str(), "longest", true, long_text},
      {scratch.c_str(), "expand", false, ""},
      {scratch.c_str(), "dword", false, ""},
      {scratch.c_str(), "too long", false, ""},
      {scratch.c_str(), "full unterminated", false, ""},
      {scratch.c_str(), "missing", false, ""},
      {"Software\\QuolveraTest\\NoSuchKey", "plain", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value_name);
    GuardedText output;
    const bool read =
        ReadRegistryString(HKEY_CURRENT_USER, Wide(c.key).c_str(), Wide(c.value_name).c_str(), output.text);
    EXPECT_EQ(read, c.read);
    for (char g : output.guard) ASSERT_EQ(static_cast<unsigned char>(g), GuardedText::kFill);
    if (read) {
      EXPECT_TRUE(output.Intact());
      EXPECT_EQ(Utf8(output.text), c.text);
    }
  }
}

TEST(ReadShellFolderTest, ReadsTheCurrentUsersShellFolders) {
  RegistryValueGuard desktop(HKEY_CURRENT_USER, kShellFoldersKey, "Desktop");
  wchar_t output[kTextSize];
  ASSERT_TRUE(ReadShellFolder("DESKTOP", output));
  EXPECT_EQ(Utf8(output), desktop.saved_text());
  EXPECT_FALSE(ReadShellFolder("No Such Folder", output));
}

TEST(MatchNamePrefixTest, MatchesWholeNamesWithCase) {
  struct Case {
    const char* text;
    const char* name;
    bool match;
    int moved;
  };
  const Case cases[] = {
      {"INSTDIR\\x", "INSTDIR", true, 7}, {"INSTDIRX", "INSTDIR", true, 7}, {"INSTDIR", "INSTDIR", true, 7},
      {"INSTDI", "INSTDIR", false, 0},  // the text ends inside the name
      {"instdir", "INSTDIR", false, 0},   {"INSTDXR", "INSTDIR", false, 0}, {"", "TEMP", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " / " << c.name);
    const std::wstring text = Wide(c.text);
    const wchar_t* cursor = text.c_str();
    EXPECT_EQ(MatchNamePrefix(&cursor, c.name), c.match);
    EXPECT_EQ(cursor, text.c_str() + c.moved);
  }
}

}  // namespace
}  // namespace quolvera
