// The two small interfaces the block readers read and write through: a Win32
// file handle in the stub, a file or a memory buffer on the host.
#pragma once

#include <stdint.h>

namespace quolvera {

class ByteSource {
 public:
  // Reads up to count bytes at the current position and moves past them.
  // Returns the number read (0 at the end), or -1 when the read fails.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Moves the position to offset bytes from the start; false on failure.
  virtual bool Seek(int32_t offset) = 0;

 protected:
  ~ByteSource() = default;
};

class ByteSink {
 public:
  // Writes count bytes at the current position. Returns the number written,
  // or -1 when the write fails.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;

 protected:
  ~ByteSink() = default;
};

// Fixed-size work areas come from here: the process heap in the stub, malloc
// on the host, or an allocator that fails on purpose in the tests.
struct Allocator {
  void* (*allocate)(uint32_t size);
  void (*release)(void* block);
};

}  // namespace quolvera
