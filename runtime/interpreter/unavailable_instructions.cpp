// The instruction groups the stub does not carry yet: removal, rename and
// copy; registry and INI; processes, shell, shortcuts and windows; version and
// file time comparisons. A script that uses one stops as if the opcode were
// invalid, so that nothing half-done passes for an installation.
#include "dispatch.h"

namespace quolvera {

int32_t RunUnavailableInstruction(const Instruction&) { return AbortInvalidInstruction(); }

}  // namespace quolvera
