// The language dialog of [wizard] ask_language: before the wizard, the
// installer's languages, each named in itself, with the automatic choice
// selected. Its own texts are in that language: the one the user most
// likely reads, and each language's name reads in itself whatever it is.
#include "installer_file.h"
#include "platform.h"
#include "interpreter_state.h"
#include "resource_ids.h"
#include "switches.h"
#include "system_libraries.h"
#include "user_interface.h"

namespace quolvera {
namespace {

INT_PTR CALLBACK LanguageDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  HWND list = GetDlgItem(dialog, IDC_LANGUAGE_LIST);
  if (message == WM_INITDIALOG) {
    SetWindowTextW(dialog, TextAt(InstallHeaderPtr->name));
    static const BYTE kTexts[][2] = {{IDOK, kTextOk}, {IDCANCEL, kTextCancel}, {IDC_LANGUAGE_PROMPT, kTextLanguagePrompt}};
    for (const BYTE* t : kTexts) SetDlgItemTextW(dialog, t[0], OwnText(t[1]));
    // Not sorted: item i is language i.
    for (int32_t i = 0; i < LanguageCount; ++i) {
      const LanguageEntry* entry = LanguageAt(i);
      SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TextAt(entry->own_name)));
      if (entry->lang_id == ChosenLangId) SendMessageW(list, CB_SETCURSEL, i, 0);
    }
    return TRUE;
  }
  if (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
    if (LOWORD(wparam) == IDOK) TakeLanguage(LanguageAt(static_cast<int32_t>(SendMessageW(list, CB_GETCURSEL, 0, 0))));
    EndDialog(dialog, LOWORD(wparam));
    return TRUE;
  }
  return FALSE;
}

}  // namespace

bool AskLanguage() {
  if (!(ProductPlatform & PLATFORM_ASK_LANGUAGE) || CommandLineSwitches.language[0]) return true;
  LoadUserInterfaceLibraries();
  // No owner: in a right-to-left language it is mirrored, as the frame is.
  return DialogBoxParamW(ModuleInstance, MAKEINTRESOURCEW(IDD_LANGUAGE), nullptr, LanguageDialogProc, 0) == IDOK;
}

}  // namespace quolvera
