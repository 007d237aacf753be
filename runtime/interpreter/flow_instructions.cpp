// The instructions that steer execution or set variables: jumps, detail
// lines, pauses, aborts, the error count, text variables and comparison, and
// subroutine ranges.
#include "directories.h"
#include "dispatch.h"
#include "installer_file.h"
#include "interpreter.h"
#include "interpreter_state.h"
#include "reporting.h"
#include "text_expansion.h"

namespace quolvera {

namespace op {

int32_t Jump(const int32_t* p) { return p[0]; }

int32_t DetailLine(const int32_t*) {
  AddDetailLine(kNoPrefix, WorkBuffer(0));
  return 0;
}

int32_t Pause(const int32_t* p) {
  Sleep(p[0] < 1 ? 1 : static_cast<DWORD>(p[0]));
  return 0;
}

int32_t Abort(const int32_t* p) {
  AddDetailLine(kNoPrefix, TextAt(p[0]));
  return AbortCode;
}

int32_t IfErrors(const int32_t* p) {
  int32_t had = ErrorCount;
  ErrorCount = p[2];
  return had ? p[0] : p[1];
}

int32_t SetVar(const int32_t* p, wchar_t* slot) {
  if (p[3]) TakeCreatedDirectory(WorkBuffer(0));
  if (p[2] > 0 && p[2] < kTextSize) WorkBuffer(0)[p[2]] = 0;
  lstrcpynW(slot, WorkBuffer(0), kTextSize);
  return 0;
}

int32_t CompareText(const int32_t* p) { return lstrcmpiW(WorkBuffer(0), WorkBuffer(1)) == 0 ? p[2] : p[3]; }

int32_t CallRange(const int32_t* p) {
  return RunInstructionRange(InstructionTable, InstructionRange{p[0], p[1]}, nullptr);
}

}  // namespace op

}  // namespace quolvera
