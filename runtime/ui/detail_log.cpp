// The details log.
#include "detail_log.h"

#include "format.h"
#include "reporting.h"
#include "run_log.h"

namespace quolvera {

HWND DetailsList;
HWND StatusText;
HWND DetailsButton;
int8_t DetailsMode;

namespace {

int WidestDetailLine;  // pixels; the list's horizontal extent follows it
char DetailLineBuffer[kDetailLineSize];

}  // namespace

void AddDetailLine(const char* prefix, const char* text) {
  WriteLogLine(prefix, text);
  // They are set when the install page is created, never while a line is
  // being added.
  HWND list = DetailsList;
  HWND status = StatusText;
  if (!list && !status) return;
  int prefix_length = lstrlenA(prefix);
  int text_length = lstrlenA(text);
  if (prefix_length + text_length >= kDetailLineSize) return;
  CopyMemory(DetailLineBuffer, prefix, prefix_length);
  CopyMemory(DetailLineBuffer + prefix_length, text, text_length + 1);
  const int length = prefix_length + text_length;

  if (list) {
    // The list's font measures the same on a memory DC of the display as on
    // the list's own DC.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old_font = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(list, WM_GETFONT, 0, 0)));
    SIZE size;
    if (GetTextExtentPoint32A(dc, DetailLineBuffer, length, &size) && size.cx > WidestDetailLine) {
      WidestDetailLine = size.cx;
      SendMessageA(list, LB_SETHORIZONTALEXTENT, WidestDetailLine + 5, 0);
    }
    SelectObject(dc, old_font);
    DeleteDC(dc);
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(DetailLineBuffer));
    if (IsWindowVisible(list)) SendMessageA(list, WM_VSCROLL, SB_BOTTOM, 0);
  }
  if (status) SetWindowTextA(status, DetailLineBuffer);
}

}  // namespace quolvera
