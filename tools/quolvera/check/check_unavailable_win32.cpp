// quolvera check on Windows: it installs the installer in a throwaway Wine
// prefix under Xvfb, which needs Linux, so here it only says so and ends with
// "could not run".
#include <ostream>

#include "check_command.h"
#include "check_report.h"

namespace quolvera::tool::check {

// The verdicts are the exit codes (check_report.cpp, which is not built here).
int ExitCodeOf(Verdict verdict) { return static_cast<int>(verdict); }

int RunCheck(const CheckOptions& options, std::ostream&, std::ostream& err) {
  err << "quolvera: check needs Linux and Wine: it installs and uninstalls " << options.installer
      << " in a throwaway Wine prefix under Xvfb. Run quolvera check on a Linux machine (or in WSL) with the "
         "Linux tool; build, inspect, verify and extract work here.\n";
  return ExitCodeOf(Verdict::kCouldNotRun);
}

}  // namespace quolvera::tool::check
