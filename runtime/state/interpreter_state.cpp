// The interpreter's process-wide state.
#include "interpreter_state.h"

namespace quolvera {

wchar_t VariableTable[kVariableCount][kTextSize];
int32_t ErrorCount;
bool RestartDue;
wchar_t Caption[kCaptionSize];
HWND ParentWindow;

}  // namespace quolvera
