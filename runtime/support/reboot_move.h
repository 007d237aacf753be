// Renames and deletes that happen when the machine next starts.
#pragma once

namespace quolvera {

// Asks for source to be renamed to target (or deleted, when target is null)
// at the next restart: through the system's delayed move (its pending-rename
// list), or else through the [Rename] section of wininit.ini, which Windows
// reads only in the ANSI code page. Reports nothing itself; false only when
// the system refused and a path has no form in that code page, so that the
// request is recorded nowhere (the caller's details say so).
bool ScheduleRebootMove(const wchar_t* source, const wchar_t* target);

}  // namespace quolvera
