// The details log: the install page's status line and details list, the one
// place every instruction reports to (AddDetailLine, see reporting.h).
#pragma once

#include <windows.h>
#include <stdint.h>

namespace quolvera {

// Set when the install page is created; none before.
extern HWND DetailsList;    // control 1016
extern HWND StatusText;     // control 1026
extern HWND DetailsButton;  // control 1027
extern int8_t DetailsMode;  // 0 button, 2 nothing, any other value the list

// The install page while its worker runs, none otherwise. Lines added then
// wait in a buffer until the page takes them: on its timer, when the worker
// is done, when "Show details" is pressed, and when the buffer is full (the
// worker then sends the page DetailsFlushMessage and waits).
extern HWND DetailsWorkerPage;
constexpr UINT DetailsFlushMessage = WM_APP + 5;
constexpr UINT_PTR kDetailsTimer = 1;
constexpr UINT kDetailsPeriodMs = 40;

// On the user-interface thread: shows the lines added since the last call in
// the list and the newest one in the status line. Safe while the worker adds
// more.
void TakeDetailLines();

// TakeDetailLines, then the buffer is empty again. Only while nobody adds a
// line: on the thread that adds them, or while the worker waits.
void FlushDetailLines();

}  // namespace quolvera
