// Binds the stub's lazy imports (made by cmake/make-lazy-imports.cmake): the
// first call of a function of user32, gdi32, shell32 or ole32 loads its DLL
// and stores the function's address in its slot. These DLLs are loaded only
// after the process's first action has restricted the DLL search, so that
// what they import themselves comes from the system folder too.
#include <windows.h>

extern "C" {
extern void* LazyImportSlots[];
// For each DLL in the order of the names, the index after its last slot:
// the slots are grouped by DLL.
extern const unsigned char LazyDllEnds[];
// The DLLs' and the functions' names one after the other, each ended by a zero.
extern const char LazyDllNames[];
extern const char LazyImportNames[];

constexpr UINT kMissingImportExit = 0xC0000139;  // the system's "entry point not found"
constexpr int kLazyDllCapacity = 8;

static const char* NthName(const char* names, int n) {
  for (int i = 0; i < n; ++i) names += lstrlenA(names) + 1;
  return names;
}

// Called by the thunks, on any thread: two threads binding the same slot
// store the same address.
void* __cdecl BindLazyImport(int index) {
  static HMODULE modules[kLazyDllCapacity];
  int dll = 0;
  while (index >= LazyDllEnds[dll]) ++dll;
  if (!modules[dll]) modules[dll] = LoadLibraryA(NthName(LazyDllNames, dll));
  void* function = modules[dll]
                       ? reinterpret_cast<void*>(GetProcAddress(modules[dll], NthName(LazyImportNames, index)))
                       : nullptr;
  if (!function) ExitProcess(kMissingImportExit);
  LazyImportSlots[index] = function;
  return function;
}
}
