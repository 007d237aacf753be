// `quolvera check SETUP.exe`: installs the installer in a throwaway Wine
// prefix, reports what it changed, uninstalls it with the uninstaller it
// registered or wrote, and reports what was left behind. Exit codes: 0 clean,
// 1 leftovers or damage, 2 the install or the uninstall failed, 3 the check
// could not run (no Wine, not an installer, ...). docs/check.md has the rest.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace quolvera::tool::check {

struct CheckOptions {
  std::string installer;
  bool json = false;
  bool wizard = false;
  std::string screens_dir;
  bool keep = false;
  double timeout = 120;             // seconds for each of install and uninstall
  std::vector<std::string> stages;  // HOSTFILE=WINDOWS_PATH, put into the prefix before the first snapshot
  bool fresh_prefix = false;        // make a prefix with wineboot instead of copying the template
  std::string args;                 // switches for the installer, after /silent: "/dir=C:\\Apps\\X"
  std::string upgrade_from;         // OLD.exe: installed first, then the installer over it
  std::string install_type;         // the install type chosen on the wizard's components page
  bool quiet = false;               // no progress lines on stderr
  std::string arch;                 // "x86", "x64": the prefix's Windows; "": the installer's own machine
};

int RunCheck(const CheckOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quolvera::tool::check
