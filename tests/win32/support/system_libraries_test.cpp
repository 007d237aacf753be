// Functions of system DLLs bound where they may be missing (the Restart
// Manager is absent before Vista, and a DLL may be of an older version): all
// of a list or none, from the system folder, and a missing one is a result,
// never the end of the process as it is for the lazy binder.
#include "system_libraries.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace quolvera {
namespace {

constexpr int kSlots = 8;

TEST(BindSystemProcedures, EveryFunctionOfTheListIsBoundInItsOrder) {
  HMODULE module = nullptr;
  void* slots[kSlots] = {};
  ASSERT_TRUE(BindSystemProcedures(&module, L"kernel32.dll", "GetTickCount\0GetCurrentProcessId\0GetVersion\0", slots));
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  EXPECT_EQ(module, kernel);
  const char* names[] = {"GetTickCount", "GetCurrentProcessId", "GetVersion"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(slots[i], reinterpret_cast<void*>(GetProcAddress(kernel, names[i]))) << names[i];
  }
  EXPECT_EQ(slots[3], nullptr) << "nothing is written past the list";
}

// A function or a DLL that is not there: false, and the test goes on,
// which it could not if the binding ended the process.
TEST(BindSystemProcedures, AMissingFunctionOrDllIsReportedAndNothingEnds) {
  struct Case {
    const wchar_t* dll;
    const char* names;
  };
  const Case cases[] = {
      {L"kernel32.dll", "GetTickCount\0QuolveraNoSuchFunction\0GetVersion\0"},
      {L"kernel32.dll", "QuolveraNoSuchFunction\0"},
      {L"quolvera-no-such-library.dll", "GetTickCount\0"},
      {L"rstrtmgr.dll", "RmStartSession\0RmQuolveraNoSuchFunction\0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    HMODULE module = nullptr;
    void* slots[kSlots] = {};
    EXPECT_FALSE(BindSystemProcedures(&module, c.dll, c.names, slots));
  }
}

// The Restart Manager's six functions, as the installer binds them: Wine
// ships the DLL, loaded from the system folder.
TEST(BindSystemProcedures, TheRestartManagerComesFromTheSystemFolder) {
  HMODULE module = nullptr;
  void* slots[kSlots] = {};
  ASSERT_TRUE(BindSystemProcedures(&module, L"rstrtmgr.dll",
                                   "RmStartSession\0RmRegisterResources\0RmGetList\0RmShutdown\0RmRestart\0"
                                   "RmEndSession\0",
                                   slots));
  for (int i = 0; i < 6; ++i) EXPECT_NE(slots[i], nullptr) << i;
  wchar_t loaded[MAX_PATH], system[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(module, loaded, MAX_PATH), 0u);
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::wstring path = loaded, folder = std::wstring(system) + L"\\";
  EXPECT_EQ(_wcsnicmp(path.c_str(), folder.c_str(), folder.size()), 0);
}

}  // namespace
}  // namespace quolvera
