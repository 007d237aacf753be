// interpreter/, the layer above support/: the range runner, the dispatcher and
// the instructions. May include data/, state/ and support/; it reaches the
// user through reporting.h only, which ui/ defines.
//
// The script interpreter: runs instruction ranges and dispatches opcodes.
//
// Result convention of an instruction: 0 continues with the next one,
// AbortCode stops this range and every range that called it, any other r
// jumps relative: the next position is index + 1 + r.
#pragma once

#include <windows.h>

#include "format.h"

namespace quolvera {

// Runs range over table. Returns 0 when it ran to its end, AbortCode when an
// instruction aborted. With a progress window, each executed instruction
// sends it PBM_DELTAPOS with the step it moved.
int32_t RunInstructionRange(const Instruction* table, InstructionRange range, HWND progress);

// Performs the instruction at index and returns its result.
int32_t RunInstruction(const Instruction* table, int32_t index);

// At the end of a run: the programs the Restart Manager closed for files in
// use start again where they registered for it, and its session ends.
void FinishFilesInUse();

}  // namespace quolvera
