// The Wine side of a check: the programs it needs, the cached clean prefix
// it copies, and the throwaway prefix of one run with its own display and
// Wine session.
//
// A run's directory, made below $TMPDIR (or /tmp) and removed afterwards
// unless --keep:
//
//   quolvera-check-XXXXXX/
//     prefix/     a copy of the template: the Wine prefix the installer runs in
//     media/      drive Q: of that prefix: the installer and the UI driver
//     home/       HOME of every Wine program, so nothing lands in the user's own
//     logs/       the output of the programs the check started
//     screens/    (--wizard) the pages before they are copied to --screens
//
// The template is made once per Wine version, below the cache directory
// ($QUOLVERA_CHECK_CACHE, else $XDG_CACHE_HOME/quolvera, else ~/.cache/quolvera):
// `wineboot -i`, programs drawn in Wine's own desktop window (1024 x 768), the
// user's folders made plain folders instead of links into the Linux home,
// drive Z: (the Linux root) removed, one session run and ended so that the
// copies start settled, and two more to measure what a session writes by
// itself (SessionWrites in snapshot.h, kept in the template).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_process.h"

namespace quolvera::tool::check {

// The check cannot run here (no Wine, no display server, no driver, ...):
// exit code 3. The message says what to install.
class CheckUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WineTools {
  std::string wine, wineserver, xvfb, import, driver;
  std::string wine_version;
  bool win64 = false;  // the prefixes are 64-bit Windows (WINEARCH=win64), for 64-bit products
};

// Finds Wine, its server and Xvfb on PATH, ImageMagick's import when
// screenshots are wanted, and the UI driver: $QUOLVERA_DRIVER, else
// quolvera-driver.exe beside the quolvera binary.
WineTools LocateWineTools(bool need_screenshots);

// The installing hint shown when something is missing.
std::string InstallHint();

// Makes the template prefix when it is not there yet (under a lock, so that
// parallel checks make it once) and returns its directory. `made` tells
// whether this call made it; `making` is called before it is made.
std::string EnsureTemplate(const WineTools& tools, bool* made, const std::function<void()>& making = {});

class CheckSession {
 public:
  // Makes the run's directory and its prefix: a copy of `template_dir`, or,
  // when that is "", a fresh prefix made like the template.
  CheckSession(const WineTools& tools, const std::string& template_dir, bool keep);
  ~CheckSession();  // stops everything; removes the run's directory unless kept
  CheckSession(const CheckSession&) = delete;
  CheckSession& operator=(const CheckSession&) = delete;

  const std::string& run_dir() const { return run_dir_; }
  std::string prefix_dir() const { return run_dir_ + "/prefix"; }
  std::string media_dir() const { return run_dir_ + "/media"; }
  std::string logs_dir() const { return run_dir_ + "/logs"; }
  static constexpr const char* kMediaDrive = "Q:";
  const WineTools& tools() const { return tools_; }

  // Starts the private Xvfb (1024 x 768 x 24).
  void StartDisplay();
  const std::string& display() const { return display_; }

  std::vector<std::string> Environment() const;
  // "NAME-N": a log name of its own for every program started.
  std::string NextLogName(const std::string& name) { return name + "-" + std::to_string(++sequence_); }
  ProcessOptions Options(const std::string& log_name) const;

  // Runs a Windows program (argv[0] a Windows path or a program of the
  // prefix) through wine to its end, bounded.
  ProcessOutcome RunWine(const std::vector<std::string>& argv, double seconds, const std::string& log_name);
  std::unique_ptr<Child> StartWine(const std::vector<std::string>& argv, const std::string& log_name,
                                   const std::string& stdout_path);

  // Windows programs running in the prefix, other than Wine's own services
  // and the UI driver: "pid name" each.
  std::vector<std::string> UserProcesses() const;

  // Waits (bounded) until no program of the prefix runs any more and the
  // Wine server has ended and written the registry. False when it had to be
  // ended by force.
  bool EndSession(double seconds);
  void KillAll();

 private:
  WineTools tools_;
  std::string run_dir_;
  bool keep_;
  std::string display_;
  std::unique_ptr<Child> xvfb_;
  int sequence_ = 0;
};

// The prefix recipe, shared by the template and --fresh-prefix.
void MakePrefix(const WineTools& tools, const std::string& prefix_dir, const std::string& home_dir,
                const std::string& logs_dir);

}  // namespace quolvera::tool::check
