// Runs another program (a signer) and collects what it writes.
#pragma once

#include <string>
#include <vector>

namespace quolvera::tool {

struct ChildResult {
  bool started = false;     // false: the program could not be started (start_error says why)
  std::string start_error;  // the system's reason
  bool exited = false;      // it ended by itself (not by a signal)
  int exit_code = -1;       // its exit status when it exited, else the signal
  std::string output;       // stdout and stderr together
  bool ok() const { return started && exited && exit_code == 0; }
};

// Runs argv (the program is looked up on PATH when argv[0] has no folder)
// with `input` on its stdin, and waits for it.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input);

}  // namespace quolvera::tool
