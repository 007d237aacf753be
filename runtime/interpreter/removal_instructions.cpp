// The instructions that delete files and directories, rename and copy files, and branch on file existence.
#include "dispatch.h"

namespace quolvera {

int32_t RunRemovalInstruction(const Instruction& instruction) { return RunUnavailableInstruction(instruction); }

}  // namespace quolvera
