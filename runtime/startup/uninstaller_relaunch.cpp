// An uninstaller started by the user copies itself into a new folder under
// the temporary directory (temp_copy.cpp) and starts the copy with its own
// directory on the command line, so that the copy can remove the installed
// files, the original uninstaller included. The copy finds the directory
// after "f=" and shows the wizard.
#include "uninstaller_relaunch.h"

#include <windows.h>

#include "interpreter_state.h"
#include "reboot_move.h"
#include "temp_copy.h"
#include "text_helpers.h"

namespace quolvera {
namespace {

// Room for the copy's command line: two quoted paths of up to 1023
// characters each with " f=" between them.
constexpr int kArgumentSize = 2 * kTextSize + 8;
char ArgumentText[kArgumentSize];

const char kCopyNameEnd[] = "~KOVAu_.exe";  // the copy's name without its first letter
constexpr int kCopyNameEndLength = sizeof kCopyNameEnd - 1;
constexpr DWORD kCopyReadyTimeoutMs = 30000;

// Appends text to ArgumentText at *length; false when it does not fit.
bool Append(int* length, const char* text) {
  int n = lstrlenA(text);
  if (*length + n >= kArgumentSize) return false;
  CopyMemory(ArgumentText + *length, text, n + 1);
  *length += n;
  return true;
}

// Takes the directory after "f=" into $INSTDIR and $OUTDIR. A value that does
// not fit a directory buffer is not taken: a cut path would name another
// directory than the one to uninstall.
void ReadCommandLine() {
  char* dir = InstallDirectory();
  dir[0] = 0;
  const char* p = GetCommandLineA();
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  if (lstrlenA(p) < kArgumentSize) {
    lstrcpyA(ArgumentText, p);
    char* equals = ArgumentText;
    while (*equals && *equals != '=') ++equals;
    if (*equals && equals == ArgumentText + 1 && ArgumentText[0] == 'f' && lstrlenA(equals + 1) < kTextSize) {
      lstrcpyA(dir, equals + 1);
    }
  }
  lstrcpyA(OutputDirectory(), dir);
}

bool EndsWithCopyName(const char* path) {
  int length = lstrlenA(path);
  return length >= kCopyNameEndLength && lstrcmpiA(path + length - kCopyNameEndLength, kCopyNameEnd) == 0;
}

// Starts the copy with its command line: the copy's path in double quotes,
// then " f=" and this uninstaller's directory. The copy's handles stay open
// until it is ready for input, which is after it has opened its own file for
// reading without delete sharing: until then no other program can put a
// file of its own under the copy's name. The wait is bounded, for a copy that
// never takes input.
bool StartCopy(const TempCopy& copy, const char* temp_dir, const char* own_dir) {
  int length = 0;
  if (!Append(&length, "\"") || !Append(&length, copy.path) || !Append(&length, "\" f=") ||
      !Append(&length, own_dir)) {
    return false;
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(nullptr, ArgumentText, nullptr, nullptr, FALSE, 0, nullptr, temp_dir, &startup, &process)) {
    return false;
  }
  WaitForInputIdle(process.hProcess, kCopyReadyTimeoutMs);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

UninstallerStart StartUninstaller() {
  ReadCommandLine();
  if (OutputDirectory()[0]) return UninstallerStart::kRunWizard;

  char temp_dir[kTextSize];
  char own_path[kTextSize];
  DWORD temp_length = GetTempPathA(kTextSize, temp_dir);
  if (temp_length == 0 || temp_length >= static_cast<DWORD>(kTextSize)) return UninstallerStart::kFailed;
  // Copies of earlier uninstalls are removed first, also by a copy that was
  // started without a directory.
  RemoveLeftoverCopies(temp_dir);

  DWORD own_length = GetModuleFileNameA(nullptr, own_path, kTextSize);
  if (own_length == 0 || own_length >= static_cast<DWORD>(kTextSize)) return UninstallerStart::kFailed;
  // A temporary copy started without a directory does not copy itself again.
  if (EndsWithCopyName(own_path)) return UninstallerStart::kFailed;
  char* last_backslash = nullptr;
  for (char* c = own_path; *c; ++c) {
    if (*c == '\\') last_backslash = c;
  }
  if (last_backslash) *last_backslash = 0;
  if (!IsUsableInstallDir(own_path)) return UninstallerStart::kFailed;

  TempCopy copy;
  if (CreateTempCopy(temp_dir, &copy) != 0) return UninstallerStart::kFailed;
  ScheduleRebootMove(copy.path, nullptr);
  ScheduleRebootMove(copy.folder, nullptr);  // after its copy: removed only when empty
  const bool started = StartCopy(copy, temp_dir, own_path);
  ReleaseTempCopy(&copy);
  return started ? UninstallerStart::kRelaunched : UninstallerStart::kFailed;
}

}  // namespace quolvera
