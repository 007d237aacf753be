// The license page: a heading and the license text, read-only, and where the
// script asks for it the choice of accepting it.
#include "installer_file.h"
#include "interpreter_state.h"
#include "platform.h"
#include "resource_ids.h"
#include "wizard.h"

namespace quolvera {
namespace {

// The license text's size in dialog units with a choice below it (the
// template's is 266 x 105).
constexpr int kLicenseWidth = 266;
constexpr int kShortLicenseHeight = 82;

}  // namespace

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
    const int accept = ProductPlatform >> PLATFORM_LICENSE_SHIFT & kLicenseAcceptMask;
    if (accept) {
      // The text makes room for the choice below it, which starts unmade:
      // Next waits for "I accept the terms".
      RECT text = {0, 0, kLicenseWidth, kShortLicenseHeight};
      MapDialogRect(page, &text);
      SetWindowPos(GetDlgItem(page, IDC_EDIT), nullptr, 0, 0, text.right, text.bottom, SWP_NOMOVE | SWP_NOZORDER);
      HWND button = GetDlgItem(page, IDC_ACCEPT);
      if (accept == kLicenseAcceptCheckBox) SendMessageW(button, BM_SETSTYLE, BS_AUTOCHECKBOX, FALSE);
      ShowWindow(button, SW_SHOWNA);
      if (accept == kLicenseAcceptRadio) ShowWindow(GetDlgItem(page, IDC_DECLINE), SW_SHOWNA);
      EnableItem(ParentWindow, IDOK, FALSE);
    }
  } else if (message == WM_COMMAND && (ProductPlatform & PLATFORM_LICENSE_ACCEPT)) {
    // A click on either choice (or a note of the text's): Next follows
    // "I accept the terms".
    EnableItem(ParentWindow, IDOK, IsDlgButtonChecked(page, IDC_ACCEPT));
  } else if (message == WM_CLOSE) {
    // Escape in the multi-line license text closes its dialog, the page: it
    // is meant for the frame (ParentWindow), where it presses Cancel.
    SendMessageW(ParentWindow, WM_CLOSE, 0, 0);
  }
  return FALSE;
}

}  // namespace quolvera
