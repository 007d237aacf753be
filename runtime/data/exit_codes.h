// The exit codes of an installer and of an uninstaller: one table for both,
// used by the stub and listed by the publisher's tool (run_facts.cpp). Portable.
#pragma once

#include <stdint.h>

namespace quolvera {

enum RunExitCode : int32_t {
  kExitSuccess = 0,             // installed (or uninstalled) completely
  kExitCancelled = 1,           // cancelled by the user, init_hook aborted, or a silent install failed
  kExitClosedAfterFailure = 2,  // wizard closed after a failed install; uninstall cancelled before removal
  kExitNoUninstaller = 3,       // installed, but the uninstaller could not be written (the files stay)
  kExitCantOpenSelf = 10,       // "Can't open self"
  kExitReadError = 11,          // "Error reading data from installer"
  kExitTooSmall = 12,           // "Installer too small"
  kExitCrcInvalid = 13,         // "Installer CRC invalid"
  kExitLaunchFailed = 14,       // "Error launching uninstaller"
  kExitNoData = 15,             // no installer data in the file at all
  kExitLogFailed = 16,          // the /log= file cannot be created (an empty or too long value too)
  kExitBadInstallDir = 17,      // the /dir= path cannot be an install directory
  kExitUninstallAborted = 18,   // the uninstall instructions aborted (the wizard still shows them completed)
  kExitWrongMachine = 19,       // a 64-bit product on a system that cannot run it (nothing written)
  kExitRestartRequired = 3010,  // completed, but an operation waits for the next restart (the deployment convention)
};

}  // namespace quolvera
