// The range runner and the dispatcher.
#include "dispatch.h"

#include <commctrl.h>

#include "installer_file.h"
#include "interpreter.h"
#include "interpreter_state.h"
#include "reporting.h"
#include "text_expansion.h"

namespace quolvera {

char WorkBuffers[4][kTextSize];

namespace {

// OP_CALL_RANGE runs a range inside a range; nesting deeper than this is a
// script that calls itself without end.
constexpr int kMaxCallDepth = 64;
int CallDepth;

// While a range with a progress window runs (the install worker beside the
// wizard), its steps go to the window together, once per kBreathMs of running
// instructions and at the range's end: each such synchronous message hands
// the processor to the wizard's thread, which paints and answers meanwhile.
// A range called inside it, which has no window of its own, gives the
// processor away as often. Ranges outside a worker (hooks, silent installs)
// run on the only busy thread and never pause. Nothing pauses after every
// instruction: on Windows a pause of a millisecond waits for the next timer
// tick, up to 15.6 ms.
constexpr DWORD kBreathMs = 10;
int WorkerDepth;  // ranges with a progress window now running, with the calls inside them
DWORD LastBreath;

bool BreathDue() {
  const DWORD now = GetTickCount();
  if (now - LastBreath < kBreathMs) return false;
  LastBreath = now;
  return true;
}

void SendSteps(HWND progress, int64_t* steps) {
  SendMessageA(progress, PBM_DELTAPOS, static_cast<WPARAM>(static_cast<int32_t>(*steps)), 0);
  *steps = 0;
}

// A range that runs something must lie inside the loaded instruction table.
bool RangeInsideTable(InstructionRange range) {
  return range.first >= range.end || (range.first >= 0 && range.end <= InstructionCount);
}

}  // namespace

int32_t AbortInvalidInstruction() {
  ReportMessageBox("Install corrupted: invalid opcode", MB_ICONERROR | MB_OK);
  return AbortCode;
}

// One call in place of an expansion per text at every instruction.
void ExpandParams(const int32_t* p, int first, int count) {
  for (int i = 0; i < count; ++i) ExpandStringRef(WorkBuffers[i], p[first + i]);
}

char* VariableSlot(int32_t parameter) {
  if (parameter < 0 || parameter >= kVariableCount) return nullptr;
  return VariableTable[parameter];
}

int32_t RunInstructionRange(const Instruction* table, InstructionRange range, HWND progress) {
  if (!RangeInsideTable(range)) return AbortInvalidInstruction();
  if (CallDepth >= kMaxCallDepth) return AbortInvalidInstruction();
  ++CallDepth;
  if (progress) ++WorkerDepth;
  int32_t result = 0;
  // 64 bits: a jump amount may be any 32-bit value.
  int64_t position = range.first;
  int64_t unsent = 0;  // steps not yet sent to the progress window
  while (position < range.end) {
    int32_t r = RunInstruction(table, static_cast<int32_t>(position));
    if (r == AbortCode) {
      result = AbortCode;
      break;
    }
    int64_t step = static_cast<int64_t>(r) + 1;
    position += step;
    if (position < range.first) position = range.first;
    if (progress) {
      // The sum is sent before it could leave a message's 32 bits.
      if (unsent + step != static_cast<int32_t>(unsent + step)) SendSteps(progress, &unsent);
      unsent += step;
      if (BreathDue()) SendSteps(progress, &unsent);
    } else if (WorkerDepth && BreathDue()) {
      Sleep(0);
    }
  }
  // Steps already run count, also those before an aborting instruction.
  if (progress && unsent) SendSteps(progress, &unsent);
  if (progress) --WorkerDepth;
  --CallDepth;
  return result;
}

int32_t RunInstruction(const Instruction* table, int32_t index) {
  const Instruction& instruction = table[index];
  switch (static_cast<uint32_t>(instruction.opcode)) {
    case OP_JUMP:
    case OP_ADD_DETAIL_LINE:
    case OP_SLEEP:
    case OP_ABORT:
    case OP_IF_ERRORS:
    case OP_SET_VAR:
    case OP_COMPARE_TEXT:
    case OP_CALL_RANGE:
      return RunFlowInstruction(instruction);
    case OP_SET_OUTPUT_DIR:
    case OP_CREATE_DIR:
    case OP_EXTRACT_FILE:
    case OP_SET_ATTRIBUTES:
      return RunFileOutputInstruction(instruction);
    case OP_DELETE_FILES:
    case OP_REMOVE_DIR:
    case OP_COPY_FILES:
    case OP_IF_FILE_EXISTS:
    case OP_RENAME:
      return RunRemovalInstruction(instruction);
    case OP_WRITE_REG_VALUE:
    case OP_DELETE_REG:
    case OP_WRITE_INI:
    case OP_READ_REG_STRING:
    case OP_READ_INI:
      return RunRegistryInstruction(instruction);
    case OP_RUN_PROCESS:
    case OP_SHELL_OPEN:
    case OP_CREATE_SHORTCUT:
    case OP_FIND_WINDOW:
    case OP_MESSAGE_BOX:
    case OP_BRING_TO_FRONT:
    case OP_HIDE_WINDOW:
    case OP_SET_DETAILS_VIEW:
    case OP_GET_MODULE_PATH:
      return RunProcessInstruction(instruction);
    case OP_COMPARE_VERSIONS:
    case OP_COMPARE_FILE_TIMES:
      return RunComparisonInstruction(instruction);
    default:  // 0, 8, 9 and everything above 35, negative values included
      return AbortInvalidInstruction();
  }
}

}  // namespace quolvera
