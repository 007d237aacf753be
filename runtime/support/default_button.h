// The answer a message box gives without being shown: its default button.
// Portable: the numbers are those of the system's message box types and
// button results.
#pragma once

#include <stdint.h>

namespace quolvera {

// The result (IDOK 1, IDCANCEL 2, IDABORT 3, IDRETRY 4, IDIGNORE 5, IDYES 6,
// IDNO 7, IDTRYAGAIN 10, IDCONTINUE 11) of pressing the default button of a
// message box of the given type: the button named by the MB_DEFBUTTON bits,
// or the first one when the type has fewer buttons.
int32_t DefaultButtonOf(uint32_t type);

// The button's name ("OK", "Abort", ...) for logs; "?" for other values.
const char* ButtonName(int32_t button);

}  // namespace quolvera
