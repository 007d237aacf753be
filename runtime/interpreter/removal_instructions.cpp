// The instructions that delete files and directories, rename and copy files,
// and branch on file existence. Deletes and renames that fail may be left to
// the next restart; only a failed copy stops the installation.
#include <windows.h>
// The shell's header builds on the types of windows.h.
#include <shellapi.h>

#include "directories.h"
#include "dispatch.h"
#include "installer_file.h"
#include "interpreter_state.h"
#include "platform.h"
#include "reboot_move.h"
#include "reporting.h"
#include "static_base.h"
#include "switches.h"
#include "text_expansion.h"
#include "text_helpers.h"
#include "uninstall_handover.h"

namespace quolvera {
namespace {

const wchar_t kAllEntries[] = L"\\*.*";

// After the "... on reboot" line of a request that the system refused and
// wininit.ini cannot hold (a path the ANSI code page lacks): nothing will
// happen at the restart.

// One search result at a time is enough for the whole descent of DeleteTree:
// a level reads an entry's name and attributes before it descends, and its
// next FindNextFileW fills the record anew. Kept off the stack, which then
// holds only a handle and a length per level.
WIN32_FIND_DATAW Found;

bool PatternExists(const wchar_t* path) {
  HANDLE find = FindFirstFileW(LongPathForm(path, 0), &Found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

// Clears the read-only attribute of a found entry and keeps the others.
void ClearReadOnly(const wchar_t* path, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return;
  attributes &= ~FILE_ATTRIBUTE_READONLY;
  SetFileAttributesW(LongPathForm(path, 0), attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
}

// Whether a search entry is "." or ".."; a name such as "..x" is an entry
// like any other.
bool IsDotEntry(const wchar_t* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// What DeleteFound does with the entries it finds.
enum class Removal {
  kFiles,            // OP_DELETE_FILES: the files; one that stays counts
  kFilesOrAtReboot,  // OP_DELETE_FILES with its reboot flag: a file that stays goes at the next restart
  kTree,             // DeleteTree: everything in the directory but "." and ".."
};

void DeleteTree(bool recursive);

// Deletes what the search pattern WorkBuffers[0] finds. Each entry is named
// in path, whose first prefix bytes, the directory part, are already there.
// A file whose full path does not fit the buffer cannot be named, so it
// stays: a failed deletion for the files, also with the reboot flag; in a
// tree it is left alone, so the directory that holds it stays too. A file
// that running programs hold goes once they have closed on request, else at
// the restart; AbortCode when the user chose to stop there, else 0. Out of
// line: the search loop serves both instructions.
__attribute__((noinline)) int32_t DeleteFound(wchar_t* path, int prefix, Removal removal) {
  const bool tree = removal == Removal::kTree;
  WIN32_FIND_DATAW& found = *StaticBase(&Found);
  HANDLE find = FindFirstFileW(LongPathForm(WorkBuffer(0), 0), &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int32_t result = 0;
  do {
    const DWORD attributes = found.dwFileAttributes;
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (tree ? IsDotEntry(found.cFileName) : directory) continue;
    if (prefix + lstrlenW(found.cFileName) >= kTextSize) {
      ErrorCount += !tree;
      continue;
    }
    lstrcpyW(path + prefix, found.cFileName);
    ClearReadOnly(path, attributes);
    if (directory) {
      // Only a tree's: a link to a directory elsewhere is removed, not
      // descended into, as what it points at is not part of this tree.
      DeleteTree(!(attributes & FILE_ATTRIBUTE_REPARSE_POINT));
    } else if (DeleteInstalledFile(path) || tree) {
      // In a tree, a file that stays is named too; its directory stays then.
      AddDetailLine(kTextDeleteFile, path);
    } else if (removal == Removal::kFilesOrAtReboot) {
      const int choice = GetLastError() == ERROR_SHARING_VIOLATION ? FilesInUseChoice(path) : 0;
      if (choice == IDCANCEL) {
        result = AbortCode;
        break;
      }
      if (choice == IDYES && DeleteInstalledFile(path)) {
        AddDetailLine(kTextDeleteFile, path);
        continue;
      }
      AddDetailLine(kTextDeleteOnReboot, path);
      if (!ScheduleRebootMove(path, nullptr)) AddDetailLine(kTextRebootNotRecorded, path);
      RestartDue = true;
    } else {
      ++ErrorCount;
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return result;
}

// Removes the directory named by WorkBuffers[0] (no final backslash), with
// everything in it when recursive. The path is extended in place while
// descending and is as it was on return.
void DeleteTree(bool recursive) {
  wchar_t* path = WorkBuffer(0);
  const int length = lstrlenW(path);
  // An empty path names no directory: its search would be "\*.*", the root
  // of the current drive.
  if (recursive && length > 0 && length + static_cast<int>(sizeof kAllEntries / sizeof(wchar_t)) <= kTextSize) {
    lstrcpyW(path + length, kAllEntries);
    DeleteFound(path, length + 1, Removal::kTree);
    path[length] = 0;
  }
  AddFirstTextDetail(kTextRemovingDirectory);
  RemoveDirectoryW(LongPathForm(path, 0));
}

// The shell's file operation takes lists of names, each list ending with a
// second NUL. A text without room for it (1023 characters) is not copied.
bool TerminateList(wchar_t* text) {
  const int length = lstrlenW(text);
  if (length + 1 >= kTextSize) return false;
  text[length + 1] = 0;
  return true;
}

// The places of the system that a guarded removal (the uninstall record's)
// never takes, nor anything that holds one of them; only what lies below
// them. Each is compared in its full, long form: "C:\WINDOWS\.\",
// "c:/windows" and "C:\PROGRA~1" name the same folder as their long names.
// They are the system folder (and so the Windows folder that holds it), and
// every absolute text value of these keys: the user's and the machine's shell
// folders (and so the profiles that hold them, and their root), and the
// Program Files folders with Common Files and the 32-bit ones.
struct PlaceKey {
  HKEY root;
  const char* key;
};
const PlaceKey kPlaceKeys[] = {
    {HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"},
    {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion"},  // as text_expansion.cpp spells it: one copy
};
constexpr DWORD kValueNameSize = 64;  // longer value names are no shell folder's

// "C:\..." (or "C:/..."), or "\\server\share...": what the record holds.
bool IsAbsolutePath(const wchar_t* path) {
  return (path[0] == '\\' && path[1] == '\\') || (path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
}

// The full, long form of path without a final backslash, in out; its length,
// or 0 when it has none that fits.
int CanonicalPath(const wchar_t* path, wchar_t* out) {
  int length = static_cast<int>(GetFullPathNameW(path, kTextSize, out, nullptr));
  if (length <= 0 || length >= kTextSize) return 0;
  // A path that does not exist keeps its full form.
  const int long_length = static_cast<int>(GetLongPathNameW(out, out, kTextSize));
  if (long_length > 0 && long_length < kTextSize) length = long_length;
  if (out[length - 1] == '\\') out[--length] = 0;
  return length;
}

// Whether the place (a text in WorkBuffers[2]) is the canonical candidate of
// that length or lies below it; a place that is no absolute path is none.
bool PlaceIsWithin(const wchar_t* candidate, int length) {
  wchar_t* place = WorkBuffer(2);
  if (!IsAbsolutePath(place)) return false;
  wchar_t* canonical = WorkBuffer(3);
  if (CanonicalPath(place, canonical) < length) return false;
  const wchar_t end = canonical[length];
  if (end != 0 && end != '\\') return false;
  canonical[length] = 0;
  return lstrcmpiW(canonical, candidate) == 0;
}

// Whether a guarded removal must leave path alone: it is not absolute or
// cannot be put in full form, it is a device path, a drive's or a share's root, or one of the
// places above or a folder that holds one. path is in WorkBuffers[2], where
// the check goes on to work, with WorkBuffers[1] and [3].
bool IsProtectedPlace(const wchar_t* path) {
  wchar_t* candidate = WorkBuffer(1);
  const int length = IsAbsolutePath(path) ? CanonicalPath(path, candidate) : 0;
  if (length == 0) return true;
  int separators = 0;
  for (const wchar_t* c = candidate; *c; ++c) separators += *c == '\\';
  // "C:" has none, "\\server\share" three; "\\?\" and "\\.\" paths are never the record's.
  if (candidate[0] == '\\' ? separators < 4 || candidate[2] == '?' || candidate[2] == '.' : separators < 1) {
    return true;
  }
  wchar_t* place = WorkBuffer(2);
  if (GetSystemDirectoryW(place, kTextSize) - 1u < kTextSize - 1u && PlaceIsWithin(candidate, length)) return true;
  for (const PlaceKey& k : kPlaceKeys) {
    HKEY key;
    if (OpenRegistryKey(k.root, Widened(k.key), KEY_READ, &key) != ERROR_SUCCESS) continue;
    bool within = false;
    wchar_t value_name[kValueNameSize];
    for (DWORD index = 0; !within; ++index) {
      DWORD name_size = kValueNameSize, size = (kTextSize - 1) * sizeof(wchar_t), type = 0;
      const LONG status =
          RegEnumValueW(key, index, value_name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(place), &size);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS || type != REG_SZ) continue;
      place[size / sizeof(wchar_t)] = 0;
      within = PlaceIsWithin(candidate, length);
    }
    RegCloseKey(key);
    if (within) return true;
  }
  return false;
}

// Whether a guarded removal refuses the first length characters of
// WorkBuffers[0] (the place to remove); it then adds a line that names all of
// WorkBuffers[0] and counts a failure.
bool Refused(const int32_t* p, int length) {
  if (!p[2]) return false;
  lstrcpynW(WorkBuffer(2), WorkBuffer(0), length + 1);
  if (!IsProtectedPlace(WorkBuffer(2))) return false;
  AddFirstTextDetail(kTextRefusedToRemove);
  ++ErrorCount;
  return true;
}

}  // namespace

namespace op {

// The search runs on the pattern as given, so every found name is joined to
// the pattern's own directory part: all of it up to its last backslash, or
// for a pattern without one its drive ("C:*.tmp"), or nothing ("*.tmp"), which
// names the found file where the search found it.
int32_t DeleteFiles(const int32_t* p) {
  wchar_t* pattern = WorkBuffer(0);
  wchar_t* path = WorkBuffer(1);
  const wchar_t* separator = LastSeparator(pattern);
  int directory_length = separator ? static_cast<int>(separator - pattern) + 1 : 0;
  if (directory_length == 0 && pattern[0] && pattern[1] == ':') directory_length = 2;
  // A guarded deletion takes files below the system's places, but no
  // pattern that takes what a place holds ("C:\Windows\*.*"): its
  // directory part is checked as a removal would be.
  bool pattern_names_many = false;
  for (const wchar_t* c = pattern + directory_length; *c; ++c) pattern_names_many |= *c == '*' || *c == '?';
  if (pattern_names_many && Refused(p, directory_length)) return 0;
  lstrcpynW(path, pattern, directory_length + 1);
  return DeleteFound(path, directory_length, p[1] ? Removal::kFilesOrAtReboot : Removal::kFiles);
}

int32_t RemoveDir(const int32_t* p) {
  wchar_t* path = WorkBuffer(0);
  const int length = lstrlenW(path);
  if (length > 0 && path[length - 1] == '\\') path[length - 1] = 0;
  if (Refused(p, lstrlenW(path))) return 0;
  // A guarded removal takes a link itself, not what it points at.
  const DWORD attributes = p[2] ? GetFileAttributesW(LongPathForm(path, 0)) : 0;
  const bool link = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  DeleteTree(p[1] != 0 && !link);
  if (PatternExists(path)) ++ErrorCount;
  return 0;
}

int32_t CopyFiles(const int32_t*) {
  wchar_t* source = WorkBuffer(0);
  wchar_t* destination = WorkBuffer(1);
  SHFILEOPSTRUCTW operation = {};
  operation.hwnd = ParentWindow;
  operation.wFunc = FO_COPY;
  operation.pFrom = source;
  operation.pTo = destination;
  operation.fFlags = FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR;
  // An unattended run shows neither the shell's progress nor its error boxes.
  if (CommandLineSwitches.silent) operation.fFlags |= FOF_SILENT | FOF_NOERRORUI;
  // Checked before the line is added, which does not alter the texts.
  const bool fits = TerminateList(source) && TerminateList(destination);
  const int result = fits ? SHFileOperationW(&operation) : -1;
  AddFirstTextDetail(kTextCopyingFiles);
  if (operation.fAnyOperationsAborted) {
    ReportMessageBox(OwnText(kTextCopyAborted), MB_ICONERROR | MB_OK);
    return AbortCode;
  }
  if (result != 0) {
    ReportMessageBox(OwnText(kTextCopyFailed), MB_ICONERROR | MB_OK);
    return AbortCode;
  }
  return 0;
}

int32_t Rename(const int32_t* p) {
  wchar_t* old_path = WorkBuffer(0);
  wchar_t* new_path = WorkBuffer(1);
  wchar_t* line = WorkBuffer(2);
  // Two paths and the arrow may be longer than one buffer; the line is then
  // cut at what it holds.
  lstrcpynW(line, old_path, kTextSize);
  AppendWide(line, kTextSize, L"->");
  AppendWide(line, kTextSize, new_path);
  // MoveFileW itself is this call: a file may move to another volume, as a
  // copy and a delete; the import it would need is saved.
  if (MoveFileExW(LongPathForm(old_path, 0), LongPathForm(new_path, 1), MOVEFILE_COPY_ALLOWED)) {
    AddDetailLine(kTextRename, line);
  } else if (p[2] && PatternExists(old_path)) {
    const bool recorded = ScheduleRebootMove(old_path, new_path);
    RestartDue = true;
    AddDetailLine(kTextRenameOnReboot, line);
    if (!recorded) AddDetailLine(kTextRebootNotRecorded, line);
  } else {
    ++ErrorCount;
  }
  return 0;
}

int32_t IfFileExists(const int32_t* p) { return PatternExists(WorkBuffer(0)) ? p[1] : p[2]; }

}  // namespace op

}  // namespace quolvera
