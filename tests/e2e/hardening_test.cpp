// Attacks on installers and uninstallers under Wine, with the controls that
// show each attack works on a program without the defence:
//   - DLLs planted under the names of system DLLs next to the installer, next
//     to the uninstaller and in the temporary directory, with Wine told to
//     prefer such files to its own (the search order of Windows);
//   - a racer that tries to get its program run in place of the
//     uninstaller's temporary copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "e2e_support.h"
#include "uninstaller.h"

namespace quolvera::e2e {
namespace {

using writer::MakeInstruction;
namespace fs = std::filesystem;

// Every DLL a trace of the wizard and the uninstaller shows loaded
// (WINEDEBUG=+loaddll), but for ntdll, kernel32 and kernelbase, which the
// system loads before the program's first instruction, and Wine's display
// driver, which it loads by its full path.
const char* const kPlantedNames[] = {"version.dll", "comctl32.dll", "uxtheme.dll", "dwmapi.dll",  "msimg32.dll",
                                     "imm32.dll",   "user32.dll",   "gdi32.dll",   "win32u.dll",  "advapi32.dll",
                                     "sechost.dll", "rpcrt4.dll",   "ole32.dll",   "combase.dll", "msvcrt.dll",
                                     "ucrtbase.dll", "zlib1.dll",   "shell32.dll", "shlwapi.dll"};
const char kNativeFirst[] =
    "version,comctl32,uxtheme,dwmapi,msimg32,imm32,user32,gdi32,win32u,advapi32,sechost,rpcrt4,ole32,combase,msvcrt,"
    "ucrtbase,zlib1,shell32,shlwapi=n,b";
// Those a program without the defences loads from its own folder when it
// asks for them by name (the others it has loaded already at its start).
const char* const kControlNames[] = {"version.dll", "comctl32.dll", "uxtheme.dll", "dwmapi.dll", "msimg32.dll"};

std::vector<std::string> Markers(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& file : fs::directory_iterator(dir)) names.push_back(file.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void ClearMarkers(const std::string& dir) {
  for (auto& file : fs::directory_iterator(dir)) fs::remove(file.path());
}

// How many markers name the planted DLL `dll` (its file name as loaded).
int CountDllMarkers(const std::vector<std::string>& markers, const std::string& dll) {
  int count = 0;
  for (const std::string& m : markers) {
    std::string lower = m;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    count += lower.rfind("dll-" + dll + "-", 0) == 0;
  }
  return count;
}

// Plants all names, or with control only those of kControlNames: a program
// without the defences imports user32 and the DLLs below it, and planted
// ones of those would end it before it could show anything.
void Plant(const std::string& dir, bool control = false) {
  for (const char* name : kPlantedNames) {
    if (control && std::find_if(std::begin(kControlNames), std::end(kControlNames), [&](const char* c) {
                     return std::string(c) == name;
                   }) == std::end(kControlNames)) {
      continue;
    }
    fs::copy_file(BinDir() + "/quolvera-planted.dll", dir + "/" + name, fs::copy_options::overwrite_existing);
  }
}

void Unplant(const std::string& dir) {
  for (const char* name : kPlantedNames) fs::remove(dir + "/" + name);
}

// Planted DLLs in every temporary directory of the prefix, removed again at
// the end of the test.
struct PlantedTemp {
  explicit PlantedTemp(bool control = false) {
    for (const std::string& dir : TempDirs()) Plant(dir, control);
  }
  ~PlantedTemp() {
    for (const std::string& dir : TempDirs()) Unplant(dir);
  }
};

// A wizard installer that compares a version (so it needs version.dll) and
// shows the install page (comctl32's progress bar), with an uninstaller that
// does the same and removes a file.
struct Product {
  explicit Product(const std::string& name) : dir(ScratchDir(name)), title("Hardening " + name + " Uninstall") {
    writer::InstallScript s;
    s.header.caption = s.Text("Hardening Test Setup");
    s.header.default_install_dir = s.Text(WinPath(dir + "/target"));
    writer::DataArea data;
    const std::string content = "installed";
    const int32_t block = data.Add(Bytes(content.begin(), content.end()), writer::BlockKind::kCompressed);
    s.AddSection("Core", {MakeInstruction(OP_CREATE_DIR, s.Text("$INSTDIR")),
                          MakeInstruction(OP_SET_OUTPUT_DIR, s.Text("$INSTDIR")),
                          MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("data.txt"), block, -1, -1),
                          MakeInstruction(OP_COMPARE_VERSIONS, s.Text("$SYSDIR\\kernel32.dll"),
                                          s.Text("$SYSDIR\\user32.dll"), 0, 0, 0)});
    writer::UninstallScript u;
    u.header.name = u.Text("Hardening " + name);
    u.header.confirm_text = u.Text("This removes the hardening test product.");
    u.instructions = {
        MakeInstruction(OP_COMPARE_VERSIONS, u.Text("$SYSDIR\\kernel32.dll"), u.Text("$SYSDIR\\user32.dll"), 0, 0, 0),
        MakeInstruction(OP_DELETE_FILES, u.Text("$INSTDIR\\data.txt"), 0)};
    u.header.body = {0, 2};
    writer::AddUninstaller(s, data, Stub(), writer::StubIcon(Stub()), u, "uninst.exe");
    setup = dir + "/setup.exe";
    writer::WriteFile(setup, Finish(s, data, DH_CHECKSUM));
    uninstaller = dir + "/target/uninst.exe";
  }

  // Installs through the wizard: the install page runs and shows Completed.
  void Install() const {
    ProcessResult r = RunDriver(
        {"start", WinPath(setup), "wait", "=Hardening Test Setup: Completed", "20000", "click", "1", "exit", "20000"});
    ASSERT_EQ(LastExit(r.output), 0) << r.output;
    ASSERT_TRUE(fs::exists(uninstaller)) << r.output;
  }

  // Starts the uninstaller; its copy shows the wizard; cancel or uninstall.
  // The started uninstaller ends with its copy's result.
  ProcessResult Uninstall(bool confirm) const {
    std::vector<std::string> steps = {"start", WinPath(uninstaller), "follow", "=" + title + ": Confirmation",
                                      "20000"};
    if (confirm) {
      steps.insert(steps.end(), {"click", "1", "wait", "=" + title + ": Completed", "20000", "click", "1"});
    } else {
      steps.insert(steps.end(), {"click", "2"});
    }
    steps.insert(steps.end(), {"exit", "20000"});
    return RunDriver(steps);
  }

  std::string dir;
  std::string title;
  std::string setup;
  std::string uninstaller;
};

// Stops the racer and removes what it left in the temporary directories:
// its own files, and the copy folders it planted DLLs in or made anew.
std::string StopRacer(int racer, const std::string& output) {
  std::ofstream(TempDirs().at(0) + "/quolvera-race-stop");
  WaitBackground(racer);
  for (const std::string& temp : TempDirs()) {
    for (auto& entry : fs::directory_iterator(temp)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("quolvera-race", 0) == 0 || name.rfind("~KOVAu_", 0) == 0 || name.find("~KOVAu_.exe") == 1) {
        fs::remove_all(entry.path());
      }
    }
  }
  std::ifstream in(output);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(DllPlanting, ANaiveProgramLoadsThePlantedDlls) {
  // The control: under these overrides Wine takes a planted DLL from a
  // program's own folder, also when the system loads it on the program's
  // behalf; so the test below can fail.
  const std::string markers = ScratchDir("planting_control_markers");
  ScopedEnvironment overrides("QUOLVERA_DLL_OVERRIDES", kNativeFirst);
  ScopedEnvironment marker_dir("QUOLVERA_MARKERS", WinPath(markers));
  const std::string dir = ScratchDir("planting_control");
  Plant(dir, true);
  fs::copy_file(BinDir() + "/quolvera-attack.exe", dir + "/naive.exe");
  std::vector<std::string> load = {dir + "/naive.exe", "load"};
  load.insert(load.end(), std::begin(kControlNames), std::end(kControlNames));
  ProcessResult r = RunWine(load);
  std::vector<std::string> seen = Markers(markers);
  for (const char* name : kControlNames) EXPECT_EQ(CountDllMarkers(seen, name), 1) << name << "\n" << r.output;
  // Common controls taken from the system folder still bring a planted
  // version.dll and comctl32.dll along.
  ClearMarkers(markers);
  r = RunWine({dir + "/naive.exe", "controls"});
  seen = Markers(markers);
  EXPECT_GE(CountDllMarkers(seen, "version.dll"), 1) << testing::PrintToString(seen) << r.output;
  // The same from the temporary directory, where the old copies ran.
  ClearMarkers(markers);
  PlantedTemp planted_temp(true);
  const std::string temp = TempDirs().at(0);
  fs::copy_file(BinDir() + "/quolvera-attack.exe", temp + "/quolvera-naive.exe", fs::copy_options::overwrite_existing);
  r = RunWine({temp + "/quolvera-naive.exe", "load", "version.dll", "comctl32.dll"});
  fs::remove(temp + "/quolvera-naive.exe");
  seen = Markers(markers);
  EXPECT_EQ(CountDllMarkers(seen, "version.dll"), 1) << testing::PrintToString(seen) << r.output;
  EXPECT_EQ(CountDllMarkers(seen, "comctl32.dll"), 1) << testing::PrintToString(seen) << r.output;
}

TEST(DllPlanting, NoPlantedDllIsLoadedByTheInstallerTheUninstallerOrItsCopy) {
  const std::string markers = ScratchDir("planting_markers");
  ScopedEnvironment overrides("QUOLVERA_DLL_OVERRIDES", kNativeFirst);
  ScopedEnvironment marker_dir("QUOLVERA_MARKERS", WinPath(markers));
  Product product("planting");
  Plant(product.dir);
  fs::create_directories(product.dir + "/target");
  Plant(product.dir + "/target");  // next to the uninstaller
  PlantedTemp planted_temp;
  product.Install();
  EXPECT_EQ(Markers(markers), std::vector<std::string>{}) << "the installer loaded a planted DLL";
  ProcessResult r = product.Uninstall(true);
  EXPECT_EQ(LastExit(r.output), 0) << r.output;
  EXPECT_FALSE(fs::exists(product.dir + "/target/data.txt")) << r.output;
  EXPECT_EQ(Markers(markers), std::vector<std::string>{}) << "the uninstaller or its copy loaded a planted DLL";
}

TEST(TempCopyRace, TheRacerWinsAgainstANaiveRelaunch) {
  // The control: a copy made under a known name, closed and then started
  // gets swapped for the racer's program.
  const std::string markers = ScratchDir("race_control_markers");
  ScopedEnvironment marker_dir("QUOLVERA_MARKERS", WinPath(markers));
  const std::string dir = ScratchDir("race_control");
  const int racer =
      StartBackground({BinDir() + "/quolvera-attack.exe", "race", WinPath(BinDir() + "/quolvera-payload.exe"),
                       WinPath(BinDir() + "/quolvera-planted.dll"), "20000"},
                      dir + "/racer.out");
  ProcessResult naive = RunWine({BinDir() + "/quolvera-attack.exe", "naive-relaunch", "20"});
  const std::string racer_report = StopRacer(racer, dir + "/racer.out");
  int payload_runs = 0;
  for (const std::string& m : Markers(markers)) payload_runs += m.rfind("payload-", 0) == 0;
  EXPECT_GE(payload_runs, 1) << naive.output << racer_report;
}

TEST(TempCopyRace, NoSwappedOrPreCreatedCopyEverRuns) {
  const std::string markers = ScratchDir("race_markers");
  ScopedEnvironment overrides("QUOLVERA_DLL_OVERRIDES", kNativeFirst);
  ScopedEnvironment marker_dir("QUOLVERA_MARKERS", WinPath(markers));
  Product product("race");
  product.Install();
  const int racer =
      StartBackground({BinDir() + "/quolvera-attack.exe", "race", WinPath(BinDir() + "/quolvera-payload.exe"),
                       WinPath(BinDir() + "/quolvera-planted.dll"), "120000"},
                      product.dir + "/racer.out");
  // Rounds until a time budget is spent: each uninstall's copy must be ours
  // (its wizard appears) and nothing of the racer's may run.
  const auto start = std::chrono::steady_clock::now();
  int rounds = 0;
  while (rounds < 40 && std::chrono::steady_clock::now() - start < std::chrono::seconds(25)) {
    ProcessResult r = product.Uninstall(false);
    ++rounds;
    EXPECT_EQ(LastExit(r.output), 2) << "round " << rounds << "\n" << r.output;
  }
  // Two uninstalls at once, both while racing; the second one uninstalls.
  ProcessResult first = RunDriver(
      {"start", WinPath(product.uninstaller), "follow", "=" + product.title + ": Confirmation", "20000"});
  EXPECT_NE(first.output.find("following"), std::string::npos) << first.output;
  ProcessResult second = product.Uninstall(true);
  EXPECT_EQ(LastExit(second.output), 0) << second.output;
  EXPECT_FALSE(fs::exists(product.dir + "/target/data.txt"));
  ProcessResult cancel =
      RunDriver({"attach", "=" + product.title + ": Confirmation", "20000", "click", "2", "exit", "20000"});
  EXPECT_EQ(LastExit(cancel.output), 2) << cancel.output;

  const std::string racer_report = StopRacer(racer, product.dir + "/racer.out");
  EXPECT_EQ(Markers(markers), std::vector<std::string>{}) << rounds << " rounds; " << racer_report;
  EXPECT_GE(rounds, 5) << racer_report;
  std::cout << rounds << " rounds; " << racer_report;
}

}  // namespace
}  // namespace quolvera::e2e
