// An uninstaller started by the user copies itself into a new folder under
// the temporary directory (temp_copy.cpp) and starts the copy with its own
// directory on the command line, so that the copy can remove the installed
// files, the original uninstaller included. The copy finds the directory
// after "f=" and shows the wizard.
// The launching uninstaller then waits for the copy's result and ends with it
// (uninstall_handover.h).
#include "uninstaller_relaunch.h"

#include <windows.h>

#include "installer_file.h"
#include "interpreter_state.h"
#include "reboot_move.h"
#include "run_log.h"
#include "static_base.h"
#include "switches.h"
#include "temp_copy.h"
#include "text_helpers.h"
#include "uninstall_handover.h"

namespace quolvera {
namespace {

// Room for the copy's command line: two paths of up to 1023 characters each
// (both come from kTextSize buffers), the first in double quotes, with " f="
// between them.
constexpr int kArgumentSize = 2 * kTextSize + 8;
static_assert(kArgumentSize >= 2 * (kTextSize - 1) + 5 + 1, "the copy's command line always fits");

// What the relaunch writes, in one object that it reaches from one register
// (StaticBase) instead of an absolute address, and a base relocation, at
// every use. Runs once, on the main thread; out of the start-up frame, which
// is kept under a page (the stub has no stack probes).
struct Relaunch {
  wchar_t temp_dir[kTextSize];
  TempCopy copy;
  wchar_t arguments[kArgumentSize];  // the copy's command line
};
Relaunch RelaunchStorage;

constexpr DWORD kCopyReadyTimeoutMs = 30000;

// Takes the directory after "f=" into $INSTDIR and $OUTDIR. A value that does
// not fit a directory buffer is not taken: a cut path would name another
// directory than the one to uninstall. Returns $OUTDIR. Each slot's address comes
// from a register, not written at each use.
const wchar_t* ReadCommandLine(const wchar_t* p) {
  wchar_t* const dir = StaticBase(InstallDirectory());
  wchar_t* const output = StaticBase(OutputDirectory());
  dir[0] = 0;
  if (p[0] == 'f' && p[1] == '=' && lstrlenW(p + 2) < kTextSize) lstrcpyW(dir, p + 2);
  lstrcpyW(output, dir);
  return output;
}

// Starts the copy with its command line: the copy's path in double quotes,
// then " f=" and this uninstaller's directory, and hands over to it
// (uninstall_handover.h) so that this process can wait for its result; the
// copy's process handle is kept in *process. The copy's handles stay open
// until it has opened its own file for reading without delete sharing: until
// then no other program can put a file of its own under the copy's name. The
// copy says so through the hand-over; without one, readiness for input stands
// for it, with a bounded wait for a copy that never takes input.
bool StartCopy(Relaunch* relaunch, const wchar_t* own_file, const wchar_t* own_dir, HANDLE* process) {
  wchar_t* const arguments = relaunch->arguments;
  arguments[0] = '"';
  lstrcpyW(arguments + 1, relaunch->copy.path);
  lstrcatW(arguments, L"\" f=");
  lstrcatW(arguments, own_dir);
  // The own file is no longer read, and its open handle (without delete
  // sharing) would keep the copy from moving it out of the install directory.
  CloseHandle(OwnFile);
  OwnFile = INVALID_HANDLE_VALUE;
  const bool handed_over = PrepareHandOver(own_file, RunLog);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  // Only the hand-over's handles are inheritable; the rest of the launch is as before.
  if (!CreateProcessW(nullptr, arguments, nullptr, nullptr, handed_over, 0, nullptr, relaunch->temp_dir, &startup,
                      &info)) {
    HandOverAbandoned();
    return false;
  }
  HandOverStarted();
  // The log is the copy's to write from here on, through the handle it
  // inherited. Without a hand-over it has none: the copy then starts as by hand.
  CloseRunLog();
  if (!handed_over || !WaitForCopyReady()) WaitForInputIdle(info.hProcess, kCopyReadyTimeoutMs);
  CloseHandle(info.hThread);
  *process = info.hProcess;
  return true;
}

}  // namespace

UninstallerStart StartUninstaller(const wchar_t* arguments, const OwnExecutable& own, int* exit_code) {
  if (ReadCommandLine(arguments)[0]) return UninstallerStart::kRunWizard;

  Relaunch* const relaunch = StaticBase(&RelaunchStorage);
  const wchar_t* const temp_dir = relaunch->temp_dir;
  DWORD temp_length = GetTempPathW(kTextSize, relaunch->temp_dir);
  if (temp_length == 0 || temp_length >= static_cast<DWORD>(kTextSize)) return UninstallerStart::kFailed;
  // Copies of earlier uninstalls are removed first, also by a copy that was
  // started without a directory.
  RemoveLeftoverCopies(temp_dir);

  if (own.length == 0 || own.length >= static_cast<DWORD>(kTextSize)) return UninstallerStart::kFailed;
  // A temporary copy started without a directory does not copy itself again.
  if (EndsWithCopyName(own.path)) return UninstallerStart::kFailed;
  if (!IsUsableInstallDir(own.directory)) return UninstallerStart::kFailed;

  TempCopy* const copy = &relaunch->copy;
  if (CreateTempCopy(temp_dir, copy) != 0) return UninstallerStart::kFailed;
  ScheduleRebootMove(copy->path, nullptr);
  ScheduleRebootMove(copy->folder, nullptr);  // after its copy: removed only when empty
  HANDLE copy_process = nullptr;
  const bool started = StartCopy(relaunch, own.path, own.directory, &copy_process);
  ReleaseTempCopy(copy);
  if (!started) return UninstallerStart::kFailed;
  // Whoever waits for this process gets the copy's result, once it is there.
  *exit_code = WaitForCopyResult(copy_process);
  CloseHandle(copy_process);
  return UninstallerStart::kRelaunched;
}

}  // namespace quolvera
