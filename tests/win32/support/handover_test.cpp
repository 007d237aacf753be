// The copy's side of the hand-over between an uninstaller and its temporary
// copy, on real handles: forged values are refused whole, each handle must be
// what it claims (shown with this test program started again as the copy of
// a launcher it is the child of), and without a hand-over the instructions'
// deletions are plain ones. Each test runs in a process of its own (the
// hand-over is read once per process). The launcher's file moved and deleted
// is shown through the real relaunch (tests/e2e/handover_test.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "switches.h"
#include "test_support.h"
#include "uninstall_handover.h"

namespace quolvera {
namespace {

using test::PutText;
using test::Utf8;
using test::Wide;

const char kVariable[] = "QUOLVERA_UNINSTALL_HANDOVER";
// Set for this program started again as a copy: the folder it takes as its own.
const char kCopyFolderVariable[] = "QUOLVERA_TEST_HANDOVER_COPY";
constexpr UINT kCopyRefused = 3;  // the copy found no valid hand-over
constexpr int32_t kCopyResult = 42;  // what a copy that took it reports

// The copy's side, before the tests run: takes the hand-over, writes a line
// on the handed-over log and reports kCopyResult.
struct CopySide {
  CopySide() {
    char folder[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA(kCopyFolderVariable, folder, sizeof folder);
    if (length == 0 || length >= sizeof folder) return;
    const std::string own = std::string(folder) + "\\A~KOVAu_.exe";
    HANDLE log = ReadHandOver(Wide(own).c_str());
    // Every hand-over here asks for a silent run: only a taken one sets it.
    if (!CommandLineSwitches.silent) ExitProcess(kCopyRefused);
    DWORD written;
    if (log != INVALID_HANDLE_VALUE) WriteFile(log, "taken\r\n", 7, &written, nullptr);
    FinishHandOver(kCopyResult);  // nothing deleted: no wait for the launcher's end
    ExitProcess(0);
  }
} const kCopySide;

std::string Hex(HANDLE handle) {
  char text[20];
  wsprintfA(text, "%lx", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(handle)));
  return text;
}

TEST(HandOver, ForgedValuesAreRefusedWhole) {
  test::ScratchDirectory dir("handover_forged");
  const std::string home = dir / "uninst.exe";
  ASSERT_TRUE(test::WriteWholeFile(home, "the uninstaller"));
  const std::string log = dir / "victim.cfg";
  ASSERT_TRUE(test::WriteWholeFile(log, "important"));
  HANDLE pipe_read, pipe_write;
  ASSERT_TRUE(CreatePipe(&pipe_read, &pipe_write, nullptr, 0));
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  // A real process, but not the one that started this one: this one.
  HANDLE self;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                              SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, 0));
  HANDLE log_file = CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
  const std::string tail = "|1|" + home;
  const struct {
    const char* what;
    std::string value;
  } cases[] = {
      {"the issue's reproducer: handles that name nothing", "0|0|1|x|y|" + log},
      {"zero handles in today's layout", "0|0|ffffffff" + tail},
      {"a pipe, but the launcher is this process", Hex(pipe_write) + "|" + Hex(self) + "|ffffffff" + tail},
      {"a pipe, but the launcher is an event", Hex(pipe_write) + "|" + Hex(event) + "|ffffffff" + tail},
      {"the pseudo handle of this process as the launcher", Hex(pipe_write) + "|ffffffff|ffffffff" + tail},
      {"a file as the pipe", Hex(log_file) + "|" + Hex(self) + "|ffffffff" + tail},
      {"a pipe as the log", Hex(pipe_write) + "|" + Hex(self) + "|" + Hex(pipe_read) + tail},
      {"a path too long", Hex(pipe_write) + "|" + Hex(self) + "|ffffffff|1|" + std::string(1100, 'x')},
      {"not hex", "zz|not a handle|1|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetEnvironmentVariableA(kVariable, c.value.c_str());
    EXPECT_EQ(ReadHandOver(Wide((dir / "A~KOVAu_.exe")).c_str()), INVALID_HANDLE_VALUE);
    // Gone from the environment all the same, so that nothing the copy starts sees it.
    EXPECT_EQ(GetEnvironmentVariableA(kVariable, nullptr, 0), 0u);
    EXPECT_FALSE(CommandLineSwitches.silent);
    EXPECT_EQ(Utf8(CommandLineSwitches.log_path), "");
  }
  // Nothing was taken: the copy reports nothing, and a deletion of the
  // uninstaller is a plain one (here the file is not in use: it goes).
  ReportCopyReady();
  FinishHandOver(0);
  DWORD available = 1;
  EXPECT_TRUE(PeekNamedPipe(pipe_read, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 0u);
  EXPECT_EQ(test::ReadWholeFile(log), "important");
  EXPECT_TRUE(test::FileExists(home));
  EXPECT_TRUE(DeleteInstalledFile(Wide(home).c_str()));
  EXPECT_FALSE(test::FileExists(home));
  EXPECT_FALSE(test::FileExists(dir / "A~KOVAu_.old"));
  EXPECT_FALSE(DeleteInstalledFile(Wide(home).c_str()));  // no longer there: a failed deletion
  for (HANDLE h : {pipe_read, pipe_write, event, self, log_file}) CloseHandle(h);
}

// Each handle of a hand-over that is otherwise valid replaced by one of the
// wrong kind; the copy is this program, started with every handle inherited.
TEST(HandOver, EachHandleMustBeWhatItClaims) {
  test::ScratchDirectory dir("handover_kinds");
  const std::string log = dir / "uninstall.log";
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  struct Handles {
    HANDLE pipe_read, pipe_write, launcher, log, event, file;
  };
  const struct {
    const char* what;
    std::function<std::string(const Handles&)> value;
    bool taken;
  } cases[] = {
      {"each as it claims", [](const Handles& h) { return Hex(h.pipe_write) + "|" + Hex(h.launcher) + "|" + Hex(h.log); },
       true},
      {"no log", [](const Handles& h) { return Hex(h.pipe_write) + "|" + Hex(h.launcher) + "|ffffffff"; }, true},
      {"a file for the pipe", [](const Handles& h) { return Hex(h.file) + "|" + Hex(h.launcher) + "|" + Hex(h.log); },
       false},
      {"an event for the launcher",
       [](const Handles& h) { return Hex(h.pipe_write) + "|" + Hex(h.event) + "|" + Hex(h.log); }, false},
      {"the pipe for the log",
       [](const Handles& h) { return Hex(h.pipe_write) + "|" + Hex(h.launcher) + "|" + Hex(h.pipe_read); }, false},
      {"the launcher for the pipe",
       [](const Handles& h) { return Hex(h.launcher) + "|" + Hex(h.launcher) + "|" + Hex(h.log); }, false},
  };
  char own_exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, own_exe, sizeof own_exe), 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(test::WriteWholeFile(log, ""));
    Handles h;
    ASSERT_TRUE(CreatePipe(&h.pipe_read, &h.pipe_write, &inherit, 0));
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &h.launcher,
                                SYNCHRONIZE | PROCESS_QUERY_INFORMATION, TRUE, 0));
    h.log = CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                        nullptr);
    h.event = CreateEventA(&inherit, TRUE, TRUE, nullptr);
    h.file = CreateFileA(own_exe, GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
    SetEnvironmentVariableA(kVariable, (c.value(h) + "|1|" + (dir / "uninst.exe")).c_str());
    SetEnvironmentVariableA(kCopyFolderVariable, dir.path().c_str());
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    std::string command = std::string("\"") + own_exe + "\"";
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
    SetEnvironmentVariableA(kVariable, nullptr);
    SetEnvironmentVariableA(kCopyFolderVariable, nullptr);
    // Only the copy holds the write end now: the pipe ends with the copy.
    CloseHandle(h.pipe_write);
    CloseHandle(h.log);
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    DWORD exit_code = 0;
    GetExitCodeProcess(info.hProcess, &exit_code);
    std::string reported;
    char buffer[16];
    DWORD got;
    while (ReadFile(h.pipe_read, buffer, sizeof buffer, &got, nullptr) && got > 0) reported.append(buffer, got);
    const int32_t result = kCopyResult;
    const std::string expected = c.taken ? std::string("REDY") + std::string(reinterpret_cast<const char*>(&result), 4) : "";
    EXPECT_EQ(exit_code, c.taken ? 0u : kCopyRefused);
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(test::ReadWholeFile(log), c.taken && c.value(h).find("ffffffff") == std::string::npos ? "taken\r\n" : "");
    for (HANDLE handle : {info.hProcess, info.hThread, h.pipe_read, h.launcher, h.event, h.file}) CloseHandle(handle);
  }
}

}  // namespace
}  // namespace quolvera
