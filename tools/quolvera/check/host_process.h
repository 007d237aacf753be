// Programs that `quolvera check` starts on the Linux side (Wine, its server,
// Xvfb, ImageMagick): found on PATH, started with an environment of their
// own, their output written to files, waited for with a bound.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quolvera::tool::check {

// The full path of a program on PATH, or "" when there is none.
std::string FindOnPath(const std::string& name);

struct ProcessOptions {
  std::vector<std::string> env;  // NAME=value, replacing the tool's own variables of those names
  std::string cwd;               // "" = the tool's own
  std::string stdout_path;       // "" = /dev/null
  std::string stderr_path;       // "" = /dev/null
  int extra_fd = -1;             // passed to the program as its descriptor 3
};

// A started program. Output goes to files, never to a pipe: Wine hands its
// helper processes the descriptors of whoever started them, and one of them
// left running would hold a pipe open.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const ProcessOptions& options);
  ~Child();  // kills the program when it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool Running();
  // Waits at most `seconds` (negative: without bound); true when it ended.
  bool Wait(double seconds);
  void Kill();
  int exit_code() const { return exit_code_; }  // 128 + signal when killed

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  int exit_code_ = -1;
};

struct ProcessOutcome {
  int exit_code = -1;
  bool timed_out = false;
  std::string output;  // stdout
};

// Runs a program to its end (killed after `seconds`) and reads its stdout.
ProcessOutcome RunProgram(const std::vector<std::string>& argv, ProcessOptions options, double seconds,
                          const std::string& scratch_file);

std::string ReadWholeFile(const std::string& path);

// Seconds on a monotonic clock.
double Now();

// SIGINT, SIGTERM and SIGHUP, once InterceptSignals ran, only mark the check
// as interrupted: every wait then throws Interrupted, so that the run's
// programs are ended and its folder removed on the way out.
void InterceptSignals();
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};
void ThrowIfInterrupted();

}  // namespace quolvera::tool::check
