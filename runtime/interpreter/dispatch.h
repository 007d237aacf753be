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

// Expands count text parameters, p[first] and those after it, into
// WorkBuffers[0], [1], ... in that order.
void ExpandParams(const int32_t* p, int first, int count);

// Shows "Install corrupted: invalid opcode" and returns AbortCode.
int32_t AbortInvalidInstruction();

// A variable parameter names a slot of the VariableTable, or nothing (null)
// when it is outside 0-11.
char* VariableSlot(int32_t parameter);

// Steering and variables.
int32_t RunFlowInstruction(const Instruction& instruction);
// Output directory, directories, files, attributes.
int32_t RunFileOutputInstruction(const Instruction& instruction);
// Deleting, removing, copying and renaming files; file existence.
int32_t RunRemovalInstruction(const Instruction& instruction);
// Registry values and keys, INI entries.
int32_t RunRegistryInstruction(const Instruction& instruction);
// Programs, documents, shortcuts, windows, message boxes, the details view.
int32_t RunProcessInstruction(const Instruction& instruction);
// Version and file time comparisons.
int32_t RunComparisonInstruction(const Instruction& instruction);

}  // namespace quolvera
