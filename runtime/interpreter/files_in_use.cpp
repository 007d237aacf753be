// Files that running programs hold, for the installer that must replace them
// and the uninstaller that must delete them: the programs are named in one
// box, asked once per run, and closed only on request. The system's Restart
// Manager names them where it is there and reports them (it also knows
// services, and restarts the programs that registered for it); otherwise, as
// before Vista and under Wine, whose Restart Manager reports nothing, our own
// search of the processes' programs and modules does.
#include <windows.h>
// The Restart Manager's types build on those of windows.h.
#include <restartmanager.h>

#include "dispatch.h"
#include "file_holders.h"
#include "installer_file.h"
#include "interpreter.h"
#include "reporting.h"
#include "static_base.h"
#include "switches.h"
#include "system_libraries.h"

namespace quolvera {
namespace {

// The Restart Manager's functions, in the order of their names; bound at the
// first held file only, from the system folder, none when one is missing.
struct RestartManagerFunctions {
  DWORD(WINAPI* start_session)(DWORD*, DWORD, WCHAR*);
  DWORD(WINAPI* register_resources)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
  DWORD(WINAPI* get_list)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*);
  DWORD(WINAPI* shutdown)(DWORD, ULONG, RM_WRITE_STATUS_CALLBACK);
  DWORD(WINAPI* restart)(DWORD, DWORD, RM_WRITE_STATUS_CALLBACK);
  DWORD(WINAPI* end_session)(DWORD);
};
const char kRestartManagerNames[] =
    "RmStartSession\0RmRegisterResources\0RmGetList\0RmShutdown\0RmRestart\0RmEndSession\0";

constexpr UINT kMaxReported = 16;

// The run's state of files in use, one object, which each function reaches
// from one register (StaticBase) instead of an absolute address, and a base
// relocation, at every use.
struct FilesInUse {
  // What the user chose for the programs that hold files: 0 not asked yet,
  // IDYES close them, IDNO leave the files to the next restart, IDCANCEL stop.
  int InUseChoice;
  // The run's one session: 0 not tried yet, 1 open, -1 none (no Restart
  // Manager, or it would not start one).
  int SessionState;
  DWORD Session;
  // How many holders the Restart Manager named for the file at hand: kept in
  // memory, not across the calls after it in a register of its own.
  UINT reported;
  RestartManagerFunctions RestartManager;
  HMODULE RestartManagerModule;
  // The box's text: the programs' names below the first line.
  wchar_t HoldersText[kTextSize];
  RM_PROCESS_INFO Reported[kMaxReported];
};
FilesInUse InUse;

// The programs the Restart Manager reports for path, registered with the
// run's session (with the files registered before), as lines "  NAME" of
// HoldersText; their number, 0 when it reports none or is not there.
UINT RestartManagerHolders(const wchar_t* path) {
  FilesInUse* const in_use = StaticBase(&InUse);
  if (!in_use->SessionState) {
    WCHAR key[CCH_RM_SESSION_KEY + 1];
    in_use->SessionState = BindSystemProcedures(&in_use->RestartManagerModule, L"rstrtmgr.dll", kRestartManagerNames,
                                                reinterpret_cast<void**>(&in_use->RestartManager)) &&
                                   in_use->RestartManager.start_session(&in_use->Session, 0, key) == ERROR_SUCCESS
                               ? 1
                               : -1;
  }
  UINT needed, count = kMaxReported;
  DWORD reasons;
  if (in_use->SessionState < 0 ||
      in_use->RestartManager.register_resources(in_use->Session, 1, &path, 0, nullptr, 0, nullptr) ||
      in_use->RestartManager.get_list(in_use->Session, &needed, &count, in_use->Reported, &reasons)) {
    return 0;
  }
  int length = lstrlenW(in_use->HoldersText);
  for (UINT i = 0; i < count && length + CCH_RM_MAX_APP_NAME + 5 <= kTextSize; ++i) {
    length += wsprintfW(in_use->HoldersText + length, L"  %s\r\n", in_use->Reported[i].strAppName);
  }
  return count;
}

}  // namespace

int FilesInUseChoice(const wchar_t* path) {
  FilesInUse* const in_use = StaticBase(&InUse);
  WidenAscii(in_use->HoldersText, "Files are in use by:\r\n");
  in_use->reported = RestartManagerHolders(path);
  if (!in_use->reported && !FindFileHolders(path, in_use->HoldersText, kTextSize)) return 0;
  if (!in_use->InUseChoice) {
    lstrcatW(in_use->HoldersText, Widened("\r\nYes: close them\r\nNo: finish at the next restart\r\nCancel: stop"));
    in_use->InUseChoice = CommandLineSwitches.silent && CommandLineSwitches.close_apps
                              ? IDYES
                              : ReportMessageBox(in_use->HoldersText, MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
  }
  if (in_use->InUseChoice == IDYES) {
    if (in_use->reported) {
      // Without the force flag: the programs are asked, never ended.
      in_use->RestartManager.shutdown(in_use->Session, 0, nullptr);
    } else {
      CloseFileHolders();
    }
  }
  return in_use->InUseChoice;
}

void FinishFilesInUse() {
  FilesInUse* const in_use = StaticBase(&InUse);
  if (in_use->SessionState <= 0) return;
  // After no RmShutdown it refuses, out of sequence: nothing to restart.
  in_use->RestartManager.restart(in_use->Session, 0, nullptr);
  in_use->RestartManager.end_session(in_use->Session);
}

}  // namespace quolvera
