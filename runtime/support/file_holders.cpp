// The running programs that hold a file the installation must replace: every
// process that has it loaded, as its program or as one of its modules, found
// through the system's process and module lists. Closing them means asking:
// WM_CLOSE to their top-level windows and a bounded wait, never ending them.
#include "file_holders.h"

#include <windows.h>
// The process and module lists build on the types of windows.h.
#include <tlhelp32.h>

#include "static_base.h"

namespace quolvera {

namespace {

constexpr int kMaxHolders = 16;
// How long each holder gets to end once asked.
constexpr DWORD kCloseWaitMs = 5000;

// One object, which each function reaches from one register (StaticBase)
// instead of an absolute address, and a base relocation, at every use.
struct FileHolders {
  int HolderCount;
  DWORD HolderIds[kMaxHolders];
};
FileHolders Holders;

// Whether process id has path loaded. A process whose modules cannot be
// listed (another user's, one ending) holds nothing we could close. Out of
// line: the process loop around it keeps its registers.
__attribute__((noinline)) bool HasLoaded(DWORD id, const wchar_t* path) {
  HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, id);
  if (modules == INVALID_HANDLE_VALUE) return false;
  MODULEENTRY32W module;
  module.dwSize = sizeof module;
  bool found = false;
  for (BOOL more = Module32FirstW(modules, &module); more && !found; more = Module32NextW(modules, &module)) {
    found = lstrcmpiW(module.szExePath, path) == 0;
  }
  CloseHandle(modules);
  return found;
}

BOOL CALLBACK AskToClose(HWND window, LPARAM) {
  FileHolders* const holders = StaticBase(&Holders);
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  for (int i = 0; i < holders->HolderCount; ++i) {
    if (holders->HolderIds[i] == id) PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

}  // namespace

int FindFileHolders(const wchar_t* path, wchar_t* text, int capacity) {
  FileHolders* const holders = StaticBase(&Holders);
  holders->HolderCount = 0;
  HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (processes == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W process;
  process.dwSize = sizeof process;
  int length = lstrlenW(text);
  for (BOOL more = Process32FirstW(processes, &process); more && holders->HolderCount < kMaxHolders;
       more = Process32NextW(processes, &process)) {
    // The installer itself never has a file it writes loaded.
    if (!HasLoaded(process.th32ProcessID, path)) continue;
    holders->HolderIds[holders->HolderCount++] = process.th32ProcessID;
    // "  name\r\n", while it fits (a name has at most MAX_PATH characters).
    if (length + MAX_PATH + 5 > capacity) continue;
    length += wsprintfW(text + length, L"  %s\r\n", process.szExeFile);
  }
  CloseHandle(processes);
  return holders->HolderCount;
}

void CloseFileHolders() {
  FileHolders* const holders = StaticBase(&Holders);
  EnumWindows(AskToClose, 0);
  for (int i = 0; i < holders->HolderCount; ++i) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, holders->HolderIds[i]);
    if (!process) continue;
    WaitForSingleObject(process, kCloseWaitMs);
    CloseHandle(process);
  }
}

}  // namespace quolvera
