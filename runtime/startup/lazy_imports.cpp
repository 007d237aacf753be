// Binds the stub's lazy imports (made by scripts/make-lazy-imports): the
// first call of a function of user32, gdi32, shell32, ole32, kernel32 or
// advapi32 loads its DLL and stores the function's address in its slot. The
// DLLs are loaded only after the process's first action has restricted the
// DLL search, so that what they import themselves comes from the system
// folder too (kernel32 is in every process from its start).
#include <windows.h>

#include "static_base.h"

extern "C" {
extern void* LazyImportSlots[];
// For each DLL in the order of the names, the index after its last slot:
// the slots are grouped by DLL.
extern const unsigned char LazyDllEnds[];
// The DLLs' names one after the other, each ended by a zero. The functions'
// names, front-coded: each holds only what follows the letters it shares
// with the one before, and is ended by the count of letters the next one
// shares with it (a byte below kFirstLetter; from kWideEnd on, a W ends
// the name first and the count is what is above kWideEnd). In a function's name a byte
// from 0x80 on stands for the two bytes of entry (byte - 0x80) of
// LazyImportPairs, each of which may be such a code again.
extern const char LazyDllNames[];
extern const char LazyImportNames[];
extern const unsigned char LazyImportPairs[];

constexpr UINT kMissingImportExit = 0xC0000139;  // the system's "entry point not found"
// The generator fails on more DLLs.
constexpr int kLazyDllCapacity = 8;
constexpr unsigned char kFirstPairCode = 0x80;
constexpr unsigned char kFirstLetter = 0x30;
constexpr unsigned char kWideEnd = 0x18;
// With its ending zero; the generator fails on a longer name.
constexpr int kLazyNameCapacity = 64;

// The binder calls no lazily bound function, lstrlenA included.
static const char* NthName(const char* names, int n) {
  for (; n > 0; --n) {
    while (*names++) {
    }
  }
  return names;
}

// Writes the letters a byte of a name stands for at out and returns the end.
// A pair code nests no deeper than the name is long, which the generator
// bounds.
__attribute__((noinline)) static char* Spell(unsigned char byte, char* out) {
  if (byte < kFirstPairCode) {
    *out = static_cast<char>(byte);
    return out + 1;
  }
  const unsigned char* pair = LazyImportPairs + 2 * (byte - kFirstPairCode);
  return Spell(pair[1], Spell(pair[0], out));
}

// Called by the thunks' dispatch for an empty slot, on any thread, with the
// slot's index: two threads binding the same slot store the same address. The
// caller's last-error value is kept, so that binding on a first call changes
// nothing the call itself does not.
void* __cdecl BindLazyImport(int index) {
  static HMODULE modules[kLazyDllCapacity];
  const DWORD error = GetLastError();
  int dll = 0;
  while (index >= LazyDllEnds[dll]) ++dll;
  // The names up to the slot's, each over the letters it keeps of the one
  // before.
  char name[kLazyNameCapacity];
  char* out = name;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(LazyImportNames);
  for (int before = index;; ++in) {
    int shared = *in;
    if (shared >= kFirstLetter) {
      out = Spell(*in, out);
      continue;
    }
    if (shared >= kWideEnd) {
      *out++ = 'W';
      shared -= kWideEnd;
    }
    if (before-- == 0) break;
    out = name + shared;
  }
  *out = 0;
  // The DLL's entry from a register (StaticBase), not its absolute address
  // at each of three uses.
  HMODULE& module = quolvera::StaticBase(modules)[dll];
  if (!module) module = LoadLibraryA(NthName(LazyDllNames, dll));
  void* function = module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
  if (!function) ExitProcess(kMissingImportExit);
  LazyImportSlots[index] = function;
  SetLastError(error);
  return function;
}
}
