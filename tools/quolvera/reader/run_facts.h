// What a deployment tool needs to know to run an installer or uninstaller
// unattended: its command-line switches and its exit codes.
#pragma once

#include <string>
#include <vector>

#include "json.h"

namespace quolvera::tool {

struct RunFact {
  std::string name;  // a switch ("/silent") or an exit code ("13")
  std::string meaning;
};

std::vector<RunFact> SwitchesOf(bool uninstaller);
std::vector<RunFact> ExitCodes();

// The two lists as sections of the text report, and as JSON.
std::string RunFactsText(bool uninstaller);
Json RunFactsJson(bool uninstaller);

}  // namespace quolvera::tool
