// Reboot-time renames and deletes: the system's delayed move first, and where
// the system refuses it, an entry in the [Rename] section of wininit.ini.
#include "reboot_move.h"

#include <windows.h>

#include "format.h"
#include "wininit_image.h"

namespace quolvera {

namespace {

// Not reentrant: one request is scheduled at a time (see the callers).
char RebootEntryLine[kRenameEntrySize];
char RebootSourcePath[kTextSize];  // the source's short path, then the INI path
char RebootTargetPath[kTextSize];

const char kDeleteTarget[] = "NUL";
const char kIniName[] = "\\wininit.ini";

// GetWindowsDirectoryA is given less than the whole buffer, so that the INI
// name always fits behind it.
constexpr UINT kWindowsDirectoryRoom = kTextSize - 16;

// The image is edited with 32-bit offsets, so the old content and what may
// be added to it stay below 2 GB.
constexpr DWORD kLargestOldContent = 0x7FFFFFFF - kRenameEntrySize - kRenameHeaderLength;

// The short (8.3) form of path in buffer. A path that has none (a target
// that does not exist yet, or a result too long) is taken as it is, so no
// text of an earlier request can stay behind. A path cut here to 1023
// characters never reaches the file: its line is too long for the entry.
const char* ShortPath(const char* path, char* buffer) {
  const DWORD length = GetShortPathNameA(path, buffer, kTextSize);
  if (length == 0 || length >= static_cast<DWORD>(kTextSize)) lstrcpynA(buffer, path, kTextSize);
  return buffer;
}

}  // namespace

void ScheduleRebootMove(const char* source, const char* target) {
  if (MoveFileExA(source, target, MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)) return;

  const char* target_text = target ? ShortPath(target, RebootTargetPath) : kDeleteTarget;
  const int32_t entry_length = FormatRenameEntry(RebootEntryLine, target_text, ShortPath(source, RebootSourcePath));
  if (entry_length < 0) return;

  char* ini_path = RebootSourcePath;
  const UINT directory_length = GetWindowsDirectoryA(ini_path, kWindowsDirectoryRoom);
  if (directory_length == 0 || directory_length >= kWindowsDirectoryRoom) return;
  lstrcpyA(ini_path + directory_length, kIniName);

  HANDLE file = CreateFileA(ini_path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD size_high = 0;
  const DWORD size = GetFileSize(file, &size_high);
  // A file too large to take the additions is left as it is
  // (INVALID_FILE_SIZE among them).
  if (size_high == 0 && size <= kLargestOldContent) {
    int32_t length = static_cast<int32_t>(size);
    // Mapping more than the file holds grows it; the new bytes read as zeros,
    // so the image ends with a NUL and has room for the additions.
    HANDLE mapping =
        CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, size + entry_length + kRenameHeaderLength, nullptr);
    if (mapping) {
      char* image = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
      if (image) {
        length = InsertRenameEntry(image, length, RebootEntryLine, entry_length);
        UnmapViewOfFile(image);
      }
      CloseHandle(mapping);
    }
    // Also takes back the growth when nothing was added or the view failed.
    SetFilePointer(file, length, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
  }
  CloseHandle(file);
}

}  // namespace quolvera
