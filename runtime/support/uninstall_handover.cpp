// The hand-over between a launching uninstaller and its temporary copy.
#include "uninstall_handover.h"

#include <winternl.h>

#include "directories.h"
#include "file_io.h"
#include "format.h"
#include "installer_file.h"
#include "reboot_move.h"
#include "static_base.h"
#include "switches.h"
#include "text_helpers.h"

namespace quolvera {
namespace {

const char kHandOverVariable[] = "QUOLVERA_UNINSTALL_HANDOVER";  // widened at use
// Three handles and the silent and close-apps flags (bits 0 and 1) with the
// launcher's language above them in lower-case hex, then the launcher's
// path, separated by "|", which no path holds.
constexpr int kHandOverValues = 4;
constexpr int kHandOverHeadSize = kHandOverValues * (2 * sizeof(ULONG_PTR) + 1);  // "%lx|%lx|%lx|%x|"
constexpr int kHandOverSize = kHandOverHeadSize + kTextSize;
constexpr DWORD kLauncherEndWaitMs = 30000;
constexpr int kDeleteAttempts = 50;  // the file of a process that just ended may stay locked a moment
constexpr DWORD kDeleteRetryMs = 100;

// The pseudo handle that stands for the calling process, the value
// GetCurrentProcess always returns.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

// The first word the copy writes into the pipe; its exit code follows.
constexpr uint32_t kReadyWord = 0x59444552;  // "REDY"

using QueryProcessFunction = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

struct HandOver {
  bool present;
  bool ready_sent;        // copy: the ready word is in the pipe
  bool copy_side;         // read from the environment: this process is the copy
  HANDLE result_pipe;     // launcher: the read end; copy: the write end
  HANDLE launcher;        // copy: the launcher's process (SYNCHRONIZE, query)
  HANDLE pipe_write;      // launcher: the end the copy inherits
  bool deleted;           // copy: the instructions deleted the launcher's file
  bool moved;             // copy: the launcher's file is now at `aside`
  wchar_t home[kTextSize];   // the launcher's file in the install directory
  wchar_t aside[kTextSize];  // beside the copy: "...\A~KOVAu_.old"
  // The hand-over's text in the environment, reached from the same register
  // as the rest.
  wchar_t text[kHandOverSize];
};
HandOver Current;

// Reads hex digits up to '|'; moves *p past the '|'. False when there is none.
bool ReadHex(const wchar_t** p, ULONG_PTR* value) {
  *value = 0;
  const wchar_t* c = *p;
  for (; *c && *c != '|'; ++c) {
    int digit = *c >= '0' && *c <= '9' ? *c - '0' : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10 : -1;
    if (digit < 0) return false;
    *value = *value * 16 + static_cast<ULONG_PTR>(digit);
  }
  if (*c != '|') return false;
  *p = c + 1;
  return true;
}

// Whether process is the one that started this process. Handle values in a
// forged hand-over name whatever this process happens to hold, if anything.
bool IsParentProcess(HANDLE process) {
  auto query = reinterpret_cast<QueryProcessFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION own, other;
  return query && query(kCurrentProcess, ProcessBasicInformation, &own, sizeof own, nullptr) >= 0 &&
         query(process, ProcessBasicInformation, &other, sizeof other, nullptr) >= 0 &&
         other.UniqueProcessId == own.InheritedFromUniqueProcessId;
}

// One word through the result pipe, each way.
bool ReadPipeWord(void* word) { return ReadExactly(Current.result_pipe, word, sizeof(uint32_t)); }

void WritePipeWord(const void* word) { WriteExactly(Current.result_pipe, word, sizeof(uint32_t)); }

void CloseIfOpen(HANDLE* handle) {
  if (*handle) CloseHandle(*handle);
  *handle = nullptr;
}

// Takes the hand-over out of the environment. Not inlined: both sides do.
__attribute__((noinline)) void ClearHandOverVariable() { SetEnvironmentVariableW(Widened(kHandOverVariable), nullptr); }

}  // namespace

bool PrepareHandOver(const wchar_t* own_path, HANDLE log) {
  HandOver& h = *StaticBase(&Current);
  if (lstrlenW(own_path) >= kTextSize) return false;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&h.result_pipe, &h.pipe_write, &inherit, 0)) return false;
  SetHandleInformation(h.result_pipe, HANDLE_FLAG_INHERIT, 0);
  // The copy checks, through the query right, that this is its parent.
  if (!DuplicateHandle(kCurrentProcess, kCurrentProcess, kCurrentProcess, &h.launcher,
                       SYNCHRONIZE | PROCESS_QUERY_INFORMATION, TRUE, 0)) {
    CloseIfOpen(&h.result_pipe);
    CloseIfOpen(&h.pipe_write);
    return false;
  }
  SetHandleInformation(log, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);  // nothing for none
  wsprintfW(h.text, Widened("%lx|%lx|%lx|%x|"), reinterpret_cast<ULONG_PTR>(h.pipe_write),
            reinterpret_cast<ULONG_PTR>(h.launcher), reinterpret_cast<ULONG_PTR>(log),
            CommandLineSwitches.silent | CommandLineSwitches.close_apps << 1 | ChosenLangId << 2);
  lstrcatW(h.text, own_path);
  SetEnvironmentVariableW(Widened(kHandOverVariable), h.text);
  h.present = true;
  return true;
}

void HandOverStarted() {
  HandOver& h = *StaticBase(&Current);
  if (!h.present) return;
  ClearHandOverVariable();
  CloseIfOpen(&h.pipe_write);
  CloseIfOpen(&h.launcher);
}

// What HandOverStarted does, and the launcher's end of the pipe closed too.
void HandOverAbandoned() {
  HandOver& h = *StaticBase(&Current);
  if (!h.present) return;
  HandOverStarted();
  CloseIfOpen(&h.result_pipe);
  h.present = false;
}

bool WaitForCopyReady() {
  if (!Current.present) return false;
  uint32_t word;
  return ReadPipeWord(&word) && word == kReadyWord;
}

int WaitForCopyResult(HANDLE copy_process) {
  HandOver& h = *StaticBase(&Current);
  if (!h.present) return 0;  // no hand-over: the copy runs on its own
  int32_t code;
  const bool reported = ReadPipeWord(&code);
  CloseIfOpen(&h.result_pipe);
  if (reported) return code;
  // The copy ended without a report: its own exit code tells what happened.
  DWORD exit_code = 0;
  WaitForSingleObject(copy_process, INFINITE);
  GetExitCodeProcess(copy_process, &exit_code);
  return static_cast<int>(exit_code);
}

HANDLE ReadHandOver(const wchar_t* own_path) {
  HandOver& h = *StaticBase(&Current);
  DWORD length = GetEnvironmentVariableW(Widened(kHandOverVariable), h.text, kHandOverSize);
  // Nothing the copy starts inherits it.
  ClearHandOverVariable();
  if (length == 0 || length >= static_cast<DWORD>(kHandOverSize)) return INVALID_HANDLE_VALUE;
  const wchar_t* p = h.text;
  // In the order of the text: the pipe, the launcher, the log, the flags;
  // then the launcher's path, which runs to the end.
  ULONG_PTR values[kHandOverValues];
  for (ULONG_PTR& value : values) {
    if (!ReadHex(&p, &value)) return INVALID_HANDLE_VALUE;
  }
  const HANDLE pipe = reinterpret_cast<HANDLE>(values[0]);
  const HANDLE launcher = reinterpret_cast<HANDLE>(values[1]);
  const HANDLE log = reinterpret_cast<HANDLE>(values[2]);
  if (lstrlenW(p) >= kTextSize || GetFileType(pipe) != FILE_TYPE_PIPE || !IsParentProcess(launcher) ||
      (log != INVALID_HANDLE_VALUE && GetFileType(log) != FILE_TYPE_DISK)) {
    return INVALID_HANDLE_VALUE;
  }
  for (int i = 0; i < 3; ++i) SetHandleInformation(reinterpret_cast<HANDLE>(values[i]), HANDLE_FLAG_INHERIT, 0);
  lstrcpyW(h.home, p);
  // Beside the copy, named like it: only the copy's own folder is written.
  lstrcpyW(h.aside, own_path);
  WidenAscii(h.aside + lstrlenW(own_path) - 3, "old");
  h.result_pipe = pipe;
  h.launcher = launcher;
  if (values[3] & 1) CommandLineSwitches.silent = true;
  if (values[3] & 2) CommandLineSwitches.close_apps = true;
  // The copy speaks the language its launcher chose.
  PreferredLangId = static_cast<int32_t>(values[3] >> 2);
  h.present = true;
  h.copy_side = true;
  return log;
}

void ReportCopyReady() {
  HandOver& h = *StaticBase(&Current);
  if (!h.copy_side || h.ready_sent) return;
  h.ready_sent = true;
  WritePipeWord(&kReadyWord);
}

// The launcher's own file as it named itself counts, until it was moved,
// after which the name is a file like any other. A pattern that names it
// otherwise (through a short name, say) finds the file in use, as a deletion
// without a hand-over would.
bool DeleteInstalledFile(const wchar_t* path) {
  HandOver& h = *StaticBase(&Current);
  if (!h.copy_side || h.moved || lstrcmpiW(path, h.home) != 0) return DeleteFileW(LongPathForm(path, 0)) != 0;
  h.deleted = true;
  h.moved = MoveFileExW(h.home, h.aside, 0) != 0;
  // A copy that does not live to delete it leaves that to the next restart.
  if (h.moved) ScheduleRebootMove(h.aside, nullptr);
  return true;
}

void FinishHandOver(int exit_code) {
  HandOver& h = *StaticBase(&Current);
  if (!h.copy_side) return;
  ReportCopyReady();  // the launcher reads the ready word first
  const int32_t code = exit_code;
  WritePipeWord(&code);
  CloseIfOpen(&h.result_pipe);
  if (!h.deleted) return;  // the uninstaller stays where it is
  WaitForSingleObject(h.launcher, kLauncherEndWaitMs);
  CloseIfOpen(&h.launcher);
  const wchar_t* file = h.moved ? h.aside : h.home;
  for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
    if (DeleteFileW(file) || GetLastError() == ERROR_FILE_NOT_FOUND) break;
    Sleep(kDeleteRetryMs);
  }
  if (!h.moved) {
    // The file stayed in the install directory, which the uninstall could
    // therefore not remove; it goes now if nothing else is left in it.
    wchar_t* last_backslash = LastSeparator(h.home);
    if (last_backslash) {
      *last_backslash = 0;
      RemoveDirectoryW(h.home);
    }
  }
}

}  // namespace quolvera
