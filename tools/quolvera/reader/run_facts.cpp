// The switches and exit codes that the stub understands and gives.
#include "run_facts.h"

#include "exit_codes.h"

namespace quolvera::tool {

std::vector<RunFact> SwitchesOf(bool uninstaller) {
  std::vector<RunFact> list = {
      {"/silent", uninstaller ? "uninstall without the wizard; no window or message box appears"
                              : "install without the wizard, as if built silent; no window or message box appears, "
                                "every question takes its default answer"},
      {"/log=FILE",
       "write every details line and every message of the run to FILE as it happens; an existing "
       "FILE is replaced; \"/log=C:\\a b.log\" or /log=\"C:\\a b.log\" for blanks"},
  };
  if (!uninstaller) {
    list.push_back({"/dir=PATH",
                    "install into PATH, an absolute path (. and .. resolved); quoted, \"/dir=C:\\a b\" or "
                    "/dir=\"C:\\a b\"; unquoted it must come last: the rest of the command line is the path, "
                    "blanks included. A PATH that cannot be an install directory ends the run (exit 17)"});
  }
  list.push_back({"/closeapps", uninstaller
                                    ? "with /silent: close the running programs that hold files to delete (asked, "
                                      "never ended); without it such files are deleted at the next restart (exit 3010)"
                                    : "with /silent: close the running programs that hold files to replace (asked, "
                                      "never ended); without it such files are replaced at the next restart (exit "
                                      "3010)"});
  list.push_back({"",
                  "names are compared without case; other text is ignored. An installer built silent and "
                  "started without /silent still shows its error boxes: deployment tools pass /silent"});
  return list;
}

std::vector<RunFact> ExitCodes() {
  return {
      {std::to_string(kExitSuccess), "success"},
      {std::to_string(kExitCancelled), "cancelled, init hook aborted, or a silent install failed"},
      {std::to_string(kExitClosedAfterFailure), "wizard closed after a failed install; uninstall cancelled"},
      {std::to_string(kExitNoUninstaller), "installed, but the uninstaller could not be written"},
      {std::to_string(kExitCantOpenSelf), "Can't open self"},
      {std::to_string(kExitReadError), "Error reading data from installer"},
      {std::to_string(kExitTooSmall), "Installer too small"},
      {std::to_string(kExitCrcInvalid), "Installer CRC invalid"},
      {std::to_string(kExitLaunchFailed), "Error launching uninstaller"},
      {std::to_string(kExitNoData), "no installer data in the file"},
      {std::to_string(kExitLogFailed), "the /log= file cannot be created"},
      {std::to_string(kExitUninstallAborted), "the uninstall aborted; the uninstaller stays for another try"},
      {std::to_string(kExitBadInstallDir), "the /dir= path cannot be an install directory"},
      {std::to_string(kExitWrongMachine),
       "a 64-bit product on a system that cannot run it (x64: 32-bit Windows; arm64: not Windows on ARM64); "
       "nothing was written"},
      {std::to_string(kExitRestartRequired), "success; a file is replaced or removed at the next restart"},
  };
}

namespace {

void Section(std::string& out, const char* title, const std::vector<RunFact>& facts) {
  out += std::string(title) + "\n";
  for (const RunFact& f : facts) {
    std::string name = "  " + f.name;
    // Pads short names so the meanings line up: "  /silent" grows from 9 to 22 characters. The
    // size test matters because resize alone would cut a longer name.
    if (name.size() < 22) name.resize(22, ' ');
    out += name + f.meaning + "\n";
  }
}

}  // namespace

std::string RunFactsText(bool uninstaller) {
  std::string out;
  Section(out, "command line", SwitchesOf(uninstaller));
  Section(out, "exit codes", ExitCodes());
  return out;
}

Json RunFactsJson(bool uninstaller) {
  Json switches = Json::Array();
  for (const RunFact& f : SwitchesOf(uninstaller)) {
    // A remark has no switch to serve as the value of "switch".
    if (!f.name.empty()) switches.Push(Json::Object().Set("switch", f.name).Set("meaning", f.meaning));
  }
  Json codes = Json::Array();
  for (const RunFact& f : ExitCodes()) {
    // The code becomes a JSON number. std::stoi throws on a name that is not numeric, so ExitCodes
    // must keep its names as plain numbers.
    codes.Push(Json::Object().Set("code", static_cast<int64_t>(std::stoi(f.name))).Set("meaning", f.meaning));
  }
  return Json::Object().Set("switches", std::move(switches)).Set("exit_codes", std::move(codes));
}

}  // namespace quolvera::tool
