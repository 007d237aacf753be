// An uninstaller's command line and its relaunch from the temporary directory.
#pragma once

namespace quolvera {

enum class UninstallerStart {
  kRunWizard,  // the command line named a directory: $INSTDIR and $OUTDIR hold it
  kRelaunched, // a temporary copy was started and has ended; this process ends with its result
  kFailed,     // "Error launching uninstaller"
};

// Reads the command line (f=DIRECTORY); without a directory, copies the
// running executable to the temporary directory and starts the copy with
// this uninstaller's directory, waits for its result and puts it in
// *exit_code.
UninstallerStart StartUninstaller(int* exit_code);

}  // namespace quolvera
