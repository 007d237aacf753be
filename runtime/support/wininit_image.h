// The edit of a wininit.ini image that records a reboot-time rename in its
// [Rename] section. Portable: no <windows.h>, so the host tests run it.
#pragma once

#include <stdint.h>

namespace quolvera {

// The section header as the system reads it, recognised only byte for byte.
constexpr char kRenameHeader[] = "[Rename]\r\n";
constexpr int32_t kRenameHeaderLength = sizeof(kRenameHeader) - 1;

// The room an entry line takes at most, its NUL included.
constexpr int32_t kRenameEntrySize = 1024;

// Writes "target=source" and CR LF into entry (kRenameEntrySize bytes) and
// returns its length, or -1 when the line would not fit (nothing is then
// recorded: a cut line would rename the wrong file).
int32_t FormatRenameEntry(char* entry, const char* target, const char* source);

// Puts the entry line (a text of entry_length bytes, CR LF included, as
// FormatRenameEntry makes it) into the image of wininit.ini: right under an
// existing [Rename] header unless the section already holds the very same
// line, or else behind the old content together with a new header. image
// holds size bytes of old content followed by at least entry_length +
// kRenameHeaderLength zero bytes, as a file mapping grown by that much gives
// them. Returns the new content length.
int32_t InsertRenameEntry(char* image, int32_t size, const char* entry, int32_t entry_length);

}  // namespace quolvera
