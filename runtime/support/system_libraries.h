// Where the stub loads DLLs from: the system folder, never the folder the
// installer was started from (for a download, the Downloads folder) nor the
// current folder.
#pragma once

#include <windows.h>

namespace quolvera {

// The process's first action: every later load by name, ours and those the
// system makes on our behalf (a DLL's own imports, themes, shell extensions),
// searches the system folder only. Systems without that setting at least
// drop the current folder from the search.
void RestrictDllSearch();

// Before the first window: the DLLs that the system's user interface DLLs
// load by bare name, from the system folder.
void LoadUserInterfaceLibraries();

// A DLL of the system by its bare name ("version.dll"), from the system
// folder, or null. Side-by-side redirection (a manifest's common controls)
// still applies.
HMODULE LoadSystemLibrary(const wchar_t* name);

// The DLL at a full path; the DLLs it imports come from its own folder or the
// system folder. Null when it cannot be loaded.
HMODULE LoadLibraryAtPath(const wchar_t* path);

// A function of a system DLL, loaded when first asked for; null when the DLL
// or the function is missing. The caller casts it to the function's type.
void* SystemProcedure(HMODULE* module, const wchar_t* dll, const char* name);

// The functions of a system DLL that names lists (each name ended by a zero,
// the list by an empty name), through SystemProcedure, into slots in their
// order. False when the DLL or any of them is missing (a DLL of later systems
// than this one, or an older version of it): then the caller does without
// them all. Unlike the lazy binder's, a missing function never ends the
// process.
bool BindSystemProcedures(HMODULE* module, const wchar_t* dll, const char* names, void** slots);

}  // namespace quolvera
