// The start of the user interface: the silent road, the wizard road and the
// uninstall road.
#include "user_interface.h"

#include <commctrl.h>

#include "directories.h"
#include "exit_codes.h"
#include "install_worker.h"
#include "installer_file.h"
#include "interpreter_state.h"
#include "resource_ids.h"
#include "switches.h"
#include "system_libraries.h"
#include "wizard.h"

namespace quolvera {

const wchar_t FooterText[] = L" ";

namespace {

// The install page appends ": Completed" to the caption at the end of a run;
// a caption is cut to what leaves room for it.
constexpr int kCaptionRoom = kCaptionSize - 11;
// An uninstaller's caption is its name and " Uninstall"; "%.234s" below.
constexpr int kUninstallNameLength = 234;

// comctl32.dll is not one of the KnownDLLs: it is loaded from the system
// folder (or the side-by-side version a manifest names) when the first
// window needs it.
using InitCommonControlsFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
HMODULE CommonControlsModule;

// The wizard's frame dialog, owned by the desktop; the install page needs
// the progress bar's window class. In a right-to-left language it has no
// owner: only such windows take the process's mirrored layout.
int RunFrame() {
  auto init = reinterpret_cast<InitCommonControlsFunction>(
      SystemProcedure(&CommonControlsModule, L"comctl32.dll", "InitCommonControlsEx"));
  static const INITCOMMONCONTROLSEX kControls = {sizeof kControls, ICC_PROGRESS_CLASS};
  if (init) init(&kControls);
  return static_cast<int>(
      DialogBoxParamW(ModuleInstance, MAKEINTRESOURCEW(IDD_FRAME), RightToLeft ? nullptr : GetDesktopWindow(),
                      FrameProc, 0));
}

// A finished installation whose uninstaller could not be written, and an
// uninstall that aborted, end with codes of their own; a run that ended well
// but left an operation to the next restart says so. The uninstaller's own
// copy, deleted at the restart, is no operation of the run's.
int Finished(int result) {
  if (result == kExitSuccess) result = CompletedExitCode;
  return result == kExitSuccess && RestartDue ? kExitRestartRequired : result;
}

}  // namespace

// Out of line: inlined into the start-up, whose registers are all in use,
// it took more bytes than the call.
__attribute__((noinline)) int StartUserInterface() {
  if (!InstallHeaderPtr) {
    // The name is cut, by the format's precision, to what leaves room.
    static_assert(sizeof " Uninstall" + kUninstallNameLength == kCaptionRoom);
    Surround(Caption, kCaptionRoom, OwnText(kTextUninstallBefore), TextAt(UninstallHeaderPtr->name),
             OwnText(kTextUninstallAfter));
    // Started with /silent: the removal runs without the wizard.
    if (CommandLineSwitches.silent) {
      InstallWorker(nullptr);
      return Finished(kExitSuccess);
    }
    LoadUserInterfaceLibraries();
    return Finished(RunFrame());
  }
  const InstallHeader& h = *InstallHeaderPtr;
  // A /dir= path is in $INSTDIR already (start-up took it), and kept here.
  ResolveInstallDirectory();
  if (!h.silent && !AskLanguage()) return kExitCancelled;
  lstrcpynW(Caption, TextAt(h.caption), kCaptionRoom);

  if (h.silent) {
    if (!RunHook(h.init_hook)) return kExitCancelled;
    if (InstallWorker(nullptr) != 0) {
      EndFailedInstall();
      return kExitCancelled;
    }
    RunHook(h.success_hook);
    return Finished(kExitSuccess);
  }

  LoadUserInterfaceLibraries();
  ParentWindow = GetDesktopWindow();
  if (!RunHook(h.init_hook)) return kExitCancelled;
  ParentWindow = nullptr;
  return Finished(RunFrame());
}

}  // namespace quolvera
