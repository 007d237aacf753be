// Installers run for a user whose profile folder, TEMP and Start menu are
// named in scripts that the system's ANSI code page lacks, under code page
// 1252 and again under 932, in a Wine prefix of their own (the user's
// folders and the locale are changed there, nowhere else).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "e2e_support.h"

namespace quolvera::e2e {
namespace {

namespace fs = std::filesystem;

// Cyrillic and CJK, as the users are named, and Ł, which neither
// Windows-1252 nor code page 932 holds (932 has the Cyrillic letters and
// the kanji).
const std::string kUser = "Дмитрий 田中 Łucja";
const std::string kProfile = "C:\\users\\" + kUser;
const std::string kRoaming = kProfile + "\\AppData\\Roaming";
const std::string kStartMenu = kRoaming + "\\Microsoft\\Windows\\Start Menu";
const std::string kQuickLaunch = kRoaming + "\\Microsoft\\Internet Explorer\\Quick Launch";
const std::string kTemp = kProfile + "\\AppData\\Local\\Temp";
// The products are the user's own (scope "user"): their shortcut folders
// and Add/Remove Programs entry are the user's.
const std::string kUninstallKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The Linux path of a path on the prefix's drive C:.
std::string OnDriveC(const PrivatePrefix& prefix, const std::string& windows_path) {
  std::string out = prefix.DriveC();
  for (char c : windows_path.substr(2)) out += c == '\\' ? '/' : c;
  return out;
}

// Makes kUser the user whose folders the shell and the programs find: the
// shell folders (as the shell keeps them and as it reads them), TEMP and TMP
// of the user's environment, which Wine gives every program it starts.
void MoveTheUsersFolders(const PrivatePrefix& prefix) {
  fs::remove_all(OnDriveC(prefix, kProfile));
  for (const std::string& folder : {kStartMenu + "\\Programs", kProfile + "\\Desktop", kQuickLaunch, kTemp}) {
    fs::create_directories(OnDriveC(prefix, folder));
  }
  const std::string shell = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";
  const std::pair<std::string, std::string> folders[] = {{"AppData", kRoaming},
                                                         {"Desktop", kProfile + "\\Desktop"},
                                                         {"Start Menu", kStartMenu},
                                                         {"Programs", kStartMenu + "\\Programs"},
                                                         {"Startup", kStartMenu + "\\Programs\\Startup"}};
  for (const auto& [name, path] : folders) {
    for (const char* key : {"Shell Folders", "User Shell Folders"}) {
      ProcessResult r = RunWine({"reg", "add", shell + key, "/v", name, "/d", path, "/f"});
      ASSERT_EQ(r.exit_code, 0) << key << " " << name;
    }
  }
  for (const char* name : {"TEMP", "TMP"}) {
    ProcessResult r = RunWine({"reg", "add", "HKCU\\Environment", "/v", name, "/d", kTemp, "/f"});
    ASSERT_EQ(r.exit_code, 0) << name;
  }
}

struct Product {
  std::string name;
  const char* text_form;
  std::string file;                     // in the install directory, the shortcut's target
  std::vector<std::string> more_files;  // below it, with '/'
};

// Four levels of 60 characters and a file: with the install directory, a
// path of more than 300 characters.
std::string DeepFile() {
  std::string path;
  for (char level = 'a'; level < 'e'; ++level) path += std::string(1, level) + std::string(59, 'x') + "/";
  return path + "far.txt";
}

// A product whose files go to the quick-launch folder below AppData (its
// install directory, where more_files may lie deep enough for a path of
// over 300 characters), the desktop and the Start menu, with a shortcut there.
std::string BuildProduct(const std::string& dir, const Product& p) {
  const std::string source = dir + "/" + p.text_form;
  WriteText(source + "/app/" + p.file, "app");
  for (const std::string& file : p.more_files) WriteText(source + "/app/" + file, "app");
  WriteText(source + "/desk/note.txt", "note");
  WriteText(source + "/product.toml",
            "[product]\nname = \"" + p.name + "\"\nscope = \"user\"\n[build]\ntext = \"" + p.text_form +
                "\"\n[wizard]\ninstall_dir = '$QUICKLAUNCH\\" + p.name +
                "'\n[[component]]\nname = \"Core\"\n"
                "  [[component.files]]\n  source = \"app\"\n  recursive = true\n"
                "  [[component.files]]\n  source = \"desk/note.txt\"\n  target = '$DESKTOP\\" + p.name + "'\n"
                "  [[component.shortcuts]]\n  path = '$SMPROGRAMS\\" + p.name + "\\" + p.name +
                ".lnk'\n  target = '$INSTDIR\\" + p.file + "'\n[uninstaller]\n");
  const std::string setup = source + "/setup.exe";
  ProcessResult built =
      RunProcess({BinDir() + "/quolvera", "build", source + "/product.toml", "--silent", "-q", "-o", setup});
  EXPECT_EQ(built.exit_code, 0) << built.output;
  return setup;
}

// The uninstaller's copies in the user's TEMP ("~KOVAu_" and 16 hex digits).
int TempCopies(const PrivatePrefix& prefix) {
  int copies = 0;
  const std::regex folder_name("~KOVAu_[0-9A-F]{16}");
  std::error_code error;
  for (auto& folder : fs::directory_iterator(OnDriveC(prefix, kTemp), error)) {
    if (std::regex_match(folder.path().filename().string(), folder_name)) {
      copies += fs::exists(folder.path() / "A~KOVAu_.exe");
    }
  }
  return copies;
}

TEST(Profile, ProductsInstallAndUninstallForAUserNamedInOtherScriptsUnderCodePages1252And932) {
  const std::string dir = ScratchDir("profile");
  const Product products[] = {{"Plain Product", "ansi", "readme.txt", {}},
                              {"Тестовый продукт 試験", "utf8", "说明.txt", {"Ελληνικά/δοκιμή.txt", DeepFile()}}};
  std::vector<std::string> setups;
  for (const Product& p : products) setups.push_back(BuildProduct(dir, p));
  PrivatePrefix prefix("wineprefix-profile");
  struct Locale {
    const char* lang;
    const char* codepage;
  };
  for (const Locale& locale : {Locale{"C.UTF-8", "codepage 1252"}, Locale{"ja_JP.UTF-8", "codepage 932"}}) {
    SCOPED_TRACE(locale.lang);
    prefix.EndSession();  // every program of the next session in this locale
    ScopedEnvironment lang("LANG", locale.lang), all("LC_ALL", locale.lang);
    ScopedEnvironment locales("LOCPATH", TopDir() + "/build/locale");
    MoveTheUsersFolders(prefix);
    ProcessResult codepage = RunDriver({"codepage"});
    ASSERT_EQ(codepage.output.substr(0, codepage.output.find(" oem")), locale.codepage) << codepage.output;
    for (size_t i = 0; i < std::size(products); ++i) {
      const Product& p = products[i];
      SCOPED_TRACE(p.name);
      RegistryKeysGuard keys({kUninstallKey + p.name});
      // Started from the user's downloads, a folder of the same names.
      const std::string downloaded = OnDriveC(prefix, kProfile + "\\Downloads\\setup.exe");
      fs::create_directories(fs::path(downloaded).parent_path());
      fs::copy_file(setups[i], downloaded, fs::copy_options::overwrite_existing);
      UnattendedRun install = RunUnattended("\"" + kProfile + "\\Downloads\\setup.exe\"");
      ASSERT_EQ(install.exit_code, 0) << install.output;

      const std::string folders[] = {OnDriveC(prefix, kQuickLaunch + "\\" + p.name),
                                     OnDriveC(prefix, kProfile + "\\Desktop\\" + p.name),
                                     OnDriveC(prefix, kStartMenu + "\\Programs\\" + p.name)};
      EXPECT_EQ(Slurp(folders[0] + "/" + p.file), "app");
      for (const std::string& file : p.more_files) EXPECT_EQ(Slurp(folders[0] + "/" + file), "app") << file;
      EXPECT_EQ(Slurp(folders[1] + "/note.txt"), "note");
      EXPECT_TRUE(fs::exists(folders[2] + "/" + p.name + ".lnk"));
      // The name the uninstaller registered reads back exactly.
      ProcessResult name = RunDriver({"regvalue", kUninstallKey + p.name, "DisplayName"});
      EXPECT_EQ(name.output, "value REG_SZ \"" + p.name + "\"\n");

      for (auto& left : fs::directory_iterator(OnDriveC(prefix, kTemp))) fs::remove_all(left.path());
      UnattendedRun removal =
          RunUnattended("\"" + kQuickLaunch + "\\" + p.name + "\\uninstall.exe\" /silent");
      EXPECT_EQ(removal.exit_code, 0) << removal.output;
      // It ran as its copy in the user's TEMP, which it could not have
      // written to by a name with the letters lost.
      EXPECT_EQ(TempCopies(prefix), 1);
      for (const std::string& folder : folders) EXPECT_FALSE(fs::exists(folder)) << "left " << folder;
      ProcessResult gone = RunDriver({"regvalue", kUninstallKey + p.name, "DisplayName"});
      EXPECT_NE(gone.output.find("error: cannot open"), std::string::npos) << gone.output;
    }
  }
}

}  // namespace
}  // namespace quolvera::e2e
