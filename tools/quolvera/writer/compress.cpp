// zlib, libdeflate and zopfli, each brought into the installer's block form.
//
// libdeflate and zopfli end their streams with a final block. The stub reads a
// block until its payload length is used up and does not need a stream end,
// but the build tool's own form has none: every block ends with the empty
// stored block of a sync flush (3 zero header bits, padding, 00 00 FF FF). The
// conversion finds where the final block's header starts with zlib's inflate
// in Z_BLOCK mode, which stops at every block boundary and says how many bits
// of the last byte it has not used yet.
#include "compress.h"

#include "lzma_compress.h"
#include "run_tasks.h"

#include <libdeflate.h>
#include <zlib.h>
#include <zopfli/zopfli.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quolvera::writer {
namespace {

constexpr uint8_t kZlibHeader[2] = {0x78, 0xDA};  // deflate, 32 KB window, level 9
constexpr uint8_t kSyncMarker[4] = {0x00, 0x00, 0xFF, 0xFF};
constexpr int kLibdeflateLevel = 12;
constexpr size_t kInflateChunk = 65536;

// A compressor holds about a megabyte of tables, so they are kept for reuse:
// each call borrows one from the shelf (or makes one) and puts it back, so
// there are never more than threads that compressed at once. Not a
// thread_local: MinGW's thread-exit destructors free them wrongly.
class CompressorShelf {
 public:
  ~CompressorShelf() {
    for (libdeflate_compressor* c : idle_) libdeflate_free_compressor(c);
  }
  libdeflate_compressor* Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        libdeflate_compressor* c = idle_.back();
        idle_.pop_back();
        return c;
      }
    }
    libdeflate_compressor* c = libdeflate_alloc_compressor(kLibdeflateLevel);
    if (!c) throw std::runtime_error("libdeflate: cannot allocate a compressor");
    return c;
  }
  void Return(libdeflate_compressor* c) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(c);
  }

 private:
  std::mutex mutex_;
  std::vector<libdeflate_compressor*> idle_;
};

CompressorShelf& Shelf() {
  static CompressorShelf shelf;
  return shelf;
}

// One compressor borrowed for the length of a call.
class BorrowedCompressor {
 public:
  BorrowedCompressor() : compressor_(Shelf().Take()) {}
  ~BorrowedCompressor() { Shelf().Return(compressor_); }
  BorrowedCompressor(const BorrowedCompressor&) = delete;
  BorrowedCompressor& operator=(const BorrowedCompressor&) = delete;
  libdeflate_compressor* get() const { return compressor_; }

 private:
  libdeflate_compressor* compressor_;
};

Bytes LibdeflateRaw(std::span<const uint8_t> content) {
  BorrowedCompressor borrowed;
  libdeflate_compressor* c = borrowed.get();
  Bytes out(libdeflate_deflate_compress_bound(c, content.size()));
  size_t n = libdeflate_deflate_compress(c, content.data(), content.size(), out.data(), out.size());
  if (n == 0) throw std::runtime_error("libdeflate: output larger than its own bound");
  out.resize(n);
  return out;
}

Bytes ZopfliRaw(std::span<const uint8_t> content, int iterations) {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = iterations;
  unsigned char* out = nullptr;
  size_t size = 0;
  ZopfliCompress(&options, ZOPFLI_FORMAT_DEFLATE, content.data(), content.size(), &out, &size);
  Bytes result(out, out + size);
  std::free(out);
  return result;
}

constexpr size_t kWindow = 32768;

// One chunk as raw deflate ending on a sync flush: zlib with the window in
// front of it as its dictionary, libdeflate without.
Bytes RawChunk(std::span<const uint8_t> chunk, std::span<const uint8_t> window, Compression method) {
  if (method == Compression::kLibdeflate) {
    Bytes converted = SyncFlushFromFinalDeflate(LibdeflateRaw(chunk));
    return Bytes(converted.begin() + 2, converted.end());  // without the zlib header
  }
  z_stream s{};
  if (deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  if (!window.empty()) deflateSetDictionary(&s, window.data(), static_cast<uInt>(window.size()));
  Bytes out(deflateBound(&s, chunk.size()) + 16);
  s.next_in = const_cast<Bytef*>(chunk.data());
  s.avail_in = static_cast<uInt>(chunk.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int z = deflate(&s, Z_SYNC_FLUSH);
  const bool ok = z == Z_OK && s.avail_in == 0;
  out.resize(s.total_out);
  deflateEnd(&s);
  if (!ok) throw std::runtime_error("deflate failed");
  return out;
}

Bytes ChunkedPayload(std::span<const uint8_t> content, const CompressOptions& options) {
  const size_t count = (content.size() + kParallelChunk - 1) / kParallelChunk;
  std::vector<Bytes> chunks(count);
  RunTasks(std::max(1, options.jobs), count, [&](size_t i) {
    const size_t at = i * kParallelChunk;
    const size_t window = at < kWindow ? at : kWindow;
    chunks[i] = RawChunk(content.subspan(at, std::min(kParallelChunk, content.size() - at)),
                         content.subspan(at - window, window), options.method);
  });
  Bytes out(std::begin(kZlibHeader), std::end(kZlibHeader));
  for (const Bytes& chunk : chunks) out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

bool IsChunked(std::span<const uint8_t> content, Compression method) {
  return content.size() >= kParallelThreshold && (method == Compression::kZlib || method == Compression::kLibdeflate);
}

}  // namespace

std::optional<Compression> ParseCompression(std::string_view name) {
  if (name == "none") return Compression::kNone;
  if (name == "zlib") return Compression::kZlib;
  if (name == "libdeflate") return Compression::kLibdeflate;
  if (name == "zopfli") return Compression::kZopfli;
  if (name == "lzma") return Compression::kLzma;
  return std::nullopt;
}

std::string_view CompressionName(Compression method) {
  switch (method) {
    case Compression::kNone:
      return "none";
    case Compression::kZlib:
      return "zlib";
    case Compression::kLibdeflate:
      return "libdeflate";
    case Compression::kZopfli:
      return "zopfli";
    case Compression::kLzma:
      return "lzma";
  }
  return "?";
}

Bytes SyncFlushFromFinalDeflate(std::span<const uint8_t> deflate) {
  z_stream s{};
  if (inflateInit2(&s, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  s.next_in = const_cast<Bytef*>(deflate.data());
  s.avail_in = static_cast<uInt>(deflate.size());
  auto sink = std::make_unique<uint8_t[]>(kInflateChunk);
  uint64_t final_header_bit = 0;  // the first block's header starts at bit 0
  uint64_t end_bit = 0;
  bool at_end = false;
  for (;;) {
    s.next_out = sink.get();
    s.avail_out = kInflateChunk;
    int z = inflate(&s, Z_BLOCK);
    if (z == Z_STREAM_END) break;
    if (z != Z_OK && !(z == Z_BUF_ERROR && s.avail_in > 0)) {
      inflateEnd(&s);
      throw std::runtime_error("not a complete deflate stream");
    }
    // Bit 128: stopped at a block boundary, before the next header. Bit 64:
    // the block just finished was the final one. The low bits are the unused
    // bits of the last byte read.
    if (s.data_type & 128) {
      uint64_t bit = static_cast<uint64_t>(s.total_in) * 8 - (s.data_type & 7);
      if (s.data_type & 64) {
        end_bit = bit;
        at_end = true;
      } else {
        final_header_bit = bit;
      }
    }
  }
  inflateEnd(&s);
  if (!at_end) throw std::runtime_error("deflate stream without a final block");

  size_t used_bytes = static_cast<size_t>((end_bit + 7) / 8);
  Bytes out(2 + used_bytes + 1 + 4);
  out[0] = kZlibHeader[0];
  out[1] = kZlibHeader[1];
  std::memcpy(out.data() + 2, deflate.data(), used_bytes);
  out[2 + final_header_bit / 8] &= static_cast<uint8_t>(~(1u << (final_header_bit % 8)));
  if (end_bit % 8) out[2 + used_bytes - 1] &= static_cast<uint8_t>((1u << (end_bit % 8)) - 1);
  // The empty stored block: BFINAL 0 and BTYPE 00 (zero bits from end_bit on,
  // already clear), padding to the next byte, then LEN 0 and NLEN FFFF.
  size_t marker_at = 2 + static_cast<size_t>((end_bit + 3 + 7) / 8);
  out.resize(marker_at + 4);
  std::memset(out.data() + 2 + used_bytes, 0, marker_at - 2 - used_bytes);
  std::memcpy(out.data() + marker_at, kSyncMarker, 4);
  return out;
}

bool IsSyncFlushPayloadOf(std::span<const uint8_t> payload, std::span<const uint8_t> content) {
  if (payload.size() < 6 || payload[0] != kZlibHeader[0] || payload[1] != kZlibHeader[1] ||
      std::memcmp(payload.data() + payload.size() - 4, kSyncMarker, 4) != 0) {
    return false;
  }
  z_stream s{};
  if (inflateInit(&s) != Z_OK) return false;
  s.next_in = const_cast<Bytef*>(payload.data());
  s.avail_in = static_cast<uInt>(payload.size());
  auto buffer = std::make_unique<uint8_t[]>(kInflateChunk);
  size_t compared = 0;
  bool same = true;
  for (;;) {
    s.next_out = buffer.get();
    s.avail_out = kInflateChunk;
    int z = inflate(&s, Z_NO_FLUSH);
    size_t got = kInflateChunk - s.avail_out;
    if (compared + got > content.size() ||
        (got > 0 && std::memcmp(buffer.get(), content.data() + compared, got) != 0)) {
      same = false;
      break;
    }
    compared += got;
    // This form never ends the stream: inflate stops with all input used.
    if (z == Z_BUF_ERROR) break;
    if (z != Z_OK) {
      same = false;
      break;
    }
    if (s.avail_in == 0 && s.avail_out > 0) break;
  }
  inflateEnd(&s);
  return same && s.avail_in == 0 && compared == content.size();
}

Bytes CompressPayload(std::span<const uint8_t> content, const CompressOptions& options) {
  switch (options.method) {
    case Compression::kZlib:
      return CompressZlib(content, StreamEnding::kSyncFlush, 9);
    case Compression::kLibdeflate:
      return SyncFlushFromFinalDeflate(LibdeflateRaw(content));
    case Compression::kZopfli:
      return SyncFlushFromFinalDeflate(ZopfliRaw(content, options.zopfli_iterations));
    case Compression::kLzma:
      return CompressLzma(content, options.lzma_dictionary);
    case Compression::kNone:
      break;
  }
  throw std::logic_error("CompressPayload without a compressor");
}

// zopfli, the strongest level, keeps whichever of zopfli's and libdeflate's
// streams is smaller, and does not spend zopfli's time on a block that
// libdeflate could not shrink (such blocks are stored anyway).
Bytes StrongestPayload(std::span<const uint8_t> content, const CompressOptions& options) {
  Bytes quick = CompressPayload(content, {Compression::kLibdeflate, options.zopfli_iterations});
  if (quick.size() >= content.size()) return quick;
  Bytes best = CompressPayload(content, options);
  return best.size() <= quick.size() ? best : quick;
}

BuiltBlock MakeSmallestBlock(std::span<const uint8_t> content, const CompressOptions& options) {
  if (content.size() > kBlockLengthMask) throw std::runtime_error("a block holds at most 2 GB");
  BuiltBlock block;
  if (options.method != Compression::kNone && !content.empty()) {
    Bytes payload = IsChunked(content, options.method)    ? ChunkedPayload(content, options)
                    : options.method == Compression::kZopfli ? StrongestPayload(content, options)
                                                             : CompressPayload(content, options);
    const bool lzma = options.method == Compression::kLzma;
    if (payload.size() < content.size() && (!lzma || payload.size() <= kLzmaLengthMask)) {
      if (lzma ? DecompressLzma(payload) != Bytes(content.begin(), content.end())
               : !IsSyncFlushPayloadOf(payload, content)) {
        throw std::runtime_error(std::string(CompressionName(options.method)) +
                                 ": the compressed block does not inflate to its content");
      }
      uint32_t word = BLOCK_COMPRESSED | static_cast<uint32_t>(payload.size());
      block.bytes.resize(4);
      std::memcpy(block.bytes.data(), &word, 4);
      block.bytes.insert(block.bytes.end(), payload.begin(), payload.end());
      block.compressed = true;
      return block;
    }
  }
  block.bytes = MakeBlock(content, BlockKind::kStored);
  return block;
}

}  // namespace quolvera::writer
