// An installer built by `quolvera build` from a manifest, installed silently
// under Wine: the files land with their bytes and stored times, the
// directories, INI entry, registry values and shortcut are there, and so is an
// uninstaller that verifies and, when run, removes it all again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e_support.h"

namespace quolvera::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMay2024 = 1714564800;  // 2024-05-01T12:00:00Z

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void SetTime(const std::string& path, int64_t seconds, int64_t nanoseconds) {
  timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

timespec ModificationTime(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

std::string RegQuery(const std::string& key) { return RunWine({"reg", "query", key}).output; }

TEST(CliInstall, SilentInstallPutsFilesTimesRegistryAndShortcutsInPlace) {
  const std::string dir = ScratchDir("cli_install");
  const std::string target = dir + "/installed";
  WriteText(dir + "/src/readme.txt", "Read me.\r\n");
  WriteText(dir + "/src/bin/tool.dat", std::string(100000, 't') + "end");
  WriteText(dir + "/src/bin/empty.dat", "");
  SetTime(dir + "/src/readme.txt", kMay2024, 0);
  SetTime(dir + "/src/bin/tool.dat", kMay2024 + 3600, 1234500);  // a multiple of 100 ns
  SetTime(dir + "/src/bin/empty.dat", kMay2024 - 86400, 0);
  const std::string manifest = dir + "/product.toml";
  WriteText(manifest, "[product]\nname = \"Cli Install\"\n[wizard]\ninstall_dir = '" + WinPath(target) +
                          "'\n"
                          R"(
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "src"
  recursive = true
  [[component.directories]]
  path = '$INSTDIR\data'
  [[component.ini]]
  file = '$INSTDIR\settings.ini'
  section = "General"
  key = "Language"
  value = "en"
  [[component.registry]]
  root = "HKCU"
  key = 'Software\Quolvera E2E\Cli Install'
  name = "Dir"
  string = '$INSTDIR'
  [[component.registry]]
  root = "HKCU"
  key = 'Software\Quolvera E2E\Cli Install'
  name = "Answer"
  dword = 42
  [[component.registry]]
  root = "HKCU"
  key = 'Software\Quolvera E2E\Cli Install'
  name = "Blob"
  binary = "de ad be ef"
  [[component.shortcuts]]
  path = '$INSTDIR\links\Readme.lnk'
  target = '$INSTDIR\readme.txt'
[[component]]
name = "Optional"
  [[component.files]]
  source = "src/readme.txt"
  target = '$INSTDIR\optional'
  file_time = 2020-01-02T03:04:05Z
[uninstaller]
)");
  const std::string setup = dir + "/setup.exe";
  RegistryKeysGuard keys({"HKCU\\Software\\Quolvera E2E"});
  ProcessResult built = RunProcess({BinDir() + "/quolvera", "build", manifest, "--silent", "-q", "-o", setup});
  ASSERT_EQ(built.exit_code, 0);

  // Through the driver: a start-up error box ends the run at once, and the
  // checks below would have nothing to look at.
  ProcessResult run = RunDriver({"start", WinPath(setup), "watchsilent", "60000"});
  ASSERT_NE(run.output.find("\nexit 0"), std::string::npos) << run.output;

  // Files, their bytes and their stored times (every component: a silent run installs them all).
  struct Installed {
    const char* path;
    const char* source;
    int64_t seconds;
    int64_t nanoseconds;
  };
  const Installed files[] = {
      {"readme.txt", "src/readme.txt", kMay2024, 0},
      {"bin/tool.dat", "src/bin/tool.dat", kMay2024 + 3600, 1234500},
      {"bin/empty.dat", "src/bin/empty.dat", kMay2024 - 86400, 0},
      {"optional/readme.txt", "src/readme.txt", 1577934245, 0},
  };
  for (const Installed& f : files) {
    SCOPED_TRACE(f.path);
    ASSERT_TRUE(fs::exists(target + "/" + f.path));
    EXPECT_EQ(ReadText(target + "/" + f.path), ReadText(dir + "/" + f.source));
    timespec t = ModificationTime(target + "/" + f.path);
    EXPECT_EQ(t.tv_sec, f.seconds);
    EXPECT_EQ(t.tv_nsec, f.nanoseconds);
  }
  EXPECT_TRUE(fs::is_directory(target + "/data"));
  std::string ini = ReadText(target + "/settings.ini");
  EXPECT_NE(ini.find("[General]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Language=en"), std::string::npos) << ini;

  std::string values = RegQuery("HKCU\\Software\\Quolvera E2E\\Cli Install");
  EXPECT_NE(values.find("Dir    REG_SZ    " + WinPath(target)), std::string::npos) << values;
  EXPECT_NE(values.find("Answer    REG_DWORD    0x2a"), std::string::npos) << values;
  EXPECT_NE(values.find("Blob    REG_BINARY    DEADBEEF"), std::string::npos) << values;

  // The shortcut names its target.
  std::string link = ReadText(target + "/links/Readme.lnk");
  ASSERT_FALSE(link.empty());
  EXPECT_NE(link.find("readme.txt"), std::string::npos);

  // The uninstaller is in place, and the tool accepts it as the stub would.
  ASSERT_TRUE(fs::exists(target + "/uninstall.exe"));
  ProcessResult verified = RunProcess({BinDir() + "/quolvera", "verify", "-q", target + "/uninstall.exe"});
  EXPECT_EQ(verified.exit_code, 0);

  // The uninstaller, started as a user would, relaunches from the temporary
  // directory and removes what the installation put in place; the started
  // uninstaller ends with its copy's result.
  ProcessResult removed = RunDriver({"start", WinPath(target + "/uninstall.exe"), "follow",
                                     "=Cli Install Uninstall: Confirmation", "20000", "click", "1", "wait",
                                     "=Cli Install Uninstall: Completed", "60000", "click", "1", "exit", "20000"});
  EXPECT_NE(removed.output.rfind("\nexit 0"), std::string::npos) << removed.output;
  for (const char* path : {"readme.txt", "bin/tool.dat", "bin/empty.dat", "optional/readme.txt",
                           "links/Readme.lnk", "uninstall.exe"}) {
    EXPECT_FALSE(fs::exists(target + "/" + path)) << path;
  }
  // The INI entry is removed, not the file (which may hold other entries),
  // so the directory stays with that file alone.
  EXPECT_EQ(ReadText(target + "/settings.ini").find("Language=en"), std::string::npos);
  size_t entries = 0;
  for (auto& entry : fs::directory_iterator(target)) entries += entry.path().filename() != "settings.ini";
  EXPECT_EQ(entries, 0u) << "every other file and directory is removed";
  std::string left = RegQuery("HKCU\\Software\\Quolvera E2E\\Cli Install");
  EXPECT_EQ(left.find("Answer"), std::string::npos) << left;
  EXPECT_EQ(left.find("Dir "), std::string::npos) << left;
}

// A product with a Cyrillic and CJK name and a file named in Chinese, built by
// the tool in its default (UTF-8) text form, installs silently with the file
// under its own name, and its uninstaller removes it all again. (Folders and
// a user named in other scripts: profile_test.cpp.)
TEST(CliInstall, AUnicodeProductBuiltInTheDefaultFormInstallsAndUninstalls) {
  const std::string dir = ScratchDir("cli_install_unicode");
  const std::string product = "Тестовый продукт 試験";
  const std::string target = dir + "/target";
  WriteText(dir + "/src/说明.txt", "readme");
  const std::string manifest = dir + "/product.toml";
  WriteText(manifest, "[product]\nname = \"" + product + "\"\n[wizard]\ninstall_dir = '" + WinPath(target) + "\\app'\n[[component]]\nname = \"Core\"\n  [[component.files]]\n  source = \"src/说明.txt\"\n"
                          "[uninstaller]\n");
  const std::string setup = dir + "/setup.exe";
  const std::string key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product;
  RegistryKeysGuard keys({key});  // a remembered folder would move the install
  ProcessResult built = RunProcess({BinDir() + "/quolvera", "build", manifest, "--silent", "-q", "-o", setup});
  ASSERT_EQ(built.exit_code, 0) << built.output;
  ProcessResult shown = RunProcess({BinDir() + "/quolvera", "inspect", setup});
  const size_t form = shown.output.find("\n  text form ");
  ASSERT_NE(form, std::string::npos) << shown.output;
  const std::string form_line = shown.output.substr(form + 1, shown.output.find('\n', form + 1) - form - 1);
  EXPECT_EQ(form_line.substr(form_line.find_last_of(' ') + 1), "utf8") << form_line;
  UnattendedRun install = RunUnattended(Quoted(setup));
  EXPECT_EQ(install.exit_code, 0) << install.output;
  const std::string folder = target + "/app";
  EXPECT_EQ(ReadText(folder + "/说明.txt"), "readme");
  // (reg query prints the names in the console's code page, so only the
  // value's presence is looked at here.)
  EXPECT_NE(RegQuery(key).find("DisplayName    REG_SZ    "), std::string::npos) << RegQuery(key);
  ASSERT_TRUE(fs::exists(folder + "/uninstall.exe"));
  UnattendedRun removal = RunUnattended(Quoted(folder + "/uninstall.exe") + " /silent");
  EXPECT_EQ(removal.exit_code, 0) << removal.output;
  EXPECT_FALSE(fs::exists(folder)) << "the uninstaller left " << folder;
  EXPECT_EQ(RegQuery(key).find("DisplayName"), std::string::npos) << RegQuery(key);
}

}  // namespace
}  // namespace quolvera::e2e
