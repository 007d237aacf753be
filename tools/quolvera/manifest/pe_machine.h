// The machine a Windows program or DLL is built for, read from its PE header,
// so that the manifest reader can warn about a 64-bit file in a 32-bit product
// and the reverse.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quolvera::tool {

// The product's machine, `[product] arch`.
enum class ProductArch { kX86, kX64, kArm64 };

// The PE header's machine field of the bytes' image (IMAGE_FILE_MACHINE_...),
// or nothing for bytes that are no PE image, and for a managed (.NET) image,
// whose code runs as whatever machine starts it.
std::optional<uint16_t> PeMachine(std::span<const uint8_t> head);

// How much of a file PeMachine reads at most: the DOS header, and the PE
// header where the usual linkers put it.
constexpr size_t kPeHeadSize = 4096;

// The problem of a file built for machine in a product for arch, as a
// warning's text ("a 64-bit (x64) program in an x86 product ..."), or
// nothing when it fits: x86 files in x86 products, x64 files in x64
// products, ARM64 and x64 files in ARM64 products (Windows on ARM64 runs
// x64 code, and its ARM64EC images are marked x64).
std::optional<std::string> MachineMismatch(ProductArch arch, uint16_t machine);

// The manifest's name of an arch: "x86", "x64", "arm64".
const char* ArchName(ProductArch arch);

}  // namespace quolvera::tool
