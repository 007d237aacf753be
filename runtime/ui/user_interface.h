// ui/, the layer above interpreter/: the silent run, the wizards and their
// pages, the details log, and the definitions of reporting.h. May include
// every layer below it and resources/.
//
// The start of the user interface.
#pragma once

#include <windows.h>

namespace quolvera {

// The one-blank footer text; also the start of the start-up error box's title.
extern const wchar_t FooterText[];

// Runs the installation (silent or wizard) or the uninstall wizard for the
// loaded header; the result is the process exit code.
int StartUserInterface();

// The language dialog, when the installer asks for the language and no
// /lang= chose it: false when the user cancelled.
bool AskLanguage();

}  // namespace quolvera
