// The block readers against hand-built data areas: stored and compressed
// blocks, short buffers, both stream endings, damaged and cut-off data,
// failing writers and allocations, and the shared read position.
#include <gtest/gtest.h>

#include <string>

#include "block_reader.h"
#include "host_io.h"
#include "installer_writer.h"

namespace quolvera {
namespace {

using writer::BlockKind;
using writer::Bytes;
using writer::MemorySink;
using writer::MemorySource;

constexpr int32_t kBase = 40;  // data_base inside the test file

// The same seed always gives the same bytes, and a shorter content is a prefix of a longer one;
// different seeds keep neighbouring blocks apart.
Bytes Content(size_t size, uint32_t seed = 1) {
  // Compressible but not trivial: runs of a few letters.
  Bytes out(size);
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    // The state moves on every seventh byte, so each letter holds for seven. With seed 1 the first
    // step gives 1103527590; shifted right by 16 that is 16838, which is 3 modulo 5, so the
    // content starts with seven 'd's.
    if (i % 7 == 0) x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>('a' + (x >> 16) % 5);
  }
  return out;
}

// A file of kBase filler bytes followed by the given data area.
Bytes FileWith(const writer::DataArea& data) {
  // The filler makes a missing kBase show: a read at plain offset 0 would take 0xEE bytes for the
  // length word.
  Bytes file(kBase, 0xEE);
  file.insert(file.end(), data.bytes().begin(), data.bytes().end());
  return file;
}

// One file opened for reading, with a read position that lasts from call to call. file_bytes must
// stay declared before source, which is built from it. block_source points at the source member,
// so a copied Reader would still read through the original's source.
struct Reader {
  explicit Reader(const Bytes& file) : file_bytes(file), source(file_bytes) {
    block_source = BlockSource{&source, kBase, writer::kMallocAllocator};
  }
  Bytes file_bytes;
  MemorySource source;
  BlockSource block_source;

  int32_t ToMemory(int32_t offset, Bytes& buffer) {
    // The buffer's size, not its capacity, is the limit. For an empty buffer, data() may be null.
    return ReadBlockToMemory(block_source, offset, buffer.data(), static_cast<int32_t>(buffer.size()));
  }
  int32_t ToFile(int32_t offset, MemorySink& sink) { return ExtractBlockToFile(block_source, offset, sink); }
};

TEST(ReadBlockToMemory, TableOfBlocksAndBuffers) {
  struct Case {
    const char* what;
    BlockKind kind;
    size_t content;
    size_t buffer;
  };
  const Case cases[] = {
      {"stored, room to spare", BlockKind::kStored, 100, 200},
      {"stored, exact", BlockKind::kStored, 100, 100},
      {"stored, buffer shorter", BlockKind::kStored, 100, 60},
      {"stored, empty", BlockKind::kStored, 0, 10},
      {"stored, empty buffer", BlockKind::kStored, 100, 0},
      {"sync flush, room to spare", BlockKind::kCompressed, 5000, 8000},
      {"sync flush, exact", BlockKind::kCompressed, 5000, 5000},
      {"sync flush, buffer shorter", BlockKind::kCompressed, 5000, 1000},
      {"sync flush, empty content", BlockKind::kCompressed, 0, 10},
      {"sync flush, several input chunks", BlockKind::kCompressed, 3 << 20, 3 << 20},
      {"sync flush, several chunks, buffer shorter", BlockKind::kCompressed, 3 << 20, 100000},
      {"stream end, room to spare", BlockKind::kCompressedStreamEnd, 5000, 8000},
      {"stream end, buffer shorter", BlockKind::kCompressedStreamEnd, 5000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes content = Content(c.content);
    writer::DataArea data;
    // Three content bytes and their length word take 7 bytes, so the block under test begins at
    // offset 7.
    data.Add(std::vector<uint8_t>(3, 'x'), BlockKind::kStored);  // the block is not at offset 0
    int32_t offset = data.Add(content, c.kind);
    int32_t end = data.size();
    Reader r(FileWith(data));
    Bytes buffer(c.buffer, 0);
    // A short buffer is no error: the result is the number of bytes that fit, so 100 stored bytes
    // read into 60 give 60, and the position ends at 40 + 7 + 4 + 60 = 111.
    int32_t expected = static_cast<int32_t>(std::min(c.content, c.buffer));
    ASSERT_EQ(r.ToMemory(offset, buffer), expected);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + expected, content.begin()));
    if (c.kind == BlockKind::kStored) {
      // A stored block is consumed only as far as the buffer reached.
      EXPECT_EQ(r.source.position(), static_cast<size_t>(kBase + offset + 4 + expected));
    } else {
      // A compressed block is consumed to its end even when the buffer took only part, such as
      // 1000 of 5000 bytes, so a following read finds the next block.
      EXPECT_EQ(r.source.position(), static_cast<size_t>(kBase + end));
    }
  }
}

TEST(ExtractBlockToFile, TableOfBlocks) {
  struct Case {
    const char* what;
    BlockKind kind;
    Bytes content;
  };
  // The high-ratio cases shrink 5 MiB of one repeated byte to a few kilobytes, so a small input
  // has to be drained through many rounds of output.
  const Case cases[] = {
      {"stored", BlockKind::kStored, Content(1000)},
      {"stored, several chunks", BlockKind::kStored, Content(200000)},
      {"stored, empty", BlockKind::kStored, {}},
      {"sync flush", BlockKind::kCompressed, Content(1000)},
      {"sync flush, several chunks", BlockKind::kCompressed, Content(3 << 20)},
      {"sync flush, high ratio", BlockKind::kCompressed, Bytes(5 << 20, 0)},
      {"sync flush, empty", BlockKind::kCompressed, {}},
      {"stream end", BlockKind::kCompressedStreamEnd, Content(3 << 20, 7)},
      {"stream end, high ratio", BlockKind::kCompressedStreamEnd, Bytes(5 << 20, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writer::DataArea data;
    int32_t offset = data.Add(c.content, c.kind);
    Reader r(FileWith(data));
    MemorySink sink;
    ASSERT_EQ(r.ToFile(offset, sink), static_cast<int32_t>(c.content.size()));
    EXPECT_TRUE(sink.bytes == c.content);
    // Ending exactly at the end of the data area shows that neither the stream's last bytes nor
    // anything beyond the block was left over or taken.
    EXPECT_EQ(r.source.position(), static_cast<size_t>(kBase + data.size()));
    // Output goes out in pieces of at most one chunk.
    EXPECT_GE(static_cast<size_t>(sink.writes) * kBlockChunk, c.content.size());
  }
}

// Both readers move the same position, so they are mixed here on purpose. The first block is read
// into a buffer of exactly its size: for a stored block a smaller one would leave the position
// inside the content, and the next read would take content for a length word.
TEST(BlockReaders, NegativeOffsetContinuesAtTheReadPosition) {
  for (BlockKind kind : {BlockKind::kStored, BlockKind::kCompressed, BlockKind::kCompressedStreamEnd}) {
    writer::DataArea data;
    Bytes first = Content(5000, 1), second = Content(7000, 2), third = Content(300, 3);
    int32_t at = data.Add(first, kind);
    data.Add(second, kind);
    data.Add(third, BlockKind::kStored);
    Reader r(FileWith(data));
    Bytes buffer(5000);
    ASSERT_EQ(r.ToMemory(at, buffer), 5000);
    MemorySink sink;
    ASSERT_EQ(r.ToFile(-1, sink), 7000);
    EXPECT_TRUE(sink.bytes == second);
    Bytes rest(300);
    // -5 acts like -1: the sign alone selects continuing, not the value.
    ASSERT_EQ(r.ToMemory(-5, rest), 300);
    EXPECT_TRUE(rest == third);
  }
}

// Hand-made payloads that no good writer produces.
Bytes RawBlock(uint32_t length_word, const Bytes& payload) {
  Bytes out(4);
  // The length word is little-endian: 500 is 0x1F4 and becomes F4 01 00 00. It is not checked
  // against the payload, which lets a case claim more bytes than it has.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(length_word >> (8 * i));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(BlockReaders, DamagedAndCutOffDataFailWithoutHanging) {
  Bytes good = writer::CompressZlib(Content(300000));
  Bytes flipped = good;
  // Starting at byte 100 leaves the zlib header intact, so the failure has to come from the
  // deflate data.
  for (size_t i = 100; i < flipped.size(); i += 97) flipped[i] ^= 0x5A;
  // 78 DA is a valid zlib header. The low three bits of the following FF mark a final block of
  // type 3, which deflate reserves.
  Bytes reserved_block_type = {0x78, 0xDA, 0xFF, 0xFF, 0xFF};
  // The two header bytes must form a multiple of 31; 0x7800 is 30720, which leaves 30.
  Bytes bad_header = {0x78, 0x00, 0x01, 0x02};
  // 0x78BB is 30907, or 31 times 997, so the header check passes, but bit 5 of BB asks for a
  // preset dictionary, whose four-byte id follows.
  Bytes dictionary = {0x78, 0xBB, 0, 0, 0, 1, 0x01, 0x02};
  struct Case {
    const char* what;
    Bytes file_data;  // the whole data area
    int32_t expected;
  };
  const Case cases[] = {
      {"reserved block type", RawBlock(BLOCK_COMPRESSED | 5, reserved_block_type), kBlockBadData},
      {"bad zlib header", RawBlock(BLOCK_COMPRESSED | 4, bad_header), kBlockBadData},
      {"preset dictionary", RawBlock(BLOCK_COMPRESSED | 8, dictionary), kBlockBadData},
      {"damaged deflate data",
       RawBlock(BLOCK_COMPRESSED | static_cast<uint32_t>(flipped.size()), flipped), kBlockBadData},
      {"compressed payload cut by the end of file",
       RawBlock(BLOCK_COMPRESSED | static_cast<uint32_t>(good.size() + 1000), good), kBlockReadError},
      {"stored payload cut by the end of file", RawBlock(500, Bytes(100, 1)), kBlockReadError},
      {"length word cut", Bytes{0x10, 0x00}, kBlockReadError},
      {"nothing at the offset", Bytes{}, kBlockReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writer::DataArea data;
    data.AddRaw(c.file_data);
    Reader r(FileWith(data));
    MemorySink sink;
    int32_t extracted = r.ToFile(0, sink);
    Bytes buffer(400000);
    // Offset 0 is given again, so this read starts over wherever the failed extraction left the
    // position.
    int32_t read = r.ToMemory(0, buffer);
    // The exception is picked by the case's description, so rewording that text would change what
    // is expected of it.
    if (c.expected == kBlockReadError && std::string(c.what).find("stored payload") != std::string::npos) {
      // A stored block read into memory takes what the file still has.
      EXPECT_EQ(extracted, kBlockReadError);
      // The length word claims 500 bytes and the file ends after 100; the memory reader returns
      // those 100, while extraction above counts the same cut as an error.
      EXPECT_EQ(read, 100);
      continue;
    }
    EXPECT_EQ(extracted, c.expected);
    EXPECT_EQ(read, c.expected);
  }
  // An offset that points past the end of the file.
  writer::DataArea data;
  data.Add(Content(10), BlockKind::kStored);
  Reader r(FileWith(data));
  Bytes buffer(10);
  // The file is only 54 bytes long: the base, a length word and ten bytes of content.
  EXPECT_EQ(r.ToMemory(1 << 20, buffer), kBlockReadError);
}

TEST(ExtractBlockToFile, FailingWriterGivesMinusTwoAndKeepsWhatWasWritten) {
  for (BlockKind kind : {BlockKind::kStored, BlockKind::kCompressed}) {
    writer::DataArea data;
    Bytes content = Content(300000);
    data.Add(content, kind);
    Reader r(FileWith(data));
    MemorySink full_disk(70000);
    EXPECT_EQ(r.ToFile(0, full_disk), kBlockWriteError);
    // Exactly 70000 bytes show that the sink keeps the part of a write that still fits, and that
    // what was written before the failure is not taken back.
    ASSERT_EQ(full_disk.bytes.size(), 70000u);
    EXPECT_TRUE(std::equal(full_disk.bytes.begin(), full_disk.bytes.end(), content.begin()));
  }
}

TEST(BlockReaders, FailedWorkAreaAllocationIsAReadError) {
  writer::DataArea data;
  data.Add(Content(100), BlockKind::kCompressed);
  Reader r(FileWith(data));
  // The block has to be compressed for this test, as inflating is what needs memory. Nothing is
  // ever handed out, so the release function can be empty.
  r.block_source.allocator = Allocator{[](uint32_t) -> void* { return nullptr; }, [](void*) {}};
  Bytes buffer(100);
  MemorySink sink;
  EXPECT_EQ(r.ToMemory(0, buffer), kBlockReadError);
  EXPECT_EQ(r.ToFile(0, sink), kBlockReadError);
  EXPECT_TRUE(sink.bytes.empty());
}

TEST(BlockReaders, FailedInflateStateAllocationIsBadData) {
  // The work area succeeds, zlib's own state does not.
  static int calls;
  // The lambda becomes a plain function pointer and cannot capture, so the counter is static and
  // keeps its value between runs of the test; it is reset here for that reason.
  calls = 0;
  writer::DataArea data;
  data.Add(Content(100), BlockKind::kCompressed);
  Reader r(FileWith(data));
  r.block_source.allocator = Allocator{[](uint32_t size) -> void* { return ++calls == 1 ? std::malloc(size) : nullptr; },
                                       [](void* p) { std::free(p); }};
  Bytes buffer(100);
  EXPECT_EQ(r.ToMemory(0, buffer), kBlockBadData);
  // Without this reset the work area itself would be refused in the next call, and the result
  // would be kBlockReadError instead.
  calls = 0;
  MemorySink sink;
  EXPECT_EQ(r.ToFile(0, sink), kBlockBadData);
}

}  // namespace
}  // namespace quolvera
