// The $-name expansion loop, free of the system: what the names stand for
// comes from the caller. The stub's ExpandText gives it the variable slots and
// its lookup of names in the system; host tests and fuzzers give their own.
// Portable: no <windows.h>.
#pragma once

#include "format.h"

namespace quolvera {

// The replacement of the name at *cursor, moving the cursor past it; null
// when no name matches or what it stands for is not available. local is a
// kTextSize buffer the lookup may build the replacement in.
typedef const wchar_t* (*NameLookup)(const wchar_t** cursor, wchar_t* local);

// Expands text into output (kTextSize characters, UTF-16 in the stub): $$ is one '$', $0-$9 the first
// ten of variables (as they are), any other $ a name for lookup (one final
// backslash of its replacement left out). When a reference cannot be
// expanded, output holds the input text unchanged.
void ExpandTextWith(wchar_t* output, const wchar_t* text, const wchar_t (*variables)[kTextSize], NameLookup lookup);

}  // namespace quolvera
