// The instructions that put files on disk: the output directory, further
// directories, files from data blocks with their overwrite rules and stored
// times, and file attributes.
#include "directories.h"
#include "dispatch.h"
#include "installer_file.h"
#include "interpreter_state.h"
#include "reboot_move.h"
#include "reporting.h"
#include "text_expansion.h"
#include "text_helpers.h"

namespace quolvera {
namespace {

// Overwrite modes of OP_EXTRACT_FILE.
constexpr int32_t kOverwriteAlways = 0;   // clear read-only, replace; ask on failure
constexpr int32_t kOverwriteNever = 1;    // keep an existing file
constexpr int32_t kOverwriteTry = 2;      // replace if possible; a failure counts
constexpr int32_t kOverwriteIfOlder = 3;  // replace only a file older than the stored time

// Builds the target path in WorkBuffers[0]: the output directory, a backslash
// unless it ends with one, the raw file name. False when it would not fit.
bool BuildTargetPath(const wchar_t* name) { return JoinPath(WorkBuffer(0), kTextSize, OutputDirectory(), name); }

// Whether file time a is earlier than b, both compared as unsigned 64-bit
// counts, as the system compares them.
bool EarlierTime(const FILETIME& a, const FILETIME& b) {
  return (static_cast<uint64_t>(a.dwHighDateTime) << 32 | a.dwLowDateTime) <
         (static_cast<uint64_t>(b.dwHighDateTime) << 32 | b.dwLowDateTime);
}

// The mode an existing file decides for kOverwriteIfOlder: replace it when
// its last-write time is earlier than the stored one, otherwise keep it. A
// file whose time cannot be read is kept.
int32_t ModeForStoredTime(const wchar_t* path, const FILETIME& stored) {
  FILETIME written;
  return ReadLastWriteTime(path, &written) && EarlierTime(written, stored) ? kOverwriteAlways : kOverwriteNever;
}

// The Abort/Retry/Ignore text for a file that cannot be created, in a buffer
// of its own: the path alone may take a whole work buffer.
wchar_t CannotWriteText[kTextSize + 256];

void FormatCannotWrite(const wchar_t* path) {
  Surround(CannotWriteText, kTextSize + 256, OwnText(kTextCannotWriteBefore), path, OwnText(kTextCannotWriteAfter));
}

// The new content of a held file goes here, beside it, until the restart.
wchar_t PendingPath[kTextSize];

// Opens a new file beside path for its content, to take path's place at the
// next restart; INVALID_HANDLE_VALUE when none can be made.
HANDLE OpenPendingFile(const wchar_t* path) {
  lstrcpyW(PendingPath, path);
  CutAtLastSeparator(PendingPath);
  if (!GetTempFileNameW(PendingPath, L"qv", 0, PendingPath)) return INVALID_HANDLE_VALUE;
  return OpenUnshared(PendingPath, GENERIC_WRITE, CREATE_ALWAYS);
}

}  // namespace

namespace op {

int32_t ExtractFile(const int32_t* p) {
  const wchar_t* name = TextAt(p[1]);
  // A path that does not fit the buffer cannot be created; it fails like a
  // file that cannot be opened for writing, with the name shown.
  bool fits = BuildTargetPath(name);
  const wchar_t* path = WorkBuffer(0);
  const wchar_t* opened = LongPathForm(path, 1);  // the form the file system calls take
  FILETIME stored;
  stored.dwHighDateTime = static_cast<DWORD>(p[3]);
  stored.dwLowDateTime = static_cast<DWORD>(p[4]);

  int32_t mode = p[0];
  HANDLE file;
  int held = 0;          // running programs hold it: FilesInUseChoice's choice
  bool pending = false;  // the content waits beside it for the restart
  for (;;) {
    file = INVALID_HANDLE_VALUE;
    if (fits) {
      if (mode == kOverwriteAlways) {
        DWORD attributes = GetFileAttributesW(opened);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
          SetFileAttributesW(opened, attributes & ~FILE_ATTRIBUTE_READONLY);
        }
      }
      if (mode == kOverwriteIfOlder) mode = ModeForStoredTime(opened, stored);
      file = OpenUnshared(opened, GENERIC_WRITE, mode == kOverwriteNever ? CREATE_NEW : CREATE_ALWAYS);
    }
    if (file != INVALID_HANDLE_VALUE) break;
    // Held by running programs that can be named: closed on request, else
    // (or when one still holds it) replaced at the restart, never written in
    // part. A file held otherwise gets the box below.
    if (fits && mode == kOverwriteAlways && GetLastError() == ERROR_SHARING_VIOLATION) {
      if (!held) {
        held = FilesInUseChoice(path);
        if (held == IDYES) continue;
      }
      if (held) {
        if (held == IDCANCEL) {
          AddFirstTextDetail(kTextAbortedWrite);
          return AbortCode;
        }
        file = OpenPendingFile(path);
        pending = file != INVALID_HANDLE_VALUE;
        if (pending) break;
      }
    }
    if (mode != kOverwriteAlways) {
      AddDetailLine(kTextSkipped, name);
      if (mode == kOverwriteTry) ++ErrorCount;
      return 0;
    }
    // A name too long for any path is shown cut to what a path could hold.
    if (!fits) lstrcpynW(WorkBuffer(0), name, kTextSize);
    FormatCannotWrite(path);
    int answer = ReportMessageBox(CannotWriteText, MB_ABORTRETRYIGNORE | MB_ICONERROR);
    if (answer == IDRETRY) continue;
    if (answer == IDIGNORE) {
      ++ErrorCount;
      return 0;
    }
    AddFirstTextDetail(kTextAbortedWrite);
    return AbortCode;
  }

  AddDetailLine(kTextExtract, name);
  int32_t result = ExtractBlockToFile(p[2], file);
  // Both words -1: the instruction stores no time.
  if ((stored.dwHighDateTime & stored.dwLowDateTime) != 0xFFFFFFFFu) SetFileTime(file, &stored, nullptr, &stored);
  CloseHandle(file);
  if (pending) {
    if (result < 0) {
      DeleteFileW(PendingPath);
    } else {
      ScheduleRebootMove(PendingPath, path);
      RestartDue = true;
      AddDetailLine(kTextReplaceOnReboot, path);
    }
  }
  if (result >= 0) return 0;
  if (result == -2) {
    Surround(WorkBuffer(1), kTextSize, OwnText(kTextWriteError), name, L"");
    ReportMessageBox(WorkBuffer(1), MB_ICONERROR | MB_OK);
  } else {
    ReportMessageBox(OwnText(kTextDecompressError), MB_ICONERROR | MB_OK);
  }
  return AbortCode;
}

int32_t SetOutputDir(const int32_t*) {
  wchar_t* text = WorkBuffer(0);
  AddFirstTextDetail(kTextOutputDirectory);
  lstrcpynW(OutputDirectory(), text, kTextSize);
  CreateDirectoryTree(OutputDirectory());
  return 0;
}

int32_t CreateDir(const int32_t*) {
  wchar_t* text = WorkBuffer(0);
  AddFirstTextDetail(kTextCreatingDirectory);
  CreateDirectoryTree(text);
  return 0;
}

int32_t SetAttributes(const int32_t* p) {
  wchar_t* text = WorkBuffer(0);
  if (!SetFileAttributesW(LongPathForm(text, 0), static_cast<DWORD>(p[1]))) ++ErrorCount;
  return 0;
}

}  // namespace op

}  // namespace quolvera
