// The hand-over between a launching uninstaller and its temporary copy.
#include "uninstall_handover.h"

#include "file_io.h"
#include "format.h"
#include "interpreter_state.h"
#include "reboot_move.h"
#include "switches.h"
#include "text_helpers.h"

namespace quolvera {
namespace {

const char kHandOverVariable[] = "QUOLVERA_UNINSTALL_HANDOVER";
// Two handles, a flag, two paths and the log path, separated by "|", which no
// path holds. Each path comes from a kTextSize buffer, so the text always fits.
constexpr int kHandOverSize = 4 * kTextSize;
constexpr int kHandOverHeadSize = 2 * (2 * sizeof(ULONG_PTR) + 1) + 2;  // "%lx|%lx|%c|"
static_assert(kHandOverHeadSize + 3 * (kTextSize - 1) + 2 < kHandOverSize, "the hand-over text fits");
constexpr DWORD kLauncherEndWaitMs = 30000;
constexpr int kDeleteAttempts = 50;  // the file of a process that just ended may stay locked a moment
constexpr DWORD kDeleteRetryMs = 100;

// The pseudo handle that stands for the calling process, the value
// GetCurrentProcess always returns.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

// The first word the copy writes into the pipe; its exit code follows.
constexpr uint32_t kReadyWord = 0x59444552;  // "REDY"

struct HandOver {
  bool present;
  bool ready_sent;        // copy: the ready word is in the pipe
  bool copy_side;         // read from the environment: this process is the copy
  HANDLE result_pipe;     // launcher: the read end; copy: the write end
  HANDLE launcher;        // copy: the launcher's process (SYNCHRONIZE)
  HANDLE pipe_write;      // launcher: the end the copy inherits
  bool removal_started;   // copy: the uninstall instructions have started
  bool moved;             // copy: the launcher's file is now at `aside`
  char home[kTextSize];   // the launcher's file in the install directory
  char aside[kTextSize];  // where it goes when the removal starts
};
HandOver Current;
char HandOverText[kHandOverSize];

// Reads hex digits up to '|'; moves *p past the '|'. False when there is none.
bool ReadHex(const char** p, ULONG_PTR* value) {
  *value = 0;
  const char* c = *p;
  for (; *c && *c != '|'; ++c) {
    int digit = *c >= '0' && *c <= '9' ? *c - '0' : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10 : -1;
    if (digit < 0) return false;
    *value = *value * 16 + static_cast<ULONG_PTR>(digit);
  }
  if (*c != '|') return false;
  *p = c + 1;
  return true;
}

// Copies the text up to '|' (or to the end when last) into a path buffer.
bool ReadField(const char** p, char* to, bool last) {
  const char* c = *p;
  int n = 0;
  for (; *c && (last || *c != '|'); ++c) {
    if (n == kTextSize - 1) return false;
    to[n++] = *c;
  }
  to[n] = 0;
  if (!last && *c != '|') return false;
  *p = last ? c : c + 1;
  return true;
}

// One word through the result pipe, each way.
bool ReadPipeWord(void* word) { return ReadExactly(Current.result_pipe, word, sizeof(uint32_t)); }

void WritePipeWord(const void* word) { WriteExactly(Current.result_pipe, word, sizeof(uint32_t)); }

void CloseIfOpen(HANDLE* handle) {
  if (*handle) CloseHandle(*handle);
  *handle = nullptr;
}

}  // namespace

bool PrepareHandOver(const char* own_path, const char* copy_path) {
  HandOver& h = Current;
  const int copy_length = lstrlenA(copy_path);
  if (copy_length <= 3 || copy_length >= kTextSize || lstrlenA(own_path) >= kTextSize) return false;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&h.result_pipe, &h.pipe_write, &inherit, 0)) return false;
  SetHandleInformation(h.result_pipe, HANDLE_FLAG_INHERIT, 0);
  if (!DuplicateHandle(kCurrentProcess, kCurrentProcess, kCurrentProcess, &h.launcher, SYNCHRONIZE, TRUE, 0)) {
    CloseIfOpen(&h.result_pipe);
    CloseIfOpen(&h.pipe_write);
    return false;
  }
  // Beside the copy: "...\A~KOVAu_.old".
  char aside[kTextSize];
  lstrcpyA(aside, copy_path);
  lstrcpyA(aside + copy_length - 3, "old");
  DeleteFileA(aside);

  // The handles in lower-case hex without leading zeros.
  wsprintfA(HandOverText, "%lx|%lx|%c|", reinterpret_cast<ULONG_PTR>(h.pipe_write),
            reinterpret_cast<ULONG_PTR>(h.launcher), CommandLineSwitches.silent ? '1' : '0');
  lstrcatA(HandOverText, own_path);
  lstrcatA(HandOverText, "|");
  lstrcatA(HandOverText, aside);
  lstrcatA(HandOverText, "|");
  lstrcatA(HandOverText, CommandLineSwitches.log_path);
  SetEnvironmentVariableA(kHandOverVariable, HandOverText);
  h.present = true;
  return true;
}

void HandOverStarted() {
  if (!Current.present) return;
  SetEnvironmentVariableA(kHandOverVariable, nullptr);
  CloseIfOpen(&Current.pipe_write);
  CloseIfOpen(&Current.launcher);
}

// What HandOverStarted does, and the launcher's end of the pipe closed too.
void HandOverAbandoned() {
  HandOver& h = Current;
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
  HandOver& h = Current;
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

void ReadHandOver() {
  DWORD length = GetEnvironmentVariableA(kHandOverVariable, HandOverText, kHandOverSize);
  if (length == 0) return;
  // Nothing the copy starts inherits it.
  SetEnvironmentVariableA(kHandOverVariable, nullptr);
  if (length >= static_cast<DWORD>(kHandOverSize)) return;
  HandOver& h = Current;
  const char* p = HandOverText;
  // In the order of the text: the pipe, the launcher, the silent flag; then
  // the home, the aside and the log path, which runs to the end.
  ULONG_PTR values[3];
  for (ULONG_PTR& value : values) {
    if (!ReadHex(&p, &value)) return;
  }
  char log_path[kTextSize];
  char* const fields[3] = {h.home, h.aside, log_path};
  for (int i = 0; i < 3; ++i) {
    if (!ReadField(&p, fields[i], i == 2)) return;
  }
  h.result_pipe = reinterpret_cast<HANDLE>(values[0]);
  h.launcher = reinterpret_cast<HANDLE>(values[1]);
  SetHandleInformation(h.result_pipe, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(h.launcher, HANDLE_FLAG_INHERIT, 0);
  if (values[2]) CommandLineSwitches.silent = true;
  if (log_path[0]) lstrcpyA(CommandLineSwitches.log_path, log_path);
  h.present = true;
  h.copy_side = true;
}

// The hand-over names files this process moves and deletes: only the
// uninstaller's own file in the directory being uninstalled, and a place
// named like the copies.
bool NamesTheUninstaller(HandOver& h) {
  const char* dir = InstallDirectory();
  const int dir_length = lstrlenA(dir);
  const int home_length = lstrlenA(h.home);
  // A file right inside dir: its last backslash is the one after dir's name.
  if (dir_length == 0 || home_length <= dir_length + 1 || LastSeparator(h.home) != h.home + dir_length) return false;
  h.home[dir_length] = 0;  // for a moment only the directory's name
  const bool in_dir = lstrcmpiA(h.home, dir) == 0;
  h.home[dir_length] = '\\';
  const int aside_length = lstrlenA(h.aside);
  return in_dir && aside_length > 11 && lstrcmpiA(h.aside + aside_length - 11, "~KOVAu_.old") == 0;
}

void ReportCopyReady() {
  HandOver& h = Current;
  if (!h.present || !h.copy_side || h.ready_sent) return;
  h.ready_sent = true;
  WritePipeWord(&kReadyWord);
}

void MoveLauncherAside() {
  HandOver& h = Current;
  if (!h.present || !h.copy_side || h.removal_started || !NamesTheUninstaller(h)) return;
  h.removal_started = true;
  h.moved = MoveFileExA(h.home, h.aside, 0) != 0;
  if (h.moved) ScheduleRebootMove(h.aside, nullptr);
}

void FinishHandOver(int exit_code) {
  HandOver& h = Current;
  if (!h.present || !h.copy_side) return;
  ReportCopyReady();  // the launcher reads the ready word first
  const int32_t code = exit_code;
  WritePipeWord(&code);
  CloseIfOpen(&h.result_pipe);
  if (!h.removal_started) return;  // cancelled: the uninstaller stays where it is
  WaitForSingleObject(h.launcher, kLauncherEndWaitMs);
  CloseIfOpen(&h.launcher);
  const char* file = h.moved ? h.aside : h.home;
  for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
    if (DeleteFileA(file) || GetLastError() == ERROR_FILE_NOT_FOUND) break;
    Sleep(kDeleteRetryMs);
  }
  if (!h.moved) {
    // The file stayed in the install directory, which the uninstall could
    // therefore not remove; it goes now if nothing else is left in it.
    char* last_backslash = LastSeparator(h.home);
    if (last_backslash) {
      *last_backslash = 0;
      RemoveDirectoryA(h.home);
    }
  }
}

}  // namespace quolvera
