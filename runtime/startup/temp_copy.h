// The uninstaller's temporary copy: a new file in a new folder of its own
// under the temporary directory, held open until the copy has been started.
#pragma once

#include <windows.h>

#include "format.h"

namespace quolvera {

struct TempCopy {
  wchar_t folder[kTextSize];  // the temporary directory, then "~KOVAu_" and 16 random hex digits
  wchar_t path[kTextSize];    // the folder, then "\A~KOVAu_.exe"
  HANDLE file;             // read access, shared for reading only: no one writes, renames or deletes it
  HANDLE folder_handle;    // not shared for deleting: the folder cannot be renamed or removed
};

// Creates the copy of the running executable (OwnFile) under temp_dir (with
// its trailing backslash). 0 on success, with both handles held; -1 when no
// attempt succeeded, leaving nothing behind.
int32_t CreateTempCopy(const wchar_t* temp_dir, TempCopy* copy);

// Whether path ends with the copy's name after its first letter
// ("~KOVAu_.exe", compared without case).
bool EndsWithCopyName(const wchar_t* path);

// Closes the copy's handles; the files stay.
void ReleaseTempCopy(TempCopy* copy);

// Removes the copies that earlier uninstalls left in temp_dir, and their
// folders, where they are no longer in use: the oldest few of them in each
// run. Follows no links and removes no other file. Returns how many folders
// and loose copies it tried to remove.
int RemoveLeftoverCopies(const wchar_t* temp_dir);

}  // namespace quolvera
