// Pure text and byte helpers shared by the stub, the host tool and the tests.
// Portable: no <windows.h>.
#pragma once

#include <stdint.h>

#include "byte_source.h"

namespace quolvera {

// Whether a path may serve as an install directory: D:\x (a level below a
// drive root) or \\server\share\dir (a level below a share).
bool IsUsableInstallDir(const char* path);

// Copies count bytes (nothing when count <= 0); returns destination.
void* CopyBytes(void* destination, const void* source, int32_t count);

// Moves count bytes between possibly overlapping areas; returns destination.
void* MoveBytes(void* destination, const void* source, int32_t count);

// The first occurrence of pattern in text, compared byte by byte with case,
// or null. An empty pattern matches at the start of a non-empty text.
const char* FindText(const char* text, const char* pattern);

// As FindText, for occurrences that end within the first limit bytes of text.
const char* FindTextWithin(const char* text, const char* pattern, int32_t limit);

}  // namespace quolvera
