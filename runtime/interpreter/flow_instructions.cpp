// The instructions that steer execution or set variables: jumps, detail
// lines, pauses, aborts, the error count, text variables and comparison, and
// subroutine ranges.
#include "dispatch.h"
#include "installer_file.h"
#include "interpreter.h"
#include "interpreter_state.h"
#include "reporting.h"
#include "text_expansion.h"

namespace quolvera {

int32_t RunFlowInstruction(const Instruction& instruction) {
  const int32_t* p = instruction.params;
  switch (instruction.opcode) {
    case OP_JUMP:
      return p[0];
    case OP_ADD_DETAIL_LINE:
      ExpandParams(p, 0, 1);
      AddDetailLine(WorkBuffers[0], "");
      return 0;
    case OP_SLEEP:
      Sleep(p[0] < 1 ? 1 : static_cast<DWORD>(p[0]));
      return 0;
    case OP_ABORT:
      AddDetailLine("", StringAt(p[0]));
      return AbortCode;
    case OP_IF_ERRORS: {
      int32_t had = ErrorCount;
      ErrorCount = p[2];
      return had ? p[0] : p[1];
    }
    case OP_SET_VAR: {
      char* slot = VariableSlot(p[0]);
      if (!slot) return AbortInvalidInstruction();
      ExpandParams(p, 1, 1);
      if (p[2] > 0 && p[2] < kTextSize) WorkBuffers[0][p[2]] = 0;
      lstrcpynA(slot, WorkBuffers[0], kTextSize);
      return 0;
    }
    case OP_COMPARE_TEXT:
      ExpandParams(p, 0, 2);
      return lstrcmpiA(WorkBuffers[0], WorkBuffers[1]) == 0 ? p[2] : p[3];
    case OP_CALL_RANGE:
      return RunInstructionRange(InstructionTable, InstructionRange{p[0], p[1]}, nullptr);
  }
  return AbortInvalidInstruction();
}

}  // namespace quolvera
