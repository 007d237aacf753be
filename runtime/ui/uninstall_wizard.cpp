// The uninstall wizard: a confirmation page naming the directory, then the
// install page running the uninstall range. No hooks, no Back, no skipping.
//
//   +--------------+  Next  +--------------------+  Close
//   | Confirmation |------->| Uninstalling Files |-------> 0
//   +--------------+        +--------------------+
//      Cancel -> 2            (Cancel disabled while it runs)
#include "installer_file.h"
#include "interpreter_state.h"
#include "resource_ids.h"
#include "user_interface.h"
#include "wizard.h"

namespace quolvera {
namespace {

INT_PTR CALLBACK UninstallConfirmPageProc(HWND page, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    SetDlgItemTextA(page, IDC_UNINSTALL_FROM, "Uninstalling from:");
    SetDlgItemTextA(page, IDC_HEADING, StringAt(UninstallHeaderPtr->confirm_text));
    SetDlgItemTextA(page, IDC_EDIT, InstallDirectory());
  }
  return FALSE;
}

const PageDescriptor kUninstallPages[] = {
    {IDD_UNINSTALL, UninstallConfirmPageProc, "Confirmation"},
    {IDD_INSTFILES, InstallPageProc, "Uninstalling Files"},
};
constexpr int kLastUninstallPage = 1;

void ShowUninstallPage(HWND frame) {
  if (CurrentPageWindow) {
    DestroyWindow(CurrentPageWindow);
    CurrentPageWindow = nullptr;
  }
  if (CurrentPageIndex < 0 || CurrentPageIndex > kLastUninstallPage) {
    EndDialog(frame, 0);
    return;
  }
  ShowPage(frame, kUninstallPages[CurrentPageIndex]);
}

}  // namespace

INT_PTR CALLBACK UninstallFrameProc(HWND frame, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_DESTROY:
      ReleaseFrame();
      break;
    case WM_INITDIALOG:
      InitFrame(frame);
      EnableItem(frame, IDC_BACK, FALSE);
      ShowUninstallPage(frame);
      break;
    case PageChangeMessage:
      ++CurrentPageIndex;
      ShowUninstallPage(frame);
      break;
    case WM_COMMAND:
      if (!FrameButtonPressable(frame, wparam)) break;
      if (LOWORD(wparam) == IDOK && CurrentPageWindow) SendMessageA(frame, PageChangeMessage, 1, 0);
      if (LOWORD(wparam) == IDCANCEL) EndDialog(frame, 2);
      break;
    case WM_CLOSE:
      CloseFrame(frame);
      break;
  }
  return FALSE;
}

}  // namespace quolvera
