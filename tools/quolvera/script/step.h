// One instruction before it has a place: what the manifest's raw steps and the
// declarative entries both become. Texts, labels, data blocks and subroutine
// calls are still names; the assembler turns them into StringRefs, relative
// jumps, data offsets and instruction indexes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "format.h"

namespace quolvera::script {

// The content of a data block: a file on the build machine, or bytes the
// manifest gives itself (raw registry data).
struct BlockData {
  std::string path;  // read when the block is built
  std::vector<uint8_t> bytes;
  bool from_file = false;
  uint64_t size = 0;
};

struct Operand {
  enum class Kind {
    kWord,             // the word itself
    kText,             // a StringRef of `text`, with `word`'s bits or'ed in
    kLabel,            // a relative jump to the label `text`
    kBlock,            // the data offset of `block`
    kSubroutineFirst,  // the first instruction index of the subroutine `text`
    kSubroutineEnd,    // its end index
  };
  Kind kind = Kind::kWord;
  int32_t word = 0;
  std::string text;         // ANSI for texts; labels and subroutine names as written
  bool keep_empty = false;  // kText: an empty text is stored (non-negative), not -1
  std::shared_ptr<const BlockData> block;
  tool::SourcePos pos;

  static Operand Word(int32_t value) {
    Operand o;
    o.word = value;
    return o;
  }
  static Operand Text(std::string text, int32_t bits = 0) {
    Operand o;
    o.kind = Kind::kText;
    o.text = std::move(text);
    o.word = bits;
    return o;
  }
};

struct Step {
  int32_t opcode = 0;
  std::array<Operand, 5> params;
  std::string label;  // empty: none
  tool::SourcePos label_pos;
  tool::SourcePos pos;

  Step() = default;
  explicit Step(int32_t op) : opcode(op) {}
  Step& Set(int slot, Operand operand) {
    params[slot] = std::move(operand);
    return *this;
  }
};

using StepList = std::vector<Step>;

}  // namespace quolvera::script
