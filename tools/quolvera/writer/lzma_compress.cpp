// LZMA payloads through the LZMA SDK's encoder (LzmaEnc.c), at its strongest
// settings: the binary-tree match finder over 4-byte hashes, 273-byte fast
// bytes, the optimal parser, and a deep match search.
#include "lzma_compress.h"

#include <Bra.h>
#include <LzmaDec.h>

extern "C" void LzmaDec_InitDicAndState(CLzmaDec* p, Bool initDic, Bool initState);
#include <LzmaEnc.h>

#include "lzma_enc_chunk.h"

#include <algorithm>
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

CLzmaEncProps PropertiesFor(uint64_t content_size, uint32_t dictionary, const LzmaSettings& settings) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = kLevel;
  props.dictSize = dictionary < kMinDictionary ? kMinDictionary : dictionary;
  props.reduceSize = static_cast<UInt32>(content_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : content_size);
  props.lc = settings.lc;
  props.lp = settings.lp;
  props.pb = settings.pb;
  props.algo = 1;
  props.fb = kFastBytes;
  props.btMode = 1;
  props.numHashBytes = 4;
  props.mc = kMatchCycles;
  props.writeEndMark = 1;
  props.numThreads = 1;
  return props;
}

}  // namespace

Bytes LzmaPropertiesFor(uint64_t content_size, uint32_t dictionary, const LzmaSettings& settings) {
  CLzmaEncHandle encoder = LzmaEnc_Create(&kSdkAllocator);
  if (!encoder) throw std::bad_alloc();
  const CLzmaEncProps props = PropertiesFor(content_size, dictionary, settings);
  Bytes out(kLzmaPropertiesSize);
  SizeT size = kLzmaPropertiesSize;
  SRes r = LzmaEnc_SetProps(encoder, &props);
  if (r == SZ_OK) r = LzmaEnc_WriteProperties(encoder, out.data(), &size);
  LzmaEnc_Destroy(encoder, &kSdkAllocator, &kSdkAllocator);
  if (r != SZ_OK || size != kLzmaPropertiesSize) throw std::runtime_error("bad LZMA settings");
  return out;
}

Bytes CompressLzmaChunk(std::span<const uint8_t> content, size_t begin, size_t end, uint32_t dictionary,
                        const LzmaSettings& settings, size_t near_history) {
  CLzmaEncHandle encoder = LzmaEnc_Create(&kSdkAllocator);
  if (!encoder) throw std::bad_alloc();
  // No match reaches further back than the payload's dictionary from the
  // chunk's last byte: the near history, then the far one in front of it.
  const size_t window = LzmaDictionaryOf(LzmaPropertiesFor(content.size(), dictionary, settings));
  const size_t reach = std::min<size_t>(begin, window > end - begin + 1 ? window - (end - begin) - 1 : 0);
  const size_t history = std::min(reach, near_history);
  const size_t far_history = reach - history;
  // The match finder holds the near history and the chunk, no more (the
  // payload's properties name the block's dictionary, which holds at least
  // this).
  const CLzmaEncProps props = PropertiesFor(history + (end - begin), dictionary, settings);
  // The stream can be a little larger than its content; the end mark and the
  // range coder's flush add a few bytes more.
  SizeT capacity = (end - begin) + (end - begin) / 3 + 256;
  Bytes out(capacity);
  SRes r = LzmaEnc_SetProps(encoder, &props);
  if (r == SZ_OK) {
    r = LzmaEnc_MemEncodeChunk(encoder, out.data(), &capacity, content.data() + begin, history, end - begin, begin,
                               far_history, &kSdkAllocator, &kSdkAllocator);
  }
  LzmaEnc_Destroy(encoder, &kSdkAllocator, &kSdkAllocator);
  if (r != SZ_OK) throw std::runtime_error("the LZMA encoder failed (" + std::to_string(r) + ")");
  out.resize(capacity);
  return out;
}

Bytes CompressLzma(std::span<const uint8_t> content, uint32_t dictionary, const LzmaSettings& settings) {
  Bytes out = LzmaPropertiesFor(content.size(), dictionary, settings);
  Bytes stream = CompressLzmaChunk(content, 0, content.size(), dictionary, settings);
  out.insert(out.end(), stream.begin(), stream.end());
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
    if (status == LZMA_STATUS_FINISHED_WITH_MARK && in_left > 0) {
      LzmaDec_InitDicAndState(&decoder, False, True);  // the next chunk
    } else if (status == LZMA_STATUS_FINISHED_WITH_MARK || (in_size == 0 && out_size == 0)) {
      break;
    }
  }
  LzmaDec_Free(&decoder, &kSdkAllocator);
  if (status != LZMA_STATUS_FINISHED_WITH_MARK) throw std::runtime_error("a damaged LZMA payload");
  return out;
}

Bytes SolidReferenceBlock(int32_t block, uint32_t offset, uint32_t size_word) {
  // The length word's low byte is the payload's length, its high byte the mark.
  Bytes out = {0, 0, 0, static_cast<uint8_t>(BLOCK_SOLID_REFERENCE >> 24)};
  const uint32_t x86 = (size_word & SOLID_X86) ? 1 : 0;
  for (uint32_t field : {static_cast<uint32_t>(block), offset, (size_word & ~SOLID_X86) << 1 | x86}) {
    for (; field >= 0x80; field >>= 7) out.push_back(static_cast<uint8_t>(field | 0x80));
    out.push_back(static_cast<uint8_t>(field));
  }
  out[0] = static_cast<uint8_t>(out.size() - 4);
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
