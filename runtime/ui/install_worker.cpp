// The install worker and the uninstaller writer.
//
// The uninstaller is the first DataHeaderOffset bytes of the own file (the
// stub proper) with the UninstallerIcon content over the stub's icon image,
// followed by the UninstallerData block, which is complete installer data of
// its own. The writer of the installer computed that data's checksum for
// exactly this file: its copy of the stub has the two header fields that code
// signing writes (CheckSum, certificate-table entry) zeroed, and so does this
// one. A signature of the installer lies after its data and is never copied.
#include "install_worker.h"

#include "detail_log.h"
#include "exit_codes.h"
#include "directories.h"
#include "file_io.h"
#include "installer_file.h"
#include "interpreter.h"
#include "interpreter_state.h"
#include "reporting.h"
#include "signing_fields.h"
#include "text_helpers.h"
#include "wizard.h"

namespace quolvera {

int FailureCount;
int CompletedExitCode;

namespace {

wchar_t UninstallerPath[kTextSize];

bool BuildUninstallerPath(const wchar_t* name) {
  return JoinPath(UninstallerPath, kTextSize, InstallDirectory(), name);
}

// Copies the stub proper, with the uninstaller's icon in place, and the
// uninstaller data into file. False on any failure.
bool WriteUninstaller(HANDLE file) {
  const int32_t stub_size = DataHeaderOffset;
  uint8_t* stub = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(stub_size)));
  if (!stub) return false;
  bool ok = false;
  if (SetFilePointer(OwnFile, 0, nullptr, FILE_BEGIN) == 0 &&
      ReadExactly(OwnFile, stub, static_cast<DWORD>(stub_size))) {
    ZeroSigningFields(stub, stub_size, 0, FindSigningFields(stub, stub_size));
    const InstallHeader& h = *InstallHeaderPtr;
    // The icon block is always read, so that the reading position ends up at
    // the uninstaller data right behind it. Its content goes over the stub's
    // icon only where the image lies wholly inside the stub; otherwise the
    // uninstaller keeps the stub's own icon.
    const bool icon_inside = h.uninstaller_icon_offset > 0 && h.uninstaller_icon_offset <= stub_size - kIconImageSize;
    uint8_t unused_icon[kIconImageSize];
    uint8_t* icon_target = icon_inside ? stub + h.uninstaller_icon_offset : unused_icon;
    if (ReadBlockToMemory(h.uninstaller_icon_block, icon_target, kIconImageSize) >= 0 &&
        WriteExactly(file, stub, static_cast<DWORD>(stub_size))) {
      ok = ExtractBlockToFile(-1, file) >= 0;
    }
  }
  GlobalFree(stub);
  return ok;
}

}  // namespace

void EmitUninstaller() {
  const wchar_t* name = TextAt(InstallHeaderPtr->uninstaller_name);
  bool ok = false;
  if (BuildUninstallerPath(name)) {
    HANDLE file = OpenUnshared(UninstallerPath, GENERIC_WRITE, CREATE_ALWAYS);
    if (file != INVALID_HANDLE_VALUE) {
      ok = WriteUninstaller(file);
      CloseHandle(file);
      if (!ok) DeleteFileW(UninstallerPath);
    }
  }
  if (!ok) CompletedExitCode = kExitNoUninstaller;
  AddDetailLine(ok ? kTextCreatedUninstaller : kTextErrorCreating, name);
}

// After the failure hook, which may still write into them, the directories
// the installation created go again when they are empty. Out of line: the
// frame and the silent road both end a failed run so.
__attribute__((noinline)) void EndFailedInstall() {
  RunHook(InstallHeaderPtr->failure_hook);
  RemoveCreatedDirectories();
}

DWORD WINAPI InstallWorker(LPVOID page_parameter) {
  HWND page = static_cast<HWND>(page_parameter);
  // The page, and with it its progress bar, lasts until the worker is done.
  HWND progress = page ? GetDlgItem(page, kProgressBarId) : nullptr;
  if (!InstallHeaderPtr) {
    // The uninstall road: an abort still ends as a completed run, with an
    // exit code of its own.
    if (RunInstructionRange(InstructionTable, UninstallHeaderPtr->body, progress) == AbortCode) {
      CompletedExitCode = kExitUninstallAborted;
    }
  } else {
    const InstallHeader& h = *InstallHeaderPtr;
    for (int32_t i = 0; i < h.section_count && FailureCount == 0; ++i) {
      const Section& section = SectionTable[i];
      if (!(static_cast<uint32_t>(section.flags) & SECTION_SELECTED) && !h.silent) continue;
      if (RunInstructionRange(InstructionTable, section.body, progress) == AbortCode) FailureCount = 1;
    }
    if (FailureCount == 0 && h.uninstaller_icon_block != -1) EmitUninstaller();
  }
  if (page) SendMessageW(page, WorkerDoneMessage, static_cast<WPARAM>(FailureCount), 0);
  return static_cast<DWORD>(FailureCount);
}

}  // namespace quolvera
