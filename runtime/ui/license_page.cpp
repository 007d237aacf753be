// The license page: a heading and the license text, read-only.
#include "installer_file.h"
#include "interpreter_state.h"
#include "resource_ids.h"
#include "wizard.h"

namespace quolvera {

INT_PTR CALLBACK LicensePageProc(HWND page, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    // The license alone may be longer than a text buffer: it is converted
    // whole, into memory of its own (none: the page shows no text).
    const char* license = StringAt(InstallHeaderPtr->license_data);
    const int size = lstrlenA(license) + 1;
    wchar_t* text = static_cast<wchar_t*>(GlobalAlloc(GMEM_FIXED, size * sizeof(wchar_t)));
    if (text) {
      TextToWide(text, license, size);
      SetDlgItemTextW(page, IDC_EDIT, text);
      GlobalFree(text);
    }
    SetDlgItemTextW(page, IDC_HEADING, TextAt(InstallHeaderPtr->license_text));
  } else if (message == WM_CLOSE) {
    // Escape in the multi-line license text closes its dialog, the page: it
    // is meant for the frame (ParentWindow), where it presses Cancel.
    SendMessageW(ParentWindow, WM_CLOSE, 0, 0);
  }
  return FALSE;
}

}  // namespace quolvera
