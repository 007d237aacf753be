// Instructions shown by name with named parameters, through the same table
// the manifest's steps are read with: what `inspect` prints.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "installer_image.h"
#include "json.h"

namespace quolvera::tool {

struct DecodedParam {
  std::string name;
  std::string display;  // for people: "\"$INSTDIR\"", "+2 (-> 17)", "yes-no|icon-question"
  Json json;            // for machines
};

struct DecodedInstruction {
  int32_t index = 0;
  int32_t opcode = 0;
  std::string op;  // the opcode's name; "invalid" for opcodes the stub refuses
  std::vector<DecodedParam> params;
  Instruction raw{};
};

// How a data block is described in a listing (its size, compression).
struct BlockDescription {
  std::string display;
  Json json;
};
using BlockDescriber = std::function<BlockDescription(int32_t data_offset)>;

DecodedInstruction Disassemble(const InstallerImage& image, int32_t index, const BlockDescriber& describe_block);

// "extract_file overwrite=always name=\"readme.txt\" ..."
std::string FormatInstruction(const DecodedInstruction& instruction);

// A stored text for people: UTF-8, in quotes, with \r \n \t \" escaped (backslashes are not).
std::string DisplayText(const std::string& utf8);

Json InstructionJson(const DecodedInstruction& instruction);

}  // namespace quolvera::tool
