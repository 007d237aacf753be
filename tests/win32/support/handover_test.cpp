// The copy's side of the hand-over between an uninstaller and its temporary
// copy, on real files and a real pipe: what it takes from the environment,
// what it moves and deletes, and what it refuses. Each test runs in a
// process of its own (the hand-over is read once per process).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "interpreter_state.h"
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

// A pipe the copy reports into, and an event standing for the launcher's
// process (already signalled: the launcher has ended).
struct FakeLauncher {
  FakeLauncher() {
    CreatePipe(&read, &write, nullptr, 0);
    ended = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  }
  ~FakeLauncher() {
    CloseHandle(read);
    CloseHandle(ended);
  }
  // What the copy wrote: the ready word ("REDY"), then its exit code; -1
  // when either is missing.
  int32_t Report() {
    uint32_t ready = 0;
    int32_t code = -1;
    DWORD got = 0;
    if (!ReadFile(read, &ready, sizeof ready, &got, nullptr) || got != sizeof ready || ready != 0x59444552) return -1;
    ReadFile(read, &code, sizeof code, &got, nullptr);
    return got == sizeof code ? code : -1;
  }
  HANDLE read = nullptr, write = nullptr, ended = nullptr;
};

void SetHandOver(const FakeLauncher& l, bool silent, const std::string& home, const std::string& aside,
                 const std::string& log) {
  std::string value = Hex(l.write) + "|" + Hex(l.ended) + (silent ? "|1|" : "|0|") + home + "|" + aside + "|" + log;
  SetEnvironmentVariableA(kVariable, value.c_str());
}

// A scratch directory with an installed product (the directory being
// uninstalled, $INSTDIR) holding its uninstaller.
struct Installed {
  explicit Installed(const char* name) : dir(name), home(dir / "product\\uninst.exe") {
    CreateDirectoryA((dir / "product").c_str(), nullptr);
    test::WriteWholeFile(home, "the uninstaller");
    lstrcpyA(InstallDirectory(), (dir / "product").c_str());
  }
  test::ScratchDirectory dir;
  std::string home;
  FakeLauncher launcher;
};

TEST(HandOver, TheCopyMovesTheUninstallerAsideReportsAndDeletesIt) {
  Installed i("handover_copy");
  const std::string& home = i.home;
  const std::string aside = i.dir / "A~KOVAu_.old";
  FakeLauncher& launcher = i.launcher;
  SetHandOver(launcher, true, home, aside, "C:\\logs\\x.log");
  ReadHandOver();
  // Taken, and gone from the environment, so nothing the copy starts sees it.
  EXPECT_EQ(GetEnvironmentVariableA(kVariable, nullptr, 0), 0u);
  EXPECT_TRUE(CommandLineSwitches.silent);
  EXPECT_STREQ(CommandLineSwitches.log_path, "C:\\logs\\x.log");

  MoveLauncherAside();
  EXPECT_FALSE(test::FileExists(home));
  EXPECT_EQ(test::ReadWholeFile(aside), "the uninstaller");
  FinishHandOver(7);
  EXPECT_EQ(launcher.Report(), 7);
  EXPECT_FALSE(test::FileExists(aside));
}

TEST(HandOver, ACancelledUninstallLeavesTheUninstallerInPlace) {
  Installed i("handover_cancel");
  const std::string& home = i.home;
  FakeLauncher& launcher = i.launcher;
  SetHandOver(launcher, false, home, i.dir / "B~KOVAu_.old", "");
  ReadHandOver();
  EXPECT_FALSE(CommandLineSwitches.silent);
  FinishHandOver(2);  // no removal started
  EXPECT_EQ(launcher.Report(), 2);
  EXPECT_EQ(test::ReadWholeFile(home), "the uninstaller");
}

TEST(HandOver, FilesOutsideTheUninstalledDirectoryAreNeverTouched) {
  Installed i("handover_refused");
  const test::ScratchDirectory& dir = i.dir;
  CreateDirectoryA((dir / "other").c_str(), nullptr);
  const std::string elsewhere = dir / "other\\precious.exe";
  ASSERT_TRUE(test::WriteWholeFile(elsewhere, "keep me"));
  FakeLauncher& launcher = i.launcher;
  SetHandOver(launcher, false, elsewhere, dir / "C~KOVAu_.old", "");
  ReadHandOver();
  MoveLauncherAside();
  FinishHandOver(0);
  EXPECT_EQ(launcher.Report(), 0);
  EXPECT_EQ(test::ReadWholeFile(elsewhere), "keep me");
  EXPECT_FALSE(test::FileExists(dir / "C~KOVAu_.old"));
}

TEST(HandOver, AMalformedHandOverIsIgnored) {
  SetEnvironmentVariableA(kVariable, "zz|not a handle|1|");
  ReadHandOver();
  EXPECT_EQ(GetEnvironmentVariableA(kVariable, nullptr, 0), 0u);
  EXPECT_FALSE(CommandLineSwitches.silent);
  FinishHandOver(0);  // nothing to report to, nothing happens
  SUCCEED();
}

}  // namespace
}  // namespace quolvera
