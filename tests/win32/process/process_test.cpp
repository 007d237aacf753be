// The process, shell, shortcut and window instructions on the real system:
// programs started with and without waiting (a helper that pauses before it
// writes its file proves the wait), documents and programs opened through the
// shell, shortcuts read back through the shell link object, windows of this
// and of another process closed or waited for, message boxes answered each
// way, module paths, and the installer's own windows shown and hidden.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "detail_log.h"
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
using test::MessageBoxAnswerer;
using test::ScratchDirectory;
using writer::MakeInstruction;

const char kCaption[] = "Process Test Setup";
const char kInvalidOpcodeText[] = "Install corrupted: invalid opcode";
// What the helper's window mode ends with once its window is closed.
constexpr DWORD kHelperClosedExitCode = 7;

std::string OwnDirectory() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string text = path;
  return text.substr(0, text.rfind('\\'));
}

std::string HelperPath() { return OwnDirectory() + "\\process-helper.exe"; }

// The helper's command line: pause, write the current directory to file, end
// with exit_code.
std::string HelperRun(int sleep_ms, int exit_code, const std::string& file) {
  return "\"" + HelperPath() + "\" run " + std::to_string(sleep_ms) + " " + std::to_string(exit_code) + " \"" + file +
         "\"";
}

bool SameText(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

// Polls until the condition holds or the time is up.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD timeout_ms = 15000) {
  DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(20);
  }
  return true;
}

// The content of a file that a program started without waiting writes: read
// once it can be opened (the program may still hold it for a moment after
// it appeared); "<missing>" when it never could.
std::string WaitForFile(const std::string& path) {
  std::string content = "<missing>";
  WaitUntil([&] { return (content = test::ReadWholeFile(path)) != "<missing>"; });
  return content;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& slot : VariableTable) slot[0] = 0;
    ErrorCount = 0;
    ParentWindow = nullptr;
    PutText(Caption, kCaption);
  }
  void TearDown() override { ParentWindow = nullptr; }

  // Runs one instruction of a fresh script and returns its raw result.
  static int32_t RunOne(writer::InstallScript& script, const Instruction& instruction) {
    InstructionRange r = script.AddRange({instruction});
    LoadedScript loaded(script);
    return RunInstruction(InstructionTable, r.first);
  }
};

// ---------------------------------------------------------------------------
// OP_RUN_PROCESS

TEST_F(ProcessTest, RunProcessWaitsOnlyForFlagOneAndCountsFailingExitCodesOnlyThen) {
  // Long enough that a program started without waiting cannot have written
  // its file when the instruction returns, even on a busy machine.
  constexpr int kPauseMs = 1500;
  struct Case {
    int32_t wait_flag;
    int exit_code;
    bool waits;
    int errors;
  };
  const Case cases[] = {
      {1, 0, true, 0},    // waited, success
      {1, 3, true, 1},    // waited, the program failed
      {1, -1, true, 1},   // exit code 0xFFFFFFFF is not 0 either
      {2, 3, false, 0},   // only exactly 1 waits
      {0, 3, false, 0},   // a failure later is not seen
      {-1, 0, false, 0},  // a set flag that is not 1
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("wait flag " + std::to_string(c.wait_flag) + ", exit code " + std::to_string(c.exit_code));
    ScratchDirectory dir("run" + std::to_string(index++));
    PutText(OutputDirectory(), dir.path().c_str());
    ErrorCount = 0;
    // Relative: the helper writes into its current directory.
    const std::string command = HelperRun(kPauseMs, c.exit_code, "written.txt");
    writer::InstallScript s;
    CapturedDetails details;
    test::Stopwatch watch;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_RUN_PROCESS, s.Text(command), c.wait_flag)), 0);
    const double elapsed = watch.ElapsedMs();
    const std::string written = dir / "written.txt";
    if (c.waits) {
      EXPECT_GE(elapsed, kPauseMs - 20);
      EXPECT_TRUE(test::FileExists(written)) << "the instruction returned before the program ended";
    } else {
      EXPECT_FALSE(test::FileExists(written)) << "the instruction waited";
    }
    // The program ran in the output directory.
    const std::string content = WaitForFile(written);
    EXPECT_TRUE(SameText(content, dir.path())) << content;
    if (!c.waits) Sleep(300);  // the helper ends right after writing; let it leave the directory
    EXPECT_EQ(ErrorCount, c.errors);
    EXPECT_EQ(details.Lines(), std::vector<std::string>{"Execute: " + command});
    EXPECT_EQ(details.Status(), "Execute: " + command);
  }
}

TEST_F(ProcessTest, RunProcessThatCannotStartCountsOneError) {
  ScratchDirectory dir("nostart");
  struct Case {
    const char* what;
    std::string command;
    std::string output_directory;
  };
  const Case cases[] = {
      {"a program that does not exist", "C:\\quolvera-none\\no-such-program.exe /x", dir.path()},
      {"a bare name found nowhere", "quolvera-no-such-program", dir.path()},
      {"an output directory that does not exist", HelperRun(0, 0, "x.txt"), dir / "absent"},
      {"the empty command line", "", dir.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutText(OutputDirectory(), c.output_directory.c_str());
    for (int32_t wait_flag : {0, 1}) {
      ErrorCount = 0;
      writer::InstallScript s;
      CapturedDetails details;
      StringRef command = c.command.empty() ? -1 : s.Text(c.command);
      EXPECT_EQ(RunOne(s, MakeInstruction(OP_RUN_PROCESS, command, wait_flag)), 0);
      EXPECT_EQ(ErrorCount, 1);
      EXPECT_EQ(details.Lines(), std::vector<std::string>{"Execute: " + c.command});
    }
  }
}

TEST_F(ProcessTest, RunProcessExpandsTheCommandLineAndWorksWithoutAnOutputDirectory) {
  ScratchDirectory dir("nooutdir");
  // No output directory set yet (a start hook, say): the program runs in the
  // installer's own current directory instead of failing to start.
  OutputDirectory()[0] = 0;
  PutText(VariableTable[0], HelperPath().c_str());
  PutText(VariableTable[1], dir.path().c_str());
  writer::InstallScript s;
  CapturedDetails details;
  EXPECT_EQ(RunOne(s, MakeInstruction(OP_RUN_PROCESS, s.Text("\"$0\" run 0 0 \"$1\\here.txt\""), 1)), 0);
  EXPECT_EQ(ErrorCount, 0);
  char current[MAX_PATH];
  GetCurrentDirectoryA(sizeof current, current);
  EXPECT_TRUE(SameText(test::ReadWholeFile(dir / "here.txt"), current));
  EXPECT_EQ(details.Lines(),
            std::vector<std::string>{"Execute: \"" + HelperPath() + "\" run 0 0 \"" + dir.path() + "\\here.txt\""});
}

// A window of the interpreter's thread that counts what it is given.
std::atomic<int> PaintCount;
std::atomic<int> PostedCount;
constexpr UINT kPostedMessage = WM_APP + 77;

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    EndPaint(window, &paint);
    ++PaintCount;
    return 0;
  }
  if (message == kPostedMessage) {
    ++PostedCount;
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

TEST_F(ProcessTest, RunProcessRepaintsThisThreadsWindowsWhileWaitingButDispatchesNothingElse) {
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = CountingProc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = "QuolveraPaintCounter";
  ASSERT_TRUE(RegisterClassA(&window_class));
  HWND window = CreateWindowA("QuolveraPaintCounter", "painted", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 200, 120,
                              nullptr, nullptr, window_class.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  PaintCount = 0;
  PostedCount = 0;
  InvalidateRect(window, nullptr, TRUE);
  PostMessageA(window, kPostedMessage, 0, 0);

  ScratchDirectory dir("paint");
  PutText(OutputDirectory(), dir.path().c_str());
  writer::InstallScript s;
  EXPECT_EQ(RunOne(s, MakeInstruction(OP_RUN_PROCESS, s.Text(HelperRun(600, 0, "p.txt")), 1)), 0);
  EXPECT_GE(PaintCount.load(), 1);
  EXPECT_EQ(PostedCount.load(), 0);  // still queued: the wait takes no input

  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  EXPECT_EQ(PostedCount.load(), 1);
  DestroyWindow(window);
  UnregisterClassA("QuolveraPaintCounter", window_class.hInstance);
}

// ---------------------------------------------------------------------------
// OP_SHELL_OPEN

// A document type of our own whose open action runs the helper, which writes
// "<document>.seen" holding its current directory.
class DocumentType {
 public:
  static constexpr const char* kExtension = ".qvtestdoc";
  DocumentType() {
    SetDefault(kExtension, "Quolvera.TestDocument");
    SetDefault("Quolvera.TestDocument\\shell\\open\\command", "\"" + HelperPath() + "\" run 0 0 \"%1.seen\"");
  }
  ~DocumentType() {
    for (const char* key : {"Quolvera.TestDocument\\shell\\open\\command", "Quolvera.TestDocument\\shell\\open",
                            "Quolvera.TestDocument\\shell", "Quolvera.TestDocument", kExtension}) {
      RegDeleteKeyA(HKEY_CLASSES_ROOT, key);
    }
  }

 private:
  static void SetDefault(const char* key, const std::string& value) {
    HKEY handle;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, key, &handle), ERROR_SUCCESS);
    RegSetValueExA(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(handle);
  }
};

TEST_F(ProcessTest, ShellOpenRunsProgramsAndDocumentsInTheOutputDirectory) {
  DocumentType type;
  struct Case {
    const char* what;
    const char* verb;
    const char* file;  // relative names are in the output directory
    const char* parameters;
    const char* written;  // the helper's file that proves the action ran, or null
    int errors;
  };
  const Case cases[] = {
      {"a program with the open verb", "open", "$0", "run 0 0 opened.txt", "opened.txt", 0},
      {"a program with the default action", "", "$0", "run 0 0 default.txt", "default.txt", 0},
      {"a document with the default action", "", "$OUTDIR\\report.qvtestdoc", "", "report.qvtestdoc.seen", 0},
      {"a document with its verb", "open", "$OUTDIR\\report.qvtestdoc", "", "report.qvtestdoc.seen", 0},
      {"a verb the document type does not have", "frobnicate", "$OUTDIR\\report.qvtestdoc", "", nullptr, 1},
      {"a document that does not exist", "", "$OUTDIR\\absent.qvtestdoc", "", nullptr, 1},
      {"a program that does not exist", "open", "$OUTDIR\\absent.exe", "", nullptr, 1},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("shell" + std::to_string(index++));
    test::WriteWholeFile(dir / "report.qvtestdoc", "a document");
    PutText(OutputDirectory(), dir.path().c_str());
    PutText(VariableTable[0], HelperPath().c_str());
    ErrorCount = 0;
    writer::InstallScript s;
    CapturedDetails details;
    StringRef verb = c.verb[0] ? s.Text(c.verb) : -1;
    StringRef parameters = c.parameters[0] ? s.Text(c.parameters) : -1;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_SHELL_OPEN, verb, s.Text(c.file), parameters, SW_SHOWNORMAL)), 0);
    EXPECT_EQ(ErrorCount, c.errors);
    EXPECT_TRUE(details.Lines().empty());
    if (c.written) {
      const std::string content = WaitForFile(dir / c.written);
      EXPECT_TRUE(SameText(content, dir.path())) << c.written << ": " << content;
      Sleep(300);  // let the helper end and leave the directory
    }
  }
}

TEST_F(ProcessTest, ShellOpenOfADirectoryOpensIt) {
  ScratchDirectory dir("shelldir");
  const std::string leaf = "quolvera-opened-folder";
  CreateDirectoryA((dir / leaf).c_str(), nullptr);
  PutText(OutputDirectory(), dir.path().c_str());
  writer::InstallScript s;
  EXPECT_EQ(RunOne(s, MakeInstruction(OP_SHELL_OPEN, -1, s.Text("$OUTDIR\\" + leaf), -1, SW_SHOWNORMAL)), 0);
  EXPECT_EQ(ErrorCount, 0);
  // The shell's folder window is titled with the folder's name.
  HWND folder = nullptr;
  EXPECT_TRUE(WaitUntil([&] { return (folder = FindWindowA(nullptr, leaf.c_str())) != nullptr; }));
  if (folder) PostMessageA(folder, WM_CLOSE, 0, 0);
  WaitUntil([&] { return FindWindowA(nullptr, leaf.c_str()) == nullptr; }, 5000);
}

// ---------------------------------------------------------------------------
// OP_CREATE_SHORTCUT

struct LinkContents {
  bool loaded = false;
  std::string target, arguments, directory, icon, description;
  std::string item_target;  // the path of the link's item list (Wine keeps the raw path in ANSI)
  int icon_index = -1;
  int show = -1;
  WORD hot_key = 0xFFFF;
};

// Where a shortcut file's fixed header keeps the show command.
constexpr size_t kShowCommandOffset = 0x3C;

// Reads a shortcut file back through the shell link object.
LinkContents ReadShortcut(const std::string& path) {
  LinkContents contents;
  HRESULT initialised = CoInitialize(nullptr);
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      if (SUCCEEDED(file->Load(Wide(path).c_str(), STGM_READ))) {
        contents.loaded = true;
        // Read in UTF-16 and shown in UTF-8, whatever the characters.
        wchar_t text[1024];
        text[0] = 0;
        link->GetPath(text, 1024, nullptr, SLGP_RAWPATH);
        contents.target = Utf8(text);
        text[0] = 0;
        link->GetArguments(text, 1024);
        contents.arguments = Utf8(text);
        text[0] = 0;
        link->GetWorkingDirectory(text, 1024);
        contents.directory = Utf8(text);
        text[0] = 0;
        link->GetIconLocation(text, 1024, &contents.icon_index);
        contents.icon = Utf8(text);
        text[0] = 0;
        link->GetDescription(text, 1024);
        contents.description = Utf8(text);
        PIDLIST_ABSOLUTE item = nullptr;
        text[0] = 0;
        if (SUCCEEDED(link->GetIDList(&item)) && item) {
          SHGetPathFromIDListW(item, text);
          CoTaskMemFree(item);
        }
        contents.item_target = Utf8(text);
        link->GetHotkey(&contents.hot_key);
      }
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(initialised)) CoUninitialize();
  // The show command is read from the file's header: the link object under
  // Wine does not give it back after loading.
  const std::string bytes = test::ReadWholeFile(path);
  if (bytes.size() >= kShowCommandOffset + 4) {
    contents.show = static_cast<int>(static_cast<uint8_t>(bytes[kShowCommandOffset]) |
                                     static_cast<uint8_t>(bytes[kShowCommandOffset + 1]) << 8 |
                                     static_cast<uint8_t>(bytes[kShowCommandOffset + 2]) << 16 |
                                     static_cast<uint8_t>(bytes[kShowCommandOffset + 3]) << 24);
  }
  return contents;
}

// Whether COM is initialised on this thread (probed without changing that).
bool ComInitialisedHere() {
  HRESULT probe = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(probe)) CoUninitialize();
  return probe != S_OK;
}

int32_t Packed(int icon_index, int show, WORD hot_key) {
  return static_cast<int32_t>((static_cast<uint32_t>(hot_key) << 16) | (static_cast<uint32_t>(show) << 8) |
                              static_cast<uint32_t>(icon_index));
}

TEST_F(ProcessTest, ShortcutsCarryTargetArgumentsWorkingDirectoryIconShowCommandAndHotKey) {
  const WORD ctrl_alt_q = MAKEWORD('Q', HOTKEYF_CONTROL | HOTKEYF_ALT);
  const WORD shift_f5 = MAKEWORD(VK_F5, HOTKEYF_SHIFT);
  struct Case {
    const char* what;
    const char* target;     // under the output directory
    const char* arguments;  // expanded; empty = none
    const char* icon_file;  // expanded; empty = none
    int32_t packed;
    const char* icon;  // the expected icon location, relative to the output directory; empty = none
    int icon_index;
    int show;
    WORD hot_key;
  };
  const Case cases[] = {
      {"everything set", "program.exe", "-q \"$1\"", "$OUTDIR\\app.ico", Packed(3, SW_SHOWMINNOACTIVE, ctrl_alt_q),
       "app.ico", 3, SW_SHOWMINNOACTIVE, ctrl_alt_q},
      {"a packed word of 0", "program.exe", "", "", 0, "", 0, SW_SHOWNORMAL, 0},
      {"an icon index without an icon file", "program.exe", "", "", Packed(5, 0, 0), "", 0, SW_SHOWNORMAL, 0},
      {"an icon file with index 0", "program.exe", "", "$OUTDIR\\app.ico", 0, "app.ico", 0, SW_SHOWNORMAL, 0},
      {"the highest icon index, show maximized", "program.exe", "", "$OUTDIR\\app.ico",
       Packed(255, SW_SHOWMAXIMIZED, 0), "app.ico", 255, SW_SHOWMAXIMIZED, 0},
      {"a hot key only", "program.exe", "", "", Packed(0, 0, shift_f5), "", 0, SW_SHOWNORMAL, shift_f5},
      {"a target that does not exist yet", "later\\tool.exe", "/run", "", Packed(0, SW_SHOWMINIMIZED, 0), "", 0,
       SW_SHOWMINIMIZED, 0},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("link" + std::to_string(index++));
    test::WriteWholeFile(dir / "program.exe", "MZ");
    PutText(OutputDirectory(), dir.path().c_str());
    PutText(VariableTable[1], "with blanks");
    ErrorCount = 0;
    ASSERT_FALSE(ComInitialisedHere());
    writer::InstallScript s;
    CapturedDetails details;
    StringRef arguments = c.arguments[0] ? s.Text(c.arguments) : -1;
    StringRef icon_file = c.icon_file[0] ? s.Text(c.icon_file) : -1;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_CREATE_SHORTCUT, s.Text("$OUTDIR\\Program.lnk"),
                                        s.Text(std::string("$OUTDIR\\") + c.target), arguments, icon_file, c.packed)),
              0);
    EXPECT_FALSE(ComInitialisedHere()) << "COM was left initialised";
    EXPECT_EQ(ErrorCount, 0);
    const std::string link = dir / "Program.lnk";
    EXPECT_EQ(details.Lines(), std::vector<std::string>{"Created shortcut: " + link});
    LinkContents read = ReadShortcut(link);
    ASSERT_TRUE(read.loaded);
    EXPECT_TRUE(SameText(read.target, dir / c.target)) << read.target;
    std::string expected_arguments = c.arguments;
    if (expected_arguments == "-q \"$1\"") expected_arguments = "-q \"with blanks\"";
    EXPECT_EQ(read.arguments, expected_arguments);
    EXPECT_TRUE(SameText(read.directory, dir.path())) << read.directory;
    EXPECT_TRUE(SameText(read.icon, c.icon[0] ? dir / c.icon : "")) << read.icon;
    EXPECT_EQ(read.icon_index, c.icon_index);
    EXPECT_EQ(read.show, c.show);
    EXPECT_EQ(read.hot_key, c.hot_key);
    EXPECT_EQ(read.description, "");
  }
}

// An installer of the UTF-8 form names its shortcut, target, arguments and
// working directory in any script; they are read back as they were written.
TEST_F(ProcessTest, ShortcutTextsBeyondTheAnsiCodePageAreKeptExactly) {
  ScratchDirectory dir("linkunicode");
  const std::string folder = dir / "Папка 資料";
  // The fixtures' clean-up works in the ANSI code page: these names go here.
  auto remove = [&] {
    DeleteFileW(Wide(folder + "\\Ярлык 捷径.lnk").c_str());
    DeleteFileW(Wide(folder + "\\说明 Ελληνικά.txt").c_str());
    RemoveDirectoryW(Wide(folder).c_str());
  };
  remove();
  ASSERT_TRUE(CreateDirectoryW(Wide(folder).c_str(), nullptr));
  PutText(OutputDirectory(), folder);
  // The target is installed first, as a shortcut's target is.
  HANDLE target = CreateFileW(Wide(folder + "\\说明 Ελληνικά.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                              nullptr);
  ASSERT_NE(target, INVALID_HANDLE_VALUE);
  CloseHandle(target);
  writer::InstallScript s;
  s.header.text_form = kTextFormUtf8;
  const int32_t arguments = s.Text("-т \"引数 ελληνικά\"");
  EXPECT_EQ(RunOne(s, MakeInstruction(OP_CREATE_SHORTCUT, s.Text("$OUTDIR\\Ярлык 捷径.lnk"),
                                      s.Text("$OUTDIR\\说明 Ελληνικά.txt"), arguments, -1, 0)),
            0);
  EXPECT_EQ(ErrorCount, 0);
  const LinkContents read = ReadShortcut(folder + "\\Ярлык 捷径.lnk");
  ASSERT_TRUE(read.loaded);
  EXPECT_EQ(read.item_target, folder + "\\说明 Ελληνικά.txt");
  EXPECT_EQ(read.arguments, "-т \"引数 ελληνικά\"");
  EXPECT_EQ(read.directory, folder);
  remove();
}

TEST_F(ProcessTest, ShortcutUsesTheComOfAThreadThatAlreadyHasIt) {
  ScratchDirectory dir("linkcom");
  PutText(OutputDirectory(), dir.path().c_str());
  ASSERT_EQ(OleInitialize(nullptr), S_OK);
  writer::InstallScript s;
  EXPECT_EQ(RunOne(s, MakeInstruction(OP_CREATE_SHORTCUT, s.Text("$OUTDIR\\a.lnk"), s.Text("C:\\windows\\notepad.exe"),
                                      -1, -1, 0)),
            0);
  EXPECT_EQ(ErrorCount, 0);
  EXPECT_TRUE(ComInitialisedHere()) << "the thread's own COM was taken away";
  OleUninitialize();
  EXPECT_FALSE(ComInitialisedHere());
  EXPECT_TRUE(ReadShortcut(dir / "a.lnk").loaded);
}

TEST_F(ProcessTest, ShortcutThatCannotBeSavedCountsAnErrorAndSaysSo) {
  ScratchDirectory dir("linkfail");
  CreateDirectoryA((dir / "taken.lnk").c_str(), nullptr);
  struct Case {
    const char* what;
    std::string link;
    bool multithreaded_com;  // the thread is in the other COM model: OLE cannot start
  };
  const Case cases[] = {
      {"a directory that does not exist", dir / "absent\\x.lnk", false},
      {"a path that is a directory", dir / "taken.lnk", false},
      {"a thread whose COM does not allow OLE", dir / "fine.lnk", true},
  };
  PutText(OutputDirectory(), dir.path().c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.multithreaded_com) {
      ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    }
    ErrorCount = 0;
    writer::InstallScript s;
    CapturedDetails details;
    EXPECT_EQ(
        RunOne(s, MakeInstruction(OP_CREATE_SHORTCUT, s.Text(c.link), s.Text("C:\\windows\\notepad.exe"), -1, -1, 0)),
        0);
    if (c.multithreaded_com) CoUninitialize();
    EXPECT_EQ(ErrorCount, 1);
    EXPECT_EQ(details.Lines(), std::vector<std::string>{"Error creating shortcut: " + c.link});
    DWORD attributes = GetFileAttributesA(c.link.c_str());
    EXPECT_TRUE(attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY));
  }
}

// ---------------------------------------------------------------------------
// OP_GET_MODULE_PATH

TEST_F(ProcessTest, ModulePathOfLoadedFoundAndMissingModules) {
  char system[MAX_PATH];
  GetSystemDirectoryA(system, sizeof system);
  const std::string sys = system;
  ASSERT_EQ(GetModuleHandleA("imagehlp.dll"), nullptr) << "the test needs a module that is not loaded yet";
  struct Case {
    const char* module;
    int32_t slot;
    std::string expected;  // empty: the module cannot be loaded
  };
  const Case cases[] = {
      {"kernel32.dll", 0, sys + "\\kernel32.dll"},  // loaded already
      {"imagehlp.dll", 9, sys + "\\imagehlp.dll"},  // found on the search path, loaded for the call
      {"$SYSDIR\\version.dll", 10, sys + "\\version.dll"}, {"quolvera-no-such-module.dll", 11, ""},
      {"$TEMP\\quolvera-no-such-module.dll", 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    ErrorCount = 0;
    PutText(VariableTable[c.slot], "stale text");
    writer::InstallScript s;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_GET_MODULE_PATH, c.slot, s.Text(c.module))), 0);
    EXPECT_TRUE(SameText(Utf8(VariableTable[c.slot]), c.expected)) << Utf8(VariableTable[c.slot]);
    EXPECT_EQ(ErrorCount, c.expected.empty() ? 1 : 0);
  }
  EXPECT_EQ(GetModuleHandleA("imagehlp.dll"), nullptr) << "the module was not freed again";
}

// A bare module name is looked for in the system folder and then in the
// output folder: never in the program's own folder or the current folder,
// where a download or another program may have put a DLL of that name.
TEST_F(ProcessTest, ModulePathOfABareNameSearchesTheSystemAndOutputFoldersOnly) {
  const std::string dll = std::string(QUOLVERA_TOP_DIR) + "/build/bin/quolvera-planted.dll";
  ScratchDirectory output("module_output");
  ScratchDirectory current("module_current");
  const std::string own = OwnDirectory() + "\\quolvera-own-folder-module.dll";
  ASSERT_TRUE(CopyFileA(dll.c_str(), (output / "quolvera-output-module.dll").c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(dll.c_str(), (output / "quolvera-full-path-module.dll").c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(dll.c_str(), own.c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(dll.c_str(), (current / "quolvera-current-module.dll").c_str(), FALSE));
  char old_current[MAX_PATH];
  GetCurrentDirectoryA(sizeof old_current, old_current);
  ASSERT_TRUE(SetCurrentDirectoryA(current.path().c_str()));
  struct Case {
    std::string module;
    std::string output_directory;
    std::string expected;  // empty: not loaded
  };
  const Case cases[] = {
      {"quolvera-output-module.dll", output.path(), output / "quolvera-output-module.dll"},
      {"quolvera-output-module.dll", output.path() + "\\", output / "quolvera-output-module.dll"},
      {"quolvera-output-module", output.path(), output / "quolvera-output-module.dll"},  // ".dll" is added
      {"quolvera-output-module.dll", "", ""},
      {"quolvera-own-folder-module.dll", output.path(), ""},
      {"quolvera-current-module.dll", output.path(), ""},
      {"quolvera-current-module.dll", "", ""},
      {output / "quolvera-full-path-module.dll", "", output / "quolvera-full-path-module.dll"},
      {current / "quolvera-current-module.dll", output.path(), current / "quolvera-current-module.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module + " with output directory " + c.output_directory);
    ErrorCount = 0;
    PutText(OutputDirectory(), c.output_directory.c_str());
    writer::InstallScript s;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_GET_MODULE_PATH, 3, s.Text(c.module))), 0);
    EXPECT_TRUE(SameText(Utf8(VariableTable[3]), c.expected)) << Utf8(VariableTable[3]);
    EXPECT_EQ(ErrorCount, c.expected.empty() ? 1 : 0);
  }
  SetCurrentDirectoryA(old_current);
  OutputDirectory()[0] = 0;
  DeleteFileA(own.c_str());
}

TEST_F(ProcessTest, ModulePathIntoASlotOutsideTheTableAbortsAndWritesNothing) {
  for (auto& slot : VariableTable) PutText(slot, "kept");
  MessageBoxAnswerer answerer;
  for (int32_t slot : {-1, 12, 1000, INT32_MIN}) {
    SCOPED_TRACE(slot);
    writer::InstallScript s;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_GET_MODULE_PATH, slot, s.Text("kernel32.dll"))), AbortCode);
  }
  auto boxes = answerer.Seen();
  ASSERT_EQ(boxes.size(), 4u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.text, kInvalidOpcodeText);
    EXPECT_EQ(box.title, kCaption);
  }
  for (auto& slot : VariableTable) EXPECT_EQ(Utf8(slot), "kept");
  EXPECT_EQ(ErrorCount, 0);
}

// ---------------------------------------------------------------------------
// OP_FIND_WINDOW

enum class OnClose { kClose, kIgnore };

// A top-level window on a thread of its own that counts the close messages
// it is sent, and closes on the first one or ignores them all. With a
// lifetime it destroys itself after that many milliseconds.
class ThreadWindow {
 public:
  ThreadWindow(const std::string& class_name, const std::string& title, OnClose on_close, UINT lifetime_ms = 0)
      : class_name_(class_name), title_(title), on_close_(on_close), lifetime_ms_(lifetime_ms) {
    thread_ = std::thread([this] { Run(); });
    while (!ready_) Sleep(1);
  }
  ~ThreadWindow() {
    if (!gone_) PostMessageA(window_, kQuit, 0, 0);
    thread_.join();
  }
  int closes() const { return closes_; }
  bool gone() const { return gone_; }

 private:
  static constexpr UINT kQuit = WM_APP + 1;
  static constexpr UINT_PTR kLifetimeTimer = 1;

  void Run() {
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = Proc;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = class_name_.c_str();
    RegisterClassA(&window_class);
    window_ = CreateWindowA(class_name_.c_str(), title_.c_str(), WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                            window_class.hInstance, nullptr);
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (lifetime_ms_) SetTimer(window_, kLifetimeTimer, lifetime_ms_, nullptr);
    ready_ = true;
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    UnregisterClassA(class_name_.c_str(), window_class.hInstance);
  }

  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<ThreadWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self) {
      switch (message) {
        case WM_CLOSE:
          ++self->closes_;
          if (self->on_close_ == OnClose::kClose) DestroyWindow(window);
          return 0;
        case WM_TIMER:
        case kQuit:
          DestroyWindow(window);
          return 0;
        case WM_DESTROY:
          self->gone_ = true;
          PostQuitMessage(0);
          return 0;
      }
    }
    return DefWindowProcA(window, message, wparam, lparam);
  }

  std::string class_name_;
  std::string title_;
  OnClose on_close_;
  UINT lifetime_ms_;
  HWND window_ = nullptr;
  std::atomic<bool> ready_{false};
  std::atomic<bool> gone_{false};
  std::atomic<int> closes_{0};
  std::thread thread_;
};

TEST_F(ProcessTest, FindWindowClosesAnotherProgramsWindowByClassOrTitle) {
  struct Case {
    int32_t mode;
    bool by_title;
  };
  const Case cases[] = {{0, false}, {0, true}, {1, false}, {1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.by_title ? ", by title" : ", by class"));
    const std::string class_name = "QuolveraHelperWindow" + std::to_string(c.mode) + (c.by_title ? "t" : "c");
    const std::string title = "Quolvera helper " + class_name;
    std::string command = "\"" + HelperPath() + "\" window " + class_name + " \"" + title + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION helper = {};
    ASSERT_TRUE(
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &helper));
    CloseHandle(helper.hThread);
    EXPECT_TRUE(WaitUntil([&] { return FindWindowA(class_name.c_str(), title.c_str()) != nullptr; }));
    writer::InstallScript s;
    StringRef name = s.Text(c.by_title ? title : class_name);
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_FIND_WINDOW, c.mode, name, -1, c.by_title ? 1 : 0, 9)), 0);
    EXPECT_EQ(WaitForSingleObject(helper.hProcess, 10000), WAIT_OBJECT_0) << "the helper's window was not closed";
    DWORD exit_code = 0;
    GetExitCodeProcess(helper.hProcess, &exit_code);
    EXPECT_EQ(exit_code, kHelperClosedExitCode);
    if (exit_code == STILL_ACTIVE) TerminateProcess(helper.hProcess, 1);
    CloseHandle(helper.hProcess);
  }
}

TEST_F(ProcessTest, FindWindowModesSendTheirCloseMessagesAndPause) {
  struct Case {
    int32_t mode;
    OnClose on_close;
    int closes;
    DWORD min_ms, max_ms;
    bool gone;
  };
  // Without a pause an instruction takes a few milliseconds; kNoPause leaves
  // room for a busy machine and stays below the 250 ms pause.
  constexpr DWORD kNoPause = 240;
  const Case cases[] = {
      {0, OnClose::kClose, 1, 240, 2000, true},      // closed at once: one message, one pause
      {0, OnClose::kIgnore, 10, 2450, 8000, false},  // gives up after ten messages and 2.5 s of pauses
      {1, OnClose::kClose, 1, 0, kNoPause, true},    // one message, no pause
      {1, OnClose::kIgnore, 1, 0, kNoPause, false},  // one message, not repeated
      {3, OnClose::kIgnore, 0, 0, kNoPause, false},  // test only
      {4, OnClose::kClose, 0, 0, kNoPause, false},   // other modes do nothing
      {-1, OnClose::kClose, 0, 0, kNoPause, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.on_close == OnClose::kClose ? ", closes" : ", ignores"));
    ThreadWindow window("QuolveraModeWindow", "mode window", c.on_close);
    writer::InstallScript s;
    test::Stopwatch watch;
    int32_t result = RunOne(s, MakeInstruction(OP_FIND_WINDOW, c.mode, s.Text("QuolveraModeWindow"), -1, 0, 0));
    const double elapsed = watch.ElapsedMs();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(window.closes(), c.closes);
    EXPECT_GE(elapsed, c.min_ms);
    EXPECT_LE(elapsed, c.max_ms);
    EXPECT_EQ(window.gone(), c.gone);
  }
}

TEST_F(ProcessTest, FindWindowMatchesTheRawTextByClassOrByTitle) {
  PutText(InstallDirectory(), "X");
  ThreadWindow window("QuolveraFind$INSTDIR", "Quolvera find $INSTDIR", OnClose::kIgnore);
  ThreadWindow expanded_twin("QuolveraFindY", "Quolvera find Y", OnClose::kIgnore);
  PutText(VariableTable[0], "Y");
  struct Case {
    const char* text;
    int32_t title_flag;
    int32_t expected;
  };
  const Case cases[] = {
      {"QuolveraFind$INSTDIR", 0, 6},                                       // searched for literally
      {"QuolveraFind$INSTDIR", 1, 0},                                       // no window has that title
      {"Quolvera find $INSTDIR", 1, 6}, {"Quolvera find $INSTDIR", -5, 6},  // any non-zero flag means a title
      {"Quolvera find $INSTDIR", 0, 0},                                     // no window has that class
      {"QuolveraFind$0", 0, 0},                                          // $0 is not replaced, so the twin is not found
      {"Quolvera find $0", 1, 0},       {"quolverafind$instdir", 0, 6},  // class names ignore case
      {"QuolveraNoSuchWindow", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + ", title flag " + std::to_string(c.title_flag));
    writer::InstallScript s;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_FIND_WINDOW, 3, s.Text(c.text), -1, c.title_flag, 6)), c.expected);
  }
}

TEST_F(ProcessTest, FindWindowWithTheEmptyTextTouchesNoUntitledWindow) {
  // The empty title matches every untitled window of every program; the
  // script's empty text must not close them.
  ThreadWindow untitled("QuolveraUntitled", "", OnClose::kIgnore);
  ASSERT_NE(FindWindowA(nullptr, ""), nullptr);
  for (int32_t mode : {0, 1, 2, 3}) {
    for (bool empty_ref : {true, false}) {
      for (int32_t title_flag : {0, 1}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + (empty_ref ? ", ref -1" : ", ref to \"\"") + ", title flag " +
                     std::to_string(title_flag));
        writer::InstallScript s;
        StringRef name = empty_ref ? -1 : s.Text("");
        MessageBoxAnswerer answerer({}, IDABORT);
        EXPECT_EQ(RunOne(s, MakeInstruction(OP_FIND_WINDOW, mode, name, s.Text("close it"), title_flag, 4)), 0);
        EXPECT_TRUE(answerer.Seen().empty());
      }
    }
  }
  EXPECT_EQ(untitled.closes(), 0);
}

TEST_F(ProcessTest, FindWindowAsksWhileTheWindowIsThere) {
  PutText(VariableTable[1], "Widget");
  struct Case {
    const char* what;
    bool window;
    UINT lifetime_ms;  // 0: the window stays
    std::vector<int> answers;
    int otherwise;
    int32_t result;
    size_t min_boxes, max_boxes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no window, no box", false, 0, {}, IDABORT, 0, 0, 0, {}},
      {"Ignore goes on", true, 0, {IDIGNORE}, IDABORT, 0, 1, 1, {}},
      {"Retry asks again", true, 0, {IDRETRY, IDRETRY, IDIGNORE}, IDABORT, 0, 3, 3, {}},
      {"Abort stops", true, 0, {IDABORT}, IDABORT, AbortCode, 1, 1, {"FindWindow: user abort"}},
      {"Retry after Retry until the window is gone", true, 600, {}, IDRETRY, 0, 1, 1000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ThreadWindow> window;
    if (c.window) window = std::make_unique<ThreadWindow>("QuolveraAskWindow", "ask", OnClose::kIgnore, c.lifetime_ms);
    writer::InstallScript s;
    CapturedDetails details;
    std::vector<test::SeenBox> boxes;
    int32_t result;
    {
      MessageBoxAnswerer answerer(c.answers, c.otherwise);
      result =
          RunOne(s, MakeInstruction(OP_FIND_WINDOW, 2, s.Text("QuolveraAskWindow"), s.Text("Close $1 first"), 0, 5));
      boxes = answerer.Seen();
    }
    EXPECT_EQ(result, c.result);
    EXPECT_GE(boxes.size(), c.min_boxes);
    EXPECT_LE(boxes.size(), c.max_boxes);
    for (const auto& box : boxes) {
      EXPECT_EQ(box.text, "Close Widget first");
      EXPECT_EQ(box.title, kCaption);
    }
    EXPECT_EQ(details.Lines(), c.lines);
    if (window) {
      EXPECT_EQ(window->closes(), 0);
    }
  }
}

// ---------------------------------------------------------------------------
// OP_MESSAGE_BOX

TEST_F(ProcessTest, MessageBoxJumpsOnlyOnTheNamedButton) {
  PutText(VariableTable[2], "Widget");
  struct Case {
    int32_t style;
    int answer;
    int32_t button;
    int32_t jump;
    int32_t result;
  };
  const Case cases[] = {
      {MB_YESNO | MB_ICONQUESTION, IDYES, IDYES, 4, 4},
      {MB_YESNO | MB_ICONQUESTION, IDNO, IDYES, 4, 0},
      {MB_YESNO, IDNO, IDNO, -2, -2},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL, IDCANCEL, AbortCode, AbortCode},
      {MB_OKCANCEL, IDOK, IDCANCEL, 3, 0},
      {MB_OK, IDOK, 0, 9, 0},  // button 0 never jumps
      {MB_RETRYCANCEL | MB_ICONWARNING, IDRETRY, IDRETRY, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("style " + std::to_string(c.style) + ", answer " + std::to_string(c.answer));
    writer::InstallScript s;
    std::vector<test::SeenBox> boxes;
    int32_t result;
    {
      MessageBoxAnswerer answerer({c.answer}, IDCANCEL);
      result = RunOne(s, MakeInstruction(OP_MESSAGE_BOX, c.style, s.Text("Install $2 now?"), c.button, c.jump));
      boxes = answerer.Seen();
    }
    EXPECT_EQ(result, c.result);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Install Widget now?");
    EXPECT_EQ(boxes[0].title, kCaption);
  }
}

TEST_F(ProcessTest, MessageBoxThatCannotBeShownDoesNotJump) {
  // An owner that is no window: the box fails instead of showing.
  ParentWindow = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7FFF1234));
  MessageBoxAnswerer answerer({}, IDOK);
  writer::InstallScript s;
  EXPECT_EQ(RunOne(s, MakeInstruction(OP_MESSAGE_BOX, MB_OK, s.Text("never seen"), 0, 9)), 0);
  EXPECT_TRUE(answerer.Seen().empty());
}

// ---------------------------------------------------------------------------
// OP_BRING_TO_FRONT, OP_HIDE_WINDOW, OP_SET_DETAILS_VIEW

TEST_F(ProcessTest, BringToFrontAndHideActOnTheParentWindow) {
  HWND frame =
      CreateWindowA("STATIC", "frame", WS_OVERLAPPEDWINDOW, 30, 30, 200, 150, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(frame, nullptr);
  struct Step {
    int32_t opcode;
    bool visible;
  };
  const Step steps[] = {{OP_BRING_TO_FRONT, true}, {OP_BRING_TO_FRONT, true}, {OP_HIDE_WINDOW, false},
                        {OP_HIDE_WINDOW, false},   {OP_BRING_TO_FRONT, true}, {OP_HIDE_WINDOW, false}};
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    ParentWindow = frame;
    writer::InstallScript s;
    EXPECT_EQ(RunOne(s, MakeInstruction(step.opcode)), 0);
    EXPECT_EQ(IsWindowVisible(frame) != FALSE, step.visible);
  }
  // Without a parent window both do nothing.
  ShowWindow(frame, SW_SHOWNA);
  ParentWindow = nullptr;
  for (int32_t opcode : {OP_HIDE_WINDOW, OP_BRING_TO_FRONT}) {
    writer::InstallScript s;
    EXPECT_EQ(RunOne(s, MakeInstruction(opcode)), 0);
    EXPECT_TRUE(IsWindowVisible(frame));
  }
  DestroyWindow(frame);
}

TEST_F(ProcessTest, BringToFrontGivesAVisibleParentWindowTheForeground) {
  HWND frame = CreateWindowA("STATIC", "frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 30, 30, 200, 150, nullptr, nullptr,
                             nullptr, nullptr);
  HWND other = CreateWindowA("STATIC", "other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 30, 200, 150, nullptr, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(other, nullptr);
  ParentWindow = frame;
  // Showing a window that is visible already does not activate it, so only
  // the foreground call can move it to the front. Other programs of a test
  // run may take the foreground at any moment; a few tries allow for them.
  bool in_front = false;
  for (int attempt = 0; attempt < 10 && !in_front; ++attempt) {
    SetForegroundWindow(other);
    if (GetForegroundWindow() != other) continue;
    writer::InstallScript s;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_BRING_TO_FRONT)), 0);
    in_front = GetForegroundWindow() == frame;
  }
  EXPECT_TRUE(in_front);
  DestroyWindow(other);
  DestroyWindow(frame);
}

TEST_F(ProcessTest, DetailsViewSwitchesBetweenButtonAndList) {
  struct Case {
    int32_t show;
    int8_t mode;
    bool button_before, list_before;
    bool button_after, list_after;
  };
  const Case cases[] = {
      {1, 0, true, false, false, true},
      {1, 2, true, false, false, true},   // the mode does not matter for showing the list
      {-3, 1, true, false, false, true},  // any non-zero flag
      {0, 0, false, true, true, false},
      {0, 1, false, true, true, false},
      {0, 2, false, true, false, false},  // mode 2 offers no button
      {0, 2, true, true, true, false},    // ... nor hides one that is shown
  };
  HWND button = CreateWindowA("BUTTON", "Show details", WS_POPUP, 0, 0, 80, 20, nullptr, nullptr, nullptr, nullptr);
  HWND list = CreateWindowA("LISTBOX", "", WS_POPUP, 0, 30, 80, 60, nullptr, nullptr, nullptr, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE("show " + std::to_string(c.show) + ", mode " + std::to_string(c.mode) + ", before " +
                 std::to_string(c.button_before) + std::to_string(c.list_before));
    ShowWindow(button, c.button_before ? SW_SHOWNA : SW_HIDE);
    ShowWindow(list, c.list_before ? SW_SHOWNA : SW_HIDE);
    DetailsButton = button;
    DetailsList = list;
    DetailsMode = c.mode;
    writer::InstallScript s;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_SET_DETAILS_VIEW, c.show)), 0);
    EXPECT_EQ(IsWindowVisible(button) != FALSE, c.button_after);
    EXPECT_EQ(IsWindowVisible(list) != FALSE, c.list_after);
  }
  // Before the install page exists there is nothing to switch.
  DetailsButton = nullptr;
  DetailsList = nullptr;
  DetailsMode = 0;
  for (int32_t show : {0, 1}) {
    writer::InstallScript s;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_SET_DETAILS_VIEW, show)), 0);
  }
  DestroyWindow(button);
  DestroyWindow(list);
}

}  // namespace
}  // namespace quolvera
