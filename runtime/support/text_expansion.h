// $-name expansion of script texts and the registry string reader.
#pragma once

#include <windows.h>

#include "format.h"

namespace quolvera {

// Expands text into output (kTextSize bytes): $0-$9, $$ and the names
// PROGRAMFILES, HWNDPARENT, DESKTOP, EXEDIR, INSTDIR, OUTDIR, WINDIR, SYSDIR,
// TEMP, STARTMENU, SMPROGRAMS, SMSTARTUP, QUICKLAUNCH. When a reference cannot
// be expanded, output holds the input text unchanged.
void ExpandText(char* output, const char* text);

// ExpandText of the loaded header's text ref.
void ExpandStringRef(char* output, StringRef ref);

// Reads a REG_SZ value of at most kTextSize bytes into output (kTextSize
// bytes). False for a missing key or value, another type, or a longer value.
bool ReadRegistryString(HKEY root, const char* key, const char* value_name, char* output);

// A value of HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders.
bool ReadShellFolder(const char* value_name, char* output);

// True when the text at *cursor starts with name (compared with case); the
// cursor then moves past the name.
bool MatchNamePrefix(const char** cursor, const char* name);

}  // namespace quolvera
