// Instruction decoding with the texts the instructions name: any script
// header, put into a small installer as a stored block, is decoded
// instruction by instruction the way inspect shows it, and every text an
// instruction names is expanded by the stub's portable expansion loop (with
// names and variables of the fuzzer's own, some of them as long as a text
// can be) and goes through the path and text helpers the stub uses on
// expanded texts.
//
// Input: the script header (an installer's).
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

#include "disassembler.h"
#include "expansion_loop.h"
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

// The stub's texts are UTF-16: the stored bytes are widened one by one, as a
// single-byte code page's conversion would.
wchar_t Variables[kVariableCount][kTextSize];

std::wstring Widen(const char* text) {
  std::wstring wide;
  for (; *text; ++text) wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
  return wide;
}

// Any run of capitals is a name; what it stands for depends on its first
// letter: nothing, a short path with a final backslash, or a long text.
const wchar_t* FuzzLookup(const wchar_t** cursor, wchar_t* local) {
  const wchar_t* p = *cursor;
  while (*p >= 'A' && *p <= 'Z') ++p;
  if (p == *cursor) return nullptr;
  wchar_t first = **cursor;
  *cursor = p;
  if (first < 'H') return nullptr;
  if (first < 'P') return L"C:\\Program Files\\";
  std::wmemset(local, L'L', kTextSize - 1);
  local[kTextSize - 1 - (first - 'P')] = 0;
  return local;
}

void UseText(const char* text, const char* other) {
  const std::wstring wide_text = Widen(text);
  const std::wstring wide_other = Widen(other);
  wchar_t expanded[kTextSize];
  ExpandTextWith(expanded, wide_text.c_str(), Variables, FuzzLookup);
  FUZZ_CHECK(std::wmemchr(expanded, 0, kTextSize) != nullptr);
  wchar_t joined[kTextSize];
  JoinPath(joined, kTextSize, expanded, wide_other.c_str());
  IsUsableInstallDir(wide_text.c_str());
  FindText(text, other);
  FindTextWithin(text, other, static_cast<int32_t>(std::strlen(other)));
  wchar_t size_text[64] = L"Space required: ";
  FormatSizeText(static_cast<int32_t>(std::strlen(text)) * 1000, size_text, 64);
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
  // The variables hold the first texts of the header, cut to what a slot holds.
  for (int32_t slot = 0; slot < kVariableCount; ++slot) {
    const char* text = image->Text(slot < v.instruction_count ? v.instructions[slot].params[1] : -1);
    const std::wstring wide = Widen(text);
    size_t n = std::min(wide.size(), static_cast<size_t>(kTextSize - 1));
    std::wmemcpy(Variables[slot], wide.data(), n);
    Variables[slot][n] = 0;
  }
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
