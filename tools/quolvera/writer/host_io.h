// Byte sources and sinks over memory and files for the host side: the tool
// reads installers through them, the tests add ones that fail on purpose.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "byte_source.h"

namespace quolvera::writer {

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int32_t Read(void* buffer, int32_t count) override {
    if (count < 0) return -1;
    size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    size_t n = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
    if (n) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    reads_ += 1;
    return static_cast<int32_t>(n);
  }
  bool Seek(int32_t offset) override {
    if (offset < 0) return false;
    position_ = static_cast<size_t>(offset);
    return true;
  }
  size_t position() const { return position_; }
  int reads() const { return reads_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  int reads_ = 0;
};

// Collects what is written; with a capacity, takes no more than that in all
// (like a disk that fills up) and then reports short writes.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(size_t capacity = SIZE_MAX) : capacity_(capacity) {}
  int32_t Write(const void* buffer, int32_t count) override {
    if (count < 0) return -1;
    size_t room = capacity_ - bytes.size();
    size_t n = static_cast<size_t>(count) < room ? static_cast<size_t>(count) : room;
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    bytes.insert(bytes.end(), p, p + n);
    writes += 1;
    return static_cast<int32_t>(n);
  }
  std::vector<uint8_t> bytes;
  int writes = 0;

 private:
  size_t capacity_;
};

inline void* MallocAllocate(uint32_t size) { return std::malloc(size ? size : 1); }
inline void MallocRelease(void* block) { std::free(block); }
inline constexpr Allocator kMallocAllocator = {MallocAllocate, MallocRelease};

}  // namespace quolvera::writer
