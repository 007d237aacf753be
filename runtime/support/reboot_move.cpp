// Reboot-time renames and deletes: the system's delayed move first, and where
// the system refuses it, an entry in the [Rename] section of wininit.ini.
#include "reboot_move.h"

#include <windows.h>

#include "format.h"
#include "installer_file.h"
#include "static_base.h"
#include "wininit_image.h"

namespace quolvera {

namespace {

// Not reentrant: one request is scheduled at a time (see the callers).
char RebootEntryLine[kRenameEntrySize];
wchar_t RebootSourcePath[kTextSize];  // the source's short path, then the INI path
wchar_t RebootTargetPath[kTextSize];
char RebootAnsiSource[kTextSize];  // the short paths in the ANSI code page, as wininit.ini holds them
char RebootAnsiTarget[kTextSize];

const char kDeleteTarget[] = "NUL";
const char kIniName[] = "\\wininit.ini";  // widened at use

// GetWindowsDirectoryW is given less than the whole buffer, so that the INI
// name always fits behind it.
constexpr UINT kWindowsDirectoryRoom = kTextSize - 16;

// The image is edited with 32-bit offsets, so the old content and what may
// be added to it stay below 2 GB.
constexpr DWORD kLargestOldContent = 0x7FFFFFFF - kRenameEntrySize - kRenameHeaderLength;

// The short (8.3) form of path in buffer. A path that has none (a target
// that does not exist yet, or a result too long) is taken as it is, so no
// text of an earlier request can stay behind. A path cut here to 1023
// characters never reaches the file: its line is too long for the entry.
const wchar_t* ShortPath(const wchar_t* path, wchar_t* buffer) {
  const DWORD length = GetShortPathNameW(path, buffer, kTextSize);
  if (length == 0 || length >= static_cast<DWORD>(kTextSize)) lstrcpynW(buffer, path, kTextSize);
  return buffer;
}

// The short form of path in the system's ANSI code page, the only one that
// wininit.ini is read in; false when the code page lacks one of its
// characters (the entry would name another file). Not inlined: it is
// called for both paths.
__attribute__((noinline)) bool AnsiShortPath(const wchar_t* path, wchar_t* buffer, char* ansi) {
  return TextToAnsi(ShortPath(path, buffer), ansi, kTextSize);
}

}  // namespace

bool ScheduleRebootMove(const wchar_t* source, const wchar_t* target) {
  if (MoveFileExW(source, target, MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)) return true;

  // The entry's address from a register: it is used several times.
  char* const entry_line = StaticBase(RebootEntryLine);
  const char* target_text = kDeleteTarget;
  if (target) {
    if (!AnsiShortPath(target, RebootTargetPath, RebootAnsiTarget)) return false;
    target_text = RebootAnsiTarget;
  }
  if (!AnsiShortPath(source, RebootSourcePath, RebootAnsiSource)) return false;
  const int32_t entry_length = FormatRenameEntry(entry_line, target_text, RebootAnsiSource);
  if (entry_length < 0) return true;

  wchar_t* ini_path = RebootSourcePath;
  const UINT directory_length = GetWindowsDirectoryW(ini_path, kWindowsDirectoryRoom);
  if (directory_length == 0 || directory_length >= kWindowsDirectoryRoom) return true;
  WidenAscii(ini_path + directory_length, kIniName);

  HANDLE file = CreateFileW(ini_path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return true;
  DWORD size_high = 0;
  const DWORD size = GetFileSize(file, &size_high);
  // A file too large to take the additions is left as it is
  // (INVALID_FILE_SIZE among them).
  if (size_high == 0 && size <= kLargestOldContent) {
    int32_t length = static_cast<int32_t>(size);
    // Mapping more than the file holds grows it; the new bytes read as zeros,
    // so the image ends with a NUL and has room for the additions.
    HANDLE mapping =
        CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, size + entry_length + kRenameHeaderLength, nullptr);
    if (mapping) {
      char* image = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
      if (image) {
        length = InsertRenameEntry(image, length, entry_line, entry_length);
        UnmapViewOfFile(image);
      }
      CloseHandle(mapping);
    }
    // Also takes back the growth when nothing was added or the view failed.
    SetFilePointer(file, length, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
  }
  CloseHandle(file);
  return true;
}

}  // namespace quolvera
