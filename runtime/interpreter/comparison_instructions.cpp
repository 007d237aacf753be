// The instructions that branch on file versions and file times.
#include "dispatch.h"

namespace quolvera {

int32_t RunComparisonInstruction(const Instruction& instruction) { return RunUnavailableInstruction(instruction); }

}  // namespace quolvera
