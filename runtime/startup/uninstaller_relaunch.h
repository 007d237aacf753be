// An uninstaller's command line and its relaunch from the temporary directory.
#pragma once

namespace quolvera {

enum class UninstallerStart {
  kRunWizard,  // the command line named a directory: $INSTDIR and $OUTDIR hold it
  kRelaunched, // a temporary copy was started and has ended; this process ends with its result
  kFailed,     // "Error launching uninstaller"
};

// The running executable as start-up found it: its path, the length
// GetModuleFileNameW gave (kTextSize or more when the path was cut), and its
// directory (the path up to its last backslash, empty without one).
struct OwnExecutable {
  const wchar_t* path;
  unsigned long length;
  const wchar_t* directory;
};

// Reads the arguments (f=DIRECTORY; the command line after the program's
// name); without a directory, copies the running executable to the
// temporary directory and starts the copy with this uninstaller's directory,
// waits for its result and puts it in *exit_code.
UninstallerStart StartUninstaller(const wchar_t* arguments, const OwnExecutable& own, int* exit_code);

}  // namespace quolvera
