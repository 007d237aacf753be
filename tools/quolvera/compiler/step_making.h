// Small makers of the steps the compiler generates itself: operands by kind,
// and a step from its opcode and parameters in stored order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "step.h"

namespace quolvera::tool::steps {

inline script::Operand Text(const std::string& text) { return script::Operand::Text(text); }
inline script::Operand Word(int32_t value) { return script::Operand::Word(value); }

// A text parameter whose empty value must still be stored as a text, where
// -1 would mean "none".
inline script::Operand KeptText(const std::string& text) {
  script::Operand o = script::Operand::Text(text);
  o.keep_empty = true;
  return o;
}

// A data block's offset, the block made when the installer is built.
inline script::Operand BlockOf(std::shared_ptr<script::BlockData> block) {
  script::Operand o;
  o.kind = script::Operand::Kind::kBlock;
  o.block = std::move(block);
  return o;
}

// A relative jump to a label of the same range.
inline script::Operand Label(const std::string& label) {
  script::Operand o;
  o.kind = script::Operand::Kind::kLabel;
  o.text = label;
  return o;
}

inline script::Step Make(int32_t opcode, std::initializer_list<script::Operand> params, const std::string& label = "") {
  script::Step step(opcode);
  int slot = 0;
  for (const script::Operand& p : params) step.params[slot++] = p;
  step.label = label;
  return step;
}

}  // namespace quolvera::tool::steps
