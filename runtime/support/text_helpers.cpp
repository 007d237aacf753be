// The install-path test and the byte and text routines that the reboot-time
// rename and the install directory code build on. Portable: the host tool and
// the host tests compile this very file.
#include "text_helpers.h"

#include <stdint.h>

namespace quolvera {

namespace {
constexpr char kSeparator = '\\';

int32_t TextLength(const char* text) {
  int32_t length = 0;
  while (text[length]) ++length;
  return length;
}

// Whether pattern's bytes all match text at its start. A text that ends
// early mismatches at its NUL, so nothing is read past it.
bool StartsWith(const char* text, const char* pattern) {
  for (; *pattern; ++pattern, ++text) {
    if (*text != *pattern) return false;
  }
  return true;
}
}  // namespace

// UNC paths are judged by their number of backslashes alone (a final level
// without its backslash counts as one); drive paths need one level below
// the root, D:\x. The drive letter itself is not examined.
bool IsUsableInstallDir(const char* path) {
  if (path[0] == kSeparator && path[1] == kSeparator) {
    int32_t count = 0;
    const char* p = path;
    for (; *p; ++p) {
      if (*p == kSeparator) ++count;
    }
    if (p[-1] != kSeparator) ++count;  // p is at least two past path here
    return count >= 5;
  }
  return path[0] != 0 && path[1] == ':' && path[2] == kSeparator && path[3] != 0 && path[3] != kSeparator;
}

void* CopyBytes(void* destination, const void* source, int32_t count) {
  uint8_t* to = static_cast<uint8_t*>(destination);
  const uint8_t* from = static_cast<const uint8_t*>(source);
  for (int32_t i = 0; i < count; ++i) to[i] = from[i];
  return destination;
}

// Copies in the direction that never overwrites a source byte before it has
// been read: forward when the destination lies below the source, backward
// otherwise. Nothing is allocated, so there is no allocation that can fail.
void* MoveBytes(void* destination, const void* source, int32_t count) {
  uint8_t* to = static_cast<uint8_t*>(destination);
  const uint8_t* from = static_cast<const uint8_t*>(source);
  if (reinterpret_cast<uintptr_t>(to) <= reinterpret_cast<uintptr_t>(from)) return CopyBytes(to, from, count);
  for (int32_t i = count - 1; i >= 0; --i) to[i] = from[i];
  return destination;
}

const char* FindText(const char* text, const char* pattern) {
  for (; *text; ++text) {
    if (StartsWith(text, pattern)) return text;
  }
  return nullptr;
}

// Only starts 0 .. limit - length(pattern) are tried, so a found occurrence
// ends within the first limit bytes; the text's NUL ends the search sooner.
const char* FindTextWithin(const char* text, const char* pattern, int32_t limit) {
  const int32_t last_start = limit - TextLength(pattern);
  for (int32_t at = 0; at <= last_start && text[at]; ++at) {
    if (StartsWith(text + at, pattern)) return text + at;
  }
  return nullptr;
}

}  // namespace quolvera
