// The interpreter's process-wide state: the script's text slots and the
// failure count, and the title and owner of the run's message boxes. Shared
// without locks; only one range runs at a time.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "format.h"

namespace quolvera {

// Slots 0-9 are $0-$9, slot 10 $INSTDIR, slot 11 $OUTDIR; empty at start.
extern wchar_t VariableTable[kVariableCount][kTextSize];

// Failed operations; only the script reads and resets it (OP_IF_ERRORS).
extern int32_t ErrorCount;

// Set when an instruction left a rename or a deletion to the next restart;
// a run that ends well then ends with kExitRestartRequired.
extern bool RestartDue;

// Set by the user interface, read by the interpreter's message boxes and by
// the $HWNDPARENT expansion.
extern wchar_t Caption[kCaptionSize];  // title base of the wizard and of message boxes
extern HWND ParentWindow;           // owner of the interpreter's message boxes

inline wchar_t* InstallDirectory() { return VariableTable[kInstallDirSlot]; }
inline wchar_t* OutputDirectory() { return VariableTable[kOutputDirSlot]; }

}  // namespace quolvera
