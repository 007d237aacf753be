// The block readers of an LZMA data set, on the decoder of the public-domain
// LZMA SDK (LzmaDec.c) and its x86 branch converter (Bra86.c).
//
// A solid block is one LZMA stream holding many files one after another (a
// large one in chunks, each after its end mark on the same dictionary); a
// file is found through its SolidReference (block, offset, size). The cursor
// keeps the decoder, its dictionary and its unread input between calls, so
// that extracting a block's files in their order decodes the block once; a
// file before the cursor's position, or in another block, starts its block
// again (a script that extracts out of order pays for the bytes in front).
// Every read of the cursor's input seeks first: other blocks are read between
// two files of a solid block (raw registry values, the uninstaller's data).
#include "lzma_block_reader.h"

#include <Bra.h>

#include "lzma_decoder.h"

namespace quolvera {

struct LzmaCursor {
  CLzmaDec decoder;    // its buf: the next input byte to decode
  int32_t block;       // data offset of the solid block in the decoder; -1: none
  uint32_t produced;   // content bytes decoded from the stream so far
  uint32_t next_read;  // file offset of the stream's next unread payload byte
  int32_t left;        // payload bytes not read yet
  uint8_t* in_end;     // the end of the stream's bytes in input
  bool ended;          // the stream's end mark was decoded
  // A chunk read behind the fewer than LZMA_STEP_INPUT bytes kept from the
  // last one, and the zeros after it.
  uint8_t input[kBlockChunk + 2 * LZMA_STEP_INPUT];
  uint8_t output[kBlockChunk];
};

namespace {

constexpr int32_t kPropertiesSize = LZMA_PROPS_SIZE;

// The SDK's allocator interface on ours.
struct SdkAllocator {
  ISzAlloc base;
  const Allocator* allocator;
};

void* SdkAllocate(void* p, size_t size) {
  return size > 0x7FFFFFFF ? nullptr : static_cast<SdkAllocator*>(p)->allocator->allocate(static_cast<uint32_t>(size));
}

void SdkRelease(void* p, void* block) {
  if (block) static_cast<SdkAllocator*>(p)->allocator->release(block);
}

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// The file offset of a data offset, or -1 when the sum names no position.
int32_t PositionOf(const BlockSource& source, int32_t data_offset) {
  const uint32_t position = static_cast<uint32_t>(source.data_base) + static_cast<uint32_t>(data_offset);
  return position > 0x7FFFFFFF ? -1 : static_cast<int32_t>(position);
}

// Positions the file (a negative data offset: where it is) and reads the
// length word. Returns false on a read error.
bool StartBlock(BlockSource& source, int32_t data_offset, uint32_t* length_word) {
  if (data_offset >= 0) {
    const int32_t position = PositionOf(source, data_offset);
    if (position < 0 || !source.file->Seek(position)) return false;
  }
  uint8_t word[4];
  if (source.file->Read(word, 4) != 4) return false;
  *length_word = word[0] | (word[1] << 8) | (word[2] << 16) | (static_cast<uint32_t>(word[3]) << 24);
  return true;
}

bool IsStream(uint32_t length_word) { return (length_word & BLOCK_SOLID_REFERENCE) == BLOCK_COMPRESSED; }

// Starts the stream whose length word was just read: its properties (the
// dictionary's size among them, at most kMaxLzmaDictionary) and a decoder
// for them. The cursor's solid block is forgotten: the stream is read where
// the file is, without seeking, until SeekSolid names it a solid block.
int32_t StartStream(BlockSource& source, LzmaCursor& c, uint32_t length_word) {
  c.block = -1;
  c.produced = 0;
  c.decoder.buf = c.in_end = c.input;
  c.ended = false;
  const int32_t payload = static_cast<int32_t>(length_word & kLzmaLengthMask);
  uint8_t properties[kPropertiesSize];
  if (payload <= kPropertiesSize) return kBlockBadData;
  if (source.file->Read(properties, kPropertiesSize) != kPropertiesSize) return kBlockReadError;
  c.left = payload - kPropertiesSize;
  c.next_read += kPropertiesSize;
  const uint32_t dictionary = properties[1] | (properties[2] << 8) | (properties[3] << 16) |
                              (static_cast<uint32_t>(properties[4]) << 24);
  if (dictionary > kMaxLzmaDictionary) return kBlockBadData;
  SdkAllocator allocator = {{SdkAllocate, SdkRelease}, &source.allocator};
  return LzmaStepStart(&c.decoder, properties, &allocator.base) == SZ_OK ? 0 : kBlockBadData;
}

// At a chunk's end mark: a payload with more bytes goes on with its next
// chunk, on the same dictionary with the decoder's state reset (what the
// SDK's LzmaDec_InitDicAndState(decoder, False, True) does, set here; the
// next LzmaStepRun starts the range decoder on the chunk's first five bytes);
// else the stream has ended.
void NextChunk(LzmaCursor& c) {
  if (c.left > 0 || c.decoder.buf < c.in_end) {
    c.decoder.needFlush = 1;
    c.decoder.remainLen = 0;
    c.decoder.needInitState = 1;
  } else {
    c.ended = true;
  }
}

// Decodes up to want content bytes into dest. Returns how many, fewer only
// at the stream's end mark, or -3 or -4; a payload that runs out before the
// end mark is bad data. In a solid block, each read goes to next_read first.
int32_t Decode(BlockSource& source, LzmaCursor& c, uint8_t* dest, int32_t want) {
  CLzmaDec& d = c.decoder;
  int32_t done = 0;
  while (done < want && !c.ended) {
    const int32_t ahead = static_cast<int32_t>(c.in_end - d.buf);
    if (ahead < LZMA_STEP_INPUT && c.left > 0) {
      // The bytes not decoded yet go to the front, the next chunk behind them.
      __builtin_memmove(c.input, d.buf, static_cast<uint32_t>(ahead));
      if (c.block >= 0 && !source.file->Seek(static_cast<int32_t>(c.next_read))) return kBlockReadError;
      const int32_t got = source.file->Read(c.input + ahead, Min(c.left, kBlockChunk));
      if (got <= 0) return kBlockReadError;
      c.next_read += got;
      c.left -= got;
      d.buf = c.input;
      c.in_end = c.input + ahead + got;
      __builtin_memset(c.in_end, 0, LZMA_STEP_INPUT);
      continue;
    }
    if (d.dicPos == d.dicBufSize) d.dicPos = 0;
    const SizeT start = d.dicPos;
    const SizeT limit = start + static_cast<SizeT>(Min(want - done, static_cast<int32_t>(d.dicBufSize - start)));
    // Until the payload is all read, the decoder stops LZMA_STEP_INPUT bytes
    // before the end of what is at hand; after it, at its end, and a stream
    // that went on into the zeros behind it was cut short.
    const int step = LzmaStepRun(&d, limit, c.left > 0 ? c.in_end - LZMA_STEP_INPUT : c.in_end);
    if (step == LZMA_STEP_BAD || d.buf > c.in_end) return kBlockBadData;
    const int32_t n = static_cast<int32_t>(d.dicPos - start);
    __builtin_memcpy(dest + done, d.dic + start, static_cast<uint32_t>(n));
    done += n;
    if (step == LZMA_STEP_END) NextChunk(c);
  }
  c.produced += static_cast<uint32_t>(done);
  return done;
}

// Reads left bytes at the file's position in pieces through the output area,
// written to out when there is one. Returns the count, or -2 or -3. A stored
// block's content goes to its file so, and what a stream's end mark leaves
// of its payload is passed over, so that the read position is after the
// block.
int32_t PassBytes(BlockSource& source, LzmaCursor& c, int32_t left, ByteSink* out) {
  int32_t result = 0;
  while (left > 0) {
    const int32_t got = source.file->Read(c.output, Min(left, kBlockChunk));
    if (got <= 0) return kBlockReadError;
    if (out && out->Write(c.output, got) != got) return kBlockWriteError;
    result += got;
    left -= got;
  }
  return result;
}

// Puts the cursor at offset in the solid block at data offset block: on from
// where it is when that is the block and not past offset, else from the start.
// A negative block names none (-1 also marks a cursor without a solid block,
// whose decoder may hold another stream, or nothing).
int32_t SeekSolid(BlockSource& source, LzmaCursor& c, int32_t block, uint32_t offset) {
  if (block < 0) return kBlockReadError;
  if (c.block != block || c.produced > offset) {
    const int32_t position = PositionOf(source, block);
    uint32_t length_word;
    if (position < 0 || !StartBlock(source, block, &length_word)) return kBlockReadError;
    if (!IsStream(length_word)) return kBlockBadData;
    c.next_read = static_cast<uint32_t>(position) + 4;
    const int32_t started = StartStream(source, c, length_word);
    if (started < 0) return started;
    c.block = block;
  }
  while (c.produced < offset) {
    const int32_t n = Decode(source, c, c.output, static_cast<int32_t>(Min(offset - c.produced, kBlockChunk)));
    if (n <= 0) return n < 0 ? n : kBlockBadData;
  }
  return 0;
}

// Decodes left content bytes (a stream: up to its end mark) into buffer, or
// without one to out, in pieces of the output area. The x86 converter leaves
// up to four bytes of a piece for the next one (a branch it cannot judge
// yet); the last piece is written whole. A file's bytes that the stream ends
// before are bad data.
int32_t CopyContent(BlockSource& source, LzmaCursor& c, int32_t left, bool file, bool x86, uint8_t* buffer,
                    ByteSink* out) {
  UInt32 x86_state;
  x86_Convert_Init(x86_state);
  int32_t result = 0;
  int32_t carry = 0;
  for (;;) {
    uint8_t* area = buffer ? buffer + result : c.output;
    const int32_t want = buffer ? left : Min(left, kBlockChunk - carry);
    const int32_t n = Decode(source, c, area + carry, want);
    if (n < 0) return n;
    if (n < want) {
      if (file) return kBlockBadData;
      left = n;
    }
    left -= n;
    const int32_t ready = carry + n;
    int32_t done = ready;
    if (x86) {
      const int32_t converted =
          static_cast<int32_t>(x86_Convert(area, static_cast<SizeT>(ready), static_cast<UInt32>(result), &x86_state, 0));
      if (left > 0) done = converted;
    }
    if (out && out->Write(area, done) != done) return kBlockWriteError;
    result += done;
    if (left == 0) return result;
    carry = ready - done;
    for (int32_t i = 0; i < carry; ++i) area[i] = area[done + i];
  }
}

// The cursor, made at the first read.
LzmaCursor* CursorFor(BlockSource& source, LzmaCursor*& cursor) {
  if (!cursor) {
    cursor = static_cast<LzmaCursor*>(source.allocator.allocate(sizeof(LzmaCursor)));
    if (!cursor) return nullptr;
    LzmaDec_Construct(&cursor->decoder);
    cursor->block = -1;
  }
  return cursor;
}

// Both readers: into buffer (at most size bytes) without out, else to out.
// A stream and a file in a solid block take one path, from where the decoder
// is started on.
int32_t ReadLzmaBlock(BlockSource& source, LzmaCursor*& cursor, int32_t data_offset, uint8_t* buffer, int32_t size,
                      ByteSink* out) {
  LzmaCursor* c = CursorFor(source, cursor);
  // Without a work area nothing can be read.
  if (!c) return kBlockReadError;
  uint32_t length_word;
  if (!StartBlock(source, data_offset, &length_word)) return kBlockReadError;
  if (!(length_word & BLOCK_COMPRESSED)) {
    const int32_t left = static_cast<int32_t>(length_word & kBlockLengthMask);
    if (out) return PassBytes(source, *c, left, out);
    const int32_t wanted = Min(size, left);
    const int32_t got = wanted == 0 ? 0 : source.file->Read(buffer, wanted);
    return got <= 0 && wanted > 0 ? kBlockReadError : got;
  }
  int32_t result;
  if (IsStream(length_word)) {
    result = StartStream(source, *c, length_word);
    if (result < 0) return result;
    result = CopyContent(source, *c, out ? 0x7FFFFFFF : size, false, false, out ? nullptr : buffer, out);
    if (result < 0) return result;
    // A content of 2 GB or more has no result to report.
    if (out && result == 0x7FFFFFFF) return kBlockWriteError;
    const int32_t passed = PassBytes(source, *c, c->left, nullptr);
    return passed < 0 ? passed : result;
  }
  const int32_t length = static_cast<int32_t>(length_word & kLzmaLengthMask);
  uint8_t payload[kMaxSolidReferencePayload];
  SolidReference r;
  if (length > kMaxSolidReferencePayload || !out) return kBlockBadData;
  if (source.file->Read(payload, length) != length) return kBlockReadError;
  if (!DecodeSolidReference(payload, length, &r)) return kBlockBadData;
  result = SeekSolid(source, *c, r.block, r.offset);
  if (result >= 0) {
    result = CopyContent(source, *c, static_cast<int32_t>(r.size & ~SOLID_X86), true, (r.size & SOLID_X86) != 0,
                         nullptr, out);
  }
  if (result < 0) c->block = -1;  // the stream's state is unknown: start again
  return result;
}

}  // namespace

int32_t LzmaReadBlockToMemory(BlockSource& source, LzmaCursor*& cursor, int32_t data_offset, void* buffer,
                              int32_t size) {
  return ReadLzmaBlock(source, cursor, data_offset, static_cast<uint8_t*>(buffer), size < 0 ? 0 : size, nullptr);
}

int32_t LzmaExtractBlockToFile(BlockSource& source, LzmaCursor*& cursor, int32_t data_offset, ByteSink& out) {
  return ReadLzmaBlock(source, cursor, data_offset, nullptr, 0, &out);
}

void EndLzmaReads(LzmaCursor*& cursor, const Allocator& allocator) {
  if (!cursor) return;
  SdkAllocator sdk = {{SdkAllocate, SdkRelease}, &allocator};
  LzmaStepFree(&cursor->decoder, &sdk.base);
  allocator.release(cursor);
  cursor = nullptr;
}

#ifdef QUOLVERA_LZMA_DATA
// The LZMA stub's readers: one cursor for the process's own file, kept until
// the process ends (its dictionary is the memory a solid block needs).
namespace {
LzmaCursor* OwnFileCursor;
}  // namespace

int32_t ReadBlockToMemory(BlockSource& source, int32_t data_offset, void* buffer, int32_t size) {
  return LzmaReadBlockToMemory(source, OwnFileCursor, data_offset, buffer, size);
}

int32_t ExtractBlockToFile(BlockSource& source, int32_t data_offset, ByteSink& out) {
  return LzmaExtractBlockToFile(source, OwnFileCursor, data_offset, out);
}
#endif

}  // namespace quolvera
