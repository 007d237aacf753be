// support/, the layer above state/: helpers that take what they need as
// parameters or read state/ (texts and paths, directories, the $-name
// expansion, reboot-time moves). May include data/ and state/.
//
// Pure text and byte helpers shared by the stub, the host tool and the tests.
// The text helpers take 8-bit texts (char) and the stub's UTF-16 texts
// (wchar_t) alike; lengths, limits and capacities count characters.
// Portable: no <windows.h>.
#pragma once

#include <stdint.h>

#include "byte_source.h"

namespace quolvera {

// Whether a path may serve as an install directory: D:\x (a level below a
// drive root) or \\server\share\dir (a level below a share).
template <typename Char>
bool IsUsableInstallDir(const Char* path);

// The number of characters before the text's NUL.
template <typename Char>
int32_t TextLength(const Char* text);

// Copies count bytes (nothing when count <= 0); returns destination.
void* CopyBytes(void* destination, const void* source, int32_t count);

// Moves count bytes between possibly overlapping areas; returns destination.
void* MoveBytes(void* destination, const void* source, int32_t count);

// The first occurrence of pattern in text, compared character by character with case,
// or null. An empty pattern matches at the start of a non-empty text.
template <typename Char>
const Char* FindText(const Char* text, const Char* pattern);

// As FindText, for occurrences that end within the first limit characters of text.
template <typename Char>
const Char* FindTextWithin(const Char* text, const Char* pattern, int32_t limit);

}  // namespace quolvera

namespace quolvera {

// Appends a size given in KB to the text in a buffer of capacity characters:
// "%dKB" below 1024, whole MB below 1048576, whole GB with "GB+" above.
// What does not fit is left out; the text stays terminated.
template <typename Char>
void FormatSizeText(int32_t kb, Char* text, int32_t capacity);

// total + kb, held within the range of a signed 32-bit count of KB.
int32_t AddSizeKb(int32_t total, int32_t kb);

// The free space, in KB, of a drive with the given geometry: whole thousands
// of clusters first, the exact count when fewer than 1024 clusters are free;
// capped at 0x7FFFFFFF KB.
int32_t FreeSpaceKb(uint32_t bytes_per_sector, uint32_t sectors_per_cluster, uint32_t free_clusters);

}  // namespace quolvera

namespace quolvera {

// Writes directory, a backslash unless the directory already ends with one,
// and name into output (capacity characters); output may be directory itself.
// False, with output unchanged, when the result would not fit.
template <typename Char>
bool JoinPath(Char* output, int32_t capacity, const Char* directory, const Char* name);

// The last backslash in text, or null when it has none (a pointer into text,
// writable when text is).
template <typename Char>
Char* LastSeparator(const Char* text);

// Ends path at its last backslash (its directory); a path without one stays.
template <typename Char>
void CutAtLastSeparator(Char* path);

}  // namespace quolvera
