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
  if (!DetailsList && !StatusText) return;
  int prefix_length = lstrlenA(prefix);
  int text_length = lstrlenA(text);
  if (prefix_length + text_length >= kDetailLineSize) return;
  CopyMemory(DetailLineBuffer, prefix, prefix_length);
  CopyMemory(DetailLineBuffer + prefix_length, text, text_length + 1);
  const int length = prefix_length + text_length;

  if (DetailsList) {
    // The list's font measures the same on a memory DC of the display as on
    // the list's own DC.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old_font = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(DetailsList, WM_GETFONT, 0, 0)));
    SIZE size;
    if (GetTextExtentPoint32A(dc, DetailLineBuffer, length, &size) && size.cx > WidestDetailLine) {
      WidestDetailLine = size.cx;
      SendMessageA(DetailsList, LB_SETHORIZONTALEXTENT, WidestDetailLine + 5, 0);
    }
    SelectObject(dc, old_font);
    DeleteDC(dc);
    SendMessageA(DetailsList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(DetailLineBuffer));
    if (IsWindowVisible(DetailsList)) SendMessageA(DetailsList, WM_VSCROLL, SB_BOTTOM, 0);
  }
  if (StatusText) SetWindowTextA(StatusText, DetailLineBuffer);
}

}  // namespace quolvera
