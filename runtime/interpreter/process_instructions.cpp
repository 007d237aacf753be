// The instructions that start programs, open documents, create shortcuts and
// work on windows. So far: the details view switch.
#include "dispatch.h"
#include "wizard.h"

namespace quolvera {

int32_t RunProcessInstruction(const Instruction& instruction) {
  switch (instruction.opcode) {
    case OP_SET_DETAILS_VIEW:
      SetDetailsView(instruction.params[0]);
      return 0;
  }
  return RunUnavailableInstruction(instruction);
}

}  // namespace quolvera
