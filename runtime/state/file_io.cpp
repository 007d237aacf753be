// Win32 file handles as the block readers' byte source and sink.
#include "file_io.h"

namespace quolvera {

int32_t Win32FileSource::Read(void* buffer, int32_t count) {
  DWORD got;  // read only after a successful call, which sets it
  if (count < 0 || !ReadFile(*handle_, buffer, static_cast<DWORD>(count), &got, nullptr)) return -1;
  return static_cast<int32_t>(got);
}

bool Win32FileSource::Seek(int32_t offset) {
  if (offset < 0) return false;
  return SetFilePointer(*handle_, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

int32_t Win32FileSink::Write(const void* buffer, int32_t count) {
  DWORD written;  // read only after a successful call, which sets it
  if (count < 0 || !WriteFile(handle_, buffer, static_cast<DWORD>(count), &written, nullptr)) return -1;
  return static_cast<int32_t>(written);
}

// Not inlined: each is called at several places, with three arguments
// instead of ReadFile's or WriteFile's five and the count check.
__attribute__((noinline)) bool ReadExactly(HANDLE file, void* buffer, DWORD count) {
  DWORD got;  // read only after a successful call, which sets it
  return ReadFile(file, buffer, count, &got, nullptr) && got == count;
}

__attribute__((noinline)) bool WriteExactly(HANDLE file, const void* buffer, DWORD count) {
  DWORD written;  // read only after a successful call, which sets it
  return WriteFile(file, buffer, count, &written, nullptr) && written == count;
}

// Fixed blocks of the process heap through GlobalAlloc, which the stub
// imports anyway: one function each instead of HeapAlloc, HeapFree and
// GetProcessHeap.
namespace {
void* HeapAllocate(uint32_t size) { return GlobalAlloc(GMEM_FIXED, size); }
void HeapRelease(void* block) {
  if (block) GlobalFree(block);
}
}  // namespace

const Allocator HeapAllocator = {HeapAllocate, HeapRelease};

}  // namespace quolvera
