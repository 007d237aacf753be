// The LZMA data set's block readers against hand-built data areas: stored
// blocks and LZMA streams, files in solid blocks through their references
// (in order, out of order, twice, with other reads between), executables
// through the x86 converter across piece boundaries, and damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "host_io.h"
#include "installer_writer.h"
#include "lzma_block_reader.h"
#include "lzma_compress.h"

namespace quolvera {
namespace {

using writer::Bytes;
using writer::MemorySink;
using writer::MemorySource;

constexpr int32_t kBase = 40;  // data_base inside the test file
constexpr uint32_t kDictionary = 1u << 20;

Bytes Text(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    if (i % 7 == 0) x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>('a' + (x >> 16) % 5);
  }
  return out;
}

// Machine code as the converter sees it: calls (E8) and jumps (E9) with
// small relative targets between other bytes, more than one piece long, and
// a call in the last four bytes that the converter leaves alone.
Bytes Code(size_t size) {
  Bytes out(size);
  uint32_t x = 7;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(x >> 24);
    if (i % 11 == 0 && i + 5 <= size) {
      out[i] = (x & 1) ? 0xE8 : 0xE9;
      const int32_t target = static_cast<int32_t>((x >> 8) % 4096) - 2048;
      std::memcpy(out.data() + i + 1, &target, 4);
      i += 4;
    }
  }
  out[size - 3] = 0xE8;
  return out;
}

void PutWord(Bytes& out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

// content as an LZMA payload, in chunks of `chunk` bytes when chunk > 0,
// each coded after the ones in front (as the tool codes a large block).
Bytes Payload(const Bytes& content, size_t chunk = 0, const writer::LzmaSettings& settings = {},
              uint32_t dictionary = kDictionary) {
  if (chunk == 0) return writer::CompressLzma(content, dictionary, settings);
  Bytes payload = writer::LzmaPropertiesFor(content.size(), dictionary, settings);
  for (size_t at = 0; at < content.size(); at += chunk) {
    Bytes stream = writer::CompressLzmaChunk(content, at, std::min(content.size(), at + chunk), dictionary, settings);
    payload.insert(payload.end(), stream.begin(), stream.end());
  }
  return payload;
}

Bytes StreamBlock(const Bytes& content, size_t chunk = 0) {
  Bytes payload = Payload(content, chunk);
  Bytes block;
  PutWord(block, BLOCK_COMPRESSED | static_cast<uint32_t>(payload.size()));
  block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

struct SolidFixture {
  std::vector<Bytes> files;
  std::vector<bool> x86;
  writer::DataArea data;
  int32_t block = -1;
  std::vector<int32_t> references;
  int32_t other = -1;  // a plain stream behind them
};

// The files one after another in one solid block, the executables
// converted, then a reference block per file and a plain stream.
SolidFixture MakeSolid(std::vector<Bytes> files, std::vector<bool> x86, size_t chunk = 0) {
  SolidFixture f;
  f.files = std::move(files);
  f.x86 = std::move(x86);
  Bytes content;
  std::vector<uint32_t> offsets;
  for (size_t i = 0; i < f.files.size(); ++i) {
    offsets.push_back(static_cast<uint32_t>(content.size()));
    Bytes bytes = f.files[i];
    if (f.x86[i]) writer::X86Encode(bytes);
    content.insert(content.end(), bytes.begin(), bytes.end());
  }
  f.block = f.data.AddRaw(StreamBlock(content, chunk));
  for (size_t i = 0; i < f.files.size(); ++i) {
    const uint32_t size_word = static_cast<uint32_t>(f.files[i].size()) | (f.x86[i] ? SOLID_X86 : 0);
    f.references.push_back(f.data.AddRaw(writer::SolidReferenceBlock(f.block, offsets[i], size_word)));
  }
  f.other = f.data.AddRaw(StreamBlock(Text(3000, 99)));
  return f;
}

// Counts the payload bytes the reader takes from the file.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(const Bytes& bytes) : source_(bytes) {}
  int32_t Read(void* buffer, int32_t count) override {
    int32_t got = source_.Read(buffer, count);
    if (got > 0) read += got;
    return got;
  }
  bool Seek(int32_t offset) override { return source_.Seek(offset); }
  int64_t read = 0;

 private:
  MemorySource source_;
};

// Gives at most `most` bytes a read (at least the 12 of a block's head, which
// the readers take in one read each): the decoder's input then ends
// anywhere, also inside the bytes a symbol needs.
class ShortReadSource final : public ByteSource {
 public:
  ShortReadSource(const Bytes& bytes, int32_t most) : source_(bytes), most_(most) {}
  int32_t Read(void* buffer, int32_t count) override { return source_.Read(buffer, count < most_ ? count : most_); }
  bool Seek(int32_t offset) override { return source_.Seek(offset); }

 private:
  MemorySource source_;
  int32_t most_;
};

struct Reader {
  explicit Reader(const writer::DataArea& data) : file(kBase, 0xEE) {
    file.insert(file.end(), data.bytes().begin(), data.bytes().end());
    source = std::make_unique<CountingSource>(file);
    blocks = BlockSource{source.get(), kBase, writer::kMallocAllocator};
  }
  ~Reader() { EndLzmaReads(cursor, writer::kMallocAllocator); }
  int32_t Extract(int32_t offset, MemorySink& sink) { return LzmaExtractBlockToFile(blocks, cursor, offset, sink); }
  int32_t Read(int32_t offset, Bytes& buffer) {
    return LzmaReadBlockToMemory(blocks, cursor, offset, buffer.data(), static_cast<int32_t>(buffer.size()));
  }
  Bytes file;
  std::unique_ptr<CountingSource> source;
  BlockSource blocks;
  LzmaCursor* cursor = nullptr;
};

TEST(LzmaBlockReader, StoredBlocksAndStreamsReadLikeTheZlibOnes) {
  const Bytes content = Text(150000, 3);
  writer::DataArea data;
  const int32_t stored = data.Add(Text(5000, 4), writer::BlockKind::kStored);
  const int32_t stream = data.AddRaw(StreamBlock(content));
  const int32_t empty = data.AddRaw(StreamBlock({}));
  struct Case {
    const char* what;
    int32_t offset;
    int32_t buffer;
    int32_t result;
  };
  const Case cases[] = {
      {"stored, buffer larger", stored, 6000, 5000},
      {"stored, buffer smaller", stored, 100, 100},
      {"stream, buffer larger", stream, 200000, 150000},
      {"stream, buffer smaller", stream, 70000, 70000},
      {"empty stream", empty, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader reader(data);
    Bytes buffer(static_cast<size_t>(c.buffer));
    ASSERT_EQ(reader.Read(c.offset, buffer), c.result);
    MemorySink sink;
    const int32_t whole = reader.Extract(c.offset, sink);
    EXPECT_EQ(whole, static_cast<int32_t>(sink.bytes.size()));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.result, sink.bytes.begin()));
  }
  // A stream read into a short buffer is still consumed whole: the next
  // block follows at the current position.
  Reader reader(data);
  Bytes small(10);
  ASSERT_EQ(reader.Read(stream, small), 10);
  MemorySink next;
  EXPECT_EQ(reader.Extract(-1, next), 0);
  Bytes whole(200000);
  ASSERT_EQ(reader.Read(stream, whole), 150000);
  whole.resize(150000);
  EXPECT_EQ(whole, content);
}

// Extracts the fixture's files in this order, each one whole, with another
// block read in between (which moves the file's position).
void ExpectFilesInOrder(const SolidFixture& f, std::vector<size_t> order) {
  Reader reader(f.data);
  for (size_t i : order) {
    SCOPED_TRACE(i);
    MemorySink sink;
    ASSERT_EQ(reader.Extract(f.references[i], sink), static_cast<int32_t>(f.files[i].size()));
    EXPECT_EQ(sink.bytes, f.files[i]);
    Bytes other(3000);
    ASSERT_EQ(reader.Read(f.other, other), 3000);
    EXPECT_EQ(other, Text(3000, 99));
  }
}

// The decoder runs on the input at hand only while the reader holds enough
// of it ahead; reads of a few bytes, and streams cut in their last bytes (the
// length word says fewer), show whether it does: the content comes out
// whole, or the cut stream is bad data, never the content or a crash.
TEST(LzmaBlockReader, ShortReadsAndStreamsCutInTheirLastBytes) {
  const Bytes content = Text(150000, 3);
  const Bytes block = StreamBlock(content);
  writer::DataArea data;
  const int32_t stream = data.AddRaw(block);
  Bytes file(kBase, 0xEE);
  file.insert(file.end(), data.bytes().begin(), data.bytes().end());
  for (int32_t most : {13, 31, 32, 33, 4099}) {
    SCOPED_TRACE(most);
    ShortReadSource source(file, most);
    BlockSource blocks{&source, kBase, writer::kMallocAllocator};
    LzmaCursor* cursor = nullptr;
    MemorySink sink;
    EXPECT_EQ(LzmaExtractBlockToFile(blocks, cursor, stream, sink), static_cast<int32_t>(content.size()));
    EXPECT_EQ(sink.bytes, content);
    Bytes buffer(content.size());
    EXPECT_EQ(LzmaReadBlockToMemory(blocks, cursor, stream, buffer.data(), static_cast<int32_t>(buffer.size())),
              static_cast<int32_t>(content.size()));
    EXPECT_EQ(buffer, content);
    EndLzmaReads(cursor, writer::kMallocAllocator);
  }
  uint32_t word;
  std::memcpy(&word, block.data(), 4);
  for (uint32_t cut = 1; cut <= 40; ++cut) {
    SCOPED_TRACE(cut);
    Bytes shorter = block;
    const uint32_t length = (word & kLzmaLengthMask) - cut;
    std::memcpy(shorter.data(), &length, 4);
    shorter[3] |= 0x80;
    shorter.resize(4 + length);
    writer::DataArea cut_data;
    const int32_t at = cut_data.AddRaw(shorter);
    Reader reader(cut_data);
    MemorySink sink;
    EXPECT_EQ(reader.Extract(at, sink), kBlockBadData);
    Bytes buffer(content.size() + 1);
    EXPECT_EQ(reader.Read(at, buffer), kBlockBadData);
  }
}

TEST(LzmaBlockReader, SolidFilesInOrderDecodeTheBlockOnce) {
  SolidFixture f = MakeSolid({Text(100000, 1), Code(200003), Text(1, 2), {}, Code(4), Text(70000, 5)},
                             {false, true, false, false, true, false});
  Reader reader(f.data);
  for (size_t i = 0; i < f.files.size(); ++i) {
    SCOPED_TRACE(i);
    MemorySink sink;
    ASSERT_EQ(reader.Extract(f.references[i], sink), static_cast<int32_t>(f.files[i].size()));
    EXPECT_EQ(sink.bytes, f.files[i]);
  }
  // The block's payload once, the references, nothing more.
  uint32_t block_word;
  std::memcpy(&block_word, f.data.bytes().data() + f.block, 4);
  const int64_t block_bytes = 4 + (block_word & kLzmaLengthMask);
  int64_t reference_bytes = 0;
  for (int32_t reference : f.references) {
    std::memcpy(&block_word, f.data.bytes().data() + reference, 4);
    reference_bytes += 4 + (block_word & kLzmaLengthMask);
  }
  EXPECT_EQ(reader.source->read, block_bytes + reference_bytes);
}

TEST(LzmaBlockReader, SolidFilesOutOfOrderTwiceAndBetweenOtherReads) {
  SolidFixture f = MakeSolid({Text(90000, 1), Code(150000), Text(80000, 3)}, {false, true, false});
  ExpectFilesInOrder(f, {2, 0, 0, 1, 2, 1});
}

// A block in chunks: the reader goes on after each chunk's end mark on the
// same dictionary (the second text's matches reach back into the first),
// with files across chunk boundaries, in order, out of order and between
// other reads.
TEST(LzmaBlockReader, AChunkedBlockReadsOnAcrossItsChunks) {
  SolidFixture f = MakeSolid({Text(90000, 1), Code(150003), Text(1, 2), Text(120000, 3), Text(90000, 1)},
                             {false, true, false, false, false}, 65536);
  ExpectFilesInOrder(f, {0, 1, 2, 3, 4, 3, 0, 4});
}

// A chunk's matches reach back into its history, the near one in the match
// finder and the far one in front of it, and its position bits agree with
// the decoder's position in the stream, whatever the settings and the
// dictionary and wherever the chunk starts.
TEST(LzmaWriter, AChunkIsCodedAfterItsHistory) {
  const Bytes text = Text(200000, 7);
  Bytes twice = text;
  twice.insert(twice.end(), text.begin(), text.end());
  const size_t alone = writer::CompressLzma(text, kDictionary).size();
  const size_t after = writer::CompressLzmaChunk(twice, text.size(), twice.size(), kDictionary).size();
  EXPECT_LT(after * 20, alone) << "the second copy codes as matches into the first";
  // Bytes that do not compress, twice with 300,000 others between them, and
  // a near history of 64 KB: the far history holds the first copy.
  Bytes noise(100000);
  uint32_t x = 3;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  Bytes apart = noise;
  const Bytes between = Text(300000, 11);
  apart.insert(apart.end(), between.begin(), between.end());
  apart.insert(apart.end(), noise.begin(), noise.end());
  const size_t far_coded =
      writer::CompressLzmaChunk(apart, apart.size() - noise.size(), apart.size(), kDictionary, {}, 65536).size();
  EXPECT_LT(far_coded * 10, noise.size()) << "the second copy codes as matches into the far history";
  struct Case {
    size_t chunk;
    writer::LzmaSettings settings;
    uint32_t dictionary;
  };
  const Case cases[] = {{65536, {3, 0, 2}, kDictionary}, {65537, {0, 2, 2}, kDictionary},
                        {40001, {1, 1, 3}, kDictionary}, {99999, {3, 0, 0}, kDictionary},
                        {40000, {3, 0, 0}, 1u << 16}};  // matches no further back than 64 KB
  Bytes mixed = Code(100003);
  mixed.insert(mixed.end(), apart.begin(), apart.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    const Bytes payload = Payload(mixed, c.chunk, c.settings, c.dictionary);
    EXPECT_LE(writer::LzmaDictionaryOf(payload), c.dictionary);
    EXPECT_EQ(writer::DecompressLzma(payload), mixed);
    EXPECT_EQ(payload[0], (c.settings.pb * 5 + c.settings.lp) * 9 + c.settings.lc);
  }
}

TEST(LzmaBlockReader, TheX86ConverterIsUndoneExactly) {
  for (size_t size : {size_t{5}, size_t{65536}, size_t{65537}, size_t{65540}, size_t{300001}}) {
    SCOPED_TRACE(size);
    Bytes code = Code(size);
    Bytes converted = code;
    writer::X86Encode(converted);
    EXPECT_NE(converted, code);
    SolidFixture f = MakeSolid({Text(1000, 1), code}, {false, true});
    Reader reader(f.data);
    MemorySink sink;
    ASSERT_EQ(reader.Extract(f.references[1], sink), static_cast<int32_t>(size));
    EXPECT_EQ(sink.bytes, code);
  }
}

TEST(LzmaBlockReader, DamagedDataIsAReadOrDataErrorNeverACrash) {
  SolidFixture f = MakeSolid({Text(100000, 1), Code(100000)}, {false, true});
  const Bytes good = f.data.bytes();
  uint32_t block_word;
  std::memcpy(&block_word, good.data() + f.block, 4);
  const size_t payload = block_word & kLzmaLengthMask;
  struct Case {
    const char* what;
    size_t at;
    int bits;  // xor mask at `at` (0: the file ends at `at`)
  };
  const Case cases[] = {
      {"stream cut in the middle", static_cast<size_t>(f.block) + 4 + payload / 2, 0},
      {"a byte of the stream changed", static_cast<size_t>(f.block) + 4 + payload / 3, 0x5A},
      {"the properties byte out of range", static_cast<size_t>(f.block) + 4, 0xA2},  // 0x5D -> 0xFF
      {"a dictionary of 2 GB", static_cast<size_t>(f.block) + 8, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writer::DataArea damaged;
    Bytes bytes = good;
    if (c.bits) {
      bytes[c.at] ^= static_cast<uint8_t>(c.bits);
    } else {
      bytes.resize(c.at);
    }
    damaged.AddRaw(bytes);
    Reader reader(damaged);
    // Each read fails with -3 or -4, or (a changed byte the stream does not
    // notice: the checksum's case) yields other bytes.
    bool noticed = false;
    for (size_t i = 0; i < f.references.size(); ++i) {
      MemorySink sink;
      const int32_t r = reader.Extract(f.references[i], sink);
      EXPECT_TRUE(r >= 0 || r == kBlockReadError || r == kBlockBadData) << r;
      noticed |= r < 0 || sink.bytes != f.files[i];
    }
    Bytes buffer(300000);
    const int32_t r = reader.Read(f.block, buffer);
    EXPECT_TRUE(r >= 0 || r == kBlockReadError || r == kBlockBadData) << r;
    EXPECT_TRUE(noticed);
  }
}

// References that name no file of a block, or whose numbers do not fill
// their payload, behind the good data: each is an error, and the good
// references still read after it.
TEST(LzmaBlockReader, ADamagedReferenceIsAReadOrDataError) {
  SolidFixture f = MakeSolid({Text(100000, 1), Code(100000)}, {false, true});
  const uint32_t size = static_cast<uint32_t>(f.files[1].size());
  auto with_payload = [](Bytes payload) {
    Bytes block = {static_cast<uint8_t>(payload.size()), 0, 0, 0xC0};
    block.insert(block.end(), payload.begin(), payload.end());
    return block;
  };
  Bytes cut = writer::SolidReferenceBlock(f.block, 0, size);
  cut.pop_back();
  cut[0] -= 1;
  struct Case {
    const char* what;
    Bytes reference;
    int32_t result;
  };
  const Case cases[] = {
      {"a block past every block", writer::SolidReferenceBlock(0x40000000 + f.block, 0, size), kBlockReadError},
      {"a file past its block", writer::SolidReferenceBlock(f.block, 0, 0x70000000 | size), kBlockBadData},
      {"a file starting past its block", writer::SolidReferenceBlock(f.block, 0x10000000, 10), kBlockBadData},
      {"the last number cut", cut, kBlockBadData},
      {"a byte after the numbers", with_payload({0, 0, 2, 0}), kBlockBadData},
      {"a number of six bytes", with_payload({0, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), kBlockBadData},
      {"no payload", with_payload({}), kBlockBadData},
      {"a payload longer than any reference's", with_payload(Bytes(16, 0)), kBlockBadData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writer::DataArea data;
    data.AddRaw(f.data.bytes());
    const int32_t bad = data.AddRaw(c.reference);
    Reader reader(data);
    MemorySink sink;
    EXPECT_EQ(reader.Extract(bad, sink), c.result);
    for (size_t i = 0; i < f.files.size(); ++i) {
      MemorySink good;
      ASSERT_EQ(reader.Extract(f.references[i], good), static_cast<int32_t>(f.files[i].size()));
      EXPECT_EQ(good.bytes, f.files[i]);
    }
  }
}

// A reference whose block is negative names no block, also when the cursor
// has no solid block of its own (its marker is -1 too) and its decoder still
// holds the stream read just before.
TEST(LzmaBlockReader, AReferenceToANegativeBlockIsAReadError) {
  SolidFixture f = MakeSolid({Text(100000, 1), Text(5000, 2)}, {false, false});
  writer::DataArea damaged;
  damaged.AddRaw(f.data.bytes());
  const int32_t negative = damaged.AddRaw(writer::SolidReferenceBlock(-1, 0, 5000));
  Reader reader(damaged);
  Bytes start(1000);
  ASSERT_EQ(reader.Read(f.block, start), 1000);
  MemorySink sink;
  EXPECT_EQ(reader.Extract(negative, sink), kBlockReadError);
  EXPECT_TRUE(sink.bytes.empty());
  // The good reference still reads after it.
  MemorySink first;
  ASSERT_EQ(reader.Extract(f.references[0], first), 100000);
  EXPECT_EQ(first.bytes, f.files[0]);
}

TEST(LzmaBlockReader, AReferenceIsNoBlockToReadIntoMemory) {
  SolidFixture f = MakeSolid({Text(100, 1)}, {false});
  Reader reader(f.data);
  Bytes buffer(100);
  EXPECT_EQ(reader.Read(f.references[0], buffer), kBlockBadData);
}

TEST(LzmaWriter, ExecutablesAreFoundByTheirHeaders) {
  auto pe = [](uint16_t machine, const char* signature) {
    Bytes b(512, 0);
    b[0] = 'M';
    b[1] = 'Z';
    b[60] = 128;
    std::memcpy(b.data() + 128, signature, 4);
    b[132] = static_cast<uint8_t>(machine);
    b[133] = static_cast<uint8_t>(machine >> 8);
    return b;
  };
  EXPECT_TRUE(writer::IsX86Executable(pe(0x014C, "PE\0\0")));
  EXPECT_TRUE(writer::IsX86Executable(pe(0x8664, "PE\0\0")));
  EXPECT_FALSE(writer::IsX86Executable(pe(0xAA64, "PE\0\0")));  // ARM64
  EXPECT_FALSE(writer::IsX86Executable(pe(0x014C, "NE\0\0")));
  Bytes text = Text(512, 1);
  EXPECT_FALSE(writer::IsX86Executable(text));
  Bytes far = pe(0x014C, "PE\0\0");
  far[62] = 0x7F;  // e_lfanew beyond the file
  EXPECT_FALSE(writer::IsX86Executable(far));
}

}  // namespace
}  // namespace quolvera
