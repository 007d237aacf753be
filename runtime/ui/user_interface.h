// The start of the user interface and the state the wizard shares with the
// interpreter: the caption and the owner of message boxes.
#pragma once

#include <windows.h>

#include "format.h"

namespace quolvera {

// The one-blank footer text; also the start of the start-up error box's title.
extern const char FooterText[];
extern char Caption[kCaptionSize];  // title base of the wizard and of message boxes
extern HWND ParentWindow;           // owner of the interpreter's message boxes

// Runs the installation (silent or wizard) or the uninstall wizard for the
// loaded header; the result is the process exit code.
int StartUserInterface();

}  // namespace quolvera
