// The instructions that reach outside the file system: starting programs (and
// waiting for them), opening documents through the shell, shortcut files,
// module paths, other programs' windows, message boxes, and showing or hiding
// the installer's own windows.
#include <shlobj.h>
#include <windows.h>

#include "directories.h"
#include "dispatch.h"
#include "installer_file.h"
#include "interpreter_state.h"
#include "reporting.h"
#include "switches.h"
#include "system_libraries.h"
#include "text_expansion.h"
#include "text_helpers.h"

namespace quolvera {
namespace {

// The shell link object and its interfaces, defined here so that the stub
// needs no GUID library.
constexpr GUID kShellLinkClass = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kShellLinkInterface = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kPersistFileInterface = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// How often a waiting OP_RUN_PROCESS looks at the process and repaints.
constexpr DWORD kProcessPollMs = 100;

// OP_FIND_WINDOW mode 0: the pause after each close message, and the counter
// start that allows ten messages in all.
constexpr DWORD kClosePauseMs = 250;
constexpr int kCloseCounterStart = 8;

// OP_FIND_WINDOW modes.
constexpr int32_t kCloseWhileFound = 0;
constexpr int32_t kCloseOnce = 1;
constexpr int32_t kAskWhileFound = 2;
constexpr int32_t kJumpIfFound = 3;

// The current directory for started programs and shell operations: the
// output directory, or the installer's own when none has been set (an empty
// directory would make every start fail). Out of line: it serves two opcodes.
__attribute__((noinline)) const wchar_t* WorkingDirectory() { return OutputDirectory()[0] ? OutputDirectory() : nullptr; }

const wchar_t* NoneIfEmpty(const wchar_t* text) { return text[0] ? text : nullptr; }

// Creates the shortcut file WorkBuffers[0] to the target WorkBuffers[1]
// through the shell link object, with the arguments WorkBuffers[2] and the
// icon file WorkBuffers[3] unless they are empty, and the output directory as
// its working directory. packed holds, from bit 0, the icon index (8 bits),
// the show command (8 bits) and the hot key (16 bits); 0 leaves each unset.
// Returns 0 on success and 1 on failure. COM lives only for this call. Kept
// out of line, so that its wide path is not part of the dispatcher's frame.
__attribute__((noinline)) int MakeShellLink(uint32_t packed) {
  const wchar_t* path = WorkBuffer(0);
  const wchar_t* target = WorkBuffer(1);
  const wchar_t* arguments = WorkBuffer(2);
  const wchar_t* icon_file = WorkBuffer(3);
  const int show_command = (packed >> 8) & 0xFF;
  const WORD hot_key = static_cast<WORD>(packed >> 16);
  HRESULT initialised = OleInitialize(nullptr);
  if (initialised != S_OK && initialised != S_FALSE) return 1;
  int failed = 1;
  // The objects are received in variables of their own and then kept in
  // ones whose address is not taken, which can stay in registers.
  void* created;
  if (SUCCEEDED(CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, kShellLinkInterface, &created))) {
    IShellLinkW* const link = static_cast<IShellLinkW*>(created);
    void* queried;
    if (SUCCEEDED(link->QueryInterface(kPersistFileInterface, &queried))) {
      IPersistFile* const file = static_cast<IPersistFile*>(queried);
      // S_FALSE (a target that does not exist yet) still makes a shortcut.
      HRESULT target_set = link->SetPath(target);
      link->SetWorkingDirectory(OutputDirectory());
      if (show_command) link->SetShowCmd(show_command);
      if (hot_key) link->SetHotkey(hot_key);
      if (icon_file[0]) link->SetIconLocation(icon_file, packed & 0xFF);
      if (arguments[0]) link->SetArguments(arguments);
      if (SUCCEEDED(target_set) && SUCCEEDED(file->Save(path, TRUE))) failed = 0;
      file->Release();
    }
    link->Release();
  }
  OleUninitialize();
  return failed;
}

// A full path ("C:\\..." or "\\\\server\\...") is loaded as it is. Any other name is
// looked for in the system folder and then in the output folder, where the
// installer put its own files; never in the installer's folder (for a
// download, the Downloads folder) or the current folder, where another
// program could have put a DLL of that name.
HMODULE LoadModuleForPath(const wchar_t* name) {
  if (IsFullPath(name)) return LoadLibraryAtPath(name);
  HMODULE module = LoadSystemLibrary(name);
  if (module) return module;
  wchar_t* path = WorkBuffer(1);
  const wchar_t* output = OutputDirectory();
  const int length = lstrlenW(output);
  // Room for a backslash is asked for even when the directory ends with one.
  if (length == 0 || length + 1 + lstrlenW(name) >= kTextSize) return nullptr;
  JoinPath(path, kTextSize, output, name);
  return LoadLibraryAtPath(path);
}

// The window that parameter 1 names, by class (title flag 0) or by title.
// The empty text names no window: as a title it would match every untitled
// window of every program, and closing those is not the script's intent.
HWND FindNamedWindow(const wchar_t* name, bool by_title) {
  if (!name[0]) return nullptr;
  return by_title ? FindWindowW(nullptr, name) : FindWindowW(name, nullptr);
}

// The attribute list of a start as the desktop's user: one attribute, the
// parent process (the system asks for less than this on 32-bit Windows).
alignas(8) BYTE ParentAttribute[64];

}  // namespace

namespace op {

int32_t RunProcess(const int32_t* p) {
  wchar_t* command = WorkBuffer(0);
  AddFirstTextDetail(kTextExecute);
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  DWORD flags = 0;
  HANDLE shell = nullptr;
  if (p[2]) {
    // As the user of the desktop: the shell's process becomes the program's
    // parent, whose token it takes, so that it runs without the installer's
    // elevation. Without the shell's process it is started as our child.
    DWORD shell_id = 0;
    GetWindowThreadProcessId(GetShellWindow(), &shell_id);
    shell = OpenProcess(PROCESS_CREATE_PROCESS, FALSE, shell_id);
    const LPPROC_THREAD_ATTRIBUTE_LIST list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(ParentAttribute);
    SIZE_T size = sizeof ParentAttribute;
    if (shell && InitializeProcThreadAttributeList(list, 1, 0, &size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &shell, sizeof shell, nullptr,
                                  nullptr)) {
      startup.lpAttributeList = list;
      flags = EXTENDED_STARTUPINFO_PRESENT;
    }
  }
  // Only a successful start fills it, and then with both handles.
  PROCESS_INFORMATION process;
  const BOOL started = CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, flags, nullptr, WorkingDirectory(),
                                      &startup.StartupInfo, &process);
  if (shell) CloseHandle(shell);
  if (!started) {
    ++ErrorCount;  // a program that cannot be started
    return 0;
  }
  CloseHandle(process.hThread);
  if (p[1] == 1) {
    // Only this thread's own windows are repainted while it waits; they
    // take no input until the program has ended.
    while (WaitForSingleObject(process.hProcess, kProcessPollMs) == WAIT_TIMEOUT) {
      MSG message;
      while (PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&message);
    }
    // An exit code that cannot be read counts like a failing program.
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    if (exit_code != 0) ++ErrorCount;
  }
  CloseHandle(process.hProcess);
  return 0;
}

int32_t ShellOpen(const int32_t* p) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.hwnd = ParentWindow;
  info.lpVerb = NoneIfEmpty(WorkBuffer(0));
  info.lpFile = WorkBuffer(1);
  info.lpParameters = NoneIfEmpty(WorkBuffer(2));
  info.lpDirectory = WorkingDirectory();
  info.nShow = p[3];
  HINSTANCE result;
  if (CommandLineSwitches.silent) {
    // An unattended run: the shell must not ask how to open the file either.
    info.fMask = SEE_MASK_FLAG_NO_UI;
    result = ShellExecuteExW(&info) ? info.hInstApp : nullptr;
  } else {
    result = ShellExecuteW(info.hwnd, info.lpVerb, info.lpFile, info.lpParameters, info.lpDirectory, info.nShow);
  }
  if (reinterpret_cast<INT_PTR>(result) <= 32) ++ErrorCount;
  return 0;
}

int32_t CreateShortcut(const int32_t* p) {
  if (MakeShellLink(static_cast<uint32_t>(p[4]))) {
    ++ErrorCount;
    AddFirstTextDetail(kTextErrorCreatingShortcut);
  } else {
    AddFirstTextDetail(kTextCreatedShortcut);
  }
  return 0;
}

int32_t GetModulePath(const int32_t*, wchar_t* slot) {
  wchar_t* name = WorkBuffer(0);
  slot[0] = 0;
  HMODULE module = LoadModuleForPath(name);
  if (!module) {
    ++ErrorCount;
    return 0;
  }
  // A name that fills the slot is not terminated by every system.
  if (GetModuleFileNameW(module, slot, kTextSize)) {
    slot[kTextSize - 1] = 0;
  } else {
    slot[0] = 0;
    ++ErrorCount;
  }
  FreeLibrary(module);
  return 0;
}

int32_t FindWindows(const int32_t* p) {
  // The class or title is searched for as stored: no $-names.
  const wchar_t* name = TextAt(p[1]);
  const bool by_title = p[3] != 0;
  const int32_t mode = p[0];
  if (static_cast<uint32_t>(mode) > static_cast<uint32_t>(kJumpIfFound)) return 0;
  wchar_t* message = WorkBuffer(0);
  if (mode == kAskWhileFound) ExpandStringRef(message, p[2]);
  // Each mode looks for the window until it is gone or the mode is done
  // with it; only kCloseWhileFound counts its close messages.
  for (int counter = kCloseCounterStart;;) {
    const HWND window = FindNamedWindow(name, by_title);
    if (!window) return 0;
    if (mode == kJumpIfFound) return p[4];
    if (mode == kAskWhileFound) {
      int answer = ReportMessageBox(message, MB_ABORTRETRYIGNORE);
      if (answer == IDABORT) {
        AddDetailLine(kTextFindWindowAbort, L"");
        return AbortCode;
      }
      // Ignore, and a box that could not be shown, go on with the script;
      // only Retry looks again.
      if (answer != IDRETRY) return 0;
      continue;
    }
    SendMessageW(window, WM_CLOSE, 0, 0);
    if (mode == kCloseOnce) return 0;
    Sleep(kClosePauseMs);
    if (counter-- < 0) return 0;
  }
}

int32_t ShowMessageBox(const int32_t* p) {
  wchar_t* text = WorkBuffer(0);
  int button = ReportMessageBox(text, static_cast<UINT>(p[0]));
  return button != 0 && button == p[2] ? p[3] : 0;
}

int32_t BringToFront(const int32_t*) {
  ShowWindow(ParentWindow, SW_SHOW);
  SetForegroundWindow(ParentWindow);
  return 0;
}

int32_t HideWindow(const int32_t*) {
  ShowWindow(ParentWindow, SW_HIDE);
  return 0;
}

int32_t DetailsView(const int32_t* p) {
  SetDetailsView(p[0]);
  return 0;
}

}  // namespace op

}  // namespace quolvera
