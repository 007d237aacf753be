// The uninstall wizard: a confirmation page naming the directory, then the
// install page running the uninstall range. No hooks, no Back, no skipping.
//
//   +--------------+  Next  +--------------------+  Close
//   | Confirmation |------->| Uninstalling Files |-------> 0
//   +--------------+        +--------------------+
//      Cancel -> 2            (Cancel disabled while it runs)
//
// The frame is the install wizard's (FrameProc, wizard_frame.cpp), which
// moves here when there is no install header.
#include "installer_file.h"
#include "interpreter_state.h"
#include "resource_ids.h"
#include "user_interface.h"
#include "wizard.h"

namespace quolvera {
namespace {

INT_PTR CALLBACK UninstallConfirmPageProc(HWND page, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    SetDlgItemTextW(page, IDC_UNINSTALL_FROM, OwnText(kTextUninstallingFrom));
    SetPathText(page, IDC_EDIT, InstallDirectory());
  }
  return FALSE;
}

// The confirmation's heading is the UninstallHeader's confirm_text.
const PageDescriptor kUninstallPages[] = {
    {IDD_UNINSTALL, kTextConfirmTitle, 1, UninstallConfirmPageProc},
    {IDD_INSTFILES, kTextUninstallingTitle, 0, InstallPageProc},
};
static_assert(offsetof(UninstallHeader, confirm_text) == 1 * sizeof(StringRef));
constexpr int kLastUninstallPage = 1;

}  // namespace

void ShowUninstallPage(HWND frame) {
  if (LeavePage(frame, kLastUninstallPage)) ShowPage(frame, kUninstallPages[CurrentPageIndex]);
}

}  // namespace quolvera
