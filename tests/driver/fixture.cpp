// The driver's self-test target: a dialog whose controls answer in known
// ways, so that each step of the driver can be checked against it.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "fixture.h"

namespace {

constexpr int kExitClosed = 7;     // WM_CLOSE
constexpr int kExitCancelled = 9;  // IDCANCEL, e.g. Escape in the edit field
constexpr int kExitFinished = 5;   // "auto" mode ran to its end
constexpr int kExitExpired = 99;   // nobody ended the fixture in time
// A failing test may leave the fixture running; it ends itself after this.
constexpr UINT kLifetimeMs = 60000;
// In "auto" mode the fixture retitles itself and ends, for the watch step.
constexpr UINT kAutoStepMs = 500;
constexpr UINT_PTR kLifetimeTimer = 1;
constexpr UINT_PTR kRetitleTimer = 2;
constexpr UINT_PTR kFinishTimer = 3;

const char* const kListItems[] = {"Alpha", "Beta", "Gamma"};
const char* const kComboItems[] = {"Red", "Green", "Blue"};
const LPARAM kDataItems[] = {10, 20};
const char kEscapes[] = "quote \" back \\ tab\t line\r\nend";

void ShowSelection(HWND dialog, const char* what, int index)
{
  char text[64];
  snprintf(text, sizeof text, "%s %d", what, index);
  SetDlgItemTextA(dialog, IDC_STATUS, text);
}

INT_PTR CALLBACK InnerProc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
  if (message == WM_COMMAND && LOWORD(wparam) == IDC_INNER_BUTTON) {
    SetDlgItemTextA(GetParent(dialog), IDC_STATUS, "inner");
    return TRUE;
  }
  return message == WM_INITDIALOG;
}

void InitFixture(HWND dialog, bool automatic)
{
  for (const char* item : kListItems) {
    SendDlgItemMessageA(dialog, IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  for (const char* item : kComboItems) {
    SendDlgItemMessageA(dialog, IDC_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  SendDlgItemMessageA(dialog, IDC_COMBO, CB_SETCURSEL, 1, 0);
  // Without LBS_HASSTRINGS an owner-drawn list keeps the value as item data.
  for (LPARAM data : kDataItems) {
    SendDlgItemMessageA(dialog, IDC_DATA_LIST, LB_ADDSTRING, 0, data);
  }
  CheckDlgButton(dialog, IDC_CHECK, BST_CHECKED);
  SetDlgItemTextA(dialog, IDC_ESCAPES, kEscapes);
  CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_INNER), dialog, InnerProc, 0);
  SetTimer(dialog, kLifetimeTimer, kLifetimeMs, nullptr);
  if (automatic) {
    SetTimer(dialog, kRetitleTimer, kAutoStepMs, nullptr);
  }
}

void OnTimer(HWND dialog, UINT_PTR timer)
{
  KillTimer(dialog, timer);
  switch (timer) {
  case kRetitleTimer:
    SetWindowTextA(dialog, "Driver Fixture (busy)");
    SetTimer(dialog, kFinishTimer, kAutoStepMs, nullptr);
    break;
  case kFinishTimer:
    EndDialog(dialog, kExitFinished);
    break;
  default:
    EndDialog(dialog, kExitExpired);
  }
}

bool OnCommand(HWND dialog, WORD id, WORD code)
{
  switch (id) {
  case IDC_PRESS:
    SetDlgItemTextA(dialog, IDC_STATUS, "pressed");
    SendDlgItemMessageA(dialog, IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Delta"));
    return true;
  case IDC_ASK:
    MessageBoxA(dialog, "Question?", "Fixture Box", MB_OK);
    SetDlgItemTextA(dialog, IDC_STATUS, "asked");
    return true;
  case IDC_LIST:
    if (code == LBN_SELCHANGE) {
      ShowSelection(dialog, "list",
                    static_cast<int>(SendDlgItemMessageA(dialog, IDC_LIST, LB_GETCURSEL, 0, 0)));
    }
    return true;
  case IDC_COMBO:
    if (code == CBN_SELCHANGE) {
      ShowSelection(dialog, "combo",
                    static_cast<int>(SendDlgItemMessageA(dialog, IDC_COMBO, CB_GETCURSEL, 0, 0)));
    }
    return true;
  case IDOK:  // Enter in the edit field: no default button, nothing happens
    return true;
  case IDCANCEL:
    EndDialog(dialog, kExitCancelled);
    return true;
  default:
    return false;
  }
}

INT_PTR CALLBACK FixtureProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
  switch (message) {
  case WM_INITDIALOG:
    InitFixture(dialog, lparam != 0);
    return TRUE;
  case WM_COMMAND:
    return OnCommand(dialog, LOWORD(wparam), HIWORD(wparam));
  case WM_CLOSE:
    EndDialog(dialog, kExitClosed);
    return TRUE;
  case WM_TIMER:
    OnTimer(dialog, wparam);
    return TRUE;
  default:
    return FALSE;
  }
}

}  // namespace

// The only argument is "auto"; without it the fixture waits to be driven.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR command_line, int)
{
  LPARAM automatic = strcmp(command_line, "auto") == 0;
  return static_cast<int>(
      DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_FIXTURE), nullptr, FixtureProc, automatic));
}
