// Reading DataBlocks (stored or zlib-compressed) and texts of the loaded
// script header.
#pragma once

#include <stdint.h>

#include "byte_source.h"
#include "format.h"

namespace quolvera {

// Results of the block readers; 0 or more is the number of content bytes.
constexpr int32_t kBlockWriteError = -2;  // the output file took fewer bytes
constexpr int32_t kBlockReadError = -3;   // reading the own file failed
constexpr int32_t kBlockBadData = -4;     // the zlib stream is bad

constexpr int32_t kBlockChunk = 65536;  // input read and output written per step

// Deflate spends at least two bits on a 258-byte match (a one-bit length code
// and a one-bit distance code), so no stream yields more than 1032 bytes per
// byte it holds.
constexpr int64_t kMaxInflateRatio = 1032;

// The most content bytes a block with this length word can yield when only
// available payload bytes can be read (the rest of the file): what a length
// taken from elsewhere must not exceed before memory is set aside for it.
int64_t BlockContentLimit(uint32_t length_word, int64_t available);

// The installer data a reader works on. The file's read position is shared
// state: each read leaves it after the last payload byte it consumed, and a
// negative data offset continues from there.
struct BlockSource {
  ByteSource* file;
  int32_t data_base;  // file offset of data offset 0
  Allocator allocator;
};

// Reads the block at data_offset (negative: at the current position) and places
// at most size content bytes into buffer. Content beyond size is dropped; a
// compressed payload is consumed whole, a stored one only up to size bytes.
int32_t ReadBlockToMemory(BlockSource& source, int32_t data_offset, void* buffer, int32_t size);

// Writes the whole content of the block at data_offset (negative: at the
// current position) to out. Returns the bytes written, or -2, -3, -4; bytes
// written before an error stay written.
int32_t ExtractBlockToFile(BlockSource& source, int32_t data_offset, ByteSink& out);

}  // namespace quolvera
