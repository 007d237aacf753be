// Products of each machine, built by `quolvera build` and installed under
// Wine: a 64-bit product in the 64-bit prefix (build/wineprefix64) puts its
// files, registry values, Add/Remove Programs entry and system-folder file
// where 64-bit Windows keeps its own, starts its 64-bit program as such, and
// its uninstaller removes it all from there; an x86 product in the same prefix
// stays where 32-bit programs go. A product for a machine the system cannot
// run refuses before it writes anything, with exit code 19. Machine-scope
// shortcuts are every user's, user-scope ones the user's.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_support.h"

namespace quolvera::e2e {
namespace {

namespace fs = std::filesystem;

std::string Prefix32() {
  const char* prefix = std::getenv("WINEPREFIX");
  return prefix ? prefix : TopDir() + "/build/wineprefix";
}

std::string Prefix64() {
  const char* prefix = std::getenv("QUOLVERA_WINEPREFIX64");
  return prefix ? prefix : TopDir() + "/build/wineprefix64";
}

// Runs a program in the 64-bit prefix.
ProcessResult RunWine64(const std::vector<std::string>& argv) {
  std::vector<std::string> full = {TopDir() + "/scripts/wine64-run"};
  full.insert(full.end(), argv.begin(), argv.end());
  return RunProcess(full);
}

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// The user's own Start menu programs folder in a prefix.
std::string UserPrograms(const std::string& prefix) {
  const passwd* pw = getpwuid(getuid());
  return prefix + "/drive_c/users/" + (pw ? pw->pw_name : "root") +
         "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs";
}
std::string AllUsersPrograms(const std::string& prefix) {
  return prefix + "/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs";
}

// An uninstaller's copy may still be removing things when the uninstaller
// that started it has ended: wait until the path is gone.
bool GoneWithin(const std::string& path, int timeout_ms = 20000) {
  for (int waited = 0; waited < timeout_ms; waited += 100) {
    if (!fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

const std::string kUninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// A machine-scope product of the given machine that installs the platform
// tests' program of `bits` bits and starts it once, puts a copy into $SYSDIR
// and starts that by its name alone, writes a value of its own under HKLM
// and has a Start menu shortcut.
struct PlatformProduct {
  std::string name, id, key, probe, program, setup;
};

PlatformProduct WritePlatformProduct(const std::string& dir, const std::string& arch, int bits) {
  PlatformProduct p;
  p.name = "Quolvera Platform " + arch;
  p.id = "QuolveraPlatform" + arch;
  p.key = "HKLM\\Software\\Quolvera E2E\\Platform " + arch;
  p.probe = "quolvera-platform-" + arch + ".exe";
  p.program = "bitness" + std::to_string(bits) + ".exe";
  fs::copy_file(std::string(QUOLVERA_BITNESS_DIR) + "/" + p.program, dir + "/" + p.program,
                fs::copy_options::overwrite_existing);
  // Not beside setup.exe, where a start by name would find it first.
  fs::create_directories(dir + "/system");
  fs::copy_file(dir + "/" + p.program, dir + "/system/" + p.probe, fs::copy_options::overwrite_existing);
  WriteText(dir + "/product.toml", "[product]\nname = \"" + p.name + "\"\nid = \"" + p.id + "\"\narch = \"" + arch +
                                       "\"\n"
                                       "[[component]]\nname = \"Core\"\nrequired = true\n"
                                       "  [[component.files]]\n  source = \"" +
                                       p.program +
                                       "\"\n"
                                       "  [[component.files]]\n  source = \"system/" +
                                       p.probe +
                                       "\"\n  target = '$SYSDIR'\n"
                                       "  [[component.registry]]\n  root = \"HKLM\"\n  key = '" +
                                       p.key.substr(5) +
                                       "'\n  name = \"Dir\"\n  string = '$INSTDIR'\n  uninstall = \"key\"\n"
                                       "  [[component.run]]\n  command = '\"$INSTDIR\\" +
                                       p.program +
                                       "\" \"$INSTDIR\\ran.txt\"'\n"
                                       "  [[component.owned]]\n  path = '$INSTDIR\\ran.txt'\n"
                                       // Started by its bare name: found in the system folder.
                                       "  [[component.run]]\n  command = '" +
                                       p.probe +
                                       " \"$INSTDIR\\system.txt\"'\n"
                                       "  [[component.owned]]\n  path = '$INSTDIR\\system.txt'\n"
                                       "  [[component.shortcuts]]\n  path = '$SMPROGRAMS\\" +
                                       p.name + "\\Program.lnk'\n  target = '$INSTDIR\\" + p.program +
                                       "'\n"
                                       "[uninstaller]\n");
  p.setup = dir + "/setup.exe";
  ProcessResult built = RunProcess({BinDir() + "/quolvera", "build", dir + "/product.toml", "-q", "-o", p.setup});
  EXPECT_EQ(built.exit_code, 0) << built.output;
  return p;
}

// Deletes a product's keys from both registry views of the 64-bit prefix.
void DeleteKeys64(const PlatformProduct& p) {
  for (const char* view : {"/reg:64", "/reg:32"}) {
    RunWine64({"reg", "delete", p.key, view, "/f"});
    RunWine64({"reg", "delete", kUninstallKey + p.id, view, "/f"});
  }
}

// Whether `reg query` finds the key in that view of the 64-bit prefix, and what it lists.
ProcessResult QueryKey64(const std::string& key, const std::string& view) {
  return RunWine64({"reg", "query", key, "/reg:" + view});
}

TEST(Platform, ProductsInThe64BitPrefixInstallWhereTheirMachineBelongs) {
  struct Case {
    const char* arch;
    int bits;
    const char* program_files;  // below drive_c, where the product goes
    const char* other_files;    // where it must not go
    const char* system_dir;     // where its $SYSDIR file lands
    const char* other_system;
    const char* view;  // the registry view of its values and entry
    const char* other_view;
  };
  const Case cases[] = {
      {"x64", 64, "Program Files", "Program Files (x86)", "windows/system32", "windows/syswow64", "64", "32"},
      {"x86", 32, "Program Files (x86)", "Program Files", "windows/syswow64", "windows/system32", "32", "64"},
  };
  const std::string drive = Prefix64() + "/drive_c/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arch);
    const std::string dir = ScratchDir(std::string("platform_") + c.arch);
    PlatformProduct p = WritePlatformProduct(dir, c.arch, c.bits);
    DeleteKeys64(p);
    const std::string installed = drive + c.program_files + "/" + p.name;
    const std::string windows_installed = std::string("C:\\") + c.program_files + "\\" + p.name;
    // What an earlier, failed run left cannot decide this one.
    for (const char* folder : {c.program_files, c.other_files}) fs::remove_all(drive + folder + "/" + p.name);
    for (const char* folder : {c.system_dir, c.other_system}) fs::remove(drive + folder + "/" + p.probe);

    ProcessResult run = RunWine64({WinPath(p.setup), "/silent"});
    ASSERT_EQ(run.exit_code, 0) << run.output;

    // Files: the program where its machine's programs go, and nothing in the other folder.
    EXPECT_TRUE(fs::exists(installed + "/" + p.program));
    EXPECT_TRUE(fs::exists(installed + "/uninstall.exe"));
    EXPECT_FALSE(fs::exists(drive + c.other_files + "/" + p.name));
    // The program ran once, as the build it is, from there.
    std::ifstream ran(installed + "/ran.txt", std::ios::binary);
    std::stringstream ran_text;
    ran_text << ran.rdbuf();
    EXPECT_EQ(WithoutCarriageReturns(ran_text.str()),
              std::to_string(c.bits) + "-bit\n" + windows_installed + "\\" + p.program + "\n");
    // The program in $SYSDIR, started by its name alone, was found in the
    // system folder of the product's machine.
    std::ifstream from_system(installed + "/system.txt", std::ios::binary);
    std::string first_line;
    std::getline(from_system, first_line);
    EXPECT_EQ(WithoutCarriageReturns(first_line), std::to_string(c.bits) + "-bit");
    // The $SYSDIR file in the system folder of the product's machine.
    EXPECT_TRUE(fs::exists(drive + c.system_dir + "/" + p.probe));
    EXPECT_FALSE(fs::exists(drive + c.other_system + "/" + p.probe));
    // Its own value and its entry in its view only.
    ProcessResult value = QueryKey64(p.key, c.view);
    EXPECT_EQ(value.exit_code, 0);
    EXPECT_NE(value.output.find("Dir    REG_SZ    " + windows_installed), std::string::npos) << value.output;
    EXPECT_NE(QueryKey64(p.key, c.other_view).exit_code, 0);
    ProcessResult entry = QueryKey64(kUninstallKey + p.id, c.view);
    EXPECT_NE(entry.output.find("InstallLocation    REG_SZ    " + windows_installed), std::string::npos)
        << entry.output;
    EXPECT_NE(QueryKey64(kUninstallKey + p.id, c.other_view).exit_code, 0);
    // A machine-scope product's shortcut is every user's.
    const std::string menu = AllUsersPrograms(Prefix64()) + "/" + p.name;
    EXPECT_TRUE(fs::exists(menu + "/Program.lnk"));
    EXPECT_FALSE(fs::exists(UserPrograms(Prefix64()) + "/" + p.name));

    // The uninstaller, in the same view and file system, removes all of it.
    ProcessResult removed = RunWine64({windows_installed + "\\uninstall.exe", "/silent"});
    EXPECT_EQ(removed.exit_code, 0) << removed.output;
    EXPECT_TRUE(GoneWithin(installed)) << "the install directory stays";
    EXPECT_TRUE(GoneWithin(drive + c.system_dir + "/" + p.probe));
    EXPECT_TRUE(GoneWithin(menu));
    EXPECT_NE(QueryKey64(p.key, c.view).exit_code, 0);
    for (const char* view : {"32", "64"}) EXPECT_NE(QueryKey64(kUninstallKey + p.id, view).exit_code, 0) << view;
    DeleteKeys64(p);
  }
}

// Nothing of the product anywhere: no folder, no system-folder file, no
// value, no entry, no shortcut folder.
void ExpectNothingWritten(const std::string& prefix, const PlatformProduct& p, bool wow64) {
  const std::string drive = prefix + "/drive_c/";
  for (const char* folder : {"Program Files", "Program Files (x86)"}) {
    EXPECT_FALSE(fs::exists(drive + folder + "/" + p.name)) << folder;
  }
  for (const char* folder : {"windows/system32", "windows/syswow64"}) {
    EXPECT_FALSE(fs::exists(drive + folder + "/" + p.probe)) << folder;
  }
  EXPECT_FALSE(fs::exists(AllUsersPrograms(prefix) + "/" + p.name));
  for (const std::string& key : {p.key, kUninstallKey + p.id}) {
    if (wow64) {
      for (const char* view : {"32", "64"}) EXPECT_NE(QueryKey64(key, view).exit_code, 0) << key << " " << view;
    } else {
      EXPECT_NE(RunWine({"reg", "query", key}).exit_code, 0) << key;
    }
  }
}

TEST(Platform, AProductForAnotherMachineRefusesBeforeWritingAnything) {
  // An x64 product on 32-bit Windows, with a box and silently (the log only).
  const std::string dir = ScratchDir("platform_refused_x64");
  PlatformProduct p = WritePlatformProduct(dir, "x64", 64);
  RegistryKeysGuard keys({p.key, kUninstallKey + p.id});
  const std::string log = dir + "/setup.log";
  UnattendedRun silent = RunUnattended(Quoted(p.setup) + " /silent \"/log=" + WinPath(log) + "\"");
  EXPECT_EQ(silent.exit_code, 19) << silent.output;
  EXPECT_FALSE(silent.window_seen) << silent.output;
  EXPECT_EQ(LogLines(log),
            (std::vector<std::string>{"Error: This installer needs 64-bit Windows (x64)", "Exit code: 19"}));
  MessageBoxSeen box = RunExpectingMessageBox(p.setup);
  EXPECT_EQ(box.text, "This installer needs 64-bit Windows (x64)") << box.driver_output;
  EXPECT_EQ(box.exit_code, 19) << box.driver_output;
  ExpectNothingWritten(Prefix32(), p, false);

  // An arm64 product on x64 Windows.
  const std::string arm_dir = ScratchDir("platform_refused_arm64");
  PlatformProduct arm = WritePlatformProduct(arm_dir, "arm64", 64);
  const std::string arm_log = arm_dir + "/setup.log";
  ProcessResult refused = RunWine64({WinPath(arm.setup), "/silent", "/log=" + WinPath(arm_log)});
  EXPECT_EQ(refused.exit_code, 19);
  EXPECT_EQ(LogLines(arm_log),
            (std::vector<std::string>{"Error: This installer needs Windows on ARM64", "Exit code: 19"}));
  ExpectNothingWritten(Prefix64(), arm, true);
}

TEST(Platform, MachineScopeShortcutsAreEveryUsersAndUserScopeOnesTheUsers) {
  struct Case {
    const char* scope;
    const char* plain_folder;  // where $SMPROGRAMS goes
    const char* named;         // a name that says whose folder
    const char* named_folder;  // where that one goes
  };
  const std::string user = UserPrograms(Prefix32());
  const std::string all = AllUsersPrograms(Prefix32());
  const std::string public_desktop = Prefix32() + "/drive_c/users/Public/Desktop";
  const Case cases[] = {
      {"machine", "all", "$USER_SMPROGRAMS", "user"},
      {"user", "user", "$ALLUSERS_SMPROGRAMS", "all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    const std::string dir = ScratchDir(std::string("platform_shortcuts_") + c.scope);
    const std::string name = std::string("Quolvera Shortcuts ") + c.scope;
    const std::string target = dir + "/installed";
    WriteText(dir + "/readme.txt", "Read me.\r\n");
    // A machine-scope product puts one on every user's desktop too (the
    // user's own is the Linux home folder under Wine: not written here).
    const std::string desktop =
        std::string(c.scope) == "machine"
            ? "  [[component.shortcuts]]\n  path = '$DESKTOP\\" + name + ".lnk'\n  target = '$INSTDIR\\readme.txt'\n"
            : "";
    WriteText(
        dir + "/product.toml",
        "[product]\nname = \"" + name + "\"\nscope = \"" + c.scope + "\"\n[wizard]\ninstall_dir = '" + WinPath(target) +
            "'\n[[component]]\nname = \"Core\"\nrequired = true\n"
            "  [[component.files]]\n  source = \"readme.txt\"\n"
            "  [[component.shortcuts]]\n  path = '$SMPROGRAMS\\" +
            name + "\\Plain.lnk'\n  target = '$INSTDIR\\readme.txt'\n" + "  [[component.shortcuts]]\n  path = '" +
            c.named + "\\" + name + "\\Named.lnk'\n  target = '$INSTDIR\\readme.txt'\n" + desktop + "[uninstaller]\n");
    const std::string setup = dir + "/setup.exe";
    ASSERT_EQ(RunProcess({BinDir() + "/quolvera", "build", dir + "/product.toml", "-q", "-o", setup}).exit_code, 0);
    auto folder = [&](const char* whose) { return (std::string(whose) == "all" ? all : user) + "/" + name; };
    const char* other = std::string(c.plain_folder) == "all" ? "user" : "all";

    UnattendedRun run = RunUnattended(Quoted(setup) + " /silent");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(fs::exists(folder(c.plain_folder) + "/Plain.lnk"));
    EXPECT_FALSE(fs::exists(folder(other) + "/Plain.lnk"));
    EXPECT_TRUE(fs::exists(folder(c.named_folder) + "/Named.lnk"));
    EXPECT_FALSE(fs::exists(folder(c.plain_folder) + "/Named.lnk"));
    if (!desktop.empty()) {
      EXPECT_TRUE(fs::exists(public_desktop + "/" + name + ".lnk"));
    }

    UnattendedRun removed = RunUnattended(Quoted(target + "/uninstall.exe") + " /silent");
    EXPECT_EQ(removed.exit_code, 0) << removed.output;
    EXPECT_TRUE(GoneWithin(folder("all"))) << "the all-users folder stays";
    EXPECT_TRUE(GoneWithin(folder("user"))) << "the user's folder stays";
    EXPECT_TRUE(GoneWithin(public_desktop + "/" + name + ".lnk"));
    EXPECT_TRUE(GoneWithin(target));
  }
}

}  // namespace
}  // namespace quolvera::e2e
