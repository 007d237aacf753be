// The machine of a PE image, and whether it suits the product's.
#include "pe_machine.h"

namespace quolvera::tool {
namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineArm64 = 0xAA64;
constexpr uint16_t kMachineArmNt = 0x01C4;

constexpr size_t kNewHeaderOffsetAt = 0x3C;  // e_lfanew
constexpr size_t kOptionalHeaderAt = 24;     // after "PE\0\0" and the file header
constexpr uint16_t kOptional32 = 0x10B;
constexpr uint16_t kOptional64 = 0x20B;
constexpr size_t kDirectoriesAt32 = 96, kDirectoriesAt64 = 112;
constexpr size_t kClrDirectory = 14;  // the runtime header of managed code

uint32_t Little(std::span<const uint8_t> b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return v;
}

const char* MachineName(uint16_t machine) {
  switch (machine) {
    case kMachineI386:
      return "32-bit (x86)";
    case kMachineAmd64:
      return "64-bit (x64)";
    case kMachineArm64:
      return "64-bit (ARM64)";
    case kMachineArmNt:
      return "32-bit (ARM)";
  }
  return nullptr;
}

}  // namespace

std::optional<uint16_t> PeMachine(std::span<const uint8_t> head) {
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return std::nullopt;
  const size_t pe = Little(head, kNewHeaderOffsetAt, 4);
  if (pe > head.size() || head.size() - pe < kOptionalHeaderAt + 2) return std::nullopt;
  if (Little(head, pe, 4) != 0x00004550) return std::nullopt;  // "PE\0\0"
  const uint16_t machine = static_cast<uint16_t>(Little(head, pe + 4, 2));
  const size_t optional = pe + kOptionalHeaderAt;
  const uint16_t magic = static_cast<uint16_t>(Little(head, optional, 2));
  const size_t directories = optional + (magic == kOptional64 ? kDirectoriesAt64 : kDirectoriesAt32);
  const size_t clr = directories + kClrDirectory * 8;
  if ((magic == kOptional32 || magic == kOptional64) && clr + 8 <= head.size() && Little(head, clr + 4, 4) != 0) {
    return std::nullopt;
  }
  return machine;
}

std::optional<std::string> MachineMismatch(ProductArch arch, uint16_t machine) {
  const char* name = MachineName(machine);
  if (!name) return std::nullopt;  // a machine no Windows product of ours runs on
  bool fits = false;
  switch (arch) {
    case ProductArch::kX86:
      fits = machine == kMachineI386;
      break;
    case ProductArch::kX64:
      fits = machine == kMachineAmd64;
      break;
    case ProductArch::kArm64:
      fits = machine == kMachineArm64 || machine == kMachineAmd64;
      break;
  }
  if (fits) return std::nullopt;
  std::string text = std::string("a ") + name + " program in an " + ArchName(arch) + " product";
  if (arch == ProductArch::kX86 && (machine == kMachineAmd64 || machine == kMachineArm64)) {
    text += std::string(" (set [product] arch = \"") + (machine == kMachineAmd64 ? "x64" : "arm64") +
            "\": a 64-bit product installs into the native Program Files folder and registry view)";
  }
  return text;
}

const char* ArchName(ProductArch arch) {
  switch (arch) {
    case ProductArch::kX64:
      return "x64";
    case ProductArch::kArm64:
      return "arm64";
    case ProductArch::kX86:
      break;
  }
  return "x86";
}

}  // namespace quolvera::tool
