// Renames and deletes that happen when the machine next starts.
#pragma once

namespace quolvera {

// Asks for source to be renamed to target (or deleted, when target is null)
// at the next restart: through the system's delayed move, or else through the
// [Rename] section of wininit.ini. Reports nothing.
void ScheduleRebootMove(const wchar_t* source, const wchar_t* target);

}  // namespace quolvera
