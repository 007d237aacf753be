// The interpreter's process-wide state.
#include "interpreter_state.h"

namespace quolvera {

char VariableTable[kVariableCount][kTextSize];
int32_t ErrorCount;
char Caption[kCaptionSize];
HWND ParentWindow;

}  // namespace quolvera
