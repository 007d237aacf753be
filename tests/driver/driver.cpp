// Win32 UI test driver: starts a program, finds its windows, reads and presses
// their controls step by step, and prints what it saw for the end-to-end tests.
// Texts are UTF-8 inside and on both ends (arguments and output) and UTF-16
// at every system call, so programs, paths and captions in any script work
// whatever the system's ANSI code page.
#include <windows.h>

#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitStepFailed = 2;
constexpr int kExitUsage = 3;

constexpr UINT kKilledExitCode = 99;  // what a process ended by the kill step exits with
constexpr DWORD kDefaultWaitMs = 10000;
constexpr DWORD kDefaultExitMs = 30000;
constexpr DWORD kDefaultWatchMs = 60000;
constexpr DWORD kPollMs = 10;
constexpr DWORD kWatchPollMs = 5;
// How long a message box the steps did not ask for must stay before it fails them.
constexpr DWORD kBoxSettleMs = 50;
// Every message sent to the target has this bound, so a hung target can only
// fail a step, never hang the driver.
constexpr UINT kSendTimeoutMs = 15000;
constexpr int kTitleCapacity = 1024;
constexpr int kClassCapacity = 256;
constexpr DWORD_PTR kMaxTextLength = 1 << 20;

// ---------------------------------------------------------------------------
// Output

// One line on stdout, flushed at once: the tests read it through a pipe while
// the driver may still be waiting for the next window.
void Say(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  vfprintf(stdout, format, args);
  va_end(args);
  fputc('\n', stdout);
  fflush(stdout);
}

std::string Format(const char* format, ...)
{
  char buffer[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Escapes a text for a "..." field, so that every line stays one line.
std::string Quote(const std::string& text)
{
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
    case '\\': out += "\\\\"; break;
    case '"': out += "\\\""; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    default:
      if (c < 0x20) {
        out += Format("\\x%02X", c);
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  out += '"';
  return out;
}

std::wstring Wide(const std::string& utf8)
{
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
  return wide;
}

std::string Utf8(const wchar_t* wide, size_t size)
{
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string utf8(length, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), &utf8[0], length, nullptr, nullptr);
  return utf8;
}

std::string Utf8(const wchar_t* wide)
{
  return Utf8(wide, wcslen(wide));
}

std::string HandleText(HWND hwnd)
{
  return Format("0x%08lx", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(hwnd)));
}

// ---------------------------------------------------------------------------
// Reading windows

std::string ClassOf(HWND hwnd)
{
  wchar_t name[kClassCapacity] = L"";
  GetClassNameW(hwnd, name, kClassCapacity);
  return Utf8(name);
}

bool IsClass(HWND hwnd, const char* name)
{
  return lstrcmpiW(Wide(ClassOf(hwnd)).c_str(), Wide(name).c_str()) == 0;
}

// GetWindowText of another process's window reads the stored caption without
// sending a message, so polling titles cannot block on a busy target.
std::string TitleOf(HWND hwnd)
{
  wchar_t title[kTitleCapacity] = L"";
  GetWindowTextW(hwnd, title, kTitleCapacity);
  return Utf8(title);
}

// Under load Wine sometimes fails a message to another process's window at
// once, without waiting; such a send is tried again until the bound is spent.
template <typename SendFunction>
bool SendWithRetry(SendFunction send, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                   DWORD_PTR* result)
{
  DWORD_PTR ignored = 0;
  DWORD start = GetTickCount();
  for (;;) {
    DWORD spent = GetTickCount() - start;
    if (spent >= kSendTimeoutMs || !IsWindow(hwnd)) {
      return false;
    }
    if (send(hwnd, message, wparam, lparam, SMTO_NORMAL, kSendTimeoutMs - spent,
             result ? result : &ignored) != 0) {
      return true;
    }
    Sleep(kPollMs);
  }
}

// Every message goes through the W form: texts travel in UTF-16 (Wine's
// SendMessageTimeoutA would also hand a list's item texts back untranslated).
bool Send(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, DWORD_PTR* result)
{
  return SendWithRetry(SendMessageTimeoutW, hwnd, message, wparam, lparam, result);
}

// A control's text by WM_GETTEXT: edit controls keep their text outside the
// caption, so GetWindowText would not see what the user typed.
bool ControlText(HWND hwnd, std::string* text)
{
  DWORD_PTR length = 0;
  if (!Send(hwnd, WM_GETTEXTLENGTH, 0, 0, &length)) {
    return false;
  }
  if (length > kMaxTextLength) {
    length = kMaxTextLength;
  }
  std::vector<wchar_t> buffer(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!Send(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), &copied)) {
    return false;
  }
  *text = Utf8(buffer.data(), copied < length ? copied : length);
  return true;
}

struct TopWindow {
  HWND hwnd;
  std::string class_name;
  std::string title;
};

struct WindowSearch {
  DWORD pid;
  std::vector<TopWindow> found;
};

BOOL CALLBACK CollectTopWindow(HWND hwnd, LPARAM lparam)
{
  auto* search = reinterpret_cast<WindowSearch*>(lparam);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == search->pid && IsWindowVisible(hwnd)) {
    search->found.push_back({hwnd, ClassOf(hwnd), TitleOf(hwnd)});
  }
  return TRUE;
}

// The visible top-level windows of a process, topmost first.
std::vector<TopWindow> ProcessWindows(DWORD pid)
{
  WindowSearch search = {pid, {}};
  EnumWindows(CollectTopWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BOOL CALLBACK CollectAnyTopWindow(HWND hwnd, LPARAM lparam)
{
  auto* found = reinterpret_cast<std::vector<TopWindow>*>(lparam);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != GetCurrentProcessId() && IsWindowVisible(hwnd)) {
    found->push_back({hwnd, ClassOf(hwnd), TitleOf(hwnd)});
  }
  return TRUE;
}

// When a process was created, in the file-time count; 0 when it cannot be
// read (the process has ended).
ULONGLONG CreationTimeOf(DWORD pid)
{
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) {
    return 0;
  }
  FILETIME created = {}, exited = {}, kernel = {}, user = {};
  BOOL ok = GetProcessTimes(process, &created, &exited, &kernel, &user);
  CloseHandle(process);
  return ok ? (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime : 0;
}

// Whether a process was started by another. Its parent id alone does not
// tell: ids are reused, so a process whose creator has ended can name an id
// that now belongs to a younger, unrelated process (a test's own program
// would adopt the left-over window of another test). A child is never older
// than its parent.
bool StartedBy(DWORD child, DWORD child_parent, DWORD parent)
{
  if (child_parent != parent || child == parent) {
    return false;
  }
  ULONGLONG child_created = CreationTimeOf(child), parent_created = CreationTimeOf(parent);
  return child_created && parent_created && child_created >= parent_created;
}

// A process and every process it started, and they started, as far as they
// still run.
std::vector<DWORD> ProcessFamily(DWORD pid)
{
  std::vector<DWORD> family = {pid};
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return family;
  }
  std::vector<PROCESSENTRY32> entries;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    entries.push_back(entry);
  }
  CloseHandle(snapshot);
  for (size_t i = 0; i < family.size(); ++i) {
    for (const PROCESSENTRY32& e : entries) {
      if (StartedBy(e.th32ProcessID, e.th32ParentProcessID, family[i])) {
        family.push_back(e.th32ProcessID);
      }
    }
  }
  return family;
}

// The visible top-level windows of every other process, topmost first.
std::vector<TopWindow> AllWindows()
{
  std::vector<TopWindow> found;
  EnumWindows(CollectAnyTopWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

// A message box is a dialog whose direct child with id 65535 is a text
// static. (A frame's etched line and a page's icon share that id, but not
// the text styles.)
bool MessageBoxText(HWND window, std::string* text)
{
  if (!IsClass(window, "#32770")) {
    return false;
  }
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if ((GetDlgCtrlID(child) & 0xFFFF) != 0xFFFF || !IsClass(child, "Static")) {
      continue;
    }
    // A window destroyed while it is looked at reads as style 0, which is
    // SS_LEFT: a style that cannot be read is no text static.
    SetLastError(0);
    LONG style = GetWindowLongA(child, GWL_STYLE);
    if (style == 0 && GetLastError() != 0) {
      continue;
    }
    LONG type = style & SS_TYPEMASK;
    if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT || type == SS_LEFTNOWORDWRAP) {
      *text = TitleOf(child);
      return IsWindow(child) != FALSE;
    }
  }
  return false;
}

// The parent of a process, 0 when it is not known.
DWORD ParentOf(DWORD pid)
{
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return 0;
  }
  DWORD parent = 0;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == pid) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  return parent;
}

BOOL CALLBACK CollectChild(HWND hwnd, LPARAM lparam)
{
  reinterpret_cast<std::vector<HWND>*>(lparam)->push_back(hwnd);
  return TRUE;
}

// All descendants, so that controls of a page dialog inside a frame count too.
std::vector<HWND> Descendants(HWND window)
{
  std::vector<HWND> children;
  EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

// The first visible descendant with that id, or else the first hidden one.
HWND FindControl(HWND window, int id)
{
  HWND hidden = nullptr;
  for (HWND child : Descendants(window)) {
    if (GetDlgCtrlID(child) != id) {
      continue;
    }
    if (IsWindowVisible(child)) {
      return child;
    }
    if (!hidden) {
      hidden = child;
    }
  }
  return hidden;
}

bool IsCheckable(HWND control)
{
  if (!IsClass(control, "Button")) {
    return false;
  }
  switch (GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK) {
  case BS_CHECKBOX:
  case BS_AUTOCHECKBOX:
  case BS_3STATE:
  case BS_AUTO3STATE:
  case BS_RADIOBUTTON:
  case BS_AUTORADIOBUTTON:
    return true;
  default:
    return false;
  }
}

// List boxes and combo boxes read alike, with their own message numbers.
struct ListMessages {
  UINT get_count, get_text_length, get_text, get_item_data, get_selection;
  LONG has_strings, owner_draw;
};
constexpr ListMessages kListBox = {LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT, LB_GETITEMDATA,
                                   LB_GETCURSEL, LBS_HASSTRINGS,
                                   LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE};
constexpr ListMessages kComboBox = {CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT, CB_GETITEMDATA,
                                    CB_GETCURSEL, CBS_HASSTRINGS,
                                    CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE};

// Prints the items and the selection. A list that is not owner-drawn always
// keeps strings, whether or not it has the HASSTRINGS style.
bool DumpItems(HWND control, int id, const ListMessages& m, std::string* failure)
{
  LONG style = GetWindowLongA(control, GWL_STYLE);
  bool has_strings = (style & m.has_strings) || !(style & m.owner_draw);
  DWORD_PTR count = 0;
  if (!Send(control, m.get_count, 0, 0, &count)) {
    *failure = Format("control %d does not answer the item count", id);
    return false;
  }
  for (int index = 0; index < static_cast<int>(count); ++index) {
    if (!has_strings) {
      DWORD_PTR data = 0;
      if (!Send(control, m.get_item_data, index, 0, &data)) {
        *failure = Format("control %d does not answer item %d's data", id, index);
        return false;
      }
      Say("  item %d %lu", index, static_cast<unsigned long>(data));
      continue;
    }
    DWORD_PTR length = 0;
    if (!Send(control, m.get_text_length, index, 0, &length) ||
        static_cast<LRESULT>(length) < 0) {
      *failure = Format("control %d does not answer item %d's length", id, index);
      return false;
    }
    std::vector<wchar_t> text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!Send(control, m.get_text, index, reinterpret_cast<LPARAM>(text.data()), &copied) ||
        static_cast<LRESULT>(copied) < 0) {
      *failure = Format("control %d does not answer item %d's text", id, index);
      return false;
    }
    std::string line =
        Format("  item %d %s", index, Quote(Utf8(text.data(), copied < length ? copied : length)).c_str());
    // In a list of several selections each item says whether it is selected.
    if (m.get_count == LB_GETCOUNT && (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))) {
      DWORD_PTR selected = 0;
      if (!Send(control, LB_GETSEL, index, 0, &selected)) {
        *failure = Format("control %d does not answer item %d's selection", id, index);
        return false;
      }
      line += Format(" selected=%d", static_cast<LRESULT>(selected) > 0 ? 1 : 0);
    }
    // An owner-drawn list's items are as high as their owner measured them.
    if (m.get_count == LB_GETCOUNT && (style & LBS_OWNERDRAWVARIABLE)) {
      DWORD_PTR height = 0;
      if (!Send(control, LB_GETITEMHEIGHT, index, 0, &height)) {
        *failure = Format("control %d does not answer item %d's height", id, index);
        return false;
      }
      line += Format(" height=%ld", static_cast<long>(static_cast<LRESULT>(height)));
    }
    Say("%s", line.c_str());
  }
  DWORD_PTR selected = 0;
  if (!Send(control, m.get_selection, 0, 0, &selected)) {
    *failure = Format("control %d does not answer its selection", id);
    return false;
  }
  Say("  selected %ld", static_cast<long>(static_cast<LRESULT>(selected)));
  if (m.get_count == LB_GETCOUNT) {
    // Where a list is scrolled to, and how far it can scroll sideways.
    DWORD_PTR top = 0;
    DWORD_PTR extent = 0;
    if (!Send(control, LB_GETTOPINDEX, 0, 0, &top) || !Send(control, LB_GETHORIZONTALEXTENT, 0, 0, &extent)) {
      *failure = Format("control %d does not answer its scroll position", id);
      return false;
    }
    Say("  top %ld", static_cast<long>(static_cast<LRESULT>(top)));
    Say("  extent %ld", static_cast<long>(static_cast<LRESULT>(extent)));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Steps

// What the steps share: the started process and the window the last `wait`
// found.
struct Session {
  HANDLE process = nullptr;
  DWORD pid = 0;
  DWORD window_pid = 0;  // whose windows wait looks for: pid, or the followed process
  HWND window = nullptr;
};
Session g_session;

struct StepKind;

struct Step {
  const StepKind* kind;
  std::vector<std::string> args;  // the required arguments, as given
  DWORD timeout_ms;               // the optional trailing number, or the default
};

using StepRunner = bool (*)(const Step& step, std::string* failure);

// Argument letters: s is a string, n a number (a decimal, may be negative).
struct StepKind {
  const char* name;
  const char* args;
  bool optional_timeout;
  DWORD default_timeout_ms;
  StepRunner run;
};

int Number(const std::string& text)
{
  return static_cast<int>(strtol(text.c_str(), nullptr, 10));
}

bool NeedProcess(std::string* failure)
{
  if (!g_session.process) {
    *failure = "no process started";
    return false;
  }
  return true;
}

bool NeedWindow(std::string* failure)
{
  if (!g_session.window) {
    *failure = "no current window (use wait first)";
    return false;
  }
  if (!IsWindow(g_session.window)) {
    *failure = Format("window %s is gone", HandleText(g_session.window).c_str());
    return false;
  }
  return true;
}

HWND NeedControl(int id, std::string* failure)
{
  if (!NeedWindow(failure)) {
    return nullptr;
  }
  HWND control = FindControl(g_session.window, id);
  if (!control) {
    *failure = Format("no control with id %d", id);
  }
  return control;
}

DWORD ExitCodeOf(HANDLE process)
{
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

bool HasExited(HANDLE process)
{
  return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

bool TimedOut(DWORD start, DWORD timeout_ms)
{
  return GetTickCount() - start >= timeout_ms;
}

// The main thread of a program started suspended, until "resume".
HANDLE g_suspended_thread = nullptr;

bool StartProgram(const Step& step, bool suspended, std::string* failure)
{
  if (g_session.process) {
    CloseHandle(g_session.process);  // the earlier process keeps running
    g_session = Session();
  }
  std::wstring command_line = Wide(step.args[0]);
  // The program gets NUL, not our stdout: under Wine it would otherwise hold
  // the pipe a test reads us through open for as long as it runs. (Wine still
  // hands it our Unix stderr whatever we pass; see run-driver.cmake.)
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
  PROCESS_INFORMATION info = {};
  BOOL started = CreateProcessW(nullptr, &command_line[0], nullptr, nullptr, FALSE,
                                suspended ? CREATE_SUSPENDED : 0, nullptr, nullptr, &startup, &info);
  DWORD error = GetLastError();
  if (nul != INVALID_HANDLE_VALUE) {
    CloseHandle(nul);
  }
  if (!started) {
    *failure = Format("cannot start %s (error %lu)", Quote(step.args[0]).c_str(),
                      static_cast<unsigned long>(error));
    return false;
  }
  if (suspended) {
    g_suspended_thread = info.hThread;
  } else {
    CloseHandle(info.hThread);
  }
  g_session.process = info.hProcess;
  g_session.pid = info.dwProcessId;
  g_session.window_pid = info.dwProcessId;
  Say("started %lu%s", static_cast<unsigned long>(info.dwProcessId), suspended ? " suspended" : "");
  return true;
}

bool RunStart(const Step& step, std::string* failure)
{
  return StartProgram(step, false, failure);
}

// A slowed program's main thread runs kSlowRunMs out of every kSlowCycleMs
// until the program ends, so that work which a fast machine finishes within
// a time limit of the program's own (the verification window's delay) is
// slow on purpose, not by chance.
constexpr DWORD kSlowRunMs = 2;
constexpr DWORD kSlowCycleMs = 10;

struct SlowedProgram {
  HANDLE thread;
  HANDLE process;
};

DWORD WINAPI SlowDown(void* param)
{
  SlowedProgram* slowed = static_cast<SlowedProgram*>(param);
  for (;;) {
    ResumeThread(slowed->thread);
    if (WaitForSingleObject(slowed->process, kSlowRunMs) == WAIT_OBJECT_0) {
      break;
    }
    SuspendThread(slowed->thread);
    if (WaitForSingleObject(slowed->process, kSlowCycleMs - kSlowRunMs) == WAIT_OBJECT_0) {
      break;
    }
  }
  CloseHandle(slowed->thread);
  CloseHandle(slowed->process);
  delete slowed;
  return 0;
}

// Starts a program suspended and lets a thread of the driver run it slowly.
bool RunStartSlow(const Step& step, std::string* failure)
{
  if (!StartProgram(step, true, failure)) {
    return false;
  }
  HANDLE process = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), g_session.process, GetCurrentProcess(), &process, SYNCHRONIZE, FALSE,
                       0)) {
    *failure = Format("cannot duplicate the process handle (error %lu)", static_cast<unsigned long>(GetLastError()));
    return false;
  }
  SlowedProgram* slowed = new SlowedProgram{g_suspended_thread, process};
  g_suspended_thread = nullptr;
  HANDLE thread = CreateThread(nullptr, 0, SlowDown, slowed, 0, nullptr);
  if (!thread) {
    *failure = Format("cannot start the slowing thread (error %lu)", static_cast<unsigned long>(GetLastError()));
    return false;
  }
  CloseHandle(thread);
  Say("slowed to %lu of %lu ms", static_cast<unsigned long>(kSlowRunMs), static_cast<unsigned long>(kSlowCycleMs));
  return true;
}

bool RunStartSuspended(const Step& step, std::string* failure)
{
  return StartProgram(step, true, failure);
}

bool RunResume(const Step&, std::string* failure)
{
  if (!g_suspended_thread) {
    *failure = "no program was started suspended";
    return false;
  }
  ResumeThread(g_suspended_thread);
  CloseHandle(g_suspended_thread);
  g_suspended_thread = nullptr;
  Say("resumed");
  return true;
}

// Renames a file (for example the file of a program started suspended).
bool RunMove(const Step& step, std::string* failure)
{
  if (!MoveFileW(Wide(step.args[0]).c_str(), Wide(step.args[1]).c_str())) {
    *failure = Format("cannot move %s to %s (error %lu)", step.args[0].c_str(), step.args[1].c_str(),
                      static_cast<unsigned long>(GetLastError()));
    return false;
  }
  Say("moved %s", step.args[0].c_str());
  return true;
}

// A window pattern: "class=NAME", "=TITLE" (equal) or TITLE (a substring),
// optionally after "new:" to skip the current window (a message box that has
// the same class or title as the window that opened it).
bool Matches(const TopWindow& window, const std::string& pattern)
{
  const char* p = pattern.c_str();
  if (strncmp(p, "new:", 4) == 0) {
    if (window.hwnd == g_session.window) {
      return false;
    }
    p += 4;
  }
  if (strncmp(p, "class=", 6) == 0) {
    return lstrcmpiW(Wide(window.class_name).c_str(), Wide(p + 6).c_str()) == 0;
  }
  if (p[0] == '=') {
    return window.title == p + 1;
  }
  return window.title.find(p) != std::string::npos;
}

// A window's title can change in the middle of the work its thread is doing
// (a wizard titles its frame before it builds the page). A message sent to the
// window is handled only once that work is done, so after it the window is
// complete.
void Settle(HWND window)
{
  Send(window, WM_NULL, 0, 0, nullptr);
}

// A message box the steps did not ask for: a program that shows one (a
// start-up error, a damaged file) waits for an answer and would keep a wait
// for another window or for its end going until the step's bound. Such a
// step fails at once and names the box. The current window is left out: it
// may be a box the steps just answered, on its way out.
bool UnexpectedMessageBox(const std::vector<TopWindow>& windows, const std::string* pattern,
                          std::string* failure)
{
  for (const TopWindow& window : windows) {
    std::string text;
    if (window.hwnd == g_session.window || !MessageBoxText(window.hwnd, &text)) {
      continue;
    }
    if (pattern && Matches(window, *pattern)) {
      continue;
    }
    // A real box waits for its answer; a window that was being torn down
    // while it was read (a closing wizard frame) is gone or different a
    // moment later.
    Sleep(kBoxSettleMs);
    std::string again;
    if (!MessageBoxText(window.hwnd, &again) || again != text) {
      continue;
    }
    *failure = Format("a message box %s with the text %s appeared", Quote(window.title).c_str(),
                      Quote(text).c_str());
    return true;
  }
  return false;
}

bool RunWait(const Step& step, std::string* failure)
{
  if (!NeedProcess(failure)) {
    return false;
  }
  const std::string& pattern = step.args[0];
  DWORD start = GetTickCount();
  for (;;) {
    for (const TopWindow& window : ProcessWindows(g_session.window_pid)) {
      if (Matches(window, pattern)) {
        g_session.window = window.hwnd;
        Settle(window.hwnd);
        Say("window %s class=%s title=%s", HandleText(window.hwnd).c_str(),
            window.class_name.c_str(), Quote(window.title).c_str());
        return true;
      }
    }
    if (UnexpectedMessageBox(ProcessWindows(g_session.pid), &pattern, failure)) {
      *failure += Format(" while waiting for window %s", Quote(pattern).c_str());
      return false;
    }
    if (HasExited(g_session.process)) {
      *failure = Format("process exited with code %lu before window %s appeared",
                        static_cast<unsigned long>(ExitCodeOf(g_session.process)),
                        Quote(pattern).c_str());
      return false;
    }
    if (TimedOut(start, step.timeout_ms)) {
      *failure = Format("timeout waiting for window %s", Quote(pattern).c_str());
      return false;
    }
    Sleep(kPollMs);
  }
}

// Follows a program that hands over to another process (an uninstaller that
// relaunches a copy of itself): waits for a window of any process and makes
// that process and window the current ones.
// attach: a window of any process; the session goes over to its process.
// follow: a window of a process that the started one started (an
// uninstaller that waits for its temporary copy); the session still waits
// for the started process.
bool FindAnyWindow(const Step& step, bool take_process, std::string* failure)
{
  const std::string& pattern = step.args[0];
  const DWORD launcher = g_session.pid;
  DWORD start = GetTickCount();
  for (;;) {
    std::vector<DWORD> family;
    if (!take_process) {
      family = ProcessFamily(g_session.pid);
    }
    std::vector<TopWindow> windows = AllWindows();
    // A box of a process the current one started (the relaunched copy
    // failing at start-up) ends the wait; boxes of unrelated programs do not.
    for (const TopWindow& window : windows) {
      std::string text;
      DWORD pid = 0;
      GetWindowThreadProcessId(window.hwnd, &pid);
      if (launcher && !Matches(window, pattern) && MessageBoxText(window.hwnd, &text) &&
          StartedBy(pid, ParentOf(pid), launcher)) {
        *failure = Format("process %lu, started by the current one, shows a message box %s with the text %s "
                          "instead of window %s",
                          static_cast<unsigned long>(pid), Quote(window.title).c_str(), Quote(text).c_str(),
                          Quote(pattern).c_str());
        // Like a process that outlives its test, it is ended.
        HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
        if (child) {
          TerminateProcess(child, 1);
          CloseHandle(child);
        }
        return false;
      }
    }
    for (const TopWindow& window : windows) {
      if (!Matches(window, pattern)) {
        continue;
      }
      DWORD pid = 0;
      GetWindowThreadProcessId(window.hwnd, &pid);
      bool in_family = false;
      for (DWORD member : family) {
        in_family = in_family || member == pid;
      }
      if (!take_process && !in_family) {
        continue;
      }
      if (take_process) {
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
        if (!process) {
          continue;
        }
        g_session.process = process;
        g_session.pid = pid;
      }
      g_session.window_pid = pid;
      g_session.window = window.hwnd;
      Settle(window.hwnd);
      Say("%s %lu window %s class=%s title=%s", take_process ? "attached" : "following",
          static_cast<unsigned long>(pid), HandleText(window.hwnd).c_str(), window.class_name.c_str(),
          Quote(window.title).c_str());
      return true;
    }
    if (TimedOut(start, step.timeout_ms)) {
      *failure = Format("timeout waiting for a window %s of any process", Quote(pattern).c_str());
      return false;
    }
    Sleep(kPollMs);
  }
}

bool RunAttach(const Step& step, std::string* failure)
{
  return FindAnyWindow(step, true, failure);
}

bool RunFollow(const Step& step, std::string* failure)
{
  return FindAnyWindow(step, false, failure);
}

bool RunDump(const Step&, std::string* failure)
{
  if (!NeedWindow(failure)) {
    return false;
  }
  Say("title %s", Quote(TitleOf(g_session.window)).c_str());
  // A right-to-left window says so, and its controls say where they are
  // (screen pixels from the window's left edge), so that a test sees them
  // mirrored.
  const bool right_to_left = (GetWindowLongA(g_session.window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  RECT frame = {};
  GetWindowRect(g_session.window, &frame);
  if (right_to_left) {
    Say("layout rtl");
  }
  for (HWND control : Descendants(g_session.window)) {
    int id = GetDlgCtrlID(control);
    std::string text;
    if (!ControlText(control, &text)) {
      *failure = Format("control %d does not answer WM_GETTEXT", id);
      return false;
    }
    std::string line = Format("control id=%d class=%s text=", id, ClassOf(control).c_str());
    line += Quote(text);
    line += Format(" enabled=%d visible=%d", IsWindowEnabled(control) ? 1 : 0,
                   IsWindowVisible(control) ? 1 : 0);
    if (IsCheckable(control)) {
      DWORD_PTR check = 0;
      if (!Send(control, BM_GETCHECK, 0, 0, &check)) {
        *failure = Format("control %d does not answer BM_GETCHECK", id);
        return false;
      }
      line += Format(" checked=%lu", static_cast<unsigned long>(check));
    }
    if (right_to_left) {
      RECT r = {};
      GetWindowRect(control, &r);
      line += Format(" rtl=%d left=%ld right=%ld",
                     (GetWindowLongA(control, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0 ? 1 : 0, r.left - frame.left,
                     r.right - frame.left);
    }
    Say("%s", line.c_str());
    if (IsClass(control, "ListBox") && !DumpItems(control, id, kListBox, failure)) {
      return false;
    }
    if (IsClass(control, "ComboBox") && !DumpItems(control, id, kComboBox, failure)) {
      return false;
    }
  }
  return true;
}

// Posted, never sent: a click that opens a modal box would keep a sent
// message from returning until the box closes.
bool RunClick(const Step& step, std::string* failure)
{
  int id = Number(step.args[0]);
  HWND control = NeedControl(id, failure);
  if (!control) {
    return false;
  }
  if (!IsWindowVisible(control)) {
    *failure = Format("control %d is hidden", id);
    return false;
  }
  if (!IsWindowEnabled(control)) {
    *failure = Format("control %d is disabled", id);
    return false;
  }
  PostMessageA(GetParent(control), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(control));
  Say("clicked %d", id);
  return true;
}

// A press of the button itself (BM_CLICK), as a mouse click makes it: a
// check box or radio button changes its state before it tells its parent.
// Posted, like click.
bool RunPress(const Step& step, std::string* failure)
{
  int id = Number(step.args[0]);
  HWND control = NeedControl(id, failure);
  if (!control) {
    return false;
  }
  if (!IsWindowVisible(control) || !IsWindowEnabled(control)) {
    *failure = Format("control %d is hidden or disabled", id);
    return false;
  }
  PostMessageA(control, BM_CLICK, 0, 0);
  Say("pressed %d", id);
  return true;
}

bool RunClose(const Step&, std::string* failure)
{
  if (!NeedWindow(failure)) {
    return false;
  }
  PostMessageA(g_session.window, WM_CLOSE, 0, 0);
  Say("closed");
  return true;
}

// Posted to the control, so the target's message loop sees the key as if
// typed and its dialog manager can act on Escape, Enter and Tab.
bool RunKey(const Step& step, std::string* failure)
{
  int id = Number(step.args[0]);
  int vk = Number(step.args[1]);
  HWND control = NeedControl(id, failure);
  if (!control) {
    return false;
  }
  LPARAM scan = static_cast<LPARAM>(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC) & 0xFF) << 16;
  LPARAM released = static_cast<LPARAM>(0xC0000000u);  // previous state down, transition up
  PostMessageA(control, WM_KEYDOWN, vk, 1 | scan);
  PostMessageA(control, WM_KEYUP, vk, 1 | scan | released);
  Say("key %d %d", id, vk);
  return true;
}

bool RunSetText(const Step& step, std::string* failure)
{
  int id = Number(step.args[0]);
  HWND control = NeedControl(id, failure);
  if (!control) {
    return false;
  }
  std::wstring text = Wide(step.args[1]);
  if (!Send(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), nullptr)) {
    *failure = Format("control %d does not answer WM_SETTEXT", id);
    return false;
  }
  Say("settext %d", id);
  return true;
}

bool RunSelect(const Step& step, std::string* failure)
{
  int id = Number(step.args[0]);
  int index = Number(step.args[1]);
  HWND control = NeedControl(id, failure);
  if (!control) {
    return false;
  }
  DWORD_PTR result = 0;
  WORD notification = 0;
  bool sent = false;
  if (IsClass(control, "ListBox")) {
    LONG style = GetWindowLongA(control, GWL_STYLE);
    if (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) {
      sent = Send(control, LB_SETSEL, TRUE, index, &result);
    } else {
      sent = Send(control, LB_SETCURSEL, index, 0, &result);
    }
    notification = LBN_SELCHANGE;
  } else if (IsClass(control, "ComboBox")) {
    sent = Send(control, CB_SETCURSEL, index, 0, &result);
    notification = CBN_SELCHANGE;
  } else {
    *failure = Format("control %d is not a list box or combo box", id);
    return false;
  }
  if (!sent) {
    *failure = Format("control %d does not answer the selection", id);
    return false;
  }
  // LB_ERR and CB_ERR are both -1, which is also the answer to deselecting.
  if (static_cast<LRESULT>(result) == LB_ERR && index != -1) {
    *failure = Format("control %d has no item %d", id, index);
    return false;
  }
  PostMessageA(GetParent(control), WM_COMMAND, MAKEWPARAM(id, notification),
               reinterpret_cast<LPARAM>(control));
  Say("selected %d %d", id, index);
  return true;
}

// The control is looked up on every poll: a page change may create it anew.
bool RunWaitText(const Step& step, std::string* failure)
{
  int id = Number(step.args[0]);
  const std::string& wanted = step.args[1];
  std::string last = "(no such control)";
  DWORD start = GetTickCount();
  for (;;) {
    if (!NeedWindow(failure)) {
      return false;
    }
    HWND control = FindControl(g_session.window, id);
    std::string text;
    if (control && ControlText(control, &text)) {
      if (text.find(wanted) != std::string::npos) {
        Say("text %d %s", id, Quote(text).c_str());
        return true;
      }
      last = Quote(text);
    }
    if (TimedOut(start, step.timeout_ms)) {
      *failure = Format("timeout waiting for text %s in control %d (last text %s)",
                        Quote(wanted).c_str(), id, last.c_str());
      return false;
    }
    Sleep(kPollMs);
  }
}

bool RunWaitGone(const Step& step, std::string* failure)
{
  if (!g_session.window) {
    *failure = "no current window (use wait first)";
    return false;
  }
  DWORD start = GetTickCount();
  while (IsWindow(g_session.window) && IsWindowVisible(g_session.window)) {
    if (TimedOut(start, step.timeout_ms)) {
      *failure = Format("timeout waiting for window %s to go",
                        HandleText(g_session.window).c_str());
      return false;
    }
    Sleep(kPollMs);
  }
  Say("gone");
  return true;
}

// kill: ends the process whose window the last wait, attach or follow found
// (for a followed window, the copy, not the started process), as a crash or
// the task manager would, and waits until it is gone.
bool RunKill(const Step&, std::string* failure)
{
  if (!NeedWindow(failure)) {
    return false;
  }
  const DWORD pid = g_session.window_pid;
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (!process || !TerminateProcess(process, kKilledExitCode) || WaitForSingleObject(process, 10000) != WAIT_OBJECT_0) {
    *failure = Format("cannot end process %lu", static_cast<unsigned long>(pid));
    if (process) {
      CloseHandle(process);
    }
    return false;
  }
  CloseHandle(process);
  g_session.window = nullptr;
  Say("killed %lu", static_cast<unsigned long>(pid));
  return true;
}

bool EndWithExit()
{
  Say("exit %lu", static_cast<unsigned long>(ExitCodeOf(g_session.process)));
  return true;
}

// A process that outlives its test is ended, so it cannot disturb the next.
bool FailWithTimeout(std::string* failure)
{
  TerminateProcess(g_session.process, 1);
  *failure = "timeout waiting for exit";
  return false;
}

bool RunExit(const Step& step, std::string* failure)
{
  if (!NeedProcess(failure)) {
    return false;
  }
  DWORD start = GetTickCount();
  while (WaitForSingleObject(g_session.process, kPollMs) != WAIT_OBJECT_0) {
    if (UnexpectedMessageBox(ProcessWindows(g_session.pid), nullptr, failure)) {
      TerminateProcess(g_session.process, 1);
      *failure += " while waiting for the process to end";
      return false;
    }
    if (TimedOut(start, step.timeout_ms)) {
      return FailWithTimeout(failure);
    }
  }
  return EndWithExit();
}

// Reports every window the process shows until it ends. Only watching: the
// windows may be answered by someone else (quolvera check answers them with
// a second driver). With boxes_fail, a message box ends the step at once
// instead: for a run that must show none.
bool Watch(const Step& step, std::string* failure, bool boxes_fail)
{
  if (!NeedProcess(failure)) {
    return false;
  }
  std::vector<TopWindow> seen;
  DWORD start = GetTickCount();
  std::vector<DWORD> family;
  for (int poll = 0;; ++poll) {
    if (poll % 10 == 0) {
      family = ProcessFamily(g_session.pid);
    }
    std::vector<TopWindow> windows;
    for (DWORD pid : family) {
      std::vector<TopWindow> of_pid = ProcessWindows(pid);
      windows.insert(windows.end(), of_pid.begin(), of_pid.end());
    }
    for (const TopWindow& window : windows) {
      TopWindow* known = nullptr;
      for (TopWindow& s : seen) {
        if (s.hwnd == window.hwnd) {
          known = &s;
        }
      }
      if (known && known->title == window.title) {
        continue;
      }
      if (known) {
        known->title = window.title;
      } else {
        seen.push_back(window);
      }
      Say("seen %s class=%s title=%s", HandleText(window.hwnd).c_str(),
          window.class_name.c_str(), Quote(window.title).c_str());
    }
    if (WaitForSingleObject(g_session.process, kWatchPollMs) == WAIT_OBJECT_0) {
      return EndWithExit();
    }
    if (boxes_fail && UnexpectedMessageBox(windows, nullptr, failure)) {
      TerminateProcess(g_session.process, 1);
      *failure += " while watching the process";
      return false;
    }
    if (TimedOut(start, step.timeout_ms)) {
      return FailWithTimeout(failure);
    }
  }
}

bool RunWatch(const Step& step, std::string* failure)
{
  return Watch(step, failure, false);
}

bool RunWatchSilent(const Step& step, std::string* failure)
{
  return Watch(step, failure, true);
}

bool RunSleep(const Step& step, std::string*)
{
  Sleep(static_cast<DWORD>(Number(step.args[0])));
  return true;
}

// Creates an empty file: lets a test on the other side of Wine know that the
// steps before it have happened (for example, to take a screenshot then).
bool RunTouch(const Step& step, std::string* failure)
{
  HANDLE file = CreateFileW(Wide(step.args[0]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *failure = Format("cannot create %s", step.args[0].c_str());
    return false;
  }
  CloseHandle(file);
  Say("touched %s", step.args[0].c_str());
  return true;
}

// Prints what Windows itself reads of a file's resources: the version
// information through the version API, the application manifest and the
// entries of icon group 103.
bool RunFileInfo(const Step& step, std::string* failure)
{
  std::wstring path = Wide(step.args[0]);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<char> info(size ? size : 1);
  if (size && GetFileVersionInfoW(path.c_str(), 0, size, info.data())) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && length >= sizeof *fixed) {
      Say("fixed signature=%08lx file=%u.%u.%u.%u product=%u.%u.%u.%u", fixed->dwSignature,
          HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
          LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
          HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
    }
    WORD* translation = nullptr;
    if (VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
        length >= 4) {
      Say("translation %04x%04x", translation[0], translation[1]);
      const char* const names[] = {"CompanyName", "FileDescription", "FileVersion", "LegalCopyright",
                                   "OriginalFilename", "ProductName", "ProductVersion"};
      for (const char* name : names) {
        std::string query = Format("\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], name);
        wchar_t* value = nullptr;
        if (VerQueryValueW(info.data(), Wide(query).c_str(), reinterpret_cast<void**>(&value), &length)) {
          Say("string %s %s", name, Quote(Utf8(value)).c_str());
        }
      }
    }
  } else {
    Say("no version information");
  }
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    *failure = Format("cannot load %s as data", step.args[0].c_str());
    return false;
  }
  if (HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    const char* text = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
    Say("manifest %s", Quote(std::string(text, SizeofResource(module, manifest))).c_str());
  } else {
    Say("no manifest");
  }
  if (HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(103), MAKEINTRESOURCEW(14))) {
    const BYTE* g = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
    int count = g[4] | g[5] << 8;
    for (int i = 0; i < count; ++i) {
      const BYTE* e = g + 6 + 14 * i;
      int id = e[12] | e[13] << 8;
      HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));
      Say("icon %dx%d bits=%d bytes=%lu id=%d found=%d", e[0] ? e[0] : 256, e[1] ? e[1] : 256, e[6] | e[7] << 8,
          static_cast<unsigned long>(e[8] | e[9] << 8 | e[10] << 16 | e[11] << 24), id,
          image ? static_cast<int>(SizeofResource(module, image)) : -1);
    }
  }
  FreeLibrary(module);
  return true;
}

// A pixel of the screen as it is shown, or CLR_INVALID.
COLORREF ScreenPixel(int x, int y)
{
  HDC screen = GetDC(nullptr);
  COLORREF colour = GetPixel(screen, x, y);
  ReleaseDC(nullptr, screen);
  return colour;
}

int ColourDistance(COLORREF a, COLORREF b)
{
  return abs(GetRValue(a) - GetRValue(b)) + abs(GetGValue(a) - GetGValue(b)) + abs(GetBValue(a) - GetBValue(b));
}

// How the current window's title bar is drawn: the first row of its caption,
// right of the title text and left of the buttons, is nearer to the active
// or to the inactive caption colours (either end of their gradients).
// Whether the window is the foreground window is said beside it.
bool RunCaption(const Step&, std::string* failure)
{
  if (!NeedWindow(failure)) {
    return false;
  }
  HWND window = g_session.window;
  RECT r;
  GetWindowRect(window, &r);
  const int border = GetSystemMetrics(SM_CYDLGFRAME);
  const int x = r.right - border - 3 * GetSystemMetrics(SM_CXSIZE);
  const int y = r.top + border + 1;
  const COLORREF seen = ScreenPixel(x, y);
  auto nearest = [&](int a, int b) {
    int da = ColourDistance(seen, GetSysColor(a));
    int db = ColourDistance(seen, GetSysColor(b));
    return da < db ? da : db;
  };
  const int active = nearest(COLOR_ACTIVECAPTION, COLOR_GRADIENTACTIVECAPTION);
  const int inactive = nearest(COLOR_INACTIVECAPTION, COLOR_GRADIENTINACTIVECAPTION);
  Say("caption drawn=%s foreground=%d rgb=%06lx", active < inactive ? "active" : "inactive",
      GetForegroundWindow() == window ? 1 : 0, static_cast<unsigned long>(seen & 0xFFFFFF));
  return true;
}

// The colour of a pixel of control ID as shown, at X,Y of its client area.
bool RunPixel(const Step& step, std::string* failure)
{
  int id = Number(step.args[0]);
  HWND control = NeedControl(id, failure);
  if (!control) {
    return false;
  }
  POINT p = {Number(step.args[1]), Number(step.args[2])};
  ClientToScreen(control, &p);
  Say("pixel %d %s %s %06lx", id, step.args[1].c_str(), step.args[2].c_str(),
      static_cast<unsigned long>(ScreenPixel(p.x, p.y) & 0xFFFFFF));
  return true;
}

// How TEXT's letter C looks drawn alone by DrawTextW, as the controls draw
// their texts (right-to-left letters shaped, others through the font's
// linked fonts), in FONT, black on white.
std::vector<DWORD> DrawnAlone(HFONT font, wchar_t c)
{
  constexpr int kSide = 64;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = kSide;
  info.bmiHeader.biHeight = -kSide;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  HGDIOBJ old_font = SelectObject(dc, font);
  RECT all = {0, 0, kSide, kSide};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  DrawTextW(dc, &c, 1, &all, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  GdiFlush();
  const DWORD* pixels = static_cast<const DWORD*>(bits);
  std::vector<DWORD> drawn(pixels, pixels + kSide * kSide);
  SelectObject(dc, old_font);
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return drawn;
}

// How many letters of TEXT control ID's font (and the fonts linked to it)
// draws as the box of a missing letter: drawn alone, a letter looks exactly
// like U+FFFF, which no font has.
bool RunMissing(const Step& step, std::string* failure)
{
  int id = Number(step.args[0]);
  HWND control = NeedControl(id, failure);
  if (!control) {
    return false;
  }
  DWORD_PTR font = 0;
  SendMessageTimeoutW(control, WM_GETFONT, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &font);
  HFONT used = font ? reinterpret_cast<HFONT>(font) : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  const std::vector<DWORD> box = DrawnAlone(used, 0xFFFF);
  int missing = 0;
  for (wchar_t c : Wide(step.args[1])) {
    if (c != L' ' && DrawnAlone(used, c) == box) {
      ++missing;
    }
  }
  LOGFONTW logical = {};
  GetObjectW(used, sizeof logical, &logical);
  Say("missing %d %d font %s %ld", id, missing, Quote(Utf8(logical.lfFaceName)).c_str(),
      static_cast<long>(logical.lfHeight));
  return true;
}

// A registry value as the W functions read it: "value TYPE TEXT" with the
// text in UTF-8 for the string types (reg query prints in the console's code
// page, which drops what that lacks). KEY starts with HKLM\ or HKCU\.
bool RunRegValue(const Step& step, std::string* failure)
{
  const std::string& key = step.args[0];
  HKEY root = nullptr;
  if (key.compare(0, 5, "HKLM\\") == 0) {
    root = HKEY_LOCAL_MACHINE;
  } else if (key.compare(0, 5, "HKCU\\") == 0) {
    root = HKEY_CURRENT_USER;
  } else {
    *failure = Format("the key %s starts with neither HKLM\\ nor HKCU\\", Quote(key).c_str());
    return false;
  }
  HKEY opened = nullptr;
  LONG status = RegOpenKeyExW(root, Wide(key.substr(5)).c_str(), 0, KEY_QUERY_VALUE, &opened);
  if (status != ERROR_SUCCESS) {
    *failure = Format("cannot open %s (error %ld)", Quote(key).c_str(), status);
    return false;
  }
  std::wstring name = Wide(step.args[1]);
  DWORD type = 0;
  DWORD size = 0;
  status = RegQueryValueExW(opened, name.c_str(), nullptr, &type, nullptr, &size);
  std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
  if (status == ERROR_SUCCESS) {
    status = RegQueryValueExW(opened, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  }
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS) {
    *failure = Format("no value %s in %s (error %ld)", Quote(step.args[1]).c_str(), Quote(key).c_str(), status);
    return false;
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    Say("value %s %s", type == REG_SZ ? "REG_SZ" : "REG_EXPAND_SZ", Quote(Utf8(data.data())).c_str());
  } else {
    Say("value type %lu bytes %lu", static_cast<unsigned long>(type), static_cast<unsigned long>(size));
  }
  return true;
}

// The system's ANSI and OEM code pages, as the programs the driver starts
// see them (under Wine they follow the locale Wine was started in).
bool RunCodePage(const Step&, std::string*)
{
  Say("codepage %u oem %u", GetACP(), GetOEMCP());
  return true;
}

const StepKind kStepKinds[] = {
    {"start", "s", false, 0, RunStart},
    {"startsuspended", "s", false, 0, RunStartSuspended},
    {"startslow", "s", false, 0, RunStartSlow},
    {"resume", "", false, 0, RunResume},
    {"move", "ss", false, 0, RunMove},
    {"wait", "s", true, kDefaultWaitMs, RunWait},
    {"attach", "s", true, kDefaultWaitMs, RunAttach},
    {"follow", "s", true, kDefaultWaitMs, RunFollow},
    {"dump", "", false, 0, RunDump},
    {"click", "n", false, 0, RunClick},
    {"press", "n", false, 0, RunPress},
    {"close", "", false, 0, RunClose},
    {"key", "nn", false, 0, RunKey},
    {"settext", "ns", false, 0, RunSetText},
    {"select", "nn", false, 0, RunSelect},
    {"waittext", "ns", true, kDefaultWaitMs, RunWaitText},
    {"waitgone", "", true, kDefaultWaitMs, RunWaitGone},
    {"kill", "", false, 0, RunKill},
    {"exit", "", true, kDefaultExitMs, RunExit},
    {"watch", "", true, kDefaultWatchMs, RunWatch},
    {"watchsilent", "", true, kDefaultWatchMs, RunWatchSilent},
    {"sleep", "n", false, 0, RunSleep},
    {"touch", "s", false, 0, RunTouch},
    {"fileinfo", "s", false, 0, RunFileInfo},
    {"caption", "", false, 0, RunCaption},
    {"pixel", "nnn", false, 0, RunPixel},
    {"missing", "ns", false, 0, RunMissing},
    {"codepage", "", false, 0, RunCodePage},
    {"regvalue", "ss", false, 0, RunRegValue},
};

// ---------------------------------------------------------------------------
// Command line

bool IsNumber(const char* text, bool allow_sign)
{
  if (allow_sign && *text == '-') {
    ++text;
  }
  if (!*text) {
    return false;
  }
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') {
      return false;
    }
  }
  return true;
}

// Reads every step before running any, so that a typo cannot leave a
// half-driven program behind. An optional timeout is taken when the next
// argument is a number; no step is named by one.
bool ParseSteps(int argc, char** argv, std::vector<Step>* steps, std::string* problem)
{
  int i = 1;
  while (i < argc) {
    const StepKind* kind = nullptr;
    for (const StepKind& k : kStepKinds) {
      if (strcmp(argv[i], k.name) == 0) {
        kind = &k;
      }
    }
    if (!kind) {
      *problem = Format("unknown step %s", Quote(argv[i]).c_str());
      return false;
    }
    ++i;
    Step step = {kind, {}, kind->default_timeout_ms};
    for (const char* a = kind->args; *a; ++a) {
      if (i >= argc) {
        *problem = Format("step %s needs %d argument(s)", kind->name,
                          static_cast<int>(strlen(kind->args)));
        return false;
      }
      if (*a == 'n' && !IsNumber(argv[i], true)) {
        *problem = Format("step %s: %s is not a number", kind->name, Quote(argv[i]).c_str());
        return false;
      }
      step.args.push_back(argv[i++]);
    }
    if (kind->optional_timeout && i < argc && IsNumber(argv[i], false)) {
      step.timeout_ms = static_cast<DWORD>(strtoul(argv[i++], nullptr, 10));
    }
    steps->push_back(step);
  }
  if (steps->empty()) {
    *problem = "no steps given";
    return false;
  }
  return true;
}

void PrintUsage()
{
  fputs("usage: quolvera-driver STEP...\n"
        "  start CMDLINE             wait TITLE|=TITLE|class=NAME [MS]\n"
        "  dump                      click ID\n"
        "  close                     key ID VK\n"
        "  settext ID TEXT           select ID INDEX\n"
        "  waittext ID TEXT [MS]     waitgone [MS]\n"
        "  exit [MS]                 watch [MS] (windows of the program and those it starts)\n"
        "  watchsilent [MS]          (watch; a message box fails the step at once)\n"
        "  sleep MS                  touch PATH\n"
        "  attach TITLE [MS]         (a window of any process becomes the current one)\n"
        "  follow TITLE [MS]         (a window of a program the started one started; exit still\n"
        "                            waits for the started program)\n"
        "  startsuspended CMDLINE    resume\n"
        "  startslow CMDLINE         (its main thread runs 2 ms of every 10 until it ends)\n"
        "  move FROM TO              kill (ends the current window's process with 99)\n"
        "  fileinfo PATH             (version information, manifest and icons of a file)\n"
        "  caption                   (the current window's title bar: drawn active or not)\n"
        "  pixel ID X Y              (a pixel of control ID as shown, in its client area)\n"
        "  missing ID TEXT           (letters of TEXT that control ID's font draws as boxes)\n"
        "  press ID                  (BM_CLICK: the button changes its state as if clicked)\n"
        "  codepage                  (the system's ANSI and OEM code pages)\n"
        "  regvalue KEY NAME         (a registry value, KEY under HKLM\\ or HKCU\\)\n"
        "A wait pattern may start with new: to skip the current window.\n",
        stderr);
}

}  // namespace

// wmain: the arguments arrive in UTF-16 whatever the ANSI code page, and
// are held in UTF-8 like every other text of the driver.
int wmain(int argc, wchar_t** wargv)
{
  std::vector<std::string> utf8_args;
  for (int i = 0; i < argc; ++i) {
    utf8_args.push_back(Utf8(wargv[i]));
  }
  std::vector<char*> args;
  for (std::string& arg : utf8_args) {
    args.push_back(&arg[0]);
  }
  char** argv = args.data();
  // Binary mode: the tests read "\n"-ended lines, not "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<Step> steps;
  std::string problem;
  if (!ParseSteps(argc, argv, &steps, &problem)) {
    Say("error: %s", problem.c_str());
    PrintUsage();
    return kExitUsage;
  }
  for (const Step& step : steps) {
    std::string failure;
    if (!step.kind->run(step, &failure)) {
      Say("error: %s", failure.c_str());
      return kExitStepFailed;
    }
  }
  return kExitOk;
}
