// Win32 file handles as the block readers' byte source and sink.
#pragma once

#include <windows.h>

#include "byte_source.h"

namespace quolvera {

class Win32FileSource final : public ByteSource {
 public:
  constexpr explicit Win32FileSource(HANDLE* handle) : handle_(handle) {}
  int32_t Read(void* buffer, int32_t count) override;
  bool Seek(int32_t offset) override;

 private:
  HANDLE* handle_;  // the handle lives with its owner
};

class Win32FileSink final : public ByteSink {
 public:
  explicit Win32FileSink(HANDLE handle) : handle_(handle) {}
  int32_t Write(const void* buffer, int32_t count) override;

 private:
  HANDLE handle_;
};

// Reads or writes exactly count bytes at the file's position: false when the
// call fails or moves fewer bytes.
bool ReadExactly(HANDLE file, void* buffer, DWORD count);
bool WriteExactly(HANDLE file, const void* buffer, DWORD count);

// Fixed blocks from the process heap.
extern const Allocator HeapAllocator;

}  // namespace quolvera
