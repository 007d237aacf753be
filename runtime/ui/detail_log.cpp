// The details log.
//
// A line goes into PendingLines first, after the lines before it, each ending
// in a NUL. The thread that adds it writes beyond PendingEnd and then moves
// NewestLine to it and PendingEnd past it; the user-interface thread reads
// only below PendingEnd and the line at NewestLine, so it only ever sees
// whole lines, also while the worker goes on adding.
// The ends go back to 0 only in FlushDetailLines, while no line is being
// added. Without a worker the adding thread flushes after every line itself.
// With one, the status line changes at most once a timer period and a
// visible list at most once a kListPeriodMs: under Wine, a line sent to the
// windows one at a time cost milliseconds in cross-thread messages and
// redraws, and every redraw of a visible list holds the worker up for as long.
#include "detail_log.h"

#include "format.h"
#include "installer_file.h"
#include "reporting.h"
#include "run_log.h"

namespace quolvera {

HWND DetailsList;
HWND StatusText;
HWND DetailsButton;
int8_t DetailsMode;
HWND DetailsWorkerPage;

namespace {

// Many short lines fit, or 16 of the longest kind; a flush makes room for any
// line.
constexpr int kPendingSize = 16 * kDetailLineSize;
constexpr DWORD kListPeriodMs = 250;

int WidestDetailLine;  // pixels; the list's horizontal extent follows it
wchar_t PendingLines[kPendingSize];
int PendingEnd;   // moved by the adding thread
int NewestLine;   // where the newest published line starts; set with PendingEnd
int ListedEnd;    // the lines below it are in the list
DWORD ListedAt;   // tick count of the last lines added to a visible list

// The lines from ListedEnd up to PendingEnd go to the list when all is set,
// the list is hidden or kListPeriodMs have passed; the newest line always
// goes to the status line.
void ShowPendingLines(bool all) {
  const int end = __atomic_load_n(&PendingEnd, __ATOMIC_ACQUIRE);
  if (ListedEnd >= end) return;
  HWND list = DetailsList;
  // IsWindowVisible is false for no list.
  const bool shown = IsWindowVisible(list);
  const DWORD now = GetTickCount();
  if (all || !shown || now - ListedAt >= kListPeriodMs) {
    ListedAt = now;
    // The list's font measures the same on a memory DC of the display as on
    // the list's own DC.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old_font = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
    // One redraw for the whole batch: a visible list otherwise redraws its
    // scroll bar for every line added. A hidden list draws nothing, and
    // WM_SETREDRAW would make it visible.
    if (shown) SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    do {
      const wchar_t* line = PendingLines + ListedEnd;
      const int length = lstrlenW(line);
      ListedEnd += length + 1;
      if (list) {
        SIZE size;
        if (GetTextExtentPoint32W(dc, line, length, &size) && size.cx > WidestDetailLine) {
          WidestDetailLine = size.cx;
          SendMessageW(list, LB_SETHORIZONTALEXTENT, WidestDetailLine + 5, 0);
        }
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
      }
    } while (ListedEnd < end);
    SelectObject(dc, old_font);
    DeleteDC(dc);
    if (shown) {
      SendMessageW(list, WM_SETREDRAW, TRUE, 0);
      SendMessageW(list, WM_VSCROLL, SB_BOTTOM, 0);
    }
  }
  // The newest line may have been published after end was read; it is whole.
  if (StatusText) SetWindowTextW(StatusText, PendingLines + __atomic_load_n(&NewestLine, __ATOMIC_ACQUIRE));
}

}  // namespace

void TakeDetailLines() { ShowPendingLines(false); }

void FlushDetailLines() {
  ShowPendingLines(true);
  PendingEnd = 0;
  ListedEnd = 0;
}

void AddDetailLine(int prefix, const wchar_t* text) {
  WriteLogLine(EnglishText(prefix), text);
  // They are set when the install page is created, never while a line is
  // being added.
  if (!DetailsList && !StatusText) return;
  const wchar_t* shown = OwnText(prefix);
  int prefix_length = lstrlenW(shown);
  int text_length = lstrlenW(text);
  if (prefix_length + text_length >= kDetailLineSize) return;
  // Without a worker the buffer is empty here: only a worker fills it.
  HWND page = DetailsWorkerPage;
  if (PendingEnd + prefix_length + text_length >= kPendingSize) SendMessageW(page, DetailsFlushMessage, 0, 0);
  wchar_t* line = PendingLines + PendingEnd;
  CopyMemory(line, shown, prefix_length * sizeof(wchar_t));
  CopyMemory(line + prefix_length, text, (text_length + 1) * sizeof(wchar_t));
  __atomic_store_n(&NewestLine, PendingEnd, __ATOMIC_RELEASE);
  __atomic_store_n(&PendingEnd, PendingEnd + prefix_length + text_length + 1, __ATOMIC_RELEASE);
  if (!page) FlushDetailLines();
}

}  // namespace quolvera
