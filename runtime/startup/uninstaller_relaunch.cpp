// An uninstaller started by the user copies itself into the temporary
// directory and starts the copy with its own directory on the command line,
// so that the copy can remove the installed files, the original uninstaller
// included. The copy finds the directory after "f=" and shows the wizard.
#include "uninstaller_relaunch.h"

#include <windows.h>

#include "interpreter_state.h"
#include "reboot_move.h"
#include "text_helpers.h"

namespace quolvera {
namespace {

// Room for the copy's command line: two quoted paths of up to 1023
// characters each with " f=" between them.
constexpr int kArgumentSize = 2 * kTextSize + 8;
char ArgumentText[kArgumentSize];

char TempCopyName[] = "A~KOVAu_.exe";
constexpr int kCopyAttempts = 26;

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
  return length >= 11 && lstrcmpiA(path + length - 11, TempCopyName + 1) == 0;
}

}  // namespace

UninstallerStart StartUninstaller() {
  ReadCommandLine();
  if (OutputDirectory()[0]) return UninstallerStart::kRunWizard;

  bool launched = false;
  bool failed = false;
  char temp_dir[kTextSize];
  char temp_path[kTextSize];
  char own_path[kTextSize];
  DWORD temp_length = GetTempPathA(kTextSize, temp_dir);
  if (temp_length == 0 || temp_length + sizeof TempCopyName >= kTextSize) return UninstallerStart::kFailed;
  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    TempCopyName[0] = static_cast<char>('A' + attempt);
    lstrcpyA(temp_path, temp_dir);
    lstrcatA(temp_path, TempCopyName);
    // Every attempt removes a copy left by an earlier uninstall, also after
    // this one's copy has been started.
    DeleteFileA(temp_path);
    if (launched) continue;

    DWORD own_length = GetModuleFileNameA(nullptr, own_path, kTextSize);
    if (own_length == 0 || own_length >= static_cast<DWORD>(kTextSize)) break;
    // A temporary copy started without a directory does not copy itself again.
    if (EndsWithCopyName(own_path)) break;
    if (!CopyFileA(own_path, temp_path, FALSE)) continue;  // a copy of this name still runs
    ScheduleRebootMove(temp_path, nullptr);
    char* last_backslash = nullptr;
    for (char* c = own_path; *c; ++c) {
      if (*c == '\\') last_backslash = c;
    }
    if (last_backslash) *last_backslash = 0;
    if (!IsUsableInstallDir(own_path)) break;
    launched = true;

    int length = 0;
    if (!Append(&length, "\"") || !Append(&length, temp_path) || !Append(&length, "\" f=") ||
        !Append(&length, own_path)) {
      failed = true;
      continue;
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (CreateProcessA(nullptr, ArgumentText, nullptr, nullptr, FALSE, 0, nullptr, temp_dir, &startup, &process)) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    } else {
      failed = true;
    }
  }
  if (!launched || failed) return UninstallerStart::kFailed;
  return UninstallerStart::kRelaunched;
}

}  // namespace quolvera

