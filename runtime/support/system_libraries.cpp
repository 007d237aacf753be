// DLL loading restricted to the system folder. The stub imports only DLLs of
// the system's KnownDLLs list, which always come from the system folder; any
// other DLL is loaded here, at run time, by a path the user cannot plant a
// file in.
#include "system_libraries.h"

#include "format.h"

namespace quolvera {
namespace {

// Known to every system that has the search flags; older ones refuse them
// with ERROR_INVALID_PARAMETER.
constexpr DWORD kSearchSystem32 = 0x00000800;    // LOAD_LIBRARY_SEARCH_SYSTEM32
constexpr DWORD kSearchDllLoadDir = 0x00000100;  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
using SetDllDirectoryFunction = BOOL(WINAPI*)(LPCSTR);

}  // namespace

void RestrictDllSearch() {
  // Both are looked up: the first is missing before Windows 8 without its
  // update, the second before XP SP1.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (set_default && set_default(kSearchSystem32)) return;
  auto set_directory =
      reinterpret_cast<SetDllDirectoryFunction>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
  if (set_directory) set_directory("");
}

HMODULE LoadLibraryAtPath(const char* path) {
  HMODULE module = LoadLibraryExA(path, nullptr, kSearchDllLoadDir | kSearchSystem32);
  // Without the flags the altered search order still looks in the DLL's own
  // folder first and then the system folders, not in the installer's.
  if (!module && GetLastError() == ERROR_INVALID_PARAMETER) {
    module = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  return module;
}

HMODULE LoadSystemLibrary(const char* name) {
  HMODULE module = LoadLibraryExA(name, nullptr, kSearchSystem32);
  if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
  // The flag is unknown here: name the file in the system folder.
  char path[kTextSize];
  UINT length = GetSystemDirectoryA(path, kTextSize);
  if (length == 0 || length + 1 + lstrlenA(name) >= static_cast<UINT>(kTextSize)) return nullptr;
  path[length] = '\\';
  lstrcpyA(path + length + 1, name);
  return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* SystemProcedure(HMODULE* module, const char* dll, const char* name) {
  if (!*module) *module = LoadSystemLibrary(dll);
  return *module ? reinterpret_cast<void*>(GetProcAddress(*module, name)) : nullptr;
}

}  // namespace quolvera
