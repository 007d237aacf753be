// Range layout and the resolution of labels, calls and texts.
#include "assembler.h"

#include <algorithm>
#include <map>

#include "instruction_set.h"

namespace quolvera::tool {

using script::Operand;

// Turns named step ranges into one instruction table in two passes. The first gives every range
// its place and pulls in called subroutines, including those called by other subroutines; the
// second resolves operands, which works for forward references because all places are known by
// then. AddRange hands out handles, and RangeOf gives real indexes only after Assemble has run.
// Data block operands are only recorded, for the caller to fill in. Here, a single space is stored
// if the table is empty, so that there is a terminating zero to point at.
StringRef EmptyTextRef(writer::StringTable& strings) {
  if (strings.bytes().empty()) strings.Add(" ");
  const std::vector<char>& bytes = strings.bytes();
  return static_cast<StringRef>(std::find(bytes.begin(), bytes.end(), '\0') - bytes.begin());
}

// The handle is the index into ranges_, which only grows, so it stays valid when more ranges are
// added.
int ScriptAssembler::AddRange(std::string name, script::StepList steps) {
  ranges_.push_back({std::move(name), std::move(steps)});
  return static_cast<int>(ranges_.size() - 1);
}

// The first call of a subroutine adds its range and later calls get the same handle, so its steps
// are laid out once. This also ends the search when subroutines call themselves or each other.
int ScriptAssembler::SubroutineRange(const std::string& name, const SourcePos& pos) {
  for (const auto& [called, handle] : called_) {
    if (called == name) return handle;
  }
  for (const Subroutine& s : subroutines_) {
    if (s.name == name) {
      int handle = AddRange("subroutine " + name, s.steps);
      called_.emplace_back(name, handle);
      return handle;
    }
  }
  std::string known;
  for (const Subroutine& s : subroutines_) known += (known.empty() ? "" : ", ") + s.name;
  throw ManifestError(pos,
                      "unknown subroutine '" + name + "'" +
                          (known.empty() ? " (there is no [subroutines] table)" : "; the subroutines are: " + known));
}

void ScriptAssembler::Assemble(std::vector<Instruction>& instructions, writer::StringTable& strings) {
  // Places first: a range's steps, then the opcode-0 record. Subroutines called
  // from a range are added behind all ranges as they are found.
  int32_t next = static_cast<int32_t>(instructions.size());
  // The size is read anew on each turn, so ranges appended by SubroutineRange are laid out and
  // searched for calls as well.
  for (size_t i = 0; i < ranges_.size(); ++i) {
    ranges_[i].range = {next, next + static_cast<int32_t>(ranges_[i].steps.size())};
    // The extra 1 leaves room for the opcode-0 record: in an empty table a range of three steps
    // gets {0, 3}, and the next one starts at 4.
    next = ranges_[i].range.end + 1;
    // Adding a subroutine's range may move ranges_, so the calls are collected first.
    std::vector<std::pair<std::string, SourcePos>> calls;
    for (const script::Step& step : ranges_[i].steps) {
      for (const Operand& o : step.params) {
        if (o.kind == Operand::Kind::kSubroutineFirst) calls.emplace_back(o.text, o.pos);
      }
    }
    for (const auto& [name, pos] : calls) SubroutineRange(name, pos);
  }
  // Holding references into ranges_ is possible in this pass because the first one registered
  // every called subroutine, so SubroutineRange no longer adds to the vector.
  for (const PendingRange& range : ranges_) {
    std::map<std::string, const script::Step*> labels;
    for (const script::Step& step : range.steps) {
      if (step.label.empty()) continue;
      auto [it, inserted] = labels.emplace(step.label, &step);
      if (!inserted) {
        throw ManifestError(step.label_pos, "the label '" + step.label + "' is defined twice in " + range.name +
                                                " (first at line " + std::to_string(it->second->label_pos.line) + ")");
      }
    }
    for (size_t i = 0; i < range.steps.size(); ++i) {
      instructions.push_back(
          Resolve(range, labels, range.range.first + static_cast<int32_t>(i), range.steps[i], strings));
    }
    // Must match the extra slot counted in the first pass, or every later range would be off by
    // one.
    instructions.push_back(writer::MakeInstruction(OP_INVALID));
  }
}

Instruction ScriptAssembler::Resolve(const PendingRange& range,
                                     const std::map<std::string, const script::Step*>& labels, int32_t index,
                                     const script::Step& step, writer::StringTable& strings) {
  Instruction out{step.opcode, {0, 0, 0, 0, 0}};
  for (int slot = 0; slot < 5; ++slot) {
    const Operand& o = step.params[slot];
    int32_t& word = out.params[slot];
    switch (o.kind) {
      case Operand::Kind::kWord:
        word = o.word;
        break;
      case Operand::Kind::kText: {
        StringRef ref = o.text.empty() && o.keep_empty ? EmptyTextRef(strings) : strings.Add(o.text);
        // The operand's own word is OR-ed in, so a step can carry extra bits beside the text
        // reference.
        word = ref | o.word;
        break;
      }
      case Operand::Kind::kLabel: {
        int32_t target = -1;
        if (o.text == script::kEndLabel) {
          target = range.range.end;
        } else if (auto found = labels.find(o.text); found != labels.end()) {
          // The labels point into range.steps, so the pointer difference is the index of the step
          // within its range.
          target = range.range.first + static_cast<int32_t>(found->second - range.steps.data());
        }
        if (target < 0) {
          std::string known;
          for (const auto& [name, labelled] : labels) known += (known.empty() ? "" : ", ") + name;
          throw ManifestError(o.pos, "undefined label '" + o.text + "' in " + range.name +
                                         (known.empty() ? " (it has no labels; '.end' ends the range)"
                                                        : "; its labels are: " + known + ", and '.end'"));
        }
        // Jumps count from the following instruction: from index 10 to a label at 13 the word is
        // 2, and a jump to the very next step is 0.
        word = target - (index + 1);
        break;
      }
      case Operand::Kind::kBlock:
        // The parameter stays 0 until the builder writes the block's offset into it.
        block_uses_.push_back({index, slot, o.block, o.pos});
        break;
      case Operand::Kind::kSubroutineFirst:
      case Operand::Kind::kSubroutineEnd: {
        InstructionRange r = ranges_[SubroutineRange(o.text, o.pos)].range;
        word = o.kind == Operand::Kind::kSubroutineFirst ? r.first : r.end;
        break;
      }
    }
  }
  return out;
}

}  // namespace quolvera::tool
