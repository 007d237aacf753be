// The product in the system the way Windows users expect it, under Wine:
// environment variables that an installation extends and its uninstallation
// puts back exactly as they are by then; a file type and a URL protocol
// that start the installed program, and are gone after the uninstall.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "e2e_support.h"

namespace quolvera::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kUserEnvironment[] = "HKCU\\Environment";
constexpr char kVariable[] = "QUOLVERA_E2E_ENV";
constexpr char kMachineProductKey[] =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuolveraE2EIntegration";
constexpr char kProductKey[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuolveraE2EIntegration";

// The type and data of a value as reg query prints them, or nothing.
std::optional<std::pair<std::string, std::string>> QueryValue(const std::string& key, const std::string& name) {
  const std::string listing = RunWine({"reg", "query", key, "/v", name}).output;
  std::smatch m;
  if (!std::regex_search(listing, m, std::regex("\n    " + name + "    (REG_[A-Z_]+)    ([^\r\n]*)"))) {
    return std::nullopt;
  }
  return std::make_pair(m[1].str(), m[2].str());
}

void SetVariable(const std::string& type, const std::string& data) {
  ASSERT_EQ(RunWine({"reg", "add", kUserEnvironment, "/v", kVariable, "/t", type, "/d", data, "/f"}).exit_code, 0);
}

// The variable goes again when the test ends, also when it fails.
struct VariableGuard {
  VariableGuard() { RunWine({"reg", "delete", kUserEnvironment, "/v", kVariable, "/f"}); }
  ~VariableGuard() { RunWine({"reg", "delete", kUserEnvironment, "/v", kVariable, "/f"}); }
};

// A per-user product in target whose component appends $INSTDIR\bin to the variable.
std::string BuildProduct(const std::string& dir, const std::string& target) {
  fs::create_directories(dir + "/src");
  std::ofstream(dir + "/src/app.txt") << "app\r\n";
  const std::string toml = dir + "/product.toml";
  std::ofstream(toml) << "[product]\nname = \"E2E Integration\"\nid = \"QuolveraE2EIntegration\"\nscope = \"user\"\n"
                         "[wizard]\ninstall_dir = '"
                      << WinPath(target)
                      << "'\n[[component]]\nname = \"Core\"\nrequired = true\n"
                         "  [[component.files]]\n  source = \"src\"\n  recursive = true\n"
                         "  [[component.environment]]\n  name = \""
                      << kVariable << "\"\n  value = '$INSTDIR\\bin'\n[uninstaller]\n";
  const std::string setup = dir + "/setup.exe";
  EXPECT_EQ(RunProcess({BinDir() + "/quolvera", "build", toml, "-q", "--silent", "-o", setup}).exit_code, 0);
  return setup;
}

void UninstallSilently(const std::string& target) {
  ProcessResult removed =
      RunDriver({"start", "\"" + WinPath(target + "/uninstall.exe") + "\" /silent", "watchsilent", "60000"});
  EXPECT_NE(removed.output.rfind("\nexit 0"), std::string::npos) << removed.output;
}

// What a new process finds in its environment (Wine builds it from the
// registry for a program started from outside).
std::string VariableSeenByANewProcess() {
  std::string out = RunWine({"cmd", "/c", std::string("echo %") + kVariable + "%"}).output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(Integration, AnAppendedPartIsAddedOnceAndTheUninstallTakesOutExactlyIt) {
  const std::string dir = ScratchDir("integration_environment");
  const std::string target = dir + "/installed";
  const std::string bin = WinPath(target) + "\\bin";
  RegistryKeysGuard keys({kProductKey});
  VariableGuard variable;
  SetVariable("REG_EXPAND_SZ", "%SystemRoot%\\x;C:\\before");
  const std::string setup = BuildProduct(dir, target);
  ASSERT_EQ(RunWine({WinPath(setup)}).exit_code, 0);
  using Value = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(QueryValue(kUserEnvironment, kVariable), Value({"REG_EXPAND_SZ", "%SystemRoot%\\x;C:\\before;" + bin}));
  EXPECT_EQ(VariableSeenByANewProcess(), "C:\\windows\\x;C:\\before;" + bin);
  // Installed again: the part is there already.
  ASSERT_EQ(RunWine({WinPath(setup)}).exit_code, 0);
  EXPECT_EQ(QueryValue(kUserEnvironment, kVariable), Value({"REG_EXPAND_SZ", "%SystemRoot%\\x;C:\\before;" + bin}));
  // Another installation appends after it.
  SetVariable("REG_EXPAND_SZ", "%SystemRoot%\\x;C:\\before;" + bin + ";C:\\later");
  UninstallSilently(target);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(QueryValue(kUserEnvironment, kVariable), Value({"REG_EXPAND_SZ", "%SystemRoot%\\x;C:\\before;C:\\later"}));
  EXPECT_EQ(VariableSeenByANewProcess(), "C:\\windows\\x;C:\\before;C:\\later");
}

// A part that was there before the installation is not the product's: the
// uninstall leaves it; a variable the installation made goes with it.
TEST(Integration, APartThatWasThereBeforeStaysAndAVariableMadeGoes) {
  const std::string dir = ScratchDir("integration_environment_there");
  const std::string target = dir + "/installed";
  const std::string bin = WinPath(target) + "\\bin";
  RegistryKeysGuard keys({kProductKey});
  VariableGuard variable;
  using Value = std::optional<std::pair<std::string, std::string>>;
  const std::string setup = BuildProduct(dir, target);

  SetVariable("REG_SZ", "C:\\before;" + bin);
  ASSERT_EQ(RunWine({WinPath(setup)}).exit_code, 0);
  EXPECT_EQ(QueryValue(kUserEnvironment, kVariable), Value({"REG_SZ", "C:\\before;" + bin}));
  UninstallSilently(target);
  EXPECT_EQ(QueryValue(kUserEnvironment, kVariable), Value({"REG_SZ", "C:\\before;" + bin}));

  RunWine({"reg", "delete", kUserEnvironment, "/v", kVariable, "/f"});
  ASSERT_EQ(RunWine({WinPath(setup)}).exit_code, 0);
  EXPECT_EQ(QueryValue(kUserEnvironment, kVariable), Value({"REG_EXPAND_SZ", bin}));
  EXPECT_EQ(VariableSeenByANewProcess(), bin);
  UninstallSilently(target);
  EXPECT_EQ(QueryValue(kUserEnvironment, kVariable), Value());
}

// The test program (quolvera-payload.exe) as src/app.exe in dir, to be
// installed; returns the folder where each of its runs leaves a file.
std::string PrepareTestProgram(const std::string& dir) {
  const std::string markers = dir + "/markers";
  fs::create_directories(markers);
  fs::create_directories(dir + "/src");
  fs::copy_file(BinDir() + "/quolvera-payload.exe", dir + "/src/app.exe");
  return markers;
}

// The files the installed test program wrote, each holding its command line.
std::vector<std::string> ProgramRuns(const std::string& markers) {
  std::vector<std::string> runs;
  for (const auto& entry : fs::directory_iterator(markers)) {
    std::ifstream in(entry.path());
    runs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

// A machine-wide product: Wine's HKEY_CLASSES_ROOT is the machine's
// Software\Classes alone (Windows adds the user's, which Wine does not).
TEST(Integration, AFileTypeAndAProtocolStartTheInstalledProgramUntilTheUninstall) {
  const std::string dir = ScratchDir("integration_classes");
  const std::string target = dir + "/installed";
  const std::string markers = PrepareTestProgram(dir);
  RegistryKeysGuard keys({kMachineProductKey, "HKLM\\Software\\Classes\\.qdemo", "HKLM\\Software\\Classes\\Quolvera.E2E.Demo",
                          "HKLM\\Software\\Classes\\qdemo"});
  const std::string toml = dir + "/product.toml";
  std::ofstream(toml) << "[product]\nname = \"E2E Integration\"\nid = \"QuolveraE2EIntegration\"\nscope = \"machine\"\n"
                         "[wizard]\ninstall_dir = '"
                      << WinPath(target)
                      << "'\n[[component]]\nname = \"Core\"\nrequired = true\n"
                         "  [[component.files]]\n  source = \"src\"\n  recursive = true\n"
                         "  [[component.file_type]]\n  extension = \".qdemo\"\n  prog_id = \"Quolvera.E2E.Demo\"\n"
                         "  description = \"Quolvera demo file\"\n  icon = '$INSTDIR\\app.exe,0'\n"
                         "  open = '\"$INSTDIR\\app.exe\" \"%1\"'\n"
                         "  [[component.protocol]]\n  scheme = \"qdemo\"\n  command = '\"$INSTDIR\\app.exe\" \"%1\"'\n"
                         "[uninstaller]\n";
  const std::string setup = dir + "/setup.exe";
  ASSERT_EQ(RunProcess({BinDir() + "/quolvera", "build", toml, "-q", "--silent", "-o", setup}).exit_code, 0);
  ASSERT_EQ(RunWine({WinPath(setup)}).exit_code, 0);
  EXPECT_EQ(QueryValue("HKLM\\Software\\Classes\\qdemo", "URL Protocol"), std::make_pair(std::string("REG_SZ"), std::string()));
  std::ofstream(dir + "/document.qdemo") << "demo\r\n";

  ScopedEnvironment where("QUOLVERA_MARKERS", WinPath(markers));
  const std::string app = "\"" + WinPath(target) + "\\app.exe\"";
  RunWine({"start", "/wait", WinPath(dir + "/document.qdemo")});
  RunWine({"start", "/wait", "qdemo:open/this?x=1"});
  EXPECT_EQ(ProgramRuns(markers),
            (std::vector<std::string>{app + " \"" + WinPath(dir + "/document.qdemo") + "\"", app + " \"qdemo:open/this?x=1\""}));

  UninstallSilently(target);
  EXPECT_FALSE(fs::exists(target));
  for (auto& entry : fs::directory_iterator(markers)) fs::remove(entry.path());
  RunWine({"start", "/wait", WinPath(dir + "/document.qdemo")});
  RunWine({"start", "/wait", "qdemo:open/this?x=1"});
  EXPECT_TRUE(ProgramRuns(markers).empty());
  const ProcessResult extension = RunWine({"reg", "query", "HKLM\\Software\\Classes\\.qdemo", "/s"});
  EXPECT_EQ(extension.output.find("Quolvera.E2E.Demo"), std::string::npos) << extension.output;
  EXPECT_NE(RunWine({"reg", "query", "HKLM\\Software\\Classes\\Quolvera.E2E.Demo"}).exit_code, 0);
  EXPECT_NE(RunWine({"reg", "query", "HKLM\\Software\\Classes\\qdemo"}).exit_code, 0);
}

// The completed page offers to start the program, ticked: Close starts it
// once, unticked it does not start, and a silent run never offers it.
TEST(Integration, TheCompletedPageStartsTheProgramOnlyWhenItsBoxStaysTicked) {
  const std::string dir = ScratchDir("integration_run_after");
  const std::string target = dir + "/installed";
  const std::string markers = PrepareTestProgram(dir);
  RegistryKeysGuard keys({kMachineProductKey});
  const std::string toml = dir + "/product.toml";
  std::ofstream(toml) << "[product]\nname = \"E2E Integration\"\nid = \"QuolveraE2EIntegration\"\n"
                         "[wizard]\ninstall_dir = '"
                      << WinPath(target)
                      << "'\ndirectory_text = \"\"\nrun_after = '$INSTDIR\\app.exe'\n"
                         "[[component]]\nname = \"Core\"\nrequired = true\n"
                         "  [[component.files]]\n  source = \"src\"\n  recursive = true\n";
  const std::string setup = dir + "/setup.exe";
  ASSERT_EQ(RunProcess({BinDir() + "/quolvera", "build", toml, "-q", "-o", setup}).exit_code, 0);
  ScopedEnvironment where("QUOLVERA_MARKERS", WinPath(markers));
  const std::string app = "\"" + WinPath(target) + "\\app.exe\"";
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // from the completed page on
    size_t runs;
  };
  const Case cases[] = {
      {"ticked", {"click", "1"}, 1},
      {"unticked", {"press", "1033", "sleep", "200", "dump", "click", "1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& entry : fs::directory_iterator(markers)) fs::remove(entry.path());
    std::vector<std::string> steps = {"start", WinPath(setup), "wait", "=E2E Integration Setup: Completed", "20000",
                                      "dump"};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    steps.insert(steps.end(), {"exit", "20000"});
    ProcessResult r = RunDriver(steps);
    EXPECT_NE(r.output.rfind("\nexit 0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("control id=1033 class=Button text=\"Run E2E Integration\" enabled=1 visible=1 checked=1"),
              std::string::npos)
        << r.output;
    if (c.runs == 0) {
      EXPECT_NE(r.output.find("text=\"Run E2E Integration\" enabled=1 visible=1 checked=0"), std::string::npos);
    }
    // The program starts on its own; it has a moment to write its marker.
    for (int wait = 0; wait < 50 && ProgramRuns(markers).size() < c.runs; ++wait) usleep(100000);
    usleep(500000);
    EXPECT_EQ(ProgramRuns(markers), std::vector<std::string>(c.runs, app)) << r.output;
  }
  SCOPED_TRACE("silent");
  for (auto& entry : fs::directory_iterator(markers)) fs::remove(entry.path());
  UnattendedRun silent = RunUnattended(Quoted(setup) + " /silent");
  EXPECT_EQ(silent.exit_code, 0) << silent.output;
  usleep(1000000);
  EXPECT_TRUE(ProgramRuns(markers).empty());
}

}  // namespace
}  // namespace quolvera::e2e
