// A product as Windows sees it, under Wine: the version information, icon and
// application manifest of setup.exe read back through the system's own
// calls; the Add/Remove Programs entry an installation registers and its
// uninstallation removes; a second version installed over the first, an
// older one refused, and nothing of either left after the uninstall.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include "e2e_support.h"

namespace quolvera::e2e {
namespace {

namespace fs = std::filesystem;

// The last part of the key is the product id that ProductManifest writes into the manifest, so the
// two must change together. Two tests install under this one key, and each deletes it before it
// starts.
constexpr char kKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuolveraE2EProduct";

// With /s the listing also covers every subkey, so a query of the parent key shows all the entries
// below it. The exit code is dropped here; tests that ask whether a key exists run reg query
// themselves and look at the code.
std::string RegQuery(const std::string& key) { return RunWine({"reg", "query", key, "/s"}).output; }

// The value's data as reg query prints it, or nothing when it is not there.
std::optional<std::string> RegValue(const std::string& listing, const std::string& name) {
  std::smatch m;
  // The leading newline and the four spaces pin the name to the start of a value line, so Version
  // can't match inside DisplayVersion. From "\n    DisplayVersion    REG_SZ    1.2\r\n" the group
  // takes "1.2", stopping before the carriage return. The name goes into the pattern unescaped, so
  // it must hold no regex characters, and with several matching lines the first one wins.
  std::regex line("\n    " + name + "    REG_[A-Z_]+    ([^\r\n]*)");
  if (!std::regex_search(listing, m, line)) return std::nullopt;
  return m[1].str();
}

std::string Build(const std::string& dir, const std::string& name, const std::string& manifest, bool silent) {
  return BuildWithTool(dir, name, manifest, silent);
}

// Order matters in the TOML: the [[component.files]] and [[component.owned]] tables in files
// belong to the [[component]] before them, so they must follow it directly. Windows paths stand in
// single quotes, where TOML leaves backslashes alone. An empty install_dir drops the whole
// [wizard] section, so the manifest names no folder at all.
std::string ProductManifest(const std::string& version, const std::string& install_dir, const std::string& files) {
  std::string icon = TopDir() + "/examples/demo/product.ico";
  return "[product]\nname = \"E2E Product\"\nid = \"QuolveraE2EProduct\"\nversion = \"" + version +
         "\"\npublisher = \"E2E Publisher\"\nurl = \"https://e2e.example/\"\nsupport_url = "
         "\"https://e2e.example/help\"\ncopyright = \"(c) E2E\"\ndescription = \"E2E Product Setup\"\nicon = '" +
         icon + "'\n" + (install_dir.empty() ? "" : "[wizard]\ninstall_dir = '" + install_dir + "'\n") +
         "[[component]]\nname = \"Core\"\nrequired = true\n" + files + "[uninstaller]\n";
}

std::string FilesEntry(const std::string& source, const std::string& target) {
  // The target is a literal string, so '$INSTDIR\\app' style paths keep their backslashes; the
  // source is in double quotes, where a backslash would start an escape, so it takes forward
  // slashes.
  return "  [[component.files]]\n  source = \"" + source + "\"\n  recursive = true\n  target = '" + target + "'\n";
}

ProcessResult Uninstall(const std::string& target) {
  return RunDriver({"start", WinPath(target + "/uninstall.exe"), "follow", "=E2E Product Uninstall: Confirmation",
                    "20000", "click", "1", "wait", "=E2E Product Uninstall: Completed", "60000", "click", "1", "exit",
                    "20000"});
}

TEST(Product, SetupCarriesVersionInformationIconAndManifest) {
  const std::string dir = ScratchDir("product_resources");
  WriteText(dir + "/src/readme.txt", "Read me.\r\n");
  const std::string setup =
      Build(dir, "setup", ProductManifest("2.5.1", WinPath(dir + "/unused"), FilesEntry("src", "$INSTDIR")), false);
  ProcessResult info = RunDriver({"fileinfo", WinPath(setup)});
  ASSERT_EQ(info.exit_code, 0) << info.output;
  const std::string& out = info.output;
  EXPECT_NE(out.find("fixed signature=feef04bd file=2.5.1.0 product=2.5.1.0"), std::string::npos) << out;
  EXPECT_NE(out.find("translation 040904b0"), std::string::npos) << out;
  const std::pair<const char*, const char*> strings[] = {
      {"CompanyName", "E2E Publisher"}, {"FileDescription", "E2E Product Setup"}, {"FileVersion", "2.5.1.0"},
      {"LegalCopyright", "(c) E2E"},    {"OriginalFilename", "setup.exe"},        {"ProductName", "E2E Product"},
      {"ProductVersion", "2.5.1"},
  };
  for (const auto& [name, value] : strings) {
    EXPECT_NE(out.find(std::string("string ") + name + " \"" + value + "\"\n"), std::string::npos) << name << out;
  }
  // The icon group is the product's: its five images, the 32 x 32
  // 16-colour one as icon 1 (the uninstaller's slot).
  for (const char* icon :
       {"icon 16x16 bits=32 bytes=1128 id=2 found=1128", "icon 32x32 bits=32 bytes=4264 id=3",
        "icon 48x48 bits=32 bytes=9640 id=4", "icon 32x32 bits=4 bytes=744 id=1 found=744", "icon 256x256 bits=32"}) {
    EXPECT_NE(out.find(icon), std::string::npos) << icon << out;
  }

  // The manifest is XML that says what the program asks of Windows.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("\nmanifest \"((?:[^\"\\\\]|\\\\.)*)\"")));
  std::string xml =
      std::regex_replace(std::regex_replace(m[1].str(), std::regex("\\\\n"), "\n"), std::regex("\\\\\""), "\"");
  WriteText(dir + "/manifest.xml", xml);
  WriteText(dir + "/read.py", R"(import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
      "c": "urn:schemas-microsoft-com:compatibility.v1", "w": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
      "w16": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
controls = root.find("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", ns)
print("level", level.get("level"))
print("controls", controls.get("name"), controls.get("version"))
print("supported", len(root.findall("c:compatibility/c:application/c:supportedOS", ns)))
print("dpi", root.find("v3:application/v3:windowsSettings/w:dpiAware", ns).text)
print("awareness", root.find("v3:application/v3:windowsSettings/w16:dpiAwareness", ns).text)
)");
  ProcessResult parsed = RunProcess({"python3", dir + "/read.py", dir + "/manifest.xml"});
  ASSERT_EQ(parsed.exit_code, 0) << xml;
  EXPECT_EQ(parsed.output,
            "level requireAdministrator\ncontrols Microsoft.Windows.Common-Controls 6.0.0.0\nsupported 4\ndpi true/pm\n"
            "awareness PerMonitorV2, PerMonitor\n");
}

// An .ico file of 32-bit images of the given sizes, each filled with one
// colour (its alpha channel opaque, no mask bits set).
std::string IconFileOf(const std::vector<int>& sizes) {
  auto put16 = [](std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF), out += static_cast<char>(v >> 8);
  };
  auto put32 = [&](std::string& out, uint32_t v) { put16(out, v & 0xFFFF), put16(out, v >> 16); };
  std::string head, images;
  put16(head, 0), put16(head, 1), put16(head, static_cast<uint32_t>(sizes.size()));
  const size_t first = 6 + 16 * sizes.size();
  for (int size : sizes) {
    std::string image;
    const uint32_t mask_row = (static_cast<uint32_t>(size) + 31) / 32 * 4;
    put32(image, 40), put32(image, size), put32(image, 2 * size), put16(image, 1), put16(image, 32), put32(image, 0);
    put32(image, size * size * 4 + mask_row * size);
    for (int i = 0; i < 4; ++i) put32(image, 0);
    for (int i = 0; i < size * size; ++i) put32(image, 0xFF000000u | static_cast<uint32_t>(size) * 0x050301u);
    image += std::string(mask_row * size, '\0');
    head += static_cast<char>(size), head += static_cast<char>(size), head += '\0', head += '\0';
    put16(head, 1), put16(head, 32), put32(head, static_cast<uint32_t>(image.size()));
    put32(head, static_cast<uint32_t>(first + images.size()));
    images += image;
  }
  return head + images;
}

// [uninstaller] icon may be any icon file: the uninstaller shows its images,
// all sizes, and still has the 744-byte image in its slot (the product's
// here, as the file has none), while setup.exe keeps the product's icon.
TEST(Product, TheUninstallerShowsAnIconFileOfItsOwn) {
  const std::string dir = ScratchDir("product_uninstaller_icon");
  const std::string target = dir + "/installed";
  RegistryKeysGuard keys({kKey});
  WriteText(dir + "/src/readme.txt", "Read me.\r\n");
  WriteText(dir + "/uninstall.ico", IconFileOf({16, 24, 48}));
  std::string manifest =
      ProductManifest("1.0", WinPath(target), FilesEntry("src", "$INSTDIR")) + "icon = '" + dir + "/uninstall.ico'\n";
  const std::string setup = Build(dir, "setup", manifest, true);
  ASSERT_EQ(RunWine({WinPath(setup)}).exit_code, 0);
  ProcessResult uninstaller = RunDriver({"fileinfo", WinPath(target + "/uninstall.exe")});
  ASSERT_EQ(uninstaller.exit_code, 0) << uninstaller.output;
  for (const char* icon : {"icon 16x16 bits=32 bytes=1128 id=", "icon 24x24 bits=32 bytes=2440 id=",
                           "icon 48x48 bits=32 bytes=9640 id=", "icon 32x32 bits=4 bytes=744 id=1 found=744"}) {
    EXPECT_NE(uninstaller.output.find(icon), std::string::npos) << icon << uninstaller.output;
  }
  EXPECT_EQ(uninstaller.output.find("icon 256x256"), std::string::npos) << uninstaller.output;
  ProcessResult installer = RunDriver({"fileinfo", WinPath(setup)});
  EXPECT_NE(installer.output.find("icon 256x256 bits=32"), std::string::npos) << installer.output;
  EXPECT_EQ(installer.output.find("icon 24x24"), std::string::npos) << installer.output;
  // The uninstaller with its own icon removes the product.
  ProcessResult removed = Uninstall(target);
  EXPECT_NE(removed.output.rfind("\nexit 0"), std::string::npos) << removed.output;
  EXPECT_FALSE(fs::exists(target));
}

TEST(Product, RegistersInAddRemoveProgramsAndUnregisters) {
  const std::string dir = ScratchDir("product_register");
  const std::string target = dir + "/installed";
  WriteText(dir + "/src/app/tool.txt", std::string(3000, 't'));
  WriteText(dir + "/src/readme.txt", "Read me.\r\n");
  RegistryKeysGuard keys({kKey});
  const std::string files = FilesEntry("src", "$INSTDIR") +
                            "  [[component.owned]]\n  path = '$INSTDIR\\app\\settings.ini'\n"
                            "  [[component.owned]]\n  path = '$INSTDIR\\logs'\n  folder = true\n";
  const std::string setup = Build(dir, "setup", ProductManifest("1.2", WinPath(target), files), true);
  ProcessResult run = RunWine({WinPath(setup)});
  ASSERT_EQ(run.exit_code, 0);

  std::string entry = RegQuery(kKey);
  const std::string uninstaller = WinPath(target) + "\\uninstall.exe";
  const std::pair<const char*, std::string> values[] = {
      {"DisplayName", "E2E Product"},
      {"DisplayVersion", "1.2"},
      {"Publisher", "E2E Publisher"},
      {"URLInfoAbout", "https://e2e.example/"},
      {"HelpLink", "https://e2e.example/help"},
      {"DisplayIcon", uninstaller + ",0"},
      {"InstallLocation", WinPath(target)},
      {"UninstallString", "\"" + uninstaller + "\""},
      {"QuietUninstallString", "\"" + uninstaller + "\" /silent"},
      {"EstimatedSize", "0x3"},  // 3010 bytes, in KB rounded up
      {"NoModify", "0x1"},
      {"NoRepair", "0x1"},
  };
  for (const auto& [name, value] : values) EXPECT_EQ(RegValue(entry, name), value) << name << entry;

  // The product runs and writes what it owns.
  WriteText(target + "/app/settings.ini", "[General]\r\nRuns=1\r\n");
  WriteText(target + "/logs/2026/run.log", "started\r\n");

  ProcessResult removed = Uninstall(target);
  EXPECT_NE(removed.output.rfind("\nexit 0"), std::string::npos) << removed.output;
  EXPECT_FALSE(fs::exists(target)) << "the install directory goes with everything the product owned";
  ProcessResult gone = RunWine({"reg", "query", kKey});
  EXPECT_NE(gone.exit_code, 0) << gone.output;
  std::string parent = RegQuery("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
  EXPECT_EQ(parent.find("QuolveraE2EProduct"), std::string::npos) << parent;
}

TEST(Product, UpgradeKeepsOneEntryAndUninstallRemovesBothVersions) {
  const std::string dir = ScratchDir("product_upgrade");
  const std::string target = dir + "/installed";
  RegistryKeysGuard keys({kKey});
  WriteText(dir + "/v1/common.txt", "version 1\r\n");
  WriteText(dir + "/v1/old/only-v1.txt", "only in version 1\r\n");
  // Folders in folders that only version 1 has: its record removes them, the
  // deeper one first.
  WriteText(dir + "/v1/old/deeper/deepest/only-v1.txt", "only in version 1\r\n");
  WriteText(dir + "/v1/shared/deep/v1.txt", "version 1\r\n");
  WriteText(dir + "/v2/common.txt", "version 2\r\n");
  WriteText(dir + "/v2/new/only-v2.txt", "only in version 2\r\n");
  WriteText(dir + "/v2/shared/v2.txt", "version 2\r\n");
  // Version 1 goes to a folder of the test's; version 2 names none and
  // follows the installed one.
  const std::string v1 = Build(dir, "v1", ProductManifest("1.0", WinPath(target), FilesEntry("v1", "$INSTDIR")), true);
  const std::string v1_wizard =
      Build(dir, "v1-wizard", ProductManifest("1.0", WinPath(target), FilesEntry("v1", "$INSTDIR")), false);
  const std::string v2 = Build(dir, "v2", ProductManifest("2.0", "", FilesEntry("v2", "$INSTDIR")), true);

  ASSERT_EQ(RunWine({WinPath(v1)}).exit_code, 0);
  ASSERT_TRUE(fs::exists(target + "/old/only-v1.txt"));
  ASSERT_EQ(RunWine({WinPath(v2)}).exit_code, 0);
  EXPECT_TRUE(fs::exists(target + "/new/only-v2.txt")) << "version 2 went into version 1's folder";
  std::ifstream common(target + "/common.txt");
  std::string line;
  std::getline(common, line);
  EXPECT_EQ(line, "version 2\r");
  std::string entries = RegQuery("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
  EXPECT_EQ(std::regex_search(entries, std::regex("QuolveraE2EProduct\r?\n(.|\n)*QuolveraE2EProduct\r?\n")), false)
      << "one entry";
  EXPECT_EQ(RegValue(RegQuery(kKey), "DisplayVersion"), "2.0");

  // An older version over the newer one: silently it refuses with exit code 1.
  EXPECT_EQ(RunWine({WinPath(v1)}).exit_code, 1);
  EXPECT_EQ(RegValue(RegQuery(kKey), "DisplayVersion"), "2.0");
  // With the wizard it asks first; No ends it the same way.
  BoxesSeen asked = RunAnsweringBoxes(v1_wizard, {7});
  ASSERT_EQ(asked.texts.size(), 1u) << asked.driver_output;
  EXPECT_NE(asked.texts[0].find("A newer version of E2E Product is installed in " + WinPath(target)), std::string::npos)
      << asked.texts[0];
  EXPECT_NE(asked.texts[0].find("Install version 1.0 over it anyway?"), std::string::npos) << asked.texts[0];
  EXPECT_EQ(asked.exit_code, 1);
  EXPECT_EQ(RegValue(RegQuery(kKey), "DisplayVersion"), "2.0");
  // Unattended, the same build shows no box: the question takes its default
  // answer, No, and the run refuses with exit code 1.
  ProcessResult unattended = RunDriver({"start", "\"" + WinPath(v1_wizard) + "\" /silent", "watchsilent", "60000"});
  EXPECT_NE(unattended.output.rfind("\nexit 1"), std::string::npos) << unattended.output;
  EXPECT_EQ(unattended.output.find("\nseen "), std::string::npos) << "no window under /silent\n" << unattended.output;
  EXPECT_EQ(RegValue(RegQuery(kKey), "DisplayVersion"), "2.0");

  ProcessResult removed = Uninstall(target);
  EXPECT_NE(removed.output.rfind("\nexit 0"), std::string::npos) << removed.output;
  if (fs::exists(target)) {
    for (auto& left : fs::recursive_directory_iterator(target)) ADD_FAILURE() << "left behind: " << left.path();
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_NE(RunWine({"reg", "query", kKey}).exit_code, 0);
}

// A release pipeline gives the version on the command line: `--define
// version=...` wins over the manifest's, and reaches the version
// information, the wizard's caption (through ${version}) and DisplayVersion.
TEST(Product, TheDefinedVersionReachesVersionInformationCaptionAndDisplayVersion) {
  const std::string dir = ScratchDir("product_define");
  const std::string target = dir + "/installed";
  RegistryKeysGuard keys({kKey});
  WriteText(dir + "/src/readme.txt", "Read me.\r\n");
  std::string manifest = ProductManifest("1.0", WinPath(target), FilesEntry("src", "$INSTDIR"));
  // An installed file as the entry's icon, too.
  manifest.insert(manifest.find("[wizard]"),
                  "caption = \"${name} ${version} Setup\"\narp_icon = '$INSTDIR\\readme.txt,0'\n");
  WriteText(dir + "/setup.toml", manifest);
  const std::string setup = dir + "/setup.exe";
  ProcessResult built = RunProcess(
      {BinDir() + "/quolvera", "build", dir + "/setup.toml", "-q", "-o", setup, "--define", "version=2.0.1"});
  ASSERT_EQ(built.exit_code, 0) << manifest;

  ProcessResult info = RunDriver({"fileinfo", WinPath(setup)});
  ASSERT_EQ(info.exit_code, 0) << info.output;
  EXPECT_NE(info.output.find("fixed signature=feef04bd file=2.0.1.0 product=2.0.1.0"), std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("string ProductVersion \"2.0.1\"\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("string FileVersion \"2.0.1.0\"\n"), std::string::npos) << info.output;

  ProcessResult wizard = RunDriver({"start", WinPath(setup), "wait", "E2E Product 2.0.1 Setup: ", "20000", "kill"});
  EXPECT_NE(wizard.output.find("E2E Product 2.0.1 Setup: "), std::string::npos) << wizard.output;

  ProcessResult installed = RunDriver({"start", "\"" + WinPath(setup) + "\" /silent", "watchsilent", "60000"});
  EXPECT_NE(installed.output.rfind("\nexit 0"), std::string::npos) << installed.output;
  EXPECT_EQ(RegValue(RegQuery(kKey), "DisplayVersion"), "2.0.1");
  EXPECT_EQ(RegValue(RegQuery(kKey), "DisplayIcon"), WinPath(target) + "\\readme.txt,0");
  ProcessResult removed =
      RunDriver({"start", "\"" + WinPath(target + "/uninstall.exe") + "\" /silent", "watchsilent", "60000"});
  EXPECT_NE(removed.output.rfind("\nexit 0"), std::string::npos) << removed.output;
  EXPECT_FALSE(fs::exists(target));
}

// What quolvera winget writes is what winget would run: the installer file's
// switches, with a folder and a log path that have blanks, install silently
// with success, into that folder, and register the entry the file names; the
// registered quiet uninstall removes it again.
TEST(Product, TheWingetSwitchesInstallAndUninstallSilently) {
  const std::string dir = ScratchDir("product_winget");
  const std::string target = dir + "/winget target";
  RegistryKeysGuard keys({kKey});
  WriteText(dir + "/src/readme.txt", "Read me.\r\n");
  const std::string setup = Build(dir, "setup", ProductManifest("3.2", "", FilesEntry("src", "$INSTDIR")), false);
  ProcessResult written = RunProcess(
      {BinDir() + "/quolvera", "winget", setup, "--url", "https://e2e.example/setup.exe", "-d", dir + "/winget"});
  ASSERT_EQ(written.exit_code, 0);
  WriteText(dir + "/switches.py", R"(import sys, yaml
m = yaml.safe_load(open(sys.argv[1], encoding="utf-8"))
s = m["InstallerSwitches"]
print(" ".join([s["Silent"], s["InstallLocation"], s["Log"]]).replace("<INSTALLPATH>", sys.argv[2]).replace("<LOGPATH>", sys.argv[3]))
e = m["AppsAndFeaturesEntries"][0]
print(m["ProductCode"], e["DisplayVersion"], e["DisplayName"], sep="|")
)");
  ProcessResult read =
      RunProcess({"python3", dir + "/switches.py", dir + "/winget/E2EPublisher.E2EProduct.installer.yaml",
                  WinPath(target), WinPath(dir + "/winget log/install.log")});
  ASSERT_EQ(read.exit_code, 0) << read.output;
  std::istringstream lines(read.output);
  std::string switches, entry;
  std::getline(lines, switches);
  std::getline(lines, entry);
  EXPECT_EQ(entry, "QuolveraE2EProduct|3.2|E2E Product");
  fs::create_directories(dir + "/winget log");

  ProcessResult installed = RunDriver({"start", "\"" + WinPath(setup) + "\" " + switches, "watchsilent", "60000"});
  EXPECT_NE(installed.output.rfind("\nexit 0"), std::string::npos) << switches << "\n" << installed.output;
  EXPECT_TRUE(fs::exists(target + "/readme.txt")) << switches;
  EXPECT_TRUE(fs::exists(dir + "/winget log/install.log")) << switches;
  std::string registered = RegQuery(kKey);
  EXPECT_EQ(RegValue(registered, "DisplayVersion"), "3.2");
  EXPECT_EQ(RegValue(registered, "DisplayName"), "E2E Product");

  std::optional<std::string> quiet = RegValue(registered, "QuietUninstallString");
  ASSERT_TRUE(quiet) << registered;
  ProcessResult removed = RunDriver({"start", *quiet, "watchsilent", "60000"});
  EXPECT_NE(removed.output.rfind("\nexit 0"), std::string::npos) << removed.output;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_NE(RunWine({"reg", "query", kKey}).exit_code, 0);
}

// The uninstaller walks the list of installed files deleting each value it
// has read, so a list whose last link leads back to its first node (a damaged
// record) is walked once, and the uninstall ends.
TEST(Product, AListOfInstalledFilesThatLeadsBackToItsStartIsWalkedOnce) {
  const std::string dir = ScratchDir("product_loop");
  const std::string target = dir + "/installed";
  const std::string key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuolveraE2ELoop";
  RegistryKeysGuard keys({key});
  WriteText(dir + "/src/a.txt", "a\r\n");
  WriteText(dir + "/src/b.txt", "b\r\n");
  WriteText(dir + "/src/sub/c.txt", "c\r\n");
  std::string manifest = ProductManifest("1.0", WinPath(target), FilesEntry("src", "$INSTDIR"));
  manifest.replace(manifest.find("QuolveraE2EProduct"), std::string("QuolveraE2EProduct").size(), "QuolveraE2ELoop");
  const std::string setup = Build(dir, "loop", manifest, true);
  ASSERT_EQ(RunWine({WinPath(setup)}).exit_code, 0);
  const std::string listing = RegQuery(key + "\\Files");
  std::optional<std::string> first = RegValue(listing, "files");
  ASSERT_TRUE(first) << listing;
  std::smatch end;
  ASSERT_TRUE(std::regex_search(listing, end, std::regex("\n    (f[0-9a-f]{8}\\.[0-9]+>)    REG_SZ    \r?\n")))
      << listing;
  ASSERT_EQ(RunWine({"reg", "add", key + "\\Files", "/v", end[1].str(), "/t", "REG_SZ", "/d", *first, "/f"}).exit_code,
            0);
  ASSERT_EQ(RegValue(RegQuery(key + "\\Files"), end[1].str()), *first);

  ProcessResult removed =
      RunDriver({"start", "\"" + WinPath(target + "/uninstall.exe") + "\" /silent", "watchsilent", "60000"});
  EXPECT_NE(removed.output.rfind("\nexit 0"), std::string::npos) << removed.output;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_NE(RunWine({"reg", "query", key}).exit_code, 0);
}

TEST(Product, PerUserProductGoesToTheUsersProgramsAndRegistersUnderHkcu) {
  const std::string dir = ScratchDir("product_user");
  const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuolveraE2EUser";
  const std::string parent = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  const std::string machine_key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuolveraE2EUser";
  RegistryKeysGuard keys({key, machine_key});
  const bool parent_was_there = RunWine({"reg", "query", parent}).exit_code == 0;
  WriteText(dir + "/src/readme.txt", "Read me.\r\n");
  const std::string setup = Build(dir, "user",
                                  "[product]\nname = \"E2E User\"\nid = \"QuolveraE2EUser\"\nversion = \"1.0\"\n"
                                  "scope = \"user\"\n[[component]]\nname = \"Core\"\nrequired = true\n" +
                                      FilesEntry("src", "$INSTDIR") + "[uninstaller]\n",
                                  true);
  ASSERT_EQ(RunWine({WinPath(setup)}).exit_code, 0);
  std::string entry = RegQuery(key);
  std::optional<std::string> location = RegValue(entry, "InstallLocation");
  ASSERT_TRUE(location) << entry;
  EXPECT_NE(location->find("\\AppData\\Local\\Programs\\E2E User"), std::string::npos) << *location;
  // Back to a Linux path: C:\ is the prefix's drive_c.
  std::string target = std::string(getenv("WINEPREFIX")) + "/drive_c/" + location->substr(3);
  std::replace(target.begin(), target.end(), '\\', '/');
  EXPECT_TRUE(fs::exists(target + "/readme.txt")) << target;
  EXPECT_NE(RunWine({"reg", "query", machine_key}).exit_code, 0) << "nothing under HKLM";
  ProcessResult removed = RunDriver({"start", WinPath(target + "/uninstall.exe"), "follow",
                                     "=E2E User Uninstall: Confirmation", "20000", "click", "1", "wait",
                                     "=E2E User Uninstall: Completed", "60000", "click", "1", "exit", "20000"});
  EXPECT_NE(removed.output.rfind("\nexit 0"), std::string::npos) << removed.output;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_NE(RunWine({"reg", "query", key}).exit_code, 0);
  if (!parent_was_there) {
    EXPECT_NE(RunWine({"reg", "query", parent}).exit_code, 0) << "the Uninstall key the installer made is gone";
  }
}

// A Windows path of drive C: as a path of the prefix.
std::string PrefixPath(const std::string& windows_path) {
  std::string path = std::string(getenv("WINEPREFIX")) + "/drive_c/" + windows_path.substr(3);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

size_t EntryCount(const std::string& dir) {
  size_t count = 0;
  for (auto& entry : fs::recursive_directory_iterator(dir)) count += entry.is_regular_file() || entry.is_directory();
  return count;
}

// Puts values in front of a chain of the uninstall record: the walk takes
// them first and then goes on to what the installer recorded.
void PrependToChain(const std::string& files_key, const std::string& head, const std::string& prefix,
                    const std::vector<std::string>& paths) {
  std::optional<std::string> first = RegValue(RegQuery(files_key), head);
  ASSERT_TRUE(first) << head;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string node = prefix + std::to_string(i + 1);
    const std::string next = i + 1 < paths.size() ? prefix + std::to_string(i + 2) : *first;
    ASSERT_EQ(RunWine({"reg", "add", files_key, "/v", node, "/d", paths[i], "/f"}).exit_code, 0) << paths[i];
    ASSERT_EQ(RunWine({"reg", "add", files_key, "/v", node + ">", "/d", next, "/f"}).exit_code, 0);
  }
  ASSERT_EQ(RunWine({"reg", "add", files_key, "/v", head, "/d", prefix + "1", "/f"}).exit_code, 0);
}

// A damaged record that names places of the system as owned folders, and
// patterns over them as files: the uninstall removes none of them, says so
// in its log, and still removes the product. The drive root is a drive of
// the test's (R:), so that a failure costs only its own files; the shell
// folder is one that is a plain folder of the prefix (the profile's Desktop
// is a link into the Linux home, and is not named).
TEST(Product, ARecordNamingPlacesOfTheSystemRemovesNoneOfThem) {
  const std::string dir = ScratchDir("product_damaged_record");
  const std::string target = dir + "/installed";
  RunWine({"reg", "delete", kKey, "/f"});
  WriteText(dir + "/src/readme.txt", "Read me.\r\n");
  const std::string files =
      FilesEntry("src", "$INSTDIR") + "  [[component.owned]]\n  path = '$INSTDIR\\logs'\n  folder = true\n";
  const std::string setup = Build(dir, "setup", ProductManifest("1.0", WinPath(target), files), true);
  ASSERT_EQ(RunWine({WinPath(setup)}).exit_code, 0);
  WriteText(target + "/logs/run.log", "started\r\n");

  const std::string drive = dir + "/drive_r";
  WriteText(drive + "/canary.txt", "stays");
  WriteText(drive + "/sub/canary.txt", "stays");
  const std::string link = std::string(getenv("WINEPREFIX")) + "/dosdevices/r:";
  fs::remove(link);
  fs::create_directory_symlink(drive, link);
  std::optional<std::string> programs =
      RegValue(RegQuery("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"), "Programs");
  ASSERT_TRUE(programs);
  const std::string windows = PrefixPath("C:\\windows");
  const std::vector<std::string> canaries = {windows + "/quolvera-canary.txt", PrefixPath(*programs) + "/canary.txt",
                                             PrefixPath("C:\\Program Files") + "/quolvera-canary.txt"};
  for (const std::string& canary : canaries) WriteText(canary, "stays");
  const size_t windows_entries = EntryCount(windows);

  const std::string files_key = std::string(kKey) + "\\Files";
  // The walk tests that a folder exists before it removes it, and under Wine
  // a drive's root never passes that test, however it is named; the root
  // comes as a pattern over it ("R:\*"), and the Win32 tests give the
  // folder removal roots through a fake file system.
  const std::vector<std::string> folders = {"C:\\windows", *programs, "c:/WINDOWS/system32/..",
                                            "C:\\Program Files\\"};
  const std::vector<std::string> patterns = {"C:\\windows\\*.*", "R:\\*", *programs + "\\*"};
  PrependToChain(files_key, "folders", "oDamaged.", folders);
  PrependToChain(files_key, "files", "fDamaged.", patterns);

  const std::string log = dir + "/uninstall.log";
  ProcessResult removed = RunWine({WinPath(target + "/uninstall.exe"), "/silent", "/log=" + WinPath(log)});
  fs::remove(link);
  std::ifstream in(log);
  std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string& canary : canaries) EXPECT_TRUE(fs::exists(canary)) << canary << "\n" << logged;
  EXPECT_EQ(EntryCount(windows), windows_entries);
  EXPECT_TRUE(fs::exists(drive + "/canary.txt"));
  EXPECT_TRUE(fs::exists(drive + "/sub/canary.txt"));
  // A folder is named without its final backslash, a pattern as recorded.
  for (std::string path : folders) {
    if (path.back() == '\\') path.pop_back();
    EXPECT_NE(logged.find("Refused to remove: " + path + "\r\n"), std::string::npos) << path << "\n" << logged;
  }
  for (const std::string& path : patterns) {
    EXPECT_NE(logged.find("Refused to remove: " + path + "\r\n"), std::string::npos) << path << "\n" << logged;
  }
  // What the installer recorded goes as before.
  EXPECT_FALSE(fs::exists(target)) << logged;
  EXPECT_NE(RunWine({"reg", "query", kKey}).exit_code, 0) << removed.output;
  for (const std::string& canary : canaries) fs::remove(canary);
}

// A folder to remove with everything in it (a directories entry with
// uninstall = "recursive", an owned folder) goes so only when the record
// says that this product created it: one that was there before the
// installation keeps what others put in it.
TEST(Product, OnlyFoldersTheProductCreatedGoWithWhatTheyHold) {
  const std::string dir = ScratchDir("product_created_folders");
  const std::string target = dir + "/installed";
  RunWine({"reg", "delete", kKey, "/f"});
  WriteText(dir + "/src/readme.txt", "Read me.\r\n");
  const std::string there = dir + "/there-before", owned_there = dir + "/owned-there-before", fresh = dir + "/fresh";
  WriteText(there + "/other.txt", "another program's");
  WriteText(owned_there + "/other.txt", "another program's");
  auto directory = [](const std::string& path) {
    return "  [[component.directories]]\n  path = '" + WinPath(path) + "'\n  uninstall = \"recursive\"\n";
  };
  auto owned = [](const std::string& path) {
    return "  [[component.owned]]\n  path = '" + path + "'\n  folder = true\n";
  };
  const std::string files = FilesEntry("src", "$INSTDIR") + directory(there) + directory(fresh) +
                            owned(WinPath(owned_there)) + owned("$INSTDIR\\logs");
  const std::string setup = Build(dir, "setup", ProductManifest("1.0", WinPath(target), files), true);
  ASSERT_EQ(RunWine({WinPath(setup)}).exit_code, 0);
  // The product runs and writes into all of them.
  for (const std::string& folder : {there, owned_there, fresh, target + "/logs"}) WriteText(folder + "/run.log", "ran");

  ProcessResult removed = RunWine({WinPath(target + "/uninstall.exe"), "/silent"});
  EXPECT_EQ(removed.exit_code, 0) << removed.output;
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(target));
  for (const std::string& folder : {there, owned_there}) {
    EXPECT_TRUE(fs::exists(folder + "/other.txt")) << folder;
    EXPECT_TRUE(fs::exists(folder + "/run.log")) << folder;
  }
  EXPECT_NE(RunWine({"reg", "query", kKey}).exit_code, 0);
}

// The demo's wizard as the tool builds it (with its manifest, so with visual
// styles), one screenshot per page, then its uninstaller's two pages.
TEST(Product, WizardPagesWithVisualStyles) {
  const std::string dir = ScratchDir("product_screens");
  const std::string setup = dir + "/setup.exe";
  const std::string demo_key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuolveraDemo";
  RegistryKeysGuard keys({demo_key, "HKCU\\Software\\Quolvera Demo"});
  ASSERT_EQ(
      RunProcess({BinDir() + "/quolvera", "build", TopDir() + "/examples/demo/demo.toml", "-q", "-o", setup}).exit_code,
      0);
  const std::string caption = "=Quolvera Demo 1.0 Setup: ";
  const std::string installed = RunWine({"cmd", "/c", "echo", "%ProgramFiles%"}).output;
  struct Shot {
    std::string name;
    std::vector<std::string> before;  // steps that bring the page up
  };
  std::vector<std::string> names = {"styled_license",   "styled_components",        "styled_directory",
                                    "styled_completed", "styled_uninstall_confirm", "styled_uninstall_completed"};
  PageShots pages(dir, {"start", WinPath(setup), "wait", caption + "License Agreement", "20000"});
  pages.Shot(names[0]);
  pages.Add({"click", "1", "wait", caption + "Installation Options"});
  pages.Shot(names[1]);
  pages.Add({"click", "1", "wait", caption + "Destination Directory"});
  pages.Shot(names[2]);
  pages.Add({"click", "1", "wait", "Completed", "30000", "click", "1027", "sleep", "200"});
  pages.Shot(names[3]);
  pages.Add({"click", "1", "exit", "20000"});
  const std::string target =
      std::string(getenv("WINEPREFIX") ? getenv("WINEPREFIX") : "") + "/drive_c/Program Files/Quolvera Demo";
  pages.Add({"start", "C:\\Program Files\\Quolvera Demo\\uninstall.exe", "follow",
             "=Quolvera Demo Uninstall: Confirmation", "20000"});
  pages.Shot(names[4]);
  pages.Add({"click", "1", "wait", "=Quolvera Demo Uninstall: Completed", "60000", "click", "1027", "sleep", "200"});
  pages.Shot(names[5]);
  pages.Add({"click", "1", "exit", "20000"});
  ProcessResult r = pages.Run();
  EXPECT_NE(r.output.rfind("\nexit 0"), std::string::npos) << r.output;
  for (const std::string& name : names) {
    EXPECT_TRUE(fs::exists(TopDir() + "/build/screenshots/" + name + ".png")) << name;
  }
  EXPECT_NE(RunWine({"reg", "query", demo_key}).exit_code, 0);
  (void)installed;
  (void)target;
}

}  // namespace
}  // namespace quolvera::e2e
