// The start of the user interface: the silent road, the wizard road and the
// uninstall road.
#include "user_interface.h"

#include "directories.h"
#include "install_worker.h"
#include "installer_file.h"
#include "interpreter.h"

namespace quolvera {

const char FooterText[] = " ";
char Caption[kCaptionSize];
HWND ParentWindow;

namespace {

// Exit codes of the user interface.
constexpr int kFinished = 0;
constexpr int kCancelled = 1;            // also: init_hook aborted, a silent run failed
constexpr int kUninstallCancelled = 2;

bool RunHook(InstructionRange hook) { return RunInstructionRange(InstructionTable, hook, nullptr) != AbortCode; }

}  // namespace

int StartUserInterface() {
  if (!InstallHeaderPtr) {
    wsprintfA(Caption, "%.200s Uninstall", StringAt(UninstallHeaderPtr->name));
    // The uninstall wizard is not built yet: this road ends as the wizard
    // does when its confirmation page is cancelled, removing nothing.
    return kUninstallCancelled;
  }
  const InstallHeader& h = *InstallHeaderPtr;
  ResolveInstallDirectory();
  lstrcpynA(Caption, StringAt(h.caption), kCaptionSize);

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
  // The wizard frame is not built yet: this road ends as the frame does when
  // its first page is cancelled.
  return kCancelled;
}

}  // namespace quolvera
