// The run log that /log=FILE asks for: every details line and every message
// of the run, each written to the file as it happens, so that a deployment
// tool reads what a run did even when it was stopped half-way.
#pragma once

namespace quolvera {

// Opens the file that CommandLineSwitches names: created anew (an existing
// file is truncated), or with append kept and written on at its end. True when
// no log is asked for or it is open; false when it cannot be opened, an empty
// or too long /log= value included. Other processes may read it meanwhile.
bool OpenRunLog(bool append);
void CloseRunLog();

// Writes prefix, text and a line end; nothing without an open log. Lines that
// do not fit 4096 bytes are cut there.
void WriteLogLine(const char* prefix, const char* text);

}  // namespace quolvera
