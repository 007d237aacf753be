// The instructions that branch on file versions and file times. Both compare
// A, a file or a value stored in the instruction, with file B and return the
// jump for "A newer" or "A older", or 0 when they are equal or a file cannot
// be read; an unreadable file or a missing version resource counts in
// ErrorCount.
//
//   parameter 0  A: text file path, or the low 32 bits of A's value
//   parameter 1  bits 0-30: text file path B; bit 31: A is a stored value
//   parameter 2  jump when A is newer (greater)
//   parameter 3  jump when A is older (less)
//   parameter 4  the high 32 bits of A's stored value
#include "dispatch.h"
#include "interpreter_state.h"
#include "system_libraries.h"
#include "text_expansion.h"

namespace quolvera {
namespace {

constexpr uint32_t kStoredA = 0x80000000u;
constexpr int32_t kFileRefMask = 0x7FFFFFFF;

// A version resource is at most 64 KB (its length is a 16-bit field); the
// information the system hands out for it stays far below this. Larger sizes
// are refused so that the sum of two sizes cannot wrap.
constexpr DWORD kMaxVersionInfo = 1 << 20;

// version.dll is not one of the KnownDLLs: it is loaded from the system
// folder when a comparison first needs it.
using VersionSizeFunction = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using VersionInfoFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
using VersionQueryFunction = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
HMODULE VersionModule;

void* VersionProcedure(const char* name) { return SystemProcedure(&VersionModule, L"version.dll", name); }

// The size of path's version information; 0 when it has none or version.dll
// cannot be loaded.
DWORD VersionInfoSize(const wchar_t* path) {
  auto size = reinterpret_cast<VersionSizeFunction>(VersionProcedure("GetFileVersionInfoSizeW"));
  DWORD handle;
  return size ? size(path, &handle) : 0;
}

// A stored A stands in the block for one byte; B's part starts at a 4-byte
// boundary after A's.
DWORD AlignedSize(DWORD size) { return (size + 3) & ~3u; }

// Reads path's version information into its part of the block and returns
// its fixed part, or null. A fixed part shorter than its record (a resource
// that does not carry one) counts as missing.
const VS_FIXEDFILEINFO* ReadFixedPart(const wchar_t* path, DWORD size, void* block) {
  auto read = reinterpret_cast<VersionInfoFunction>(VersionProcedure("GetFileVersionInfoW"));
  auto query = reinterpret_cast<VersionQueryFunction>(VersionProcedure("VerQueryValueW"));
  if (!read || !query || !read(path, 0, size, block)) return nullptr;
  void* fixed;
  UINT length;
  if (!query(block, L"\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO)) return nullptr;
  return static_cast<const VS_FIXEDFILEINFO*>(fixed);
}

// The jump for A against B, unsigned 64-bit numbers given as their high
// and low words: parameter 2 when A is greater, 3 when it is less, 0 when
// they are equal. File times compare so too, as the system compares them.
int32_t OrderJump(DWORD a_high, DWORD a_low, DWORD b_high, DWORD b_low, const int32_t* p) {
  if (a_high == b_high) {
    if (a_low == b_low) return 0;
    a_high = a_low;
    b_high = b_low;
  }
  return b_high < a_high ? p[2] : p[3];
}

}  // namespace

namespace op {

int32_t CompareVersions(const int32_t* p) {
  const bool stored_a = (static_cast<uint32_t>(p[1]) & kStoredA) != 0;
  wchar_t* path_a = WorkBuffers[0];
  wchar_t* path_b = WorkBuffers[1];
  DWORD size_a = 1;
  if (!stored_a) {
    ExpandStringRef(path_a, p[0]);
    size_a = VersionInfoSize(path_a);
  }
  ExpandStringRef(path_b, p[1] & kFileRefMask);
  DWORD size_b = VersionInfoSize(path_b);
  // Counted unless both versions are known.
  if (size_a == 0 || size_b == 0 || size_a > kMaxVersionInfo || size_b > kMaxVersionInfo) return CountFailure();
  const DWORD offset_b = AlignedSize(size_a);
  BYTE* block = static_cast<BYTE*>(GlobalAlloc(GPTR, offset_b + size_b));
  if (!block) return CountFailure();
  int32_t result = 0;
  DWORD a_high = static_cast<DWORD>(p[4]);
  DWORD a_low = static_cast<DWORD>(p[0]);
  const VS_FIXEDFILEINFO* a = stored_a ? nullptr : ReadFixedPart(path_a, size_a, block);
  if (a) {
    a_high = a->dwFileVersionMS;
    a_low = a->dwFileVersionLS;
  }
  const VS_FIXEDFILEINFO* b = stored_a || a ? ReadFixedPart(path_b, size_b, block + offset_b) : nullptr;
  if (b) {
    result = OrderJump(a_high, a_low, b->dwFileVersionMS, b->dwFileVersionLS, p);
  } else {
    ++ErrorCount;
  }
  GlobalFree(block);
  return result;
}

int32_t CompareFileTimes(const int32_t* p) {
  FILETIME a;
  a.dwLowDateTime = static_cast<DWORD>(p[0]);
  a.dwHighDateTime = static_cast<DWORD>(p[4]);
  bool known_a = true;
  if (!(static_cast<uint32_t>(p[1]) & kStoredA)) {
    ExpandStringRef(WorkBuffers[0], p[0]);
    known_a = ReadLastWriteTime(WorkBuffers[0], &a);
    if (!known_a) ++ErrorCount;
  }
  // B is read even when A is unknown, so that each unreadable file counts.
  ExpandStringRef(WorkBuffers[1], p[1] & kFileRefMask);
  FILETIME b;
  if (!ReadLastWriteTime(WorkBuffers[1], &b)) {
    ++ErrorCount;
    return 0;
  }
  // Without A's time there is nothing to compare: parameters 0 and 4 then
  // hold a text reference and an unused word, not a time.
  if (!known_a) return 0;
  return OrderJump(a.dwHighDateTime, a.dwLowDateTime, b.dwHighDateTime, b.dwLowDateTime, p);
}

}  // namespace op

}  // namespace quolvera
