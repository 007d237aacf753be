// The compressors' blocks keep the installer's form (78 DA ... 00 00 FF FF,
// no final block, no trailer) and read back through the stub's own block
// reader; a block that compression does not shrink is stored.
#include "compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <sstream>

#include "block_reader.h"
#include "host_io.h"

namespace quolvera::writer {
namespace {

// Checks the block builder from two sides: zlib inflates the payloads, and the stub's own reader
// decodes whole blocks, so a change to the form on one side alone shows up here. Inputs come from
// fixed seeds or from the repository. HasFinalBlock and IsSyncFlushPayloadOf judge a stream,
// ReadBack a block with its four-byte length word, and RawDeflate supplies finished streams for
// the conversion tests.
const Compression kCompressors[] = {Compression::kZlib, Compression::kLibdeflate, Compression::kZopfli};

// std::mt19937 gives the same sequence for a seed on every platform, so a failure can be repeated
// from the seed alone.
Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// Text from the repository's own sources: real, compressible, fixed.
Bytes SourceText() {
  std::string all;
  for (const char* file : {"/runtime/data/format.h", "/tools/quolvera/writer/installer_writer.cpp", "/README.md"}) {
    std::ifstream in(std::string(QUOLVERA_SOURCE_DIR) + file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  return Bytes(all.begin(), all.end());
}

// Words of a small vocabulary: compressible, yet with enough variety for
// dynamic Huffman blocks, and long enough to need several deflate blocks.
Bytes Prose(size_t n, uint32_t seed) {
  // The draw below is gen() % 12, so the table must keep twelve words: with fewer the index would
  // run past its end, and a thirteenth would never be drawn.
  static const char* const kWords[] = {"installer ", "stub ",    "block ",    "header ", "the ",     "of ",
                                       "data ",      "section ", "range\r\n", "file ",   "Windows ", "checksum "};
  std::mt19937 gen(seed);
  std::string out;
  while (out.size() < n) out += kWords[gen() % 12];
  out.resize(n);
  return Bytes(out.begin(), out.end());
}

// What the stub reads from a data area holding the block.
Bytes ReadBack(const Bytes& block, size_t content_size) {
  DataArea area;
  area.AddRaw(block);
  // The sixteen spare bytes let a reader that yields too much return more than content_size, which
  // then fails the caller's comparison. The 0xEE filling exposes bytes that were counted but not
  // written.
  Bytes buffer(content_size + 16, 0xEE);
  MemorySource source(area.bytes());
  BlockSource blocks{&source, 0, kMallocAllocator};
  int32_t got = ReadBlockToMemory(blocks, 0, buffer.data(), static_cast<int32_t>(buffer.size()));
  // A negative result means that reading failed. None of the contents compared here is two bytes
  // long, so these markers cannot be taken for a good result, as an empty buffer could be.
  if (got < 0) return Bytes{0xBA, 0xD0};
  buffer.resize(static_cast<size_t>(got));
  return buffer;
}

// Inflates a stream and reports whether zlib ever saw a final block.
bool HasFinalBlock(const Bytes& zlib_stream) {
  z_stream s{};
  inflateInit(&s);
  s.next_in = const_cast<Bytef*>(zlib_stream.data());
  s.avail_in = static_cast<uInt>(zlib_stream.size());
  Bytes out(1 << 16);
  bool final_seen = false;
  for (;;) {
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    // Z_BLOCK makes inflate return at block boundaries, and bit 64 of data_type is set while the
    // last block is decoded. The bit is read before the result is checked, because the call that
    // ends the stream no longer returns Z_OK and must still count.
    int z = inflate(&s, Z_BLOCK);
    if (s.data_type & 64) final_seen = true;
    // Damaged data ends the loop here too, so a result of false does not prove a good stream; the
    // tests pair it with IsSyncFlushPayloadOf.
    if (z != Z_OK) break;
    // Spare room in the output means zlib has nothing more to deliver. A full buffer may leave
    // output pending, so the loop then goes round again.
    if (s.avail_in == 0 && s.avail_out > 0) break;
  }
  inflateEnd(&s);
  return final_seen;
}

struct Content {
  const char* name;
  Bytes bytes;
};

std::vector<Content> Contents() {
  return {
      {"one byte", Bytes{'x'}},
      {"short text", Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}},
      {"source text", SourceText()},
      {"runs", Bytes(300000, 'q')},
      {"prose over a megabyte", Prose(1300000, 7)},
      {"random", RandomBytes(70000, 1)},
  };
}

TEST(CompressPayload, EveryCompressorWritesTheInstallerFormAndTheStubReadsIt) {
  for (Compression method : kCompressors) {
    CompressOptions options{method, 1};
    for (const Content& c : Contents()) {
      SCOPED_TRACE(std::string(CompressionName(method)) + ", " + c.name);
      Bytes payload = CompressPayload(c.bytes, options);
      // Two header bytes and the four-byte ending are the minimum; the assertion also keeps end()
      // - 4 inside the buffer.
      ASSERT_GE(payload.size(), 6u);
      EXPECT_EQ(payload[0], 0x78);
      EXPECT_EQ(payload[1], 0xDA);
      EXPECT_EQ(Bytes(payload.end() - 4, payload.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
      EXPECT_FALSE(HasFinalBlock(payload));
      EXPECT_TRUE(IsSyncFlushPayloadOf(payload, c.bytes));
      // Through the block header and the stub's reader.
      Bytes block(4);
      uint32_t word = BLOCK_COMPRESSED | static_cast<uint32_t>(payload.size());
      std::memcpy(block.data(), &word, 4);
      block.insert(block.end(), payload.begin(), payload.end());
      EXPECT_EQ(ReadBack(block, c.bytes.size()), c.bytes);
    }
  }
}

TEST(CompressPayload, IsDeterministic) {
  Bytes text = Prose(200000, 3);
  for (Compression method : kCompressors) {
    CompressOptions options{method, 2};
    EXPECT_EQ(CompressPayload(text, options), CompressPayload(text, options)) << CompressionName(method);
  }
}

TEST(CompressPayload, StrongerLevelsAreSmallerOnText) {
  Bytes text = SourceText();
  size_t zlib = CompressPayload(text, {Compression::kZlib}).size();
  size_t libdeflate = CompressPayload(text, {Compression::kLibdeflate}).size();
  size_t zopfli = CompressPayload(text, {Compression::kZopfli, 15}).size();
  EXPECT_LT(libdeflate, zlib);
  EXPECT_LE(zopfli, libdeflate);
}

// A payload takes at least six bytes, so the single 'x' is stored: a length word of 1 and then the
// byte, five bytes in all. Empty content becomes a word of 0 with nothing after it.
TEST(MakeSmallestBlock, StoresWhatDoesNotShrink) {
  struct Case {
    const char* name;
    Bytes content;
    Compression method;
    bool compressed;
  };
  const Case cases[] = {
      {"empty", Bytes{}, Compression::kLibdeflate, false},
      {"one byte", Bytes{'x'}, Compression::kZlib, false},
      {"random", RandomBytes(5000, 2), Compression::kLibdeflate, false},
      {"random, zopfli", RandomBytes(5000, 2), Compression::kZopfli, false},
      {"text", Prose(5000, 4), Compression::kZlib, true},
      {"text, no compression asked", Prose(5000, 4), Compression::kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltBlock block = MakeSmallestBlock(c.content, {c.method, 1});
    EXPECT_EQ(block.compressed, c.compressed);
    uint32_t word;
    std::memcpy(&word, block.bytes.data(), 4);
    EXPECT_EQ((word & BLOCK_COMPRESSED) != 0, c.compressed);
    EXPECT_EQ(word & kBlockLengthMask, block.bytes.size() - 4);
    if (c.compressed) {
      EXPECT_LT(block.bytes.size() - 4, c.content.size());
    } else {
      EXPECT_EQ(block.bytes.size(), c.content.size() + 4);
    }
    EXPECT_EQ(ReadBack(block.bytes, c.content.size()), c.content);
  }
}

// A raw deflate stream with a final block, as zlib writes it with Z_FINISH.
Bytes RawDeflate(const Bytes& content, int level, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream s{};
  // Negative window bits select raw deflate, without the zlib header and checksum.
  deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
  // deflateBound limits the size of a stream finished in one call, so the single Z_FINISH below
  // has room to complete and total_out is its full length.
  Bytes out(deflateBound(&s, content.size()) + 64);
  s.next_in = const_cast<Bytef*>(content.data());
  s.avail_in = static_cast<uInt>(content.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

TEST(SyncFlushFromFinalDeflate, ConvertsEveryKindOfFinalBlock) {
  struct Case {
    const char* name;
    Bytes content;
    int level;
    int strategy;
  };
  // Level 0 yields stored blocks and Z_FIXED the predefined codes. A deflate block may begin at
  // any bit of a byte, so in the text with many blocks the last header is found only by decoding
  // what precedes it.
  const Case cases[] = {
      {"empty (a fixed-Huffman final block)", Bytes{}, 9, Z_DEFAULT_STRATEGY},
      {"stored final block", RandomBytes(3000, 5), 0, Z_DEFAULT_STRATEGY},
      {"fixed Huffman", Prose(200, 6), 9, Z_FIXED},
      {"dynamic Huffman, many blocks", Prose(400000, 8), 9, Z_DEFAULT_STRATEGY},
      {"Huffman only", RandomBytes(20000, 9), 1, Z_HUFFMAN_ONLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes converted = SyncFlushFromFinalDeflate(RawDeflate(c.content, c.level, c.strategy));
    EXPECT_FALSE(HasFinalBlock(converted));
    EXPECT_TRUE(IsSyncFlushPayloadOf(converted, c.content));
  }
}

TEST(SyncFlushFromFinalDeflate, RefusesStreamsThatAreNotComplete) {
  Bytes whole = RawDeflate(Prose(10000, 10), 9);
  Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  EXPECT_THROW(SyncFlushFromFinalDeflate(cut), std::runtime_error);
  // A stream that was only flushed has no final block to convert.
  Bytes flushed = CompressZlib(Prose(1000, 11));
  // Dropping the two header bytes leaves raw deflate, so the refusal is due to the absent final
  // block and not to the header.
  EXPECT_THROW(SyncFlushFromFinalDeflate(Bytes(flushed.begin() + 2, flushed.end())), std::runtime_error);
  // The low three bits of 0xFF announce a final block of the reserved type 3, so decoding fails at
  // the first block.
  Bytes garbage(100, 0xFF);
  EXPECT_THROW(SyncFlushFromFinalDeflate(garbage), std::runtime_error);
}

TEST(IsSyncFlushPayloadOf, RejectsWhatTheBuilderMustNotWrite) {
  Bytes content = Prose(5000, 12);
  Bytes good = CompressPayload(content, {Compression::kLibdeflate});
  ASSERT_TRUE(IsSyncFlushPayloadOf(good, content));
  Bytes other = content;
  // One flipped bit leaves the length equal, so only comparing the bytes finds it. The longer
  // content below begins with the right bytes and differs only in length.
  other[100] ^= 1;
  EXPECT_FALSE(IsSyncFlushPayloadOf(good, other));
  Bytes longer = content;
  longer.push_back('!');
  EXPECT_FALSE(IsSyncFlushPayloadOf(good, longer));
  Bytes damaged = good;
  damaged[damaged.size() / 2] ^= 0x55;
  EXPECT_FALSE(IsSyncFlushPayloadOf(damaged, content));
  // A proper stream end is a fine zlib stream, but not the builder's form.
  EXPECT_FALSE(IsSyncFlushPayloadOf(CompressZlib(content, StreamEnding::kStreamEnd), content));
}

}  // namespace
}  // namespace quolvera::writer

namespace quolvera::writer {
namespace {

// A content past kParallelThreshold is compressed in chunks on several
// threads: the same bytes at any number of them, one stream in the
// installer's form that reads back whole, within 0.5 % of one serial stream.
TEST(MakeSmallestBlock, ALargeContentInChunksIsOneStreamOfTheSameBytesAtAnyThreadCount) {
  // Varied text whose repeats reach back across chunk boundaries.
  Bytes content = Prose(kParallelThreshold + kParallelChunk / 2 + 12345, 7);
  for (Compression method : {Compression::kZlib, Compression::kLibdeflate}) {
    SCOPED_TRACE(CompressionName(method));
    CompressOptions one{method, 15};
    CompressOptions many = one;
    many.jobs = 8;
    BuiltBlock serial_threads = MakeSmallestBlock(content, one);
    BuiltBlock parallel = MakeSmallestBlock(content, many);
    ASSERT_TRUE(parallel.compressed);
    EXPECT_EQ(parallel.bytes, serial_threads.bytes);
    const Bytes payload(parallel.bytes.begin() + 4, parallel.bytes.end());
    EXPECT_TRUE(IsSyncFlushPayloadOf(payload, content));
    EXPECT_EQ(ReadBack(parallel.bytes, content.size()), content);
    const double serial = static_cast<double>(CompressPayload(content, one).size());
    EXPECT_LE(static_cast<double>(payload.size()), serial * 1.005) << payload.size() << " vs " << serial;
  }
}

}  // namespace
}  // namespace quolvera::writer
