// The LZMA side of the writer: LZMA payloads in the installer's form (docs/lzma.md),
// on the LZMA SDK's encoder, and the x86 branch converter for executables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "installer_writer.h"

namespace quolvera::writer {

constexpr uint32_t kDefaultLzmaDictionary = 32u << 20;
constexpr uint32_t kLzmaPropertiesSize = 5;

// The literal and position bits of a stream (lc 0-4, lp and pb 0-4).
struct LzmaSettings {
  uint8_t lc = 3;
  uint8_t lp = 0;
  uint8_t pb = 2;
};

// A large block is coded in chunks of LzmaChunkSize(dictionary) bytes of
// content, each on its own (on threads of their own), every chunk after the
// first with up to kLzmaChunkHistory bytes in front of it in its match
// finder and the bytes before those, as far as the dictionary reaches,
// through a table of their strings; a payload is its properties and its
// chunks one after another, each ending with its end mark (docs/lzma.md).
// The chunks depend on the content and the dictionary alone, not on the
// number of threads.
constexpr size_t kLzmaChunkHistory = 8u << 20;

// A quarter of the dictionary, from 1 MB to 8 MB: 8 MB for the default
// dictionary. Taking in a chunk's history costs about as much time as coding
// as many bytes, so chunks as long as their history keep a one-thread build
// within 1.4x of one stream while two threads already beat it.
constexpr size_t LzmaChunkSize(uint32_t dictionary) {
  const size_t quarter = dictionary / 4;
  return quarter < (1u << 20) ? (1u << 20) : quarter > (8u << 20) ? (8u << 20) : quarter;
}

// The 5 property bytes of a payload of content_size bytes: the settings and
// a dictionary of at most `dictionary`, no larger than the content needs, so
// that the stub sets aside no more memory than the block asks for.
Bytes LzmaPropertiesFor(uint64_t content_size, uint32_t dictionary, const LzmaSettings& settings = {});

// The raw stream of content[begin, end) as a chunk of a payload of content
// (its properties from LzmaPropertiesFor(content.size(), ...)), with its end
// mark.
Bytes CompressLzmaChunk(std::span<const uint8_t> content, size_t begin, size_t end, uint32_t dictionary,
                        const LzmaSettings& settings = {}, size_t near_history = kLzmaChunkHistory);

// content as an LZMA payload of one chunk: 5 property bytes, the raw stream
// and its end mark.
Bytes CompressLzma(std::span<const uint8_t> content, uint32_t dictionary, const LzmaSettings& settings = {});

// The content of an LZMA payload, of one chunk or several; throws when it is
// damaged or ends without its end mark.
Bytes DecompressLzma(std::span<const uint8_t> payload);

// The dictionary size an LZMA payload's properties ask for (0 when too short).
uint32_t LzmaDictionaryOf(std::span<const uint8_t> payload);

// True for a PE image whose machine is x86 or x64, by its headers (the DOS
// header's MZ, e_lfanew, the PE signature and the machine field), whatever
// its name.
bool IsX86Executable(std::span<const uint8_t> bytes);

// The DataBlock of a solid reference (format.h): its length word and the
// three fields as numbers of 7 bits a byte.
Bytes SolidReferenceBlock(int32_t block, uint32_t offset, uint32_t size_word);

// The x86 branch converter over a whole file, positions counted from its
// first byte: encoding before compression; the stub decodes as it extracts.
void X86Encode(std::span<uint8_t> bytes);
void X86Decode(std::span<uint8_t> bytes);

}  // namespace quolvera::writer
