// The wininit.ini image edit of the reboot-time rename. The image is searched
// as text: its first NUL byte ends every search, as it ends the file for the
// system that reads it at start.
#include "wininit_image.h"

#include "text_helpers.h"

namespace quolvera {

namespace {

const char kLineEnd[] = "\r\n";

}  // namespace

int32_t FormatRenameEntry(char* entry, const char* target, const char* source) {
  const int32_t target_length = TextLength(target);
  const int32_t source_length = TextLength(source);
  const int32_t length = target_length + 1 + source_length + 2;
  // Only texts of 2 GB could make the sum negative. Compared unsigned, a
  // result that passes is known not to be negative, which spares the caller
  // its own check where this is inlined.
  if (static_cast<uint32_t>(length) >= static_cast<uint32_t>(kRenameEntrySize)) return -1;
  CopyBytes(entry, target, target_length);
  entry[target_length] = '=';
  CopyBytes(entry + target_length + 1, source, source_length);
  CopyBytes(entry + length - 2, kLineEnd, sizeof kLineEnd);  // its NUL too
  return length;
}

// The newest entry becomes the section's first line; the older entries and
// everything after them move down unchanged.
int32_t InsertRenameEntry(char* image, int32_t size, const char* entry, int32_t entry_length) {
  const char* header = FindText(image, kRenameHeader);
  int32_t length = size;
  int32_t at;
  if (!header) {
    // Straight behind the old content: whatever its last line was, the
    // header starts where the old bytes stop.
    CopyBytes(image + size, kRenameHeader, kRenameHeaderLength);
    length += kRenameHeaderLength;
    at = length;
  } else {
    // The header's own CR LF is part of the match, so its line ends right
    // behind it.
    at = static_cast<int32_t>(header - image) + kRenameHeaderLength;
    const int32_t tail = size - at;
    if (FindTextWithin(image + at, entry, tail)) return size;
    MoveBytes(image + at + entry_length, image + at, tail);
  }
  CopyBytes(image + at, entry, entry_length);
  return length + entry_length;
}

}  // namespace quolvera
