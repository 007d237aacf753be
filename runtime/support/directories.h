// Creating directory trees and choosing the install directory.
#pragma once

#include <windows.h>

namespace quolvera {

// Creates path and every missing parent, for drive (D:\a\b) and UNC
// (\\server\share\a\b) paths; relative paths create nothing. Reports nothing.
void CreateDirectoryTree(const wchar_t* path);

// Puts into text (kTextSize) the next directory CreateDirectoryTree created
// in this run, in the order of their creation; empty when none is left.
void TakeCreatedDirectory(wchar_t* text);

// The form of path for a file system call: path itself up to 247
// characters (the longest a directory may have in the plain form); a longer
// one as its full form behind "\\?\" (or "\\?\UNC\" for \\server\share),
// which takes up to 32,767 characters, in buffer `slot` (0 or 1, so a call
// can take two paths). A full form longer than 1025 characters stays as
// path, and the call fails as it would have.
const wchar_t* LongPathForm(const wchar_t* path, int slot);

// Opens or creates path (CreateFileW's access and disposition) for this
// process alone, without sharing, with normal attributes.
HANDLE OpenUnshared(const wchar_t* path, DWORD access, DWORD disposition);

// Removes, last created first, every directory CreateDirectoryTree created in
// this run that is still empty; for a failed installation.
void RemoveCreatedDirectories();

// Sets $INSTDIR to the full form of an absolute /dir= path; false when that
// cannot be an install directory.
bool TakeInstallDirSwitch(const wchar_t* path);

// Whether path is absolute as given: a drive's "D:\" or "\\" (either
// separator in each place), so that no current directory takes part in it.
bool IsFullPath(const wchar_t* path);

// Keeps a usable $INSTDIR; otherwise takes the directory remembered in the
// registry value the InstallHeader names, and failing that its expanded
// default install directory.
void ResolveInstallDirectory();

}  // namespace quolvera
