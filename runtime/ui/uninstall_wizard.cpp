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

HICON UninstallFrameIcon;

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
      if (UninstallFrameIcon) DestroyIcon(UninstallFrameIcon);
      UninstallFrameIcon = nullptr;
      break;
    case WM_INITDIALOG:
      SetDlgItemTextA(frame, IDC_FOOTER, FooterText);
      ParentWindow = frame;
      UninstallFrameIcon = LoadIconA(ModuleInstance, MAKEINTRESOURCEA(IDI_STUB));
      SetClassLongA(frame, GCL_HICON, reinterpret_cast<LONG>(UninstallFrameIcon));
      EnableWindow(GetDlgItem(frame, IDC_BACK), FALSE);
      ShowUninstallPage(frame);
      break;
    case PageChangeMessage:
      ++CurrentPageIndex;
      ShowUninstallPage(frame);
      break;
    case WM_COMMAND:
      // A disabled button cannot be pressed, not even through the keyboard.
      if (LOWORD(wparam) <= IDC_BACK && !IsWindowEnabled(GetDlgItem(frame, LOWORD(wparam)))) break;
      if (LOWORD(wparam) == IDOK && CurrentPageWindow) SendMessageA(frame, PageChangeMessage, 1, 0);
      if (LOWORD(wparam) == IDCANCEL) EndDialog(frame, 2);
      break;
    case WM_CLOSE:
      if (!IsWindowEnabled(GetDlgItem(frame, IDCANCEL)) && IsWindowEnabled(GetDlgItem(frame, IDOK))) {
        SendMessageA(frame, WM_COMMAND, IDOK, 0);
      }
      break;
  }
  return FALSE;
}

}  // namespace quolvera
