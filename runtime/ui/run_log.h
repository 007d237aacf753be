// The run log that /log=FILE asks for: every details line and every message
// of the run, each written to the file as it happens, so that a deployment
// tool reads what a run did even when it was stopped half-way.
#pragma once

#include <windows.h>

namespace quolvera {

// The open log, INVALID_HANDLE_VALUE for none. An uninstaller's temporary
// copy writes on the one its launcher opened and handed over.
extern HANDLE RunLog;

// Opens the file that CommandLineSwitches names, created anew (an existing
// file is truncated), unless a log is open already. True when no log is asked
// for or it is open; false when it cannot be opened, an empty or too long
// /log= value included. Other processes may read it meanwhile.
bool OpenRunLog();
void CloseRunLog();

// Writes prefix (ASCII, shorter than a line: the stub's own words), text and
// a line end, in the installer's text code page; nothing without an open log.
// Lines that do not fit 4096 characters are cut there.
void WriteLogLine(const char* prefix, const wchar_t* text);

}  // namespace quolvera
