// LZMA payloads through the LZMA SDK's encoder (LzmaEnc.c), at its strongest
// settings: the binary-tree match finder over 4-byte hashes, 273-byte fast
// bytes, the optimal parser, and a deep match search.
#include "lzma_compress.h"

#include <Bra.h>
#include <LzmaDec.h>
#include <LzmaEnc.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quolvera::writer {
namespace {

constexpr int kLevel = 9;
constexpr int kFastBytes = 273;
constexpr uint32_t kMatchCycles = 512;  // the match finder's search depth
constexpr uint32_t kMinDictionary = 1u << 12;

void* SdkAllocate(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void SdkRelease(void*, void* block) { std::free(block); }
ISzAlloc kSdkAllocator = {SdkAllocate, SdkRelease};

}  // namespace

Bytes CompressLzma(std::span<const uint8_t> content, uint32_t dictionary) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = kLevel;
  props.dictSize = dictionary < kMinDictionary ? kMinDictionary : dictionary;
  props.reduceSize = static_cast<UInt32>(content.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : content.size());
  props.algo = 1;
  props.fb = kFastBytes;
  props.btMode = 1;
  props.numHashBytes = 4;
  props.mc = kMatchCycles;
  props.writeEndMark = 1;
  props.numThreads = 1;
  // The stream can be a little larger than its content; the end mark and the
  // range coder's flush add a few bytes more.
  SizeT capacity = content.size() + content.size() / 3 + 256;
  Bytes out(kLzmaPropertiesSize + capacity);
  SizeT properties_size = kLzmaPropertiesSize;
  SRes r = LzmaEncode(out.data() + kLzmaPropertiesSize, &capacity, content.data(), content.size(), &props, out.data(),
                      &properties_size, 1, nullptr, &kSdkAllocator, &kSdkAllocator);
  if (r != SZ_OK || properties_size != kLzmaPropertiesSize) {
    throw std::runtime_error("the LZMA encoder failed (" + std::to_string(r) + ")");
  }
  out.resize(kLzmaPropertiesSize + capacity);
  return out;
}

uint32_t LzmaDictionaryOf(std::span<const uint8_t> payload) {
  if (payload.size() < kLzmaPropertiesSize) return 0;
  uint32_t size;
  std::memcpy(&size, payload.data() + 1, 4);
  return size;
}

Bytes DecompressLzma(std::span<const uint8_t> payload) {
  if (payload.size() < kLzmaPropertiesSize) throw std::runtime_error("an LZMA payload of fewer than 5 bytes");
  CLzmaDec decoder;
  LzmaDec_Construct(&decoder);
  if (LzmaDec_Allocate(&decoder, payload.data(), kLzmaPropertiesSize, &kSdkAllocator) != SZ_OK) {
    throw std::runtime_error("bad LZMA properties");
  }
  LzmaDec_Init(&decoder);
  Bytes out;
  const uint8_t* in = payload.data() + kLzmaPropertiesSize;
  SizeT in_left = payload.size() - kLzmaPropertiesSize;
  uint8_t piece[65536];
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  for (;;) {
    SizeT out_size = sizeof piece;
    SizeT in_size = in_left;
    SRes r = LzmaDec_DecodeToBuf(&decoder, piece, &out_size, in, &in_size, LZMA_FINISH_ANY, &status);
    if (r != SZ_OK) break;
    out.insert(out.end(), piece, piece + out_size);
    in += in_size;
    in_left -= in_size;
    if (status == LZMA_STATUS_FINISHED_WITH_MARK || (in_size == 0 && out_size == 0)) break;
  }
  LzmaDec_Free(&decoder, &kSdkAllocator);
  if (status != LZMA_STATUS_FINISHED_WITH_MARK) throw std::runtime_error("a damaged LZMA payload");
  return out;
}

bool IsX86Executable(std::span<const uint8_t> bytes) {
  if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  uint32_t pe;
  std::memcpy(&pe, bytes.data() + 60, 4);
  if (pe > bytes.size() || bytes.size() - pe < 6) return false;
  if (std::memcmp(bytes.data() + pe, "PE\0\0", 4) != 0) return false;
  const uint16_t machine = static_cast<uint16_t>(bytes[pe + 4] | (bytes[pe + 5] << 8));
  return machine == 0x014C || machine == 0x8664;  // i386, x64
}

void X86Encode(std::span<uint8_t> bytes) {
  UInt32 state;
  x86_Convert_Init(state);
  x86_Convert(bytes.data(), bytes.size(), 0, &state, 1);
}

void X86Decode(std::span<uint8_t> bytes) {
  UInt32 state;
  x86_Convert_Init(state);
  x86_Convert(bytes.data(), bytes.size(), 0, &state, 0);
}

}  // namespace quolvera::writer
