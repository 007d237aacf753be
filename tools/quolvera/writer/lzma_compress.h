// The LZMA side of the writer: LZMA payloads in the installer's form (docs/lzma.md),
// on the LZMA SDK's encoder, and the x86 branch converter for executables.
#pragma once

#include <cstdint>
#include <span>

#include "installer_writer.h"

namespace quolvera::writer {

constexpr uint32_t kDefaultLzmaDictionary = 32u << 20;
constexpr uint32_t kLzmaPropertiesSize = 5;

// content as an LZMA payload: 5 property bytes, the raw stream and its end
// mark. The dictionary is at most `dictionary` and no larger than content
// needs, so that the stub sets aside no more memory than the block asks for.
Bytes CompressLzma(std::span<const uint8_t> content, uint32_t dictionary);

// The content of an LZMA payload; throws when it is damaged or ends without
// its end mark.
Bytes DecompressLzma(std::span<const uint8_t> payload);

// The dictionary size an LZMA payload's properties ask for (0 when too short).
uint32_t LzmaDictionaryOf(std::span<const uint8_t> payload);

// True for a PE image whose machine is x86 or x64, by its headers (the DOS
// header's MZ, e_lfanew, the PE signature and the machine field), whatever
// its name.
bool IsX86Executable(std::span<const uint8_t> bytes);

// The x86 branch converter over a whole file, positions counted from its
// first byte: encoding before compression; the stub decodes as it extracts.
void X86Encode(std::span<uint8_t> bytes);
void X86Decode(std::span<uint8_t> bytes);

}  // namespace quolvera::writer
