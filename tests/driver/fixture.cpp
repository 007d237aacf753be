// The driver's self-test target: a dialog whose controls answer in known
// ways, so that each step of the driver can be checked against it. Its texts
// go through the W functions, as the stub's do.
#include <windows.h>

#include <wchar.h>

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

const wchar_t* const kListItems[] = {L"Alpha", L"Beta", L"Gamma"};
const wchar_t* const kComboItems[] = {L"Red", L"Green", L"Blue"};
const LPARAM kDataItems[] = {10, 20};
const wchar_t kEscapes[] = L"quote \" back \\ tab\t line\r\nend";

void ShowSelection(HWND dialog, const wchar_t* what, int index)
{
  wchar_t text[64];
  swprintf(text, sizeof text / sizeof *text, L"%ls %d", what, index);
  SetDlgItemTextW(dialog, IDC_STATUS, text);
}

INT_PTR CALLBACK InnerProc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
  if (message == WM_COMMAND && LOWORD(wparam) == IDC_INNER_BUTTON) {
    SetDlgItemTextW(GetParent(dialog), IDC_STATUS, L"inner");
    return TRUE;
  }
  return message == WM_INITDIALOG;
}

void InitFixture(HWND dialog, bool automatic)
{
  for (const wchar_t* item : kListItems) {
    SendDlgItemMessageW(dialog, IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  for (const wchar_t* item : kComboItems) {
    SendDlgItemMessageW(dialog, IDC_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  SendDlgItemMessageW(dialog, IDC_COMBO, CB_SETCURSEL, 1, 0);
  // Without LBS_HASSTRINGS an owner-drawn list keeps the value as item data.
  for (LPARAM data : kDataItems) {
    SendDlgItemMessageW(dialog, IDC_DATA_LIST, LB_ADDSTRING, 0, data);
  }
  CheckDlgButton(dialog, IDC_CHECK, BST_CHECKED);
  SetDlgItemTextW(dialog, IDC_ESCAPES, kEscapes);
  CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_INNER), dialog, InnerProc, 0);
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
    SetWindowTextW(dialog, L"Driver Fixture (busy)");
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
    SetDlgItemTextW(dialog, IDC_STATUS, L"pressed");
    SendDlgItemMessageW(dialog, IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Delta"));
    return true;
  case IDC_ASK:
    MessageBoxW(dialog, L"Question?", L"Fixture Box", MB_OK);
    SetDlgItemTextW(dialog, IDC_STATUS, L"asked");
    return true;
  case IDC_LIST:
    if (code == LBN_SELCHANGE) {
      ShowSelection(dialog, L"list",
                    static_cast<int>(SendDlgItemMessageW(dialog, IDC_LIST, LB_GETCURSEL, 0, 0)));
    }
    return true;
  case IDC_COMBO:
    if (code == CBN_SELCHANGE) {
      ShowSelection(dialog, L"combo",
                    static_cast<int>(SendDlgItemMessageW(dialog, IDC_COMBO, CB_GETCURSEL, 0, 0)));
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
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR command_line, int)
{
  LPARAM automatic = wcscmp(command_line, L"auto") == 0;
  return static_cast<int>(
      DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_FIXTURE), nullptr, FixtureProc, automatic));
}
