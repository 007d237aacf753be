// DLL loading restricted to the system folder. The stub imports only DLLs of
// the system's KnownDLLs list, which always come from the system folder; any
// other DLL is loaded here, at run time, by a path the user cannot plant a
// file in.
#include "system_libraries.h"

#include "format.h"
#include "installer_file.h"

namespace quolvera {
namespace {

// Known to every system that has the search flags; older ones refuse them
// with ERROR_INVALID_PARAMETER.
constexpr DWORD kSearchSystem32 = 0x00000800;    // LOAD_LIBRARY_SEARCH_SYSTEM32
constexpr DWORD kSearchDllLoadDir = 0x00000100;  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR

// One after the other, each ended by a zero, the list by a second one (the
// ".dll" is added by the system). A pointer: an array of 32 bytes or more
// would be placed at a 32-byte boundary.
const char* const kUserInterfaceLibraries = "msimg32\0dwmapi\0uxtheme\0ole32\0";

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
using SetDllDirectoryFunction = BOOL(WINAPI*)(LPCSTR);

}  // namespace

void RestrictDllSearch() {
  // Both are looked up: the first is missing before Windows 8 without its
  // update, the second before XP SP1.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (!set_default || !set_default(kSearchSystem32)) {
    auto set_directory = reinterpret_cast<SetDllDirectoryFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
    if (set_directory) set_directory("");
  }
}

// Some systems' DLLs load others by bare name with the default search, which
// starts in the program's folder whatever RestrictDllSearch set (Wine's
// delayed imports: imm32's ole32 when a window gets its input context,
// uxtheme's msimg32 when it draws). Loaded here from the system folder, each
// is then found loaded when asked for: a loaded DLL is found by its module
// name alone, whatever folder it came from. Not at the process's start: a
// silent run, which shows no window, does without the time they take.
void LoadUserInterfaceLibraries() {
  for (const char* name = kUserInterfaceLibraries; *name; name += lstrlenA(name) + 1) LoadSystemLibrary(Widened(name));
}

HMODULE LoadLibraryAtPath(const wchar_t* path) {
  HMODULE module = LoadLibraryExW(path, nullptr, kSearchDllLoadDir | kSearchSystem32);
  // Without the flags the altered search order still looks in the DLL's own
  // folder first and then the system folders, not in the installer's.
  if (!module && GetLastError() == ERROR_INVALID_PARAMETER) {
    module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  return module;
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  HMODULE module = LoadLibraryExW(name, nullptr, kSearchSystem32);
  if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
  // The flag is unknown here: name the file in the system folder.
  wchar_t path[kTextSize];
  UINT length = GetSystemDirectoryW(path, kTextSize);
  if (length == 0 || length + 1 + lstrlenW(name) >= static_cast<UINT>(kTextSize)) return nullptr;
  path[length] = '\\';
  lstrcpyW(path + length + 1, name);
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* SystemProcedure(HMODULE* module, const wchar_t* dll, const char* name) {
  if (!*module) *module = LoadSystemLibrary(dll);
  return *module ? reinterpret_cast<void*>(GetProcAddress(*module, name)) : nullptr;
}

bool BindSystemProcedures(HMODULE* module, const wchar_t* dll, const char* names, void** slots) {
  for (; *names; names += lstrlenA(names) + 1) {
    if (!(*slots++ = SystemProcedure(module, dll, names))) return false;
  }
  return true;
}

}  // namespace quolvera
