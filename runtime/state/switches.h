// The command-line switches of an installer and an uninstaller, for
// deployment tools: /silent, /log=FILE and, for an installer, /dir=PATH.
// Portable: no <windows.h>.
//
//   setup.exe /silent /log=C:\logs\setup.log /dir=C:\Program Files\My App
//
// Switch names are compared without case. /log= takes the text up to the next
// blank, or, when it begins with a double quote, up to the closing one.
// /dir= must come last: the whole rest of the line is the path, blanks
// included, without quoting rules. Any other text is ignored. A value that
// does not fit its 1024-byte buffer is not taken (a cut path would name
// another place).
#pragma once

#include <stdint.h>

#include "format.h"

namespace quolvera {

// Zero-initialised: nothing set.
struct RunSwitches {
  bool silent;
  char log_path[kTextSize];     // empty: no log
  char install_dir[kTextSize];  // empty: none given
};

// The command line after the program name and the blanks behind it: a name in
// double quotes is passed over up to the closing quote, any other up to the
// first blank.
const char* SkipProgramName(const char* command_line);

// The switches this process was started with: from its own command line, or,
// in an uninstaller's temporary copy, handed over by the uninstaller that
// started it (see uninstaller_relaunch.cpp). Set by start-up before anything
// else runs.
extern RunSwitches CommandLineSwitches;

// Reads the switches from the arguments (the command line after the program
// name). /dir= is only read when take_dir is set (an installer).
void ParseSwitches(const char* arguments, bool take_dir, RunSwitches* switches);

}  // namespace quolvera
