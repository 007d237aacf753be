// The command-line switches of an installer and an uninstaller, for
// deployment tools: /silent, /log=FILE, /lang=CODE and, for an installer,
// /dir=PATH and /closeapps.
// Portable: no <windows.h>.
//
//   setup.exe /silent /log=C:\logs\setup.log /dir=C:\Program Files\My App
//   setup.exe "/log=C:\my logs\setup.log" /dir="C:\Program Files\My App" /silent
//
// Switch names are compared without case. A switch may be quoted as a whole,
// or the value of /log= and /dir= alone. An unquoted /log= value ends at the
// next blank; an unquoted /dir= value is the whole rest of the line, blanks
// included. Any other text is ignored. A value that does not fit its 1024-character
// buffer is taken as empty (a cut path would name another place): the switch
// still counts as given, and start-up refuses it.
#pragma once

#include <stdint.h>

#include "format.h"

namespace quolvera {

// Zero-initialised: nothing set.
struct RunSwitches {
  bool silent;
  bool close_apps;              // /closeapps: a silent run closes the programs that hold its files
  bool log_given;               // /log= was on the line (its value may be empty)
  bool dir_given;               // /dir= was on the line (its value may be empty)
  bool language_given;          // /lang= was on the line
  wchar_t log_path[kTextSize];     // the /log= value, or one handed over by an uninstaller
  wchar_t install_dir[kTextSize];  // the /dir= value as given
  wchar_t language[kTextSize];     // the /lang= code as given; empty: none
};

// The command line after the program name and the blanks behind it: a name in
// double quotes is passed over up to the closing quote, any other up to the
// first blank.
const wchar_t* SkipProgramName(const wchar_t* command_line);

// The switches this process was started with: from its own command line, or,
// in an uninstaller's temporary copy, handed over by the uninstaller that
// started it (see uninstaller_relaunch.cpp). Set by start-up before anything
// else runs.
extern RunSwitches CommandLineSwitches;

// Reads the switches from the arguments (the command line after the program
// name). /dir= is only read when take_dir is set (an installer).
void ParseSwitches(const wchar_t* arguments, bool take_dir, RunSwitches* switches);

}  // namespace quolvera
