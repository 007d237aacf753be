// The license page: a heading and the license text, read-only.
#include "installer_file.h"
#include "interpreter_state.h"
#include "resource_ids.h"
#include "wizard.h"

namespace quolvera {

INT_PTR CALLBACK LicensePageProc(HWND page, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    SetDlgItemTextA(page, IDC_EDIT, StringAt(InstallHeaderPtr->license_data));
    SetDlgItemTextA(page, IDC_HEADING, StringAt(InstallHeaderPtr->license_text));
  } else if (message == WM_CLOSE) {
    // Escape in the multi-line license text closes its dialog, the page: it
    // is meant for the frame (ParentWindow), where it presses Cancel.
    SendMessageA(ParentWindow, WM_CLOSE, 0, 0);
  }
  return FALSE;
}

}  // namespace quolvera
