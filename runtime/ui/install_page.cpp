// The install page: progress bar, status line and details list while the
// install worker runs on its own thread; then the finished state ("Close")
// or the failed state (only Cancel).
#include <windows.h>
#include <commctrl.h>

#include "detail_log.h"
#include "install_worker.h"
#include "installer_file.h"
#include "interpreter_state.h"
#include "reporting.h"
#include "resource_ids.h"
#include "interpreter.h"
#include "platform.h"
#include "wizard.h"

namespace quolvera {
namespace {

// The details list is drawn in the dialog's face colour, with the window
// text colour, as the system has them when it draws.
constexpr int kListBackground = COLOR_BTNFACE;
constexpr int kListText = COLOR_WINDOWTEXT;

// Whether instruction 0 starts a program the completed page offers (a
// run_process whose parameter 3 is the check box's text). Never on the
// uninstall road.
bool OffersRunAfter() { return InstallHeaderPtr && (ProductPlatform & PLATFORM_RUN_AFTER) && InstructionCount > 0; }

int ProgressTotal() {
  if (!InstallHeaderPtr) return UninstallHeaderPtr->body.end - UninstallHeaderPtr->body.first;
  int total = 0;
  for (int32_t i = 0; i < InstallHeaderPtr->section_count; ++i) {
    const Section& section = SectionTable[i];
    if (static_cast<uint32_t>(section.flags) & SECTION_SELECTED) total += section.body.end - section.body.first;
  }
  return total;
}

// The list, still hidden, gets the lines that wait and is scrolled to its
// newest line first.
void ShowDetailsList() {
  TakeDetailLines();
  SendMessageW(DetailsList, WM_VSCROLL, SB_BOTTOM, 0);
  SetDetailsView(TRUE);
}

void Finish(int failures) {
  // The worker waits for this message: every line it added is shown now, and
  // later lines (the hooks', "Completed") are shown at once.
  DetailsWorkerPage = nullptr;
  FlushDetailLines();
  HWND frame = ParentWindow;
  if (failures) {
    SetFocus(EnableItem(frame, IDCANCEL, TRUE));
    return;
  }
  HWND next = EnableItem(frame, IDOK, TRUE);
  if (InstallHeaderPtr && InstallHeaderPtr->auto_advance) {
    SendMessageW(frame, PageChangeMessage, 1, 0);
    return;
  }
  // The program to start after the installation is offered, ticked.
  if (OffersRunAfter()) {
    HWND box = GetDlgItem(CurrentPageWindow, IDC_RUN_AFTER);
    SetWindowTextW(box, TextAt(InstructionTable[0].params[3]));
    SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
    ShowWindow(box, SW_SHOWNA);
  }
  // The caption was bounded when it was set so that this always fits.
  AppendWide(Caption, kCaptionSize, L": ");
  AppendWide(Caption, kCaptionSize, OwnText(kTextCompleted));
  SetWindowTextW(frame, Caption);
  AddDetailLine(kNoPrefix, OwnText(kTextCompleted));
  SetWindowTextW(next, OwnText(kTextClose));
  SetFocus(next);
}

}  // namespace

void SetDetailsView(int show) {
  // Shown: the list instead of the button. Hidden: the button instead of the
  // list, unless details are never to be shown.
  const int list = show ? SW_SHOWNA : SW_HIDE;
  if (show || DetailsMode != 2) ShowWindow(DetailsButton, show ? SW_HIDE : SW_SHOWNA);
  ShowWindow(DetailsList, list);
}

INT_PTR CALLBACK InstallPageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      // The page goes when the wizard ends: after "Close", the program the
      // box offers starts if it is still ticked (a box never shown is not).
      if (IsDlgButtonChecked(page, IDC_RUN_AFTER)) {
        RunInstructionRange(InstructionTable, {0, 1}, nullptr);
      }
      break;
    case WM_INITDIALOG: {
      DetailsButton = GetDlgItem(page, IDC_SHOW_DETAILS);
      StatusText = GetDlgItem(page, IDC_STATUS);
      DetailsList = GetDlgItem(page, IDC_DETAILS_LIST);
      SetWindowTextW(DetailsButton, OwnText(kTextShowDetails));
      int total = ProgressTotal();
      if (InstallHeaderPtr) {
        // 2: neither the button nor the list; any other mode but 0: the list.
        DetailsMode = InstallHeaderPtr->details_mode;
        if (DetailsMode == 2) {
          ShowWindow(DetailsButton, SW_HIDE);
        } else if (DetailsMode) {
          SetDetailsView(TRUE);
        }
      }
      HWND progress = GetDlgItem(page, IDC_PROGRESS);
      // A new progress bar stands at 0.
      SendMessageW(progress, PBM_SETRANGE, 0, MAKELPARAM(0, total));
      HWND frame = ParentWindow;
      static const BYTE kFrameButtons[] = {IDC_BACK, IDOK, IDCANCEL};
      for (BYTE id : kFrameButtons) EnableItem(frame, id, FALSE);
      DetailsWorkerPage = page;
      SetTimer(page, kDetailsTimer, kDetailsPeriodMs, nullptr);
      HANDLE worker = CreateThread(nullptr, 0, InstallWorker, page, 0, nullptr);
      if (worker) CloseHandle(worker);
      break;
    }
    case WM_CTLCOLORLISTBOX:
      SetTextColor(reinterpret_cast<HDC>(wparam), GetSysColor(kListText));
      SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(kListBackground));
      // The system's own brush of the colour, never deleted.
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(kListBackground));
    case WM_COMMAND:
      if (LOWORD(wparam) == IDC_SHOW_DETAILS) ShowDetailsList();
      break;
    case WM_TIMER:
      TakeDetailLines();
      break;
    case DetailsFlushMessage:
      FlushDetailLines();
      break;
    case WorkerDoneMessage:
      Finish(static_cast<int>(wparam));
      break;
  }
  (void)lparam;
  return FALSE;
}

}  // namespace quolvera
