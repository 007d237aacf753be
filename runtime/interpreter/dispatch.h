// What the instruction groups share: the dispatcher's work buffers, the
// invalid-opcode abort and the handlers of each group.
#pragma once

#include <windows.h>

#include "format.h"

namespace quolvera {

// Four text buffers owned by the dispatcher. Each text parameter of one
// instruction is expanded into a buffer of its own; nothing in them survives
// from one instruction to the next.
extern char WorkBuffers[4][kTextSize];

// Shows "Install corrupted: invalid opcode" and returns AbortCode.
int32_t AbortInvalidInstruction();

// A variable parameter names a slot of the VariableTable, or nothing (null)
// when it is outside 0-11.
char* VariableSlot(int32_t parameter);

// Steering and variables.
int32_t RunFlowInstruction(const Instruction& instruction);
// Output directory, directories, files, attributes.
int32_t RunFileOutputInstruction(const Instruction& instruction);
// Windows: the details view.
int32_t RunWindowInstruction(const Instruction& instruction);
// The groups the stub does not carry yet abort like an invalid opcode.
int32_t RunUnavailableInstruction(const Instruction& instruction);

}  // namespace quolvera
