// The instructions that write, delete and read registry values and keys and INI entries.
#include "dispatch.h"

namespace quolvera {

int32_t RunRegistryInstruction(const Instruction& instruction) { return RunUnavailableInstruction(instruction); }

}  // namespace quolvera
