// $-name expansion of script texts and the registry string reader.
#pragma once

#include <windows.h>

#include "format.h"

namespace quolvera {

// Expands text into output (kTextSize characters): $0-$9, $$ and the names
// PROGRAMFILES, HWNDPARENT, DESKTOP, EXEDIR, INSTDIR, OUTDIR, WINDIR, SYSDIR,
// TEMP, STARTMENU, SMPROGRAMS, SMSTARTUP, QUICKLAUNCH, and in an installer
// with a platform word COMMONFILES, PROGRAMFILES_X86/_X64,
// COMMONFILES_X86/_X64 and USER_ or ALLUSERS_ before a shell folder's name
// (docs/platform.md). When a reference cannot be expanded, output holds the
// input text unchanged.
void ExpandText(wchar_t* output, const wchar_t* text);

// ExpandText of the loaded header's text ref.
void ExpandStringRef(wchar_t* output, StringRef ref);

// Reads a REG_SZ value of fewer than kTextSize characters into output (kTextSize
// bytes). False for a missing key or value, another type, or a longer value.
bool ReadRegistryString(HKEY root, const wchar_t* key, const wchar_t* value_name, wchar_t* output);

// The same read in the registry view given (0, KEY_WOW64_64KEY or
// KEY_WOW64_32KEY); ReadRegistryString reads in the run's own view.
bool ReadRegistryStringIn(REGSAM view, HKEY root, const wchar_t* key, const wchar_t* value_name, wchar_t* output);

// A value of HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders.
bool ReadShellFolder(const char* value_name, wchar_t* output);

// True when the text at *cursor starts with name (compared with case); the
// cursor then moves past the name.
bool MatchNamePrefix(const wchar_t** cursor, const char* name);

}  // namespace quolvera
