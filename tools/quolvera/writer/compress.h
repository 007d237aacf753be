// The compressors a publisher can choose for data blocks. Whatever the
// compressor, a compressed payload leaves here in the installer's own form:
// a zlib header 78 DA, deflate blocks none of which is final, and the
// sync-flush marker 00 00 FF FF, without an Adler-32 trailer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "installer_writer.h"

namespace quolvera::writer {

enum class Compression {
  kNone,        // every block stored
  kZlib,        // zlib at level 9
  kLibdeflate,  // libdeflate at level 12: smaller, about as fast to build
  kZopfli,      // zopfli (or libdeflate where that is smaller): the smallest, and by far the slowest
  kLzma,        // LZMA, solid blocks: an LZMA data set for the LZMA stub (docs/lzma.md)
};

std::optional<Compression> ParseCompression(std::string_view name);
std::string_view CompressionName(Compression method);

struct CompressOptions {
  Compression method = Compression::kLibdeflate;
  int zopfli_iterations = 15;
  uint32_t lzma_dictionary = 32u << 20;  // kLzma: the largest dictionary a block may use
  int jobs = 1;                          // threads for the chunks of a large block
};

// zlib and libdeflate compress a content of kParallelThreshold bytes or more
// in chunks of kParallelChunk on `jobs` threads, joined into one stream: each
// chunk ends on a sync flush, and zlib's carry the 32 KB in front of them as
// their preset dictionary (libdeflate has none: its chunks start afresh). The
// chunks are the same whatever the number of threads, and so are the bytes.
constexpr size_t kParallelChunk = 4u << 20;
constexpr size_t kParallelThreshold = 8u << 20;

// content as a zlib stream in the installer's form (for kLzma an LZMA
// payload). method must not be kNone.
Bytes CompressPayload(std::span<const uint8_t> content, const CompressOptions& options);

// Turns a raw deflate stream that ends with a final block into the
// installer's zlib form: the final block's BFINAL bit is cleared and an empty
// non-final stored block (the sync-flush marker) is appended. Throws when the
// input is not a complete deflate stream.
Bytes SyncFlushFromFinalDeflate(std::span<const uint8_t> deflate);

// True when payload is a zlib stream in the installer's form that inflates to
// exactly content.
bool IsSyncFlushPayloadOf(std::span<const uint8_t> payload, std::span<const uint8_t> content);

// The DataBlock for content: compressed with the chosen method and checked by
// inflating it back, or stored when compressing does not make it smaller.
// With kZopfli the smaller of zopfli's and libdeflate's streams is kept, and
// zopfli is not tried on content that libdeflate does not shrink.
struct BuiltBlock {
  Bytes bytes;  // length word and payload
  bool compressed = false;
};
BuiltBlock MakeSmallestBlock(std::span<const uint8_t> content, const CompressOptions& options);

}  // namespace quolvera::writer
