// Runs the installer or the uninstaller in a check's prefix through the UI
// driver, and answers the windows it shows.
//
// The driver's `start ... watch` follows the started process and reports its
// exit code. Meanwhile the check looks for dialog windows of any process of
// the prefix (an uninstaller hands over to a copy of itself), one short
// driver run at a time: `attach class=#32770 ... dump`. A window is handled
// once: saved as a page picture (--screens), then, when windows are to be
// driven, answered with its default choice (a wizard page's Next, Install or
// Close button, id 1; a message box's first button), and with an install
// type asked for, that type picked on the components page first. The run is
// over when no program of the prefix runs any more, or, for an installer, a
// moment after it ended.
#pragma once

#include <string>
#include <vector>

#include "wine_session.h"

namespace quolvera::tool::check {

struct WindowSeen {
  std::string title;
  std::string text;    // a message box's text
  std::string answer;  // the button pressed, "" when none
  std::string screen;  // the page picture's file name, "" when none was taken
};

enum class WindowPolicy {
  kRefuse,  // a window is a failure: the run is stopped (a silent install)
  kDrive,   // windows are answered with their default choices
};

struct RunOutcome {
  bool started = false;
  bool exit_known = false;
  int exit_code = -1;  // of the started process
  bool timed_out = false;
  bool forced_end = false;  // programs were still running and had to be ended
  double seconds = 0;
  std::vector<WindowSeen> windows;
  std::string problem;                    // why the run failed, "" when it did not
  std::vector<std::string> left_running;  // "pid program": still running after the started program ended
  std::string install_type;               // the install type chosen on the components page
};

struct RunRequest {
  std::string command_line;  // Windows command line
  WindowPolicy policy = WindowPolicy::kDrive;
  double timeout = 120;
  std::string screens_dir;   // "" = no pictures
  std::string screen_label;  // "install" or "uninstall", in the pictures' names
  int* screen_counter = nullptr;
  // An uninstaller hands over to a copy of itself, so its run lasts until no
  // program of the prefix runs. An installer's run ends a moment after the
  // installer: what still runs then is left running (RunOutcome::left_running).
  bool wait_for_every_program = true;
  // Chosen in the components page's list of install types (control 1017)
  // before its Next is pressed; a run fails when it is not offered.
  std::string install_type;
};

RunOutcome RunInPrefix(CheckSession& session, const RunRequest& request);

}  // namespace quolvera::tool::check
