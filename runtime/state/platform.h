// The product's platform for the whole run: the tagged platform word of the
// loaded header, and what a 64-bit product on 64-bit Windows changes for the
// 32-bit stub: the registry view of every key it opens, and the file system
// without the 32-bit redirection for the instructions that touch files.
#pragma once

#include <windows.h>

#include "format.h"

namespace quolvera {

// The loaded header's platform word when it carries the tag, else 0 (an
// x86 product with the current user's shell folders). Set by start-up.
extern int32_t ProductPlatform;

// KEY_WOW64_64KEY for a 64-bit product (start-up refuses one on a system
// that cannot run it), else 0: OR-ed into the access of every key opened.
extern REGSAM RegistryView;

// RegOpenKeyExW in the run's registry view.
LONG OpenRegistryKey(HKEY root, const wchar_t* path, REGSAM access, HKEY* key);

// Around an instruction that works on files by the file functions alone:
// in a 64-bit product, the system folder and the other places redirected
// for 32-bit programs are the native ones on this thread until
// LeaveNativeFiles. Both do nothing otherwise, and Leave nothing after
// no Enter.
void EnterNativeFiles();
void LeaveNativeFiles();

}  // namespace quolvera
