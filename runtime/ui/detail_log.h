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

}  // namespace quolvera
