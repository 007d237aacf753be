// quolvera winget: SHA-256 against the standard's known answers, and the
// three manifest files of real installers read back by a YAML parser
// (python3-yaml), every field compared, with the hash sha256sum gives; the
// errors for what winget would refuse.
#include "winget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli_test_support.h"
#include "run_facts.h"
#include "sha256.h"

namespace quolvera::tool {
namespace {

std::string HexOf(const std::string& text) {
  return Sha256Hex(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Builds the manifest in dir and writes the installer there as name.
std::string WriteInstaller(const test::ScratchDir& dir, const std::string& name, const std::string& manifest) {
  BuildResult built = test::BuildIn(dir, manifest);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(built.installer.data()),
            static_cast<std::streamsize>(built.installer.size()));
  return dir / name;
}

std::string Sha256Sum(const std::string& path) {
  test::ProgramResult sum = test::RunProgram({"/usr/bin/sha256sum", path});
  std::string hex = sum.out.substr(0, 64);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

TEST(Sha256, KnownAnswers) {
  const std::pair<std::string, const char*> kCases[] = {
      {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
      {std::string(1000000, 'a'), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
      // 55, 56 and 64 bytes: the length still fits the last block, just does not, and a whole block.
      {std::string(55, 'x'), nullptr},
      {std::string(56, 'x'), nullptr},
      {std::string(64, 'x'), nullptr},
  };
  test::ScratchDir dir;
  for (const auto& [text, expected] : kCases) {
    SCOPED_TRACE(text.size());
    if (expected) {
      EXPECT_EQ(HexOf(text), expected);
    } else {
      // No printed answer for these: sha256sum's.
      EXPECT_EQ(HexOf(text), Sha256Sum(dir.Write("in.bin", text)));
    }
  }
}

// Every leaf of the three files as "file/path=type:value", in file order.
constexpr char kFlatten[] = R"(import sys, yaml
def walk(prefix, node):
    if isinstance(node, dict):
        for k, v in node.items(): walk(prefix + "/" + k, v)
    elif isinstance(node, list):
        for i, v in enumerate(node): walk(prefix + "/" + str(i), v)
    else:
        print("%s=%s:%s" % (prefix, type(node).__name__, node))
for kind, path in zip(["version", "locale", "installer"], sys.argv[1:]):
    with open(path, encoding="utf-8") as f:
        walk(kind, yaml.safe_load(f))
)";

struct Product {
  const char* name;
  const char* manifest;
  std::vector<std::string> options;
  const char* id;
  std::vector<std::string> expected;  // the lines; HASH stands for the installer's SHA-256
};

const std::vector<std::string> kReturnCodes = {
    "installer/ExpectedReturnCodes/0/InstallerReturnCode=int:1",
    "installer/ExpectedReturnCodes/0/ReturnResponse=str:contactSupport",
    "installer/ExpectedReturnCodes/1/InstallerReturnCode=int:2",
    "installer/ExpectedReturnCodes/1/ReturnResponse=str:contactSupport",
    "installer/ExpectedReturnCodes/2/InstallerReturnCode=int:3",
    "installer/ExpectedReturnCodes/2/ReturnResponse=str:contactSupport",
    "installer/ExpectedReturnCodes/3/InstallerReturnCode=int:10",
    "installer/ExpectedReturnCodes/3/ReturnResponse=str:contactSupport",
    "installer/ExpectedReturnCodes/4/InstallerReturnCode=int:11",
    "installer/ExpectedReturnCodes/4/ReturnResponse=str:contactSupport",
    "installer/ExpectedReturnCodes/5/InstallerReturnCode=int:12",
    "installer/ExpectedReturnCodes/5/ReturnResponse=str:contactSupport",
    "installer/ExpectedReturnCodes/6/InstallerReturnCode=int:13",
    "installer/ExpectedReturnCodes/6/ReturnResponse=str:contactSupport",
    "installer/ExpectedReturnCodes/7/InstallerReturnCode=int:15",
    "installer/ExpectedReturnCodes/7/ReturnResponse=str:contactSupport",
    "installer/ExpectedReturnCodes/8/InstallerReturnCode=int:16",
    "installer/ExpectedReturnCodes/8/ReturnResponse=str:invalidParameter",
    "installer/ExpectedReturnCodes/9/InstallerReturnCode=int:17",
    "installer/ExpectedReturnCodes/9/ReturnResponse=str:invalidParameter",
    "installer/ExpectedReturnCodes/10/InstallerReturnCode=int:19",
    "installer/ExpectedReturnCodes/10/ReturnResponse=str:systemNotSupported",
    "installer/ExpectedReturnCodes/11/InstallerReturnCode=int:3010",
    "installer/ExpectedReturnCodes/11/ReturnResponse=str:rebootRequiredToFinish",
};

std::vector<std::string> Lines(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::vector<std::string> InstallerFile(const std::string& id, const std::string& version, const std::string& scope,
                                       const std::string& elevation, const std::vector<std::string>& entries,
                                       const std::string& architecture = "x86") {
  std::vector<std::string> lines = {
      "installer/PackageIdentifier=str:" + id,
      "installer/PackageVersion=str:" + version,
      "installer/InstallerType=str:exe",
      "installer/Scope=str:" + scope,
      "installer/InstallModes/0=str:interactive",
      "installer/InstallModes/1=str:silent",
      "installer/InstallModes/2=str:silentWithProgress",
      "installer/InstallerSwitches/Silent=str:/silent",
      "installer/InstallerSwitches/SilentWithProgress=str:/silent",
      "installer/InstallerSwitches/InstallLocation=str:\"/dir=<INSTALLPATH>\"",
      "installer/InstallerSwitches/Log=str:\"/log=<LOGPATH>\"",
  };
  lines = Lines(lines, kReturnCodes);
  lines = Lines(lines, {"installer/UpgradeBehavior=str:install", "installer/ElevationRequirement=str:" + elevation});
  lines = Lines(lines, entries);
  return Lines(lines, {"installer/Installers/0/Architecture=str:" + architecture,
                       "installer/Installers/0/InstallerUrl=str:https://downloads.example/setup.exe",
                       "installer/Installers/0/InstallerSha256=str:HASH", "installer/ManifestType=str:installer",
                       "installer/ManifestVersion=str:1.6.0"});
}

const Product kProducts[] = {
    {"a machine-wide product with every field",
     "[product]\nname = \"Viewer $5 Pro\"\nid = \"AcmeViewer\"\nversion = \"2.0\"\npublisher = \"Acme, Inc.\"\n"
     "url = \"https://acme.example/viewer\"\nsupport_url = \"https://acme.example/help\"\n"
     "copyright = \"(c) 2026 Acme\"\ndescription = \"Views: all \\\"files\\\"\"\n"
     "[[component]]\nname = \"C\"\n[[component.files]]\nsource = \"files/a.txt\"\n[uninstaller]\n",
     {},
     "AcmeInc.Viewer5Pro",
     Lines(
         {
             "version/PackageIdentifier=str:AcmeInc.Viewer5Pro",
             "version/PackageVersion=str:2.0",
             "version/DefaultLocale=str:en-US",
             "version/ManifestType=str:version",
             "version/ManifestVersion=str:1.6.0",
             "locale/PackageIdentifier=str:AcmeInc.Viewer5Pro",
             "locale/PackageVersion=str:2.0",
             "locale/PackageLocale=str:en-US",
             "locale/Publisher=str:Acme, Inc.",
             "locale/PublisherSupportUrl=str:https://acme.example/help",
             "locale/PackageName=str:Viewer $5 Pro",
             "locale/PackageUrl=str:https://acme.example/viewer",
             "locale/License=str:Proprietary",
             "locale/Copyright=str:(c) 2026 Acme",
             "locale/ShortDescription=str:Views: all \"files\"",
             "locale/ManifestType=str:defaultLocale",
             "locale/ManifestVersion=str:1.6.0",
         },
         InstallerFile("AcmeInc.Viewer5Pro", "2.0", "machine", "elevatesSelf",
                       {"installer/ProductCode=str:AcmeViewer",
                        "installer/AppsAndFeaturesEntries/0/DisplayName=str:Viewer $5 Pro",
                        "installer/AppsAndFeaturesEntries/0/Publisher=str:Acme, Inc.",
                        "installer/AppsAndFeaturesEntries/0/DisplayVersion=str:2.0",
                        "installer/AppsAndFeaturesEntries/0/ProductCode=str:AcmeViewer"}))},
    {"a per-user x64 product with the options",
     "[product]\nname = \"Notes\"\nversion = \"1.4.2\"\npublisher = \"Bo\"\nscope = \"user\"\narch = \"x64\"\n"
     "[[component]]\nname = \"C\"\n[[component.files]]\nsource = \"files/a.txt\"\n[uninstaller]\n",
     {"--id", "Bo.Notes.Desktop", "--locale", "de-DE", "--license", "MIT", "--short-description", "Notizen"},
     "Bo.Notes.Desktop",
     Lines(
         {
             "version/PackageIdentifier=str:Bo.Notes.Desktop",
             "version/PackageVersion=str:1.4.2",
             "version/DefaultLocale=str:de-DE",
             "version/ManifestType=str:version",
             "version/ManifestVersion=str:1.6.0",
             "locale/PackageIdentifier=str:Bo.Notes.Desktop",
             "locale/PackageVersion=str:1.4.2",
             "locale/PackageLocale=str:de-DE",
             "locale/Publisher=str:Bo",
             "locale/PackageName=str:Notes",
             "locale/License=str:MIT",
             "locale/ShortDescription=str:Notizen",
             "locale/ManifestType=str:defaultLocale",
             "locale/ManifestVersion=str:1.6.0",
         },
         InstallerFile("Bo.Notes.Desktop", "1.4.2", "user", "elevationProhibited",
                       {"installer/ProductCode=str:Notes", "installer/AppsAndFeaturesEntries/0/DisplayName=str:Notes",
                        "installer/AppsAndFeaturesEntries/0/Publisher=str:Bo",
                        "installer/AppsAndFeaturesEntries/0/DisplayVersion=str:1.4.2",
                        "installer/AppsAndFeaturesEntries/0/ProductCode=str:Notes"},
                       "x64"))},
};

TEST(Winget, TheThreeFilesParseAsYamlWithEveryField) {
  for (const Product& c : kProducts) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    dir.Write("files/a.txt", "a");
    const std::string setup = WriteInstaller(dir, "setup.exe", c.manifest);
    std::vector<std::string> argv = {
        test::ToolPath(), "winget", setup, "--url", "https://downloads.example/setup.exe", "-d", dir / "out"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    test::ProgramResult r = test::RunProgram(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string id = c.id;
    const std::vector<std::string> files = {
        dir / ("out/" + id + ".yaml"),
        dir / ("out/" + id + ".locale." + (c.options.empty() ? "en-US" : "de-DE") + ".yaml"),
        dir / ("out/" + id + ".installer.yaml")};
    EXPECT_EQ(r.out, files[0] + "\n" + files[1] + "\n" + files[2] + "\n");
    test::ProgramResult parsed = test::RunProgram({"/usr/bin/python3", "-c", kFlatten, files[0], files[1], files[2]});
    ASSERT_EQ(parsed.exit_code, 0) << parsed.err;
    std::string expected;
    for (std::string line : c.expected) {
      if (size_t at = line.find("HASH"); at != std::string::npos) line.replace(at, 4, Sha256Sum(setup));
      expected += line + "\n";
    }
    EXPECT_EQ(parsed.out, expected);
  }
}

// A code the exit-code table gains must get its winget meaning (or be
// marked as not listed) before the installer file can list it.
TEST(Winget, EveryExitCodeHasAWingetMeaning) {
  for (const RunFact& fact : ExitCodes()) {
    EXPECT_NE(FindWingetCode(std::stoi(fact.name)), nullptr) << fact.name << " " << fact.meaning;
  }
  EXPECT_EQ(std::string(FindWingetCode(3010)->response), "rebootRequiredToFinish");
  EXPECT_EQ(FindWingetCode(0)->response, nullptr) << "0 is winget's own success, never listed";
}

TEST(Winget, WhatWingetWouldRefuseIsAnError) {
  test::ScratchDir dir;
  dir.Write("files/a.txt", "a");
  auto write = [&](const std::string& name, const std::string& manifest) {
    return WriteInstaller(dir, name, manifest);
  };
  const std::string good =
      write("good.exe", "[product]\nname = \"Notes\"\nversion = \"1.0\"\npublisher = \"Bo\"\n[uninstaller]\n");
  const std::string unversioned = write("none.exe", "[product]\nname = \"Notes\"\npublisher = \"Bo\"\n");
  const std::string anonymous = write("anon.exe", "[product]\nname = \"Notes\"\nversion = \"1.0\"\n");
  const std::string url = "https://downloads.example/setup.exe";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {{unversioned, "--url", url}, "the installer has no version; winget needs one"},
      {{good, "--url", "ftp://downloads.example/setup.exe"}, "is no download address"},
      {{good, "--url", "https://downloads.example/my setup.exe"}, "is no download address"},
      {{good, "--url", url, "--id", "Notes"}, "\"Notes\" is no winget package identifier"},
      {{good, "--url", url, "--id", "Bo.No tes"}, "is no winget package identifier"},
      {{good, "--url", url, "--id", "Bo." + std::string(33, 'n')}, "is no winget package identifier"},
      {{anonymous, "--url", url}, "\".Notes\" is no winget package identifier"},
      {{good, "--url", url, "--locale", "english"}, "--locale \"english\" is no locale name"},
      {{good, "--url", url, "--license", "X"}, "winget's License takes 3 to 512 characters"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    std::vector<std::string> argv = {test::ToolPath(), "winget", "-d", dir / "out"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    test::ProgramResult r = test::RunProgram(argv);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out")) << "nothing is written when an error stops it";
  // --url is required.
  EXPECT_EQ(test::RunProgram({test::ToolPath(), "winget", good}).exit_code, 2);
}

}  // namespace
}  // namespace quolvera::tool
