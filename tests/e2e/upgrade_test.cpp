// Installing over a product in use and over an older version, under Wine: a
// run that leaves an operation to the next restart ends with 3010, the
// folders an installation created go with its uninstall, and what a new
// version no longer installs goes with the upgrade.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "e2e_support.h"

namespace quolvera::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kRestartRequired = 3010;
constexpr int kUninstallAborted = 18;                            // the uninstall instructions aborted
constexpr int kButtonYes = 6, kButtonNo = 7, kButtonCancel = 2;  // IDYES, IDNO, IDCANCEL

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

  // Whether it still runs (it may have been closed by others).
  bool Running() {
    if (pid_ < 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }

  // Asks its window to close and waits for its end; its exit code (0 when
  // it was closed through its window).
  int Close() {
    if (!Running()) return exit_code_;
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
    const std::string manifest =
        "[product]\nname = \"Restart Product\"\n[wizard]\ninstall_dir = '" + WinPath(dir + "/installed") +
        "'\n[[component]]\nname = \"Core\"\nrequired = true\nsteps = [" + Replaced(c.steps, held_win, to_win) + "]\n";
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
    const std::string manifest = "[product]\nname = \"Restart Product\"\n[wizard]\ninstall_dir = '" + WinPath(target) +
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

// ---------------------------------------------------------------------------
// What a new version no longer installs

constexpr char kUpgradeEntry[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuolveraE2EUpgrade";
constexpr char kUpgradeKey[] = "HKLM\\Software\\QuolveraE2EUpgrade";
constexpr char kMenuFolder[] = "Quolvera Upgrade E2E";
constexpr char kOldMenuFolder[] = "Quolvera Upgrade E2E Old";

// The files below dir, as paths relative to it ("sub/a.txt").
std::set<std::string> FilesBelow(const std::string& dir) {
  std::set<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
    found.insert(fs::relative(entry.path(), dir).generic_string() + (entry.is_directory() ? "/" : ""));
  }
  return found;
}

// The Linux path of the Start menu's programs folder the installer writes to
// ($SMPROGRAMS), found by the folder that version 1 made in it.
std::string MenuFolderParent() {
  std::error_code error;
  const std::string drive = std::string(std::getenv("WINEPREFIX")) + "/drive_c";
  for (auto it = fs::recursive_directory_iterator(drive, fs::directory_options::skip_permission_denied, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && it->path().filename() == kMenuFolder) return it->path().parent_path().string();
  }
  return "";
}

std::string RegValues(const std::string& key) { return RunWine({"reg", "query", key}).output; }

std::string UpgradeManifest(const std::string& version, const std::string& install_dir, const std::string& rest) {
  return "[product]\nname = \"Upgrade Product\"\nid = \"QuolveraE2EUpgrade\"\nversion = \"" + version +
         "\"\n[wizard]\ninstall_dir = '" + install_dir + "'\n[[component]]\nname = \"Core\"\nrequired = true\n" + rest +
         "[uninstaller]\n";
}

std::string FilesOf(const std::string& source, bool keep_on_upgrade = false) {
  return "  [[component.files]]\n  source = \"" + source + "\"\n  recursive = true\n" +
         (keep_on_upgrade ? "  keep_on_upgrade = true\n" : "");
}

std::string Shortcut(const std::string& path) {
  return "  [[component.shortcuts]]\n  path = '$SMPROGRAMS\\" + path + "'\n  target = '$INSTDIR\\app.txt'\n";
}

std::string RegistryValue(const std::string& name, const std::string& extra = "") {
  return "  [[component.registry]]\n  root = \"HKLM\"\n  key = 'Software\\QuolveraE2EUpgrade" + extra +
         "'\n  name = \"" + name + "\"\n  string = \"" + name + " data\"\n";
}

// Version 2 drops a file, a folder of files, a shortcut with its folder, a
// registry value and a registry key that version 1 installed; a file kept on
// upgrade stays. Afterwards the machine holds exactly version 2's set, with
// one Add/Remove Programs entry; a rebuilt version 2 with one file fewer
// removes that one too, a reinstall of it nothing; the uninstall leaves
// nothing of any version.
TEST(DroppedFiles, AnUpgradeLeavesExactlyTheNewVersionsSet) {
  const std::string dir = ScratchDir("dropped_files");
  const std::string target = dir + "/installed";
  RegistryKeysGuard keys({kUpgradeEntry, kUpgradeKey});
  WriteText(dir + "/v1/app.txt", "version 1\r\n");
  WriteText(dir + "/v1/dropped.txt", "only in version 1\r\n");
  WriteText(dir + "/v1/old/deeper/old.txt", "only in version 1\r\n");
  WriteText(dir + "/v1keep/settings.ini", "[user]\r\n");
  WriteText(dir + "/v2/app.txt", "version 2\r\n");
  WriteText(dir + "/v2/new.txt", "only in version 2\r\n");
  WriteText(dir + "/v2/later-dropped.txt", "in the first build of version 2\r\n");
  const std::string common = Shortcut(std::string(kMenuFolder) + "\\App.lnk") + RegistryValue("Kept");
  const std::string v1 =
      Build(dir, "v1",
            UpgradeManifest("1.0", WinPath(target),
                            FilesOf("v1") + FilesOf("v1keep", true) + common +
                                Shortcut(std::string(kMenuFolder) + "\\Old.lnk") +
                                Shortcut(std::string(kOldMenuFolder) + "\\Old.lnk") + RegistryValue("Dropped") +
                                RegistryValue("Gone", "\\OldKey") + "  uninstall = \"key\"\n"));
  const std::string v2 = Build(dir, "v2", UpgradeManifest("2.0", WinPath(target), FilesOf("v2") + common));

  ASSERT_EQ(RunSilently(Quoted(v1) + " /silent"), 0);
  const std::string menu = MenuFolderParent();
  ASSERT_FALSE(menu.empty());
  ASSERT_TRUE(fs::exists(menu + "/" + kOldMenuFolder + "/Old.lnk"));
  ASSERT_NE(RegValues(kUpgradeKey).find("Dropped"), std::string::npos);
  ASSERT_EQ(RunWine({"reg", "query", std::string(kUpgradeKey) + "\\OldKey"}).exit_code, 0);

  ASSERT_EQ(RunSilently(Quoted(v2) + " /silent"), 0);
  const std::set<std::string> v2_set = {"app.txt", "later-dropped.txt", "new.txt", "settings.ini", "uninstall.exe"};
  EXPECT_EQ(FilesBelow(target), v2_set);
  EXPECT_EQ(Slurp(target + "/app.txt"), "version 2\r\n");
  EXPECT_EQ(FilesBelow(menu + "/" + kMenuFolder), std::set<std::string>{"App.lnk"});
  EXPECT_FALSE(fs::exists(menu + "/" + kOldMenuFolder)) << "the dropped shortcut's folder went with it";
  const std::string values = RegValues(kUpgradeKey);
  EXPECT_NE(values.find("Kept"), std::string::npos) << values;
  EXPECT_EQ(values.find("Dropped"), std::string::npos) << values;
  EXPECT_NE(RunWine({"reg", "query", std::string(kUpgradeKey) + "\\OldKey"}).exit_code, 0);
  const std::string entries =
      RunWine({"reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}).output;
  size_t count = 0;
  for (size_t at = entries.find("QuolveraE2EUpgrade"); at != std::string::npos;
       at = entries.find("QuolveraE2EUpgrade", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << entries;

  // A rebuilt version 2 without one file removes it; installed again, it
  // removes nothing.
  fs::remove(dir + "/v2/later-dropped.txt");
  const std::string v2b = Build(dir, "v2b", UpgradeManifest("2.0", WinPath(target), FilesOf("v2") + common));
  std::set<std::string> v2b_set = v2_set;
  v2b_set.erase("later-dropped.txt");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(RunSilently(Quoted(v2b) + " /silent"), 0);
    EXPECT_EQ(FilesBelow(target), v2b_set);
    EXPECT_EQ(FilesBelow(menu + "/" + kMenuFolder), std::set<std::string>{"App.lnk"});
    EXPECT_NE(RegValues(kUpgradeKey).find("Kept"), std::string::npos);
  }

  EXPECT_EQ(RunSilently(Quoted(target + "/uninstall.exe") + " /silent"), 0);
  EXPECT_FALSE(fs::exists(target)) << "left: " << testing::PrintToString(FilesBelow(target));
  EXPECT_FALSE(fs::exists(menu + "/" + kMenuFolder));
  EXPECT_EQ(RegValues(kUpgradeKey).find("Kept"), std::string::npos);
  EXPECT_NE(RunWine({"reg", "query", kUpgradeEntry}).exit_code, 0);
}

// A record of the older form, as installers wrote it before owned files had
// a chain of their own: the owned settings.ini sits on the files chain with
// the installed files, and the record has no "form" value and no kept, links
// or registry chain. Version 2 drops app-old.txt and no longer names
// settings.ini at all. Over such a record the upgrade deletes nothing of it
// (it cannot tell the user's data from the dropped files), and the record
// stays of the older form; the uninstall still removes all. The same record
// with "form" = "2" (the newer form, the control) loses both to the upgrade.
TEST(DroppedFiles, AnUpgradeOverARecordOfTheOlderFormDeletesNoneOfItsFiles) {
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "newer form" : "older form");
    const std::string dir = ScratchDir(std::string("older_record_") + (marked ? "marked" : "older"));
    const std::string target = dir + "/installed";
    RegistryKeysGuard keys({kUpgradeEntry, kUpgradeKey});
    WriteText(target + "/app.txt", "version 1\r\n");
    WriteText(target + "/app-old.txt", "only in version 1\r\n");
    WriteText(target + "/settings.ini", "[user]\r\nName=the user's own\r\n");
    const std::string files = std::string(kUpgradeEntry) + "\\Files";
    const std::string win_target = WinPath(target);
    const std::vector<std::pair<std::string, std::string>> record = {
        {"files", "f5e0c1a7d.1"},
        {"f5e0c1a7d.1", win_target + "\\app.txt"},
        {"f5e0c1a7d.1>", "f5e0c1a7d.2"},
        {"f5e0c1a7d.2", win_target + "\\app-old.txt"},
        {"f5e0c1a7d.2>", "f0b93e2c4.1"},
        {"f0b93e2c4.1", win_target + "\\settings.ini"},  // an owned file, as the older form kept it
        {"f0b93e2c4.1>", ""},
        {"dirs", "d7a61f0e2.1"},
        {"d7a61f0e2.1", win_target},
        {"d7a61f0e2.1>", ""},
    };
    for (const auto& [name, data] : record) {
      ASSERT_EQ(RunWine({"reg", "add", files, "/v", name, "/d", data, "/f"}).exit_code, 0) << name;
    }
    if (marked) {
      ASSERT_EQ(RunWine({"reg", "add", files, "/v", "form", "/d", "2", "/f"}).exit_code, 0);
    }
    for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{{"DisplayName", "Upgrade Product"},
                                                                                     {"InstallLocation", win_target}}) {
      ASSERT_EQ(RunWine({"reg", "add", kUpgradeEntry, "/v", name, "/d", data, "/f"}).exit_code, 0) << name;
    }

    WriteText(dir + "/v2/app.txt", "version 2\r\n");
    const std::string v2 = Build(dir, "v2", UpgradeManifest("2.0", win_target, FilesOf("v2")));
    ASSERT_EQ(RunSilently(Quoted(v2) + " /silent"), 0);
    EXPECT_EQ(Slurp(target + "/app.txt"), "version 2\r\n");
    const std::set<std::string> left =
        marked ? std::set<std::string>{"app.txt", "uninstall.exe"}
               : std::set<std::string>{"app-old.txt", "app.txt", "settings.ini", "uninstall.exe"};
    EXPECT_EQ(FilesBelow(target), left);
    if (!marked) {
      EXPECT_EQ(Slurp(target + "/settings.ini"), "[user]\r\nName=the user's own\r\n");
    }
    const std::string form = RunWine({"reg", "query", files, "/v", "form"}).output;
    EXPECT_EQ(form.find("REG_SZ") != std::string::npos, marked) << "a record of the older form stays one: " << form;

    EXPECT_EQ(RunSilently(Quoted(target + "/uninstall.exe") + " /silent"), 0);
    EXPECT_FALSE(fs::exists(target)) << "left: " << testing::PrintToString(FilesBelow(target));
    EXPECT_NE(RunWine({"reg", "query", kUpgradeEntry}).exit_code, 0);
  }
}

// ---------------------------------------------------------------------------
// Files in use

// Version 1's program runs from the install directory, holding its own file,
// while version 2 replaces it. Asked, "Yes" closes it and replaces the file;
// "No" replaces it at the next restart (3010); a silent run without
// /closeapps does that without asking, and with /closeapps closes it;
// "Cancel" stops the installation. The file is never written in part: it is
// version 1's or version 2's.
TEST(FilesInUse, ARunningProgramIsClosedOnRequestOrReplacedAtTheRestart) {
  struct Case {
    const char* name;
    const char* switches;  // none: started as a user starts it, answering the box
    int answer;            // the box's button, or 0 for none
    int exit_code;
    bool replaced;  // the program's file is version 2's now
  };
  const Case cases[] = {
      {"yes", nullptr, kButtonYes, 0, true},
      {"no", nullptr, kButtonNo, kRestartRequired, false},
      {"silent", "/silent", 0, kRestartRequired, false},
      {"closeapps", "/silent /closeapps", 0, 0, true},
      // Cancel stops the installation: a failure, with nothing replaced and nothing left to the restart.
      {"cancel", nullptr, kButtonCancel, 1, false},
  };
  const std::string program = Slurp(HolderProgram());
  ASSERT_GT(program.size(), 1000u);
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = ScratchDir("in_use_" + std::to_string(index++));
    const std::string target = dir + "/installed";
    WriteText(dir + "/v1/app.exe", program);
    const std::string v2_program = program + "version 2";
    WriteText(dir + "/v2/app.exe", v2_program);
    auto manifest = [&](const char* source) {
      return "[product]\nname = \"In Use Product\"\n[wizard]\ninstall_dir = '" + WinPath(target) +
             "'\n[[component]]\nname = \"Core\"\nrequired = true\n  [[component.files]]\n  source = \"" + source +
             "\"\n  recursive = true\n[uninstaller]\nregister = false\n";
    };
    const std::string v1 = Build(dir, "v1", manifest("v1"));
    const std::string v2 = Build(dir, "v2", manifest("v2"));
    ASSERT_EQ(RunSilently(Quoted(v1) + " /silent"), 0);
    Holder running(dir, target + "/app.exe", {});
    ASSERT_TRUE(running.held());

    const std::string log = dir + "/v2.log";
    if (c.switches) {
      EXPECT_EQ(RunSilently(Quoted(v2) + " " + c.switches + " /log=" + Quoted(log)), c.exit_code);
    } else {
      BoxesSeen seen = RunAnsweringBoxes(v2, {c.answer});
      ASSERT_EQ(seen.texts.size(), 1u) << seen.driver_output;
      EXPECT_NE(seen.texts[0].find("in use by:\r\n  app.exe\r\n"), std::string::npos) << seen.texts[0];
      EXPECT_EQ(seen.exit_code, c.exit_code) << seen.driver_output;
    }
    EXPECT_EQ(running.Running(), !c.replaced) << "closed only when asked to";
    EXPECT_EQ(Slurp(target + "/app.exe"), c.replaced ? v2_program : program);
    const bool pending = PendingOperations().find(WinPath(target) + "\\app.exe") != std::string::npos;
    EXPECT_EQ(pending, c.exit_code == kRestartRequired);
    if (c.switches) {
      EXPECT_EQ(HasLine(LogLines(log), "Replace on reboot: " + WinPath(target) + "\\app.exe"), !c.replaced)
          << Slurp(log);
    }
    EXPECT_EQ(running.Close(), 0);
  }
}

// The uninstaller before it deletes a file that a running program holds:
// the same box names the program. "Yes" closes it and deletes the file; "No"
// deletes it at the next restart (3010); a silent run without /closeapps
// does that without asking, and with /closeapps closes it; "Cancel" stops
// the uninstall (18), leaving the file and the program as they were.
TEST(FilesInUse, TheUninstallerClosesARunningProgramOnRequestOrDeletesItsFileAtTheRestart) {
  struct Case {
    const char* name;
    const char* switches;  // none: the uninstall wizard, answering the box
    int answer;
    int exit_code;
    bool deleted;  // the program's file is gone now, and the program closed
  };
  const Case cases[] = {
      {"yes", nullptr, kButtonYes, 0, true},
      {"no", nullptr, kButtonNo, kRestartRequired, false},
      {"silent", "/silent", 0, kRestartRequired, false},
      {"closeapps", "/silent /closeapps", 0, 0, true},
      {"cancel", nullptr, kButtonCancel, kUninstallAborted, false},
  };
  const std::string program = Slurp(HolderProgram());
  ASSERT_GT(program.size(), 1000u);
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = ScratchDir("uninstall_in_use_" + std::to_string(index++));
    const std::string target = dir + "/installed";
    WriteText(dir + "/src/app.exe", program);
    const std::string setup =
        Build(dir, "setup",
              "[product]\nname = \"In Use Product\"\n[wizard]\ninstall_dir = '" + WinPath(target) +
                  "'\n[[component]]\nname = \"Core\"\nrequired = true\n  [[component.files]]\n  source = \"src\"\n"
                  "  recursive = true\n[uninstaller]\nregister = false\n");
    ASSERT_EQ(RunSilently(Quoted(setup) + " /silent"), 0);
    Holder running(dir, target + "/app.exe", {});
    ASSERT_TRUE(running.held());

    const std::string uninstaller = target + "/uninstall.exe";
    if (c.switches) {
      const std::string log = dir + "/uninstall.log";
      EXPECT_EQ(RunSilently(Quoted(uninstaller) + " " + c.switches + " /log=" + Quoted(log)), c.exit_code)
          << Slurp(log);
      EXPECT_EQ(HasLine(LogLines(log), "Delete on reboot: " + WinPath(target) + "\\app.exe"), !c.deleted) << Slurp(log);
    } else {
      ProcessResult r = RunDriver({"start",
                                   WinPath(uninstaller),
                                   "follow",
                                   "=In Use Product Uninstall: Confirmation",
                                   "20000",
                                   "click",
                                   "1",
                                   "wait",
                                   "new:class=#32770",
                                   "20000",
                                   "dump",
                                   "click",
                                   std::to_string(c.answer),
                                   "wait",
                                   "=In Use Product Uninstall: Completed",
                                   "60000",
                                   "click",
                                   "1",
                                   "exit",
                                   "20000"});
      EXPECT_NE(ControlText(r.output, 65535).find("in use by:\r\n  app.exe\r\n"), std::string::npos) << r.output;
      EXPECT_EQ(LastExit(r.output), c.exit_code) << r.output;
    }
    EXPECT_EQ(running.Running(), !c.deleted) << "closed only when asked to";
    EXPECT_EQ(fs::exists(target + "/app.exe"), !c.deleted);
    const bool pending = PendingOperations().find(WinPath(target) + "\\app.exe") != std::string::npos;
    EXPECT_EQ(pending, c.exit_code == kRestartRequired);
    EXPECT_EQ(running.Close(), 0);
  }
}

// Where the installer asks the Restart Manager first: it loads rstrtmgr.dll
// from the system folder only. One planted beside the installer (a
// Downloads folder) with Wine told to prefer a DLL found there is never
// loaded, though a program that loads it by its bare name takes it (the
// control); Wine's own reports nobody, so our search names the holder. With
// no Restart Manager at all (as before Vista: Wine told to load none) the
// run is the same. Either way "Yes" closes the program and replaces its file.
TEST(FilesInUse, TheRestartManagerComesFromTheSystemFolderOnlyAndMissingItChangesNothing) {
  struct Case {
    const char* name;
    const char* overrides;  // Wine's DLL overrides for the run
    bool planted;           // a planted rstrtmgr.dll lies beside the installer
  };
  const Case cases[] = {
      {"Wine's Restart Manager, another planted beside the installer", "rstrtmgr=n,b", true},
      {"no Restart Manager", "rstrtmgr=", false},
  };
  const std::string program = Slurp(HolderProgram());
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = ScratchDir("restart_manager_" + std::to_string(index++));
    const std::string markers = dir + "/markers";
    fs::create_directories(markers);
    ScopedEnvironment overrides("QUOLVERA_DLL_OVERRIDES", c.overrides);
    ScopedEnvironment marker_dir("QUOLVERA_MARKERS", WinPath(markers));
    const std::string target = dir + "/installed";
    WriteText(dir + "/v1/app.exe", program);
    WriteText(dir + "/v2/app.exe", program + "version 2");
    auto manifest = [&](const char* source) {
      return "[product]\nname = \"In Use Product\"\n[wizard]\ninstall_dir = '" + WinPath(target) +
             "'\n[[component]]\nname = \"Core\"\nrequired = true\n  [[component.files]]\n  source = \"" + source +
             "\"\n  recursive = true\n[uninstaller]\nregister = false\n";
    };
    const std::string v1 = Build(dir, "v1", manifest("v1"));
    const std::string v2 = Build(dir, "v2", manifest("v2"));
    auto planted_loads = [&] {
      int count = 0;
      for (auto& file : fs::directory_iterator(markers)) {
        std::string name = file.path().filename().string();
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        count += name.rfind("dll-rstrtmgr.dll-", 0) == 0;
      }
      return count;
    };
    if (c.planted) {
      fs::copy_file(BinDir() + "/quolvera-planted.dll", dir + "/rstrtmgr.dll");
      fs::copy_file(BinDir() + "/quolvera-attack.exe", dir + "/naive.exe");
      ProcessResult naive = RunWine({dir + "/naive.exe", "load", "rstrtmgr.dll"});
      ASSERT_EQ(planted_loads(), 1) << "the control: a load by bare name takes the planted one\n" << naive.output;
      fs::remove_all(markers);
      fs::create_directories(markers);
    }
    ASSERT_EQ(RunSilently(Quoted(v1) + " /silent"), 0);
    Holder running(dir, target + "/app.exe", {});
    ASSERT_TRUE(running.held());
    BoxesSeen seen = RunAnsweringBoxes(v2, {kButtonYes});
    ASSERT_EQ(seen.texts.size(), 1u) << seen.driver_output;
    EXPECT_NE(seen.texts[0].find("in use by:\r\n  app.exe\r\n"), std::string::npos) << seen.texts[0];
    EXPECT_EQ(seen.exit_code, 0) << seen.driver_output;
    EXPECT_FALSE(running.Running());
    EXPECT_EQ(Slurp(target + "/app.exe"), program + "version 2");
    EXPECT_EQ(planted_loads(), 0);
  }
}

}  // namespace
}  // namespace quolvera::e2e
