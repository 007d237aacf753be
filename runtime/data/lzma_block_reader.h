// Reading the DataBlocks of an LZMA data set (DH_LZMA, docs/lzma.md): stored
// blocks, LZMA streams, and installed files inside solid blocks through their
// SolidReference blocks. The results are those of the zlib readers.
#pragma once

#include <stdint.h>

#include "block_reader.h"

namespace quolvera {

// The largest dictionary a stream may ask for; the build tool's limit too.
constexpr uint32_t kMaxLzmaDictionary = 256u << 20;

// The decoder of the solid block read last, kept between calls, so that the
// files of a block read in their order are decoded once: a file behind the
// last one read continues the stream, a file before it (or in another block)
// starts its block again. One per installer file, nullptr before the first
// read. It holds the block's dictionary and two areas of kBlockChunk bytes
// until EndLzmaReads.
struct LzmaCursor;

// ReadBlockToMemory for an LZMA data set. A SolidReference is no block this
// reads (-4): files are extracted, not read into memory.
int32_t LzmaReadBlockToMemory(BlockSource& source, LzmaCursor*& cursor, int32_t data_offset, void* buffer,
                              int32_t size);

// ExtractBlockToFile for an LZMA data set: a stored block or an LZMA stream is
// written whole, a SolidReference writes the file it names.
int32_t LzmaExtractBlockToFile(BlockSource& source, LzmaCursor*& cursor, int32_t data_offset, ByteSink& out);

// Releases the cursor's memory; nullptr afterwards.
void EndLzmaReads(LzmaCursor*& cursor, const Allocator& allocator);

}  // namespace quolvera
