// The copy's side of the hand-over between an uninstaller and its temporary
// copy, on real handles: forged values are refused whole, and without a
// hand-over the instructions' deletions are plain ones. Each test runs in a
// process of its own (the hand-over is read once per process). The accepted
// hand-over, which needs the launcher to be the copy's parent, is shown
// through the real relaunch (tests/e2e/uninstall_test.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "switches.h"
#include "test_support.h"
#include "uninstall_handover.h"

namespace quolvera {
namespace {

const char kVariable[] = "QUOLVERA_UNINSTALL_HANDOVER";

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
    EXPECT_EQ(ReadHandOver((dir / "A~KOVAu_.exe").c_str()), INVALID_HANDLE_VALUE);
    // Gone from the environment all the same, so that nothing the copy starts sees it.
    EXPECT_EQ(GetEnvironmentVariableA(kVariable, nullptr, 0), 0u);
    EXPECT_FALSE(CommandLineSwitches.silent);
    EXPECT_STREQ(CommandLineSwitches.log_path, "");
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
  EXPECT_TRUE(DeleteInstalledFile(home.c_str()));
  EXPECT_FALSE(test::FileExists(home));
  EXPECT_FALSE(test::FileExists(dir / "A~KOVAu_.old"));
  EXPECT_FALSE(DeleteInstalledFile(home.c_str()));  // no longer there: a failed deletion
  for (HANDLE h : {pipe_read, pipe_write, event, self, log_file}) CloseHandle(h);
}

}  // namespace
}  // namespace quolvera
