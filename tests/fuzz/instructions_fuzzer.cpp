// Instruction decoding with the texts the instructions name: any script
// header, put into a small installer as a stored block, is decoded
// instruction by instruction the way inspect shows it, and every text an
// instruction names goes through the portable path and text helpers the
// stub uses on expanded texts.
//
// Input: the script header (an installer's).
#include "disassembler.h"
#include "fuzz_support.h"
#include "installer_image.h"
#include "text_helpers.h"

using namespace quolvera;
using namespace quolvera::tool;

namespace {

writer::Bytes Wrap(const uint8_t* data, size_t size) {
  writer::DataArea area;
  int32_t offset = area.Add(std::span<const uint8_t>(data, size), writer::BlockKind::kStored);
  writer::Bytes stub(kUnitSize, 0);
  return writer::AssembleInstaller(stub, DH_CHECKSUM, area, offset, static_cast<int32_t>(size));
}

void UseText(const char* text, const char* other) {
  char joined[kTextSize];
  JoinPath(joined, kTextSize, text, other);
  IsUsableInstallDir(text);
  FindText(text, other);
  FindTextWithin(text, other, static_cast<int32_t>(std::strlen(other)));
  char size_text[64] = "Space required: ";
  FormatSizeText(static_cast<int32_t>(std::strlen(text)) * 1000, size_text, sizeof size_text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kBlockLengthMask) return 0;
  std::unique_ptr<InstallerImage> image;
  try {
    image = InstallerImage::Load(Wrap(data, size));
  } catch (const InstallerError&) {
    return 0;
  }
  const ScriptView& v = image->view();
  BlockDescriber describe = [&](int32_t offset) {
    BlockInfo info = image->Block(offset);
    return BlockDescription{std::to_string(info.read_result), Json()};
  };
  for (int32_t i = 0; i < v.instruction_count; ++i) {
    try {
      DecodedInstruction decoded = Disassemble(*image, i, describe);
      std::string line = FormatInstruction(decoded);
      std::string json = InstructionJson(decoded).Dump();
      FUZZ_CHECK(!line.empty() && !json.empty());
    } catch (const InstallerError&) {
    }
    const Instruction& ins = v.instructions[i];
    for (int p = 0; p < 5; ++p) UseText(image->Text(ins.params[p]), image->Text(ins.params[(p + 1) % 5]));
  }
  return 0;
}
