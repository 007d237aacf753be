// The install-path test and the byte and text routines that the reboot-time
// rename and the install directory code build on. Portable: the host tool and
// the host tests compile this very file.
#include "text_helpers.h"

#include <stdint.h>

namespace quolvera {

template <typename Char>
int32_t TextLength(const Char* text) {
  int32_t length = 0;
  while (text[length]) ++length;
  return length;
}

namespace {
constexpr char kSeparator = '\\';

// Whether pattern's bytes all match text at its start. A text that ends
// early mismatches at its NUL, so nothing is read past it.
template <typename Char>
bool StartsWith(const Char* text, const Char* pattern) {
  for (; *pattern; ++pattern, ++text) {
    if (*text != *pattern) return false;
  }
  return true;
}
}  // namespace

// UNC paths are judged by their number of backslashes alone (a final level
// without its backslash counts as one); drive paths need one level below
// the root, D:\x. The drive letter itself is not examined.
template <typename Char>
bool IsUsableInstallDir(const Char* path) {
  if (path[0] == kSeparator && path[1] == kSeparator) {
    int32_t count = 0;
    const Char* p = path;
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

template <typename Char>
const Char* FindText(const Char* text, const Char* pattern) {
  for (; *text; ++text) {
    if (StartsWith(text, pattern)) return text;
  }
  return nullptr;
}

// Only starts 0 .. limit - length(pattern) are tried, so a found occurrence
// ends within the first limit bytes; the text's NUL ends the search sooner.
template <typename Char>
const Char* FindTextWithin(const Char* text, const Char* pattern, int32_t limit) {
  const int32_t last_start = limit - TextLength(pattern);
  for (int32_t at = 0; at <= last_start && text[at]; ++at) {
    if (StartsWith(text + at, pattern)) return text + at;
  }
  return nullptr;
}

}  // namespace quolvera

// The size texts and free-space arithmetic of the components and directory
// pages.
namespace quolvera {

namespace {
constexpr int32_t kKbPerMb = 1024;
constexpr int32_t kKbPerGb = 1024 * 1024;
constexpr uint64_t kMaxKb = 0x7FFFFFFF;

// Appends source to the text in buffer, as far as it fits.
template <typename Char>
void AppendText(Char* buffer, int32_t capacity, const char* source) {
  int32_t length = TextLength(buffer);
  while (*source && length + 1 < capacity) buffer[length++] = *source++;
  if (length < capacity) buffer[length] = 0;
}
}  // namespace

template <typename Char>
void FormatSizeText(int32_t kb, Char* text, int32_t capacity) {
  const char* unit = "KB";
  if (kb >= kKbPerGb) {
    kb /= kKbPerGb;
    unit = "GB+";
  } else if (kb >= kKbPerMb) {
    kb /= kKbPerMb;
    unit = "MB";
  }
  // Digits from the end; the magnitude is taken unsigned so that the most
  // negative count has one too.
  char digits[16];
  char* p = digits + sizeof digits;
  *--p = 0;
  uint32_t magnitude = kb < 0 ? 0u - static_cast<uint32_t>(kb) : static_cast<uint32_t>(kb);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (kb < 0) *--p = '-';
  AppendText(text, capacity, p);
  AppendText(text, capacity, unit);
}

// An overflow can only happen with both counts of one sign, the sign of total.
int32_t AddSizeKb(int32_t total, int32_t kb) {
  int32_t sum;
  if (__builtin_add_overflow(total, kb, &sum)) return INT32_MAX ^ (total >> 31);
  return sum;
}

// The cluster size is below 2^64 and the thousands of clusters below 2^22,
// so any product that could overflow is one far above the cap: a cluster
// above the cap times at least one thousand, or a cluster of 2^41 bytes or
// more times at least one cluster in the exact formula. Below those, the
// products are taken in 32 bits; the exact formula as the cluster's whole KB
// times the clusters plus their share of its remaining bytes (below 1024 KB).
// A product or sum past 32 bits is past the cap.
int32_t FreeSpaceKb(uint32_t bytes_per_sector, uint32_t sectors_per_cluster, uint32_t free_clusters) {
  const uint64_t cluster = static_cast<uint64_t>(bytes_per_sector) * sectors_per_cluster;
  const uint32_t thousands = free_clusters / 1024;
  if (!cluster || !free_clusters) return 0;
  uint32_t kb;
  bool over;
  if (thousands) {
    over = cluster > kMaxKb || __builtin_mul_overflow(static_cast<uint32_t>(cluster), thousands, &kb);
  } else {
    const uint32_t rest = (static_cast<uint32_t>(cluster) % 1024) * free_clusters / 1024;
    over = cluster >= (kMaxKb + 1) * 1024 ||
           __builtin_mul_overflow(static_cast<uint32_t>(cluster / 1024), free_clusters, &kb) ||
           __builtin_add_overflow(kb, rest, &kb);
  }
  return over || kb > kMaxKb ? static_cast<int32_t>(kMaxKb) : static_cast<int32_t>(kb);
}

}  // namespace quolvera

namespace quolvera {

template <typename Char>
bool JoinPath(Char* output, int32_t capacity, const Char* directory, const Char* name) {
  int32_t length = TextLength(directory);
  const int32_t name_length = TextLength(name);
  const bool separator = length == 0 || directory[length - 1] != '\\';
  // Both lengths are below 2^31, so their sum with the separator fits 32 unsigned bits.
  const uint32_t needed = static_cast<uint32_t>(length) + separator + static_cast<uint32_t>(name_length);
  if (capacity <= 0 || needed >= static_cast<uint32_t>(capacity)) return false;
  if (output != directory) CopyBytes(output, directory, length * sizeof(Char));
  // Without a separator the name's first character takes its place again.
  output[length] = '\\';
  CopyBytes(output + length + separator, name, (name_length + 1) * sizeof(Char));
  return true;
}

template <typename Char>
Char* LastSeparator(const Char* text) {
  const Char* found = nullptr;
  for (; *text; ++text) {
    if (*text == '\\') found = text;
  }
  return const_cast<Char*>(found);
}

template <typename Char>
void CutAtLastSeparator(Char* path) {
  Char* separator = LastSeparator(path);
  if (separator) *separator = 0;
}

// The stub holds its texts in UTF-16 (wchar_t); the host tool, the wininit.ini
// image and the host tests use the 8-bit forms.
#define QUOLVERA_TEXT_HELPERS(Char)                                                        \
  template int32_t TextLength(const Char*);                                               \
  template bool IsUsableInstallDir(const Char*);                                          \
  template const Char* FindText(const Char*, const Char*);                                \
  template const Char* FindTextWithin(const Char*, const Char*, int32_t);                 \
  template void FormatSizeText(int32_t, Char*, int32_t);                                  \
  template bool JoinPath(Char*, int32_t, const Char*, const Char*);                       \
  template Char* LastSeparator(const Char*);                                              \
  template void CutAtLastSeparator(Char*);
QUOLVERA_TEXT_HELPERS(char)
QUOLVERA_TEXT_HELPERS(wchar_t)

}  // namespace quolvera
