// Installing over a product in use and over an older version, under Wine: a
// run that leaves an operation to the next restart ends with 3010, the
// folders an installation created go with its uninstall, and what a new
// version no longer installs goes with the upgrade.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e_support.h"

namespace quolvera::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kRestartRequired = 3010;

std::string Build(const std::string& dir, const std::string& name, const std::string& manifest, bool silent = true) {
  return BuildWithTool(dir, name, manifest, silent);
}

// A program that holds files open (its own executable and those named) until
// its window is asked to close; see tests/driver/holder.c.
class Holder {
 public:
  Holder(const std::string& dir, const std::string& program, const std::vector<std::string>& files)
      : marker_(dir + "/holder.ready") {
    fs::remove(marker_);
    std::vector<std::string> argv = {WinPath(program), WinPath(marker_)};
    for (const std::string& f : files) argv.push_back(WinPath(f));
    pid_ = StartBackground(argv, dir + "/holder.out");
    for (int i = 0; i < 300 && !fs::exists(marker_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held_ = fs::exists(marker_);
  }
  ~Holder() { Close(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool held() const { return held_; }

  // Asks its window to close and waits for its end; its exit code (0 when
  // it was closed through its window).
  int Close() {
    if (pid_ < 0) return exit_code_;
    RunDriver({"attach", "=Quolvera Holder", "10000", "close"});
    exit_code_ = WaitBackground(pid_);
    pid_ = -1;
    return exit_code_;
  }

 private:
  std::string marker_;
  int pid_ = -1;
  int exit_code_ = -1;
  bool held_ = false;
};

std::string HolderProgram() { return BinDir() + "/quolvera-holder.exe"; }

// The restart-time operations the system keeps (Wine replays them when its
// next session starts; the test session keeps one alive).
std::string PendingOperations() {
  return RunWine({"reg", "query", "HKLM\\System\\CurrentControlSet\\Control\\Session Manager", "/v",
                  "PendingFileRenameOperations"})
      .output;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The exit code as the system gives it (all 32 bits; Wine's own exit status
// on Linux keeps only the low 8).
int RunSilently(const std::string& command_line) {
  ProcessResult r = RunDriver({"start", command_line, "exit", "60000"});
  return LastExit(r.output);
}

// ---------------------------------------------------------------------------
// Exit code 3010

struct RestartCase {
  const char* name;
  const char* steps;     // the component's steps; HELD names the held file, TO a free name beside it
  bool hold;             // whether the file is held during the run
  int exit_code;         // the run's exit code
  const char* log_line;  // a line the /log= file must hold (HELD and TO replaced), or none
  bool pending;          // whether the held file is named among the pending operations
};

std::string Replaced(std::string text, const std::string& held, const std::string& to) {
  for (auto [name, value] : {std::pair<std::string, std::string>{"HELD", held}, {"TO", to}}) {
    for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  }
  return text;
}

TEST(RestartExit, AnInstallThatLeavesAnOperationToTheRestartEndsWith3010) {
  const RestartCase cases[] = {
      {"delete", "{ op = \"delete_files\", path = 'HELD', reboot = true }", true, kRestartRequired,
       "Delete on reboot: HELD", true},
      {"rename", "{ op = \"rename\", from = 'HELD', to = 'TO', reboot = true }", true, kRestartRequired,
       "Rename on reboot: HELD->TO", true},
      // A failed run keeps its own code.
      {"failed", "{ op = \"delete_files\", path = 'HELD', reboot = true }, { op = \"abort\", text = \"stop\" }", true,
       1, "Delete on reboot: HELD", true},
      // Nothing in use: done at once, and the run ends with 0.
      {"free", "{ op = \"delete_files\", path = 'HELD', reboot = true }", false, 0, "Delete file: HELD", false},
  };
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = ScratchDir(std::string("restart_install_") + c.name);
    const std::string held = dir + "/held-" + c.name + ".txt";
    WriteText(held, "in use\r\n");
    const std::string held_win = WinPath(held), to_win = WinPath(dir + "/moved-" + c.name + ".txt");
    const std::string manifest = "[product]\nname = \"Restart Product\"\n[wizard]\ninstall_dir = '" +
                                 WinPath(dir + "/installed") +
                                 "'\n[[component]]\nname = \"Core\"\nrequired = true\nsteps = [" +
                                 Replaced(c.steps, held_win, to_win) + "]\n";
    const std::string setup = Build(dir, "setup", manifest);
    const std::string log = dir + "/run.log";
    std::optional<Holder> holder;
    if (c.hold) {
      holder.emplace(dir, HolderProgram(), std::vector<std::string>{held});
      ASSERT_TRUE(holder->held());
    }
    EXPECT_EQ(RunSilently(Quoted(setup) + " /silent /log=" + Quoted(log)), c.exit_code);
    if (holder) {
      EXPECT_EQ(holder->Close(), 0);
    }
    const std::vector<std::string> lines = LogLines(log);
    EXPECT_TRUE(HasLine(lines, Replaced(c.log_line, held_win, to_win))) << Slurp(log);
    EXPECT_TRUE(HasLine(lines, "Exit code: " + std::to_string(c.exit_code))) << Slurp(log);
    EXPECT_EQ(PendingOperations().find("held-" + std::string(c.name)) != std::string::npos, c.pending);
  }
}

// The uninstaller too, when an installed file is in use; its own temporary
// copy, which a restart deletes as well, does not count (the control).
TEST(RestartExit, AnUninstallThatLeavesAFileToTheRestartEndsWith3010) {
  for (bool hold : {true, false}) {
    SCOPED_TRACE(hold ? "held" : "free");
    const std::string dir = ScratchDir(std::string("restart_uninstall_") + (hold ? "held" : "free"));
    const std::string target = dir + "/installed";
    WriteText(dir + "/src/data.txt", "data\r\n");
    const std::string manifest = "[product]\nname = \"Restart Product\"\n[wizard]\ninstall_dir = '" +
                                 WinPath(target) +
                                 "'\n[[component]]\nname = \"Core\"\nrequired = true\n  [[component.files]]\n"
                                 "  source = \"src\"\n  recursive = true\n[uninstaller]\nregister = false\n";
    const std::string setup = Build(dir, "setup", manifest);
    ASSERT_EQ(RunSilently(Quoted(setup) + " /silent"), 0);
    ASSERT_TRUE(fs::exists(target + "/data.txt"));
    const std::string log = dir + "/uninstall.log";
    std::optional<Holder> holder;
    if (hold) {
      holder.emplace(dir, HolderProgram(), std::vector<std::string>{target + "/data.txt"});
      ASSERT_TRUE(holder->held());
    }
    EXPECT_EQ(RunSilently(Quoted(target + "/uninstall.exe") + " /silent /log=" + Quoted(log)),
              hold ? kRestartRequired : 0)
        << Slurp(log);
    if (holder) {
      EXPECT_EQ(holder->Close(), 0);
    }
    EXPECT_EQ(HasLine(LogLines(log), "Delete on reboot: " + WinPath(target) + "\\data.txt"), hold) << Slurp(log);
  }
}

// ---------------------------------------------------------------------------
// The folders an installation created

// /dir= into two new levels below a folder that was there: the uninstall
// removes both when they are empty, keeps the one that holds a user's file
// (and so its parent), and never the folder that was there before, empty as
// it is.
TEST(CreatedFolders, TheUninstallRemovesTheFoldersTheInstallCreatedThatAreEmpty) {
  struct Case {
    const char* name;
    const char* user_file;  // below "there", or none
    bool tools_stays, app_stays;
  };
  const Case cases[] = {
      {"empty", nullptr, false, false},
      {"user file in the upper level", "tools/notes.txt", true, false},
      {"user file in the install folder", "tools/app/notes.txt", true, true},
  };
  RegistryKeysGuard keys({"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuolveraE2ECreated"});
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = ScratchDir("created_folders_" + std::to_string(index++));
    const std::string there = dir + "/there";
    fs::create_directories(there);
    WriteText(dir + "/src/app.txt", "app\r\n");
    const std::string manifest =
        "[product]\nname = \"Created Product\"\nid = \"QuolveraE2ECreated\"\n[[component]]\nname = \"Core\"\n"
        "required = true\n  [[component.files]]\n  source = \"src\"\n  recursive = true\n[uninstaller]\n";
    const std::string setup = Build(dir, "setup", manifest);
    const std::string app = there + "/tools/app";
    ASSERT_EQ(RunSilently(Quoted(setup) + " /silent /dir=" + Quoted(app)), 0);
    ASSERT_TRUE(fs::exists(app + "/app.txt"));
    if (c.user_file) WriteText(there + "/" + c.user_file, "the user's\r\n");
    EXPECT_EQ(RunSilently(Quoted(app + "/uninstall.exe") + " /silent"), 0);
    EXPECT_TRUE(fs::is_directory(there)) << "there before the installation";
    EXPECT_EQ(fs::exists(there + "/tools"), c.tools_stays);
    EXPECT_EQ(fs::exists(app), c.app_stays);
    EXPECT_FALSE(fs::exists(app + "/app.txt"));
    EXPECT_TRUE(!c.user_file || fs::exists(there + "/" + c.user_file));
  }
}

}  // namespace
}  // namespace quolvera::e2e
