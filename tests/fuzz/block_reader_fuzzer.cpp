// The block readers over a data area of any bytes: a block written out whole
// (to a sink that may fill up), the next one read into a buffer of a given
// size, and one at a data offset taken from the input, with work areas that
// may fail to be allocated. Every result must be a count or -2, -3, -4, and
// no byte outside the buffers may be touched. Both readers then read the
// area's first block again beside the readers as they were built on zlib's
// inflate, with chunks of the input cut where the control byte says: the
// same results, bytes in the buffer, writes to the sink and read positions.
//
// Input: control byte, buffer size (2 bytes), data offset (2 bytes), sink
// capacity (2 bytes), then the data area.
#include <algorithm>
#include <memory>
#include <vector>

#include "block_reader.h"
#include "fuzz_support.h"
#include "host_io.h"
#include "reader_fuzz_support.h"
#include "zlib_reference_reader.h"

using namespace quolvera;
using namespace quolvera::fuzz;

namespace {

void CompareWithZlib(std::span<const uint8_t> area, int32_t buffer_size, int32_t step, size_t capacity) {
  std::vector<uint8_t> ours(static_cast<size_t>(buffer_size) + 8, 0xA5), theirs = ours;
  reference::ChoppySource a(area, step, 0), b(area, step, 0);
  BlockSource our_blocks{&a, 0, writer::kMallocAllocator}, their_blocks{&b, 0, writer::kMallocAllocator};
  FUZZ_CHECK(ReadBlockToMemory(our_blocks, 0, ours.data(), buffer_size) ==
             reference::ZlibReadBlockToMemory(their_blocks, 0, theirs.data(), buffer_size));
  FUZZ_CHECK(ours == theirs && a.position() == b.position());
  reference::ChoppySource c(area, step, 0), d(area, step, 0);
  BlockSource our_file{&c, 0, writer::kMallocAllocator}, their_file{&d, 0, writer::kMallocAllocator};
  reference::PieceSink our_sink(capacity), their_sink(capacity);
  FUZZ_CHECK(ExtractBlockToFile(our_file, 0, our_sink) == reference::ZlibExtractBlockToFile(their_file, 0, their_sink));
  FUZZ_CHECK(our_sink.pieces == their_sink.pieces && c.position() == d.position());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const uint8_t control = data[0];
  const int32_t buffer_size = Word(data + 1);
  const int32_t offset = Word(data + 3);
  const size_t capacity = Word(data + 5);
  std::span<const uint8_t> area(data + 7, size - 7);
  allocations_left = (control & 0x30) ? ((control >> 4) & 3) - 1 : -1;

  writer::MemorySource source(area);
  BlockSource blocks{&source, 0, kMaybeAllocator};

  writer::MemorySink sink((control & 1) ? capacity : SIZE_MAX);
  int32_t r = ExtractBlockToFile(blocks, 0, sink);
  FUZZ_CHECK(IsResult(r));
  if (r >= 0) FUZZ_CHECK(static_cast<size_t>(r) == sink.bytes.size());

  std::unique_ptr<uint8_t[]> buffer(new uint8_t[buffer_size ? buffer_size : 1]);
  r = ReadBlockToMemory(blocks, -1, buffer.get(), buffer_size);
  FUZZ_CHECK(IsResult(r) && r <= buffer_size);

  r = ReadBlockToMemory(blocks, (control & 2) ? -offset : offset, buffer.get(), buffer_size);
  FUZZ_CHECK(IsResult(r) && r <= buffer_size);

  // The bound a length taken from elsewhere is checked against holds: no
  // block yields more than it says.
  if (area.size() >= 4 && (control & 4)) {
    uint32_t word;
    std::memcpy(&word, area.data(), 4);
    allocations_left = -1;
    writer::MemorySource again(area);
    BlockSource whole{&again, 0, kMaybeAllocator};
    writer::MemorySink all;
    if (ExtractBlockToFile(whole, 0, all) >= 0) {
      FUZZ_CHECK(static_cast<int64_t>(all.bytes.size()) <=
                 BlockContentLimit(word, static_cast<int64_t>(area.size()) - 4));
    }
  }
  // Reads of whole chunks, of single bytes, or of a size from the input.
  const int32_t steps[4] = {kBlockChunk, 1, 1 + static_cast<int32_t>(capacity % 97),
                            1 + static_cast<int32_t>(capacity)};
  const int32_t step = steps[control >> 6];
  CompareWithZlib(area, buffer_size, step, (control & 8) ? capacity : SIZE_MAX);
  return 0;
}
