// The stub's binder of lazy imports (runtime/startup/lazy_imports.cpp), with
// thunks made by the stub's own generator: the first call of each function
// loads its DLL, stores the function's address in the function's slot and
// calls it with the caller's arguments and last-error value; later calls go
// straight to the slot.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "lazy_calls.h"

extern "C" {
extern void* LazyImportSlots[];
extern const unsigned char LazyDllEnds[];
}

namespace quolvera {
namespace {

using test::kLazyCalls;
using test::LazyCall;

constexpr DWORD kCallersError = 0x20001234;  // a value no system function sets

int SlotCount() { return LazyDllEnds[std::size(kLazyCalls) - 1]; }

bool InSomeSlot(void* address) {
  for (int i = 0; i < SlotCount(); ++i) {
    if (LazyImportSlots[i] == address) return true;
  }
  return false;
}

TEST(LazyBinder, TheFirstCallBindsTheFunctionAndKeepsTheCallersLastError) {
  // The DLLs other than kernel32 are not loaded before their first call.
  for (const LazyCall& c : kLazyCalls) {
    if (std::string(c.dll) != "kernel32") {
      EXPECT_EQ(GetModuleHandleA(c.dll), nullptr) << c.dll;
    }
  }
  for (int i = 0; i < SlotCount(); ++i) EXPECT_EQ(LazyImportSlots[i], nullptr) << "slot " << i;
  for (const LazyCall& c : kLazyCalls) {
    SCOPED_TRACE(c.name);
    SetLastError(kCallersError);
    const std::string first = c.through_thunk();
    EXPECT_EQ(GetLastError(), kCallersError) << "binding changed the caller's last-error value";
    HMODULE module = GetModuleHandleA(c.dll);
    ASSERT_NE(module, nullptr) << "the first call loads " << c.dll;
    FARPROC address = GetProcAddress(module, c.name);
    ASSERT_NE(address, nullptr);
    EXPECT_TRUE(InSomeSlot(reinterpret_cast<void*>(address)));
    // The function itself keeps the value too, so the binding was what could change it.
    SetLastError(kCallersError);
    EXPECT_EQ(c.through_address(address), first) << "the thunk reached the function with its arguments";
    EXPECT_EQ(GetLastError(), kCallersError);
    // Bound, the thunk calls the slot's function.
    SetLastError(kCallersError);
    EXPECT_EQ(c.through_thunk(), first);
    EXPECT_EQ(GetLastError(), kCallersError);
  }
  for (int i = 0; i < SlotCount(); ++i) EXPECT_NE(LazyImportSlots[i], nullptr) << "slot " << i;
}

}  // namespace
}  // namespace quolvera
