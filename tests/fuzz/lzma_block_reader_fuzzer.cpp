// The LZMA data set's block readers over a data area of any bytes: a block
// written out whole and blocks at data offsets taken from the input through
// one cursor (so that solid references continue, restart and meet other
// reads), into sinks that fill up and buffers of a given size, with work
// areas that may fail to be allocated. Every result must be a count or -2,
// -3, -4, no byte outside the buffers may be touched, and the cursor's
// memory is released at the end.
//
// Input: control byte, buffer size (2 bytes), sink capacity (2 bytes), three
// data offsets (2 bytes each), then the data area.
#include <memory>

#include "fuzz_support.h"
#include "host_io.h"
#include "lzma_block_reader.h"
#include "reader_fuzz_support.h"

using namespace quolvera;
using namespace quolvera::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHead = 11;
  if (size < kHead) return 0;
  const uint8_t control = data[0];
  const int32_t buffer_size = Word(data + 1);
  // Every sink fills up: a small stream may decode to far more than it holds.
  const size_t capacity = Word(data + 3);
  const int32_t offsets[3] = {Word(data + 5), Word(data + 7), Word(data + 9)};
  std::span<const uint8_t> area(data + kHead, size - kHead);
  allocations_left = (control & 0x30) ? ((control >> 4) & 3) - 1 : -1;

  writer::MemorySource source(area);
  BlockSource blocks{&source, 0, kMaybeAllocator};
  LzmaCursor* cursor = nullptr;

  writer::MemorySink sink(capacity);
  int32_t r = LzmaExtractBlockToFile(blocks, cursor, 0, sink);
  FUZZ_CHECK(IsResult(r));
  if (r >= 0) FUZZ_CHECK(static_cast<size_t>(r) == sink.bytes.size());

  std::unique_ptr<uint8_t[]> buffer(new uint8_t[buffer_size ? buffer_size : 1]);
  r = LzmaReadBlockToMemory(blocks, cursor, -1, buffer.get(), buffer_size);
  FUZZ_CHECK(IsResult(r) && r <= buffer_size);

  for (int i = 0; i < 3; ++i) {
    const int32_t offset = (control & (2 << i)) ? -offsets[i] : offsets[i];
    if (control & 0x40) {
      r = LzmaReadBlockToMemory(blocks, cursor, offset, buffer.get(), buffer_size);
      FUZZ_CHECK(IsResult(r) && r <= buffer_size);
    } else {
      writer::MemorySink out(capacity);
      r = LzmaExtractBlockToFile(blocks, cursor, offset, out);
      FUZZ_CHECK(IsResult(r));
      if (r >= 0) FUZZ_CHECK(static_cast<size_t>(r) == out.bytes.size());
    }
  }
  EndLzmaReads(cursor, kMaybeAllocator);
  FUZZ_CHECK(cursor == nullptr);
  return 0;
}
