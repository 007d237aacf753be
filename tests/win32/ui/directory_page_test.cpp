// The directory page built from its real template on a frame stand-in: its
// texts, Next's state for valid, relative and too-full paths, the space
// texts, verify_dir_hook, the folder browser with the default directory's
// last component, and the install directory left behind.
#include <gtest/gtest.h>
#include <windows.h>
// These two build on <windows.h>.
#include <commctrl.h>
#include <shlobj.h>

#include <string>
#include <thread>

#include "installer_file.h"
#include "interpreter_state.h"
#include "page_fixture.h"
#include "resource_ids.h"
#include "test_support.h"
#include "text_helpers.h"
#include "wizard.h"

namespace quolvera {
namespace {

using test::PutText;
using test::Utf8;
using test::Wide;

using test::LoadedScript;
using test::PageOnFrame;
using test::ScratchDirectory;
using writer::MakeInstruction;

constexpr int32_t kSelected = static_cast<int32_t>(SECTION_SELECTED);

std::string Appended(const std::string& path, const char* default_dir, int capacity = kTextSize) {
  wchar_t buffer[kTextSize + 16];
  for (wchar_t& c : buffer) c = '#';
  const std::wstring wide = Wide(path);
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = 0;
  AppendDefaultComponent(buffer, capacity, Wide(default_dir).c_str());
  for (int i = capacity; i < kTextSize + 16; ++i) {
    if (buffer[i] != '#') return "<written past the capacity>";
  }
  return Utf8(buffer);
}

TEST(AppendDefaultComponentTest, AddsTheLastComponentOfTheDefaultUnlessItIsThere) {
  struct Case {
    const char* path;
    const char* default_dir;
    const char* result;
  };
  const Case cases[] = {
      {"D:\\Games", "$PROGRAMFILES\\Tool", "D:\\Games\\Tool"},
      {"D:\\Games\\tool", "$PROGRAMFILES\\Tool", "D:\\Games\\tool"},  // compared without case
      {"D:\\Games\\TOOL", "$PROGRAMFILES\\Tool", "D:\\Games\\TOOL"},
      {"D:\\", "$PROGRAMFILES\\Tool", "D:\\Tool"},
      {"D:\\Games\\", "$PROGRAMFILES\\Tool", "D:\\Games\\Tool"},
      {"D:\\MyTool", "$PROGRAMFILES\\Tool", "D:\\MyTool\\Tool"},  // a backslash must come before it
      {"Tool", "$PROGRAMFILES\\Tool", "Tool\\Tool"},
      {"D:\\Games", "$PROGRAMFILES\\Company\\Tool", "D:\\Games\\Tool"},
      {"D:\\Games", "Tool", "D:\\Games"},                   // no backslash: nothing
      {"D:\\Games", "$PROGRAMFILES\\Tool\\", "D:\\Games"},  // nothing after the last one
      {"D:\\Games", "", "D:\\Games"},
      {"D:\\Games", "\\", "D:\\Games"},
      {"", "C:\\Tool", "\\Tool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " + " + c.default_dir);
    EXPECT_EQ(Appended(c.path, c.default_dir), c.result);
  }
}

TEST(AppendDefaultComponentTest, AppendsOnlyWhatFitsWhole) {
  const std::string fits(1018, 'p');  // 1018 + "\Tool" + NUL = 1024
  EXPECT_EQ(Appended(fits, "C:\\Tool"), fits + "\\Tool");
  const std::string too_long(1019, 'p');
  EXPECT_EQ(Appended(too_long, "C:\\Tool"), too_long);
  EXPECT_EQ(Appended("D:\\Games", "C:\\Tool", 13), "D:\\Games");  // 8 + 5 + NUL = 14: no room
  EXPECT_EQ(Appended("D:\\Games", "C:\\Tool", 14), "D:\\Games\\Tool");
  EXPECT_EQ(Appended("D:\\", "C:\\Tool", 8), "D:\\Tool");  // no backslash of its own needed
}

class DirectoryPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& slot : VariableTable) slot[0] = 0;
    s.header.name = s.Text("Page Test");
    s.header.directory_text = s.Text("Choose a directory.");
    s.header.default_install_dir = s.Text("C:\\Default\\Tool");
  }
  void SetPath(const PageOnFrame& p, const std::string& path) { SetDlgItemTextA(p.page(), IDC_DIR, path.c_str()); }
  // The free space the page should show for paths on drive C:.
  static int32_t FreeKbOfC() {
    DWORD sectors, bytes, free_clusters, total;
    if (!GetDiskFreeSpaceA("C:\\", &sectors, &bytes, &free_clusters, &total)) return -1;
    return FreeSpaceKb(bytes, sectors, free_clusters);
  }
  static std::string SizeText(const char* prefix, int32_t kb) {
    char text[64];
    lstrcpyA(text, prefix);
    FormatSizeText(kb, text, sizeof text);
    return text;
  }

  writer::InstallScript s;
};

TEST_F(DirectoryPageTest, ShowsTheInstallDirectoryAndItsTexts) {
  s.AddSection("Core", {}, kSelected, 0);
  PutText(InstallDirectory(), "C:\\Program Files\\Page Test");
  LoadedScript loaded(s);
  PageOnFrame p(IDD_DIRECTORY, DirectoryPageProc);
  ASSERT_TRUE(p.page());
  EXPECT_EQ(p.Text(IDC_DIR), "C:\\Program Files\\Page Test");
  EXPECT_EQ(p.Text(IDC_HEADING), "Choose a directory.");
  EXPECT_EQ(p.Text(IDC_BROWSE), "Browse...");
  EXPECT_EQ(p.Text(IDC_SELECT_FOLDER), "Select the folder to install Page Test in:");
  EXPECT_EQ(p.Text(IDC_SPACE_REQUIRED), "Space required: 0KB");
  EXPECT_TRUE(p.NextEnabled());
}

TEST_F(DirectoryPageTest, AnOverlongNameIsCutSoThatTheLineFits) {
  s.header.name = s.Text(std::string(300, 'N'));
  s.AddSection("Core", {});
  LoadedScript loaded(s);
  PageOnFrame p(IDD_DIRECTORY, DirectoryPageProc);
  const std::string line = p.Text(IDC_SELECT_FOLDER);
  EXPECT_EQ(line.size(), 255u);
  EXPECT_EQ(line, "Select the folder to install " + std::string(222, 'N') + " in:");
}

TEST_F(DirectoryPageTest, NextNeedsAUsablePath) {
  s.AddSection("Core", {});
  LoadedScript loaded(s);
  PageOnFrame p(IDD_DIRECTORY, DirectoryPageProc);
  struct Case {
    const char* path;
    bool next;
  };
  const Case cases[] = {
      {"C:\\Apps\\Tool", true}, {"C:\\", false}, {"relative\\dir", false},     {"", false},
      {"C:Tool", false},        {"C:\\x", true}, {"\\\\server\\share", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SetPath(p, c.path);  // EN_CHANGE refreshes
    EXPECT_EQ(p.NextEnabled(), c.next);
    EXPECT_EQ(Utf8(InstallDirectory()), c.path);  // $INSTDIR follows the field
  }
}

TEST_F(DirectoryPageTest, ShowsTheSpaceOfTheChosenSectionsAndOfTheDrive) {
  s.AddSection("Core", {}, 0, 1000);       // the first: always counted
  s.AddSection("", {}, 0, 20);             // unnamed: always counted
  s.AddSection("Docs", {}, kSelected, 4);  // chosen
  s.AddSection("Extras", {}, 0, 1000000);  // not chosen
  LoadedScript loaded(s);
  PageOnFrame p(IDD_DIRECTORY, DirectoryPageProc);
  SetPath(p, "C:\\deep\\path\\below\\the\\root");
  EXPECT_EQ(p.Text(IDC_SPACE_REQUIRED), "Space required: 1MB");
  const int32_t free_kb = FreeKbOfC();
  ASSERT_GE(free_kb, 0);
  EXPECT_EQ(p.Text(IDC_SPACE_AVAILABLE), SizeText("Space available: ", free_kb));
  // A network path is asked about as a whole (so it must exist); in its
  // device form it names a directory on C:.
  SetPath(p, "\\\\.\\C:\\windows\\system32");
  EXPECT_TRUE(p.NextEnabled());
  EXPECT_EQ(p.Text(IDC_SPACE_AVAILABLE), SizeText("Space available: ", FreeKbOfC()));
}

TEST_F(DirectoryPageTest, AnUnknownDriveEmptiesTheFreeSpaceAndDropsTheSpaceCheck) {
  s.AddSection("Core", {}, 0, INT32_MAX);
  LoadedScript loaded(s);
  PageOnFrame p(IDD_DIRECTORY, DirectoryPageProc);
  SetPath(p, "C:\\x");
  EXPECT_NE(p.Text(IDC_SPACE_AVAILABLE), "");
  // No drive letter is free under Wine, all the way to Z:, but a drive that
  // does not exist is found from the back of the alphabet.
  char missing = 0;
  for (char letter = 'Y'; letter > 'C' && !missing; --letter) {
    const char root[] = {letter, ':', '\\', 0};
    if (GetDriveTypeA(root) == DRIVE_NO_ROOT_DIR) missing = letter;
  }
  ASSERT_TRUE(missing);
  SetPath(p, std::string(1, missing) + ":\\Tool");
  EXPECT_EQ(p.Text(IDC_SPACE_AVAILABLE), "");
  EXPECT_EQ(p.Text(IDC_SPACE_REQUIRED), "Space required: 2047GB+");
  EXPECT_TRUE(p.NextEnabled());
}

TEST_F(DirectoryPageTest, TooLittleFreeSpaceDisablesNext) {
  const int32_t free_kb = FreeKbOfC();
  ASSERT_GE(free_kb, 0);
  if (free_kb >= INT32_MAX - 1) GTEST_SKIP() << "drive C: has more free space than a section can ask for";
  // Together more than there is, by a margin that other tests freeing disk
  // space while this one runs do not close.
  const int32_t margin_kb = std::min<int32_t>(4 * 1024 * 1024, INT32_MAX - free_kb);
  s.AddSection("Core", {}, 0, free_kb);
  s.AddSection("Docs", {}, kSelected, margin_kb);
  LoadedScript loaded(s);
  PageOnFrame p(IDD_DIRECTORY, DirectoryPageProc);
  SetPath(p, "C:\\Apps\\Tool");
  EXPECT_FALSE(p.NextEnabled());
  EXPECT_EQ(p.Text(IDC_SPACE_REQUIRED), SizeText("Space required: ", free_kb + margin_kb));
}

TEST_F(DirectoryPageTest, ExactlyTheFreeSpaceIsEnough) {
  const int32_t free_kb = FreeKbOfC();
  ASSERT_GE(free_kb, 0);
  s.AddSection("Core", {}, 0, free_kb / 2);
  s.AddSection("Docs", {}, kSelected, free_kb - free_kb / 2);
  LoadedScript loaded(s);
  PageOnFrame p(IDD_DIRECTORY, DirectoryPageProc);
  SetPath(p, "C:\\Apps\\Tool");
  // The free space may shrink a little while the test runs; it rarely does.
  if (FreeKbOfC() == free_kb) {
    EXPECT_TRUE(p.NextEnabled());
  }
}

TEST_F(DirectoryPageTest, VerifyDirHookDecidesForUsablePathsOnly) {
  // Counts its runs in $4 and aborts for C:\Bad.
  s.header.verify_dir_hook = s.AddRange({MakeInstruction(OP_SET_VAR, 4, s.Text("$4x"), 0),
                                         MakeInstruction(OP_COMPARE_TEXT, s.Text("$INSTDIR"), s.Text("C:\\Bad"), 0, 1),
                                         MakeInstruction(OP_ABORT, s.Text("not there"))});
  s.AddSection("Core", {});
  LoadedScript loaded(s);
  PageOnFrame p(IDD_DIRECTORY, DirectoryPageProc);
  SetPath(p, "C:\\Good");
  EXPECT_TRUE(p.NextEnabled());
  VariableTable[4][0] = 0;
  SetPath(p, "C:\\Bad");
  EXPECT_FALSE(p.NextEnabled());
  EXPECT_EQ(Utf8(VariableTable[4]), "x");  // one keystroke, one run
  SetPath(p, "relative");
  EXPECT_FALSE(p.NextEnabled());
  EXPECT_EQ(Utf8(VariableTable[4]), "x");  // not run for an unusable path
  SetPath(p, "C:\\Good");
  EXPECT_TRUE(p.NextEnabled());
  EXPECT_EQ(Utf8(VariableTable[4]), "xx");
}

TEST_F(DirectoryPageTest, AnAbortingHookKeepsNextDisabledForEveryPath) {
  s.header.verify_dir_hook = s.AddRange({MakeInstruction(OP_ABORT, s.Text("never"))});
  s.AddSection("Core", {});
  LoadedScript loaded(s);
  PageOnFrame p(IDD_DIRECTORY, DirectoryPageProc);
  for (const char* path : {"C:\\Good", "C:\\Other\\Place", "C:\\x"}) {
    SetPath(p, path);
    EXPECT_FALSE(p.NextEnabled()) << path;
  }
}

TEST_F(DirectoryPageTest, LeavingThePageResolvesTheInstallDirectory) {
  s.AddSection("Core", {});
  LoadedScript loaded(s);
  {
    PageOnFrame p(IDD_DIRECTORY, DirectoryPageProc);
    SetPath(p, "relative\\typed");
    p.Close();
    EXPECT_EQ(Utf8(InstallDirectory()), "C:\\Default\\Tool");
  }
  {
    PageOnFrame p(IDD_DIRECTORY, DirectoryPageProc);
    EXPECT_EQ(p.Text(IDC_DIR), "C:\\Default\\Tool");
    SetPath(p, "C:\\Typed\\By\\User");
    p.Close();
    EXPECT_EQ(Utf8(InstallDirectory()), "C:\\Typed\\By\\User");
  }
}

TEST_F(DirectoryPageTest, AnOverlongPathIsCutToTheInstallDirectorysSize) {
  s.AddSection("Core", {});
  LoadedScript loaded(s);
  PageOnFrame p(IDD_DIRECTORY, DirectoryPageProc);
  const std::string path = "C:\\" + std::string(2000, 'L');
  SetPath(p, path);
  EXPECT_EQ(Utf8(InstallDirectory()), path.substr(0, kTextSize - 1));
  // A network path of that length gets no backslash past the buffer either.
  const std::string network = "\\\\server\\share\\" + std::string(1500, 'n');
  SetPath(p, network);
  EXPECT_EQ(Utf8(InstallDirectory()), network.substr(0, kTextSize - 1));
  EXPECT_EQ(p.Text(IDC_SPACE_AVAILABLE), "");
  p.Close();
}

// ---------------------------------------------------------------------------
// The folder browser.

// A window that keeps what BFFM_SETSELECTIONA asked of it.
struct SelectionAsked {
  int count = 0;
  WPARAM is_path = 0;
  std::string path;
};
SelectionAsked Asked;

LRESULT CALLBACK FakeBrowserProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == BFFM_SETSELECTIONW) {
    ++Asked.count;
    Asked.is_path = wparam;
    Asked.path = Utf8(reinterpret_cast<const wchar_t*>(lparam));
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

TEST_F(DirectoryPageTest, TheBrowserIsToldToOpenAtThePathInTheField) {
  s.AddSection("Core", {});
  LoadedScript loaded(s);
  PageOnFrame p(IDD_DIRECTORY, DirectoryPageProc);
  SetPath(p, "C:\\Where\\The\\User\\Typed");
  WNDCLASSA kind = {};
  kind.lpfnWndProc = FakeBrowserProc;
  kind.hInstance = GetModuleHandleA(nullptr);
  kind.lpszClassName = "QuolveraFakeBrowser";
  RegisterClassA(&kind);
  HWND browser = CreateWindowA("QuolveraFakeBrowser", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(browser);
  Asked = {};
  const LPARAM page = reinterpret_cast<LPARAM>(p.page());
  EXPECT_EQ(BrowseCallback(browser, BFFM_SELCHANGED, 0, page), 0);  // ignored
  EXPECT_EQ(Asked.count, 0);
  EXPECT_EQ(BrowseCallback(browser, BFFM_INITIALIZED, 0, page), 0);
  EXPECT_EQ(Asked.count, 1);
  EXPECT_EQ(Asked.is_path, static_cast<WPARAM>(TRUE));
  EXPECT_EQ(Asked.path, "C:\\Where\\The\\User\\Typed");
  // The field is read in up to 4096 characters.
  SetPath(p, "C:\\" + std::string(3000, 'x'));
  EXPECT_EQ(BrowseCallback(browser, BFFM_INITIALIZED, 0, page), 0);
  EXPECT_EQ(Asked.path, "C:\\" + std::string(3000, 'x'));
  SetPath(p, "C:\\" + std::string(5000, 'x'));
  EXPECT_EQ(BrowseCallback(browser, BFFM_INITIALIZED, 0, page), 0);
  EXPECT_EQ(Asked.path, "C:\\" + std::string(4095 - 3, 'x'));
  DestroyWindow(browser);
}

struct BrowserSeen {
  bool found = false;
  std::string prompt;  // the static texts of the browser, joined
  std::string chosen;  // the text of the tree's selected item when OK or Cancel was pressed
};

BOOL CALLBACK ReadBrowser(HWND child, LPARAM data) {
  BrowserSeen& seen = *reinterpret_cast<BrowserSeen*>(data);
  char class_name[32], text[1024] = "";
  GetClassNameA(child, class_name, sizeof class_name);
  if (lstrcmpiA(class_name, "Static") == 0 && GetWindowTextA(child, text, sizeof text))
    seen.prompt += text + std::string("|");
  if (lstrcmpiA(class_name, "SysTreeView32") == 0) {
    TVITEMA item = {};
    item.mask = TVIF_TEXT;
    item.hItem = reinterpret_cast<HTREEITEM>(SendMessageA(child, TVM_GETNEXTITEM, TVGN_CARET, 0));
    item.pszText = text;
    item.cchTextMax = sizeof text;
    if (item.hItem && SendMessageA(child, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) seen.chosen = text;
  }
  return TRUE;
}

BOOL CALLBACK FindBrowser(HWND window, LPARAM data) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char class_name[32];
  GetClassNameA(window, class_name, sizeof class_name);
  if (pid == GetCurrentProcessId() && IsWindowVisible(window) && lstrcmpA(class_name, "#32770") == 0) {
    *reinterpret_cast<HWND*>(data) = window;
    return FALSE;
  }
  return TRUE;
}

// Waits for the browser, reads it and presses the button (IDOK or IDCANCEL).
BrowserSeen AnswerBrowser(int button) {
  BrowserSeen seen;
  for (int i = 0; i < 2000; ++i) {
    HWND browser = nullptr;
    EnumWindows(FindBrowser, reinterpret_cast<LPARAM>(&browser));
    if (browser) {
      Sleep(500);
      EnumChildWindows(browser, ReadBrowser, reinterpret_cast<LPARAM>(&seen));
      seen.found = true;
      PostMessageA(browser, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
      return seen;
    }
    Sleep(10);
  }
  return seen;
}

// Presses Browse; the browser is answered from a second thread, since the
// press returns only when the browser closes.
BrowserSeen Browse(const PageOnFrame& p, int button) {
  BrowserSeen seen;
  std::thread answer([&seen, button] { seen = AnswerBrowser(button); });
  p.Notify(IDC_BROWSE, BN_CLICKED);
  answer.join();
  return seen;
}

// Browses from path and presses OK. Wine's browser now and then fails to
// open at a folder it is told to (it then shows nothing selected and OK
// returns the desktop); such an attempt is made again, from the same path.
BrowserSeen BrowseFrom(const PageOnFrame& p, const std::string& path, const std::string& folder) {
  BrowserSeen seen;
  for (int attempt = 0; attempt < 5; ++attempt) {
    SetDlgItemTextA(p.page(), IDC_DIR, path.c_str());
    seen = Browse(p, IDOK);
    if (!seen.found || seen.chosen == folder) break;
  }
  return seen;
}

TEST_F(DirectoryPageTest, BrowseOpensAtThePathAndAppendsTheDefaultsLastComponent) {
  ScratchDirectory base("browse");
  const std::string games = base / "Games";
  ASSERT_TRUE(CreateDirectoryA(games.c_str(), nullptr));
  s.AddSection("Core", {});
  LoadedScript loaded(s);
  PageOnFrame p(IDD_DIRECTORY, DirectoryPageProc);
  BrowserSeen seen = BrowseFrom(p, games, "Games");
  ASSERT_TRUE(seen.found);
  EXPECT_NE(seen.prompt.find("Select the folder to install Page Test in:"), std::string::npos) << seen.prompt;
  // The browser opened at the path, so OK chose it; the default's last
  // component is appended.
  ASSERT_EQ(seen.chosen, "Games");
  EXPECT_EQ(p.Text(IDC_DIR), games + "\\Tool");
  EXPECT_EQ(Utf8(InstallDirectory()), games + "\\Tool");
  EXPECT_TRUE(p.NextEnabled());

  // A chosen folder that already ends in the component is taken as it is.
  const std::string tool = games + "\\Tool";
  ASSERT_TRUE(CreateDirectoryA(tool.c_str(), nullptr));
  seen = BrowseFrom(p, tool, "Tool");
  ASSERT_EQ(seen.chosen, "Tool");
  EXPECT_EQ(p.Text(IDC_DIR), tool);
}

TEST_F(DirectoryPageTest, CancellingTheBrowserChangesNothing) {
  ScratchDirectory base("browse-cancel");
  s.AddSection("Core", {});
  LoadedScript loaded(s);
  PageOnFrame p(IDD_DIRECTORY, DirectoryPageProc);
  SetPath(p, base.path());
  BrowserSeen seen = Browse(p, IDCANCEL);
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(p.Text(IDC_DIR), base.path());
}

}  // namespace
}  // namespace quolvera
