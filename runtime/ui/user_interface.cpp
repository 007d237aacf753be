// The start of the user interface: the silent road, the wizard road and the
// uninstall road.
#include "user_interface.h"

#include <commctrl.h>

#include "directories.h"
#include "install_worker.h"
#include "installer_file.h"
#include "interpreter.h"
#include "interpreter_state.h"
#include "resource_ids.h"
#include "system_libraries.h"
#include "wizard.h"

namespace quolvera {

const char FooterText[] = " ";

namespace {

// Exit codes of the user interface.
constexpr int kFinished = 0;
constexpr int kCancelled = 1;            // also: init_hook aborted, a silent run failed

// The install page appends ": Completed" to the caption at the end of a run;
// a caption is cut to what leaves room for it.
constexpr int kCaptionRoom = kCaptionSize - 11;

bool RunHook(InstructionRange hook) { return RunInstructionRange(InstructionTable, hook, nullptr) != AbortCode; }

// comctl32.dll is not one of the KnownDLLs: it is loaded from the system
// folder (or the side-by-side version a manifest names) when the first
// window needs it.
using InitCommonControlsFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
HMODULE CommonControlsModule;

// The frame dialog with the given procedure, owned by the desktop; the
// install page needs the progress bar's window class.
int RunFrame(DLGPROC procedure) {
  auto init = reinterpret_cast<InitCommonControlsFunction>(
      SystemProcedure(&CommonControlsModule, "comctl32.dll", "InitCommonControlsEx"));
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  if (init) init(&controls);
  return static_cast<int>(
      DialogBoxParamA(ModuleInstance, MAKEINTRESOURCEA(IDD_FRAME), GetDesktopWindow(), procedure, 0));
}

}  // namespace

int StartUserInterface() {
  if (!InstallHeaderPtr) {
    char name[kCaptionRoom - 10];
    lstrcpynA(name, StringAt(UninstallHeaderPtr->name), sizeof name);
    wsprintfA(Caption, "%s Uninstall", name);
    return RunFrame(UninstallFrameProc);
  }
  const InstallHeader& h = *InstallHeaderPtr;
  ResolveInstallDirectory();
  lstrcpynA(Caption, StringAt(h.caption), kCaptionRoom);

  if (h.silent) {
    if (!RunHook(h.init_hook)) return kCancelled;
    if (InstallWorker(nullptr) != 0) {
      RunHook(h.failure_hook);
      return kCancelled;
    }
    RunHook(h.success_hook);
    return kFinished;
  }

  ParentWindow = GetDesktopWindow();
  if (!RunHook(h.init_hook)) return kCancelled;
  ParentWindow = nullptr;
  return RunFrame(InstallFrameProc);
}

}  // namespace quolvera
