// What the block readers' fuzz programs share: an allocator that fails on
// request, the results a reader may give, and the input's 16-bit fields.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "block_reader.h"
#include "host_io.h"

namespace quolvera::fuzz {

// How many allocations still succeed; -1: all of them.
inline int allocations_left = -1;

inline void* MaybeAllocate(uint32_t size) {
  if (allocations_left == 0) return nullptr;
  if (allocations_left > 0) --allocations_left;
  return std::malloc(size ? size : 1);
}

inline const Allocator kMaybeAllocator = {MaybeAllocate, writer::MallocRelease};

// A count, or one of the readers' three errors.
inline bool IsResult(int32_t r) {
  return r >= 0 || r == kBlockWriteError || r == kBlockReadError || r == kBlockBadData;
}

inline uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace quolvera::fuzz
