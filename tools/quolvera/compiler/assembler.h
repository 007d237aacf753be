// Lays ranges of steps out as one instruction table: every range followed by
// an opcode-0 record that is never run, labels resolved to relative jumps
// within their range, subroutine calls to the index pair of the subroutine
// (which is laid out behind the ranges that call it, once per table), texts
// stored in the script's StringTable. Data blocks are left to the builder:
// their uses are recorded in instruction order.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "installer_writer.h"
#include "manifest.h"
#include "step.h"

namespace quolvera::tool {

struct BlockUse {
  int32_t instruction;
  int slot;
  std::shared_ptr<const script::BlockData> block;
  SourcePos pos;
};

class ScriptAssembler {
 public:
  explicit ScriptAssembler(const std::vector<Subroutine>& subroutines) : subroutines_(subroutines) {}

  // Adds a range to lay out; returns its handle for RangeOf.
  int AddRange(std::string name, script::StepList steps);

  // Appends every range, then the subroutines they call, to instructions and
  // their texts to strings. Throws a ManifestError for an undefined or doubly
  // defined label and for a call of an unknown subroutine.
  void Assemble(std::vector<Instruction>& instructions, writer::StringTable& strings);

  InstructionRange RangeOf(int handle) const { return ranges_[handle].range; }
  const std::vector<BlockUse>& block_uses() const { return block_uses_; }

 private:
  struct PendingRange {
    std::string name;
    script::StepList steps;
    InstructionRange range{-1, -1};
  };
  int SubroutineRange(const std::string& name, const SourcePos& pos);
  Instruction Resolve(const PendingRange& range, const std::map<std::string, const script::Step*>& labels,
                      int32_t index, const script::Step& step, writer::StringTable& strings);

  const std::vector<Subroutine>& subroutines_;
  std::vector<PendingRange> ranges_;
  std::vector<std::pair<std::string, int>> called_;  // subroutine name -> range handle
  std::vector<BlockUse> block_uses_;
};

// A StringRef that names an empty text without being negative: the zero byte
// that ends the first stored text.
StringRef EmptyTextRef(writer::StringTable& strings);

}  // namespace quolvera::tool
