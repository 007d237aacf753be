// Helpers of the end-to-end tests: real installers built with the writer,
// started under Wine in the project's prefix, observed through the UI test
// driver.
#pragma once

#include <future>
#include <string>
#include <vector>

#include "installer_writer.h"

namespace quolvera::e2e {

using writer::Bytes;

struct ProcessResult {
  int exit_code = -1;
  std::string output;  // stdout
};

// Runs argv (argv[0] found on PATH) and collects its stdout; stderr passes through.
ProcessResult RunProcess(const std::vector<std::string>& argv);

// The repository's top directory and the directory build/bin.
std::string TopDir();
std::string BinDir();

// A fresh, empty directory for one test under build/e2e.
std::string ScratchDir(const std::string& name);

// The Wine name of a Linux path (Z: is the root of the Linux file system);
// a path that is not absolute on Linux is taken as a Windows path already.
std::string WinPath(const std::string& linux_path);

// The stub the installers are built on.
const Bytes& Stub();

// Runs a Windows program under Wine in the project's prefix.
ProcessResult RunWine(const std::vector<std::string>& argv);

// Starts a Windows program under Wine without waiting; its output goes to
// the file `output`. WaitBackground waits for it and returns its exit code.
int StartBackground(const std::vector<std::string>& argv, const std::string& output);
int WaitBackground(int pid);

// The exit code of the driver's last "exit" report, or -1.
int LastExit(const std::string& driver_output);

// The temporary directories of the project's prefix (Wine may use either
// of two places, per user).
std::vector<std::string> TempDirs();

// Sets an environment variable for the programs started until it ends.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::string& name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// A Wine prefix of the test's own, build/NAME, for a test that changes what
// other tests rely on (the user's folders, the locale): every Windows program
// started while it lives runs there. It is made once, like the project's
// prefix, and kept for the next run; its Wine session is ended with it.
class PrivatePrefix {
 public:
  explicit PrivatePrefix(const std::string& name);
  ~PrivatePrefix();
  PrivatePrefix(const PrivatePrefix&) = delete;
  PrivatePrefix& operator=(const PrivatePrefix&) = delete;

  const std::string& path() const { return path_; }
  std::string DriveC() const { return path_ + "/drive_c"; }
  // Ends the prefix's Wine session (its server and every program in it), so
  // that the next program starts a new one, for example in another locale;
  // restart-time moves of the old session are carried out then.
  void EndSession() const;

 private:
  std::string path_;
  ScopedEnvironment prefix_;
};

// Registry keys a test's installers write: deleted when the guard is made,
// so that what an earlier, failed run left cannot decide this one, and again
// when it ends, also when the test fails.
class RegistryKeysGuard {
 public:
  explicit RegistryKeysGuard(std::vector<std::string> keys);
  ~RegistryKeysGuard();
  RegistryKeysGuard(const RegistryKeysGuard&) = delete;
  RegistryKeysGuard& operator=(const RegistryKeysGuard&) = delete;

 private:
  void DeleteKeys() const;
  std::vector<std::string> keys_;
};

// Runs the UI test driver with the given steps.
ProcessResult RunDriver(const std::vector<std::string>& steps);

// Waits for the marker file that a driver run, started as `run`, makes with
// a touch step. Gives up as soon as that run has ended without making it (a
// step failed), or when the time is up.
bool WaitForMarker(const std::string& marker, const std::future<ProcessResult>& run, int timeout_ms = 15000);

// Saves a screenshot of the whole (Xvfb) screen as build/screenshots/NAME.png
// and returns its path.
std::string Screenshot(const std::string& name);

// A driver run through a wizard that saves a screenshot of each page it is
// asked to: Shot(name) adds steps that let the page settle (and dump it),
// then make a marker file; Run runs all the steps and takes the screenshot
// build/screenshots/NAME.png whenever a marker appears.
class PageShots {
 public:
  PageShots(std::string dir, std::vector<std::string> first_steps) : dir_(std::move(dir)), steps_(std::move(first_steps)) {}
  void Add(const std::vector<std::string>& steps) { steps_.insert(steps_.end(), steps.begin(), steps.end()); }
  void Shot(const std::string& name);
  ProcessResult Run();
  // Whether that page's marker was made, so its screenshot taken.
  bool Taken(const std::string& name) const;

 private:
  std::string Marker(const std::string& name) const { return dir_ + "/" + name + ".up"; }
  std::string dir_;
  std::vector<std::string> steps_;
  std::vector<std::string> names_;
};

// What the driver saw of a message box: its title and text, and the exit code
// of the process after the box was answered with OK. An empty title means no
// box appeared before the process ended (exit_code then says how it ended).
// arguments follow the program's path on its command line.
struct MessageBoxSeen {
  std::string title;
  std::string text;
  int exit_code = -1;
  std::string driver_output;
};
MessageBoxSeen RunExpectingMessageBox(const std::string& linux_exe, int timeout_ms = 20000,
                                      const std::string& arguments = "");

// Runs exe and answers each message box it shows with the next button (1 OK,
// 3 Abort, 4 Retry, 5 Ignore), collecting their titles and texts, then waits
// for the exit code.
struct BoxesSeen {
  std::vector<std::string> titles;
  std::vector<std::string> texts;
  int exit_code = -1;
  std::string driver_output;
};
BoxesSeen RunAnsweringBoxes(const std::string& linux_exe, const std::vector<int>& buttons, int timeout_ms = 20000);

// A run that must end by itself without showing any window: the driver
// watches every window of the process until it ends.
struct UnattendedRun {
  int exit_code = -1;
  bool window_seen = true;
  std::string output;
};
UnattendedRun RunUnattended(const std::string& command_line, int timeout_ms = 60000);

// A Linux path as a Windows path in double quotes, for a command line.
std::string Quoted(const std::string& linux_path);

// Writes text into a file, creating the folders it needs.
void WriteText(const std::string& path, const std::string& text);

// Builds the manifest text with the tool (as dir/NAME.toml) into dir/NAME.exe,
// silent when asked; a failed build fails the test. The installer's path.
std::string BuildWithTool(const std::string& dir, const std::string& name, const std::string& manifest,
                          bool silent);

// A file's bytes ("<missing>" when it cannot be read), and its lines without
// their line ends.
std::string Slurp(const std::string& path);
std::vector<std::string> LogLines(const std::string& path);

// The unescaped text of control `id` in the driver's last dump of output.
std::string ControlText(const std::string& driver_output, int id);

// A small installer: an InstallHeader with a caption and one section, a few
// blocks, its header block compressed (or as `header_kind` says).
struct InstallerSpec {
  int32_t flags = DH_CHECKSUM;
  writer::BlockKind header_kind = writer::BlockKind::kCompressed;
};
struct BuiltInstaller {
  writer::InstallScript script;
  writer::DataArea data;
  int32_t header_offset = 0;
  int32_t header_length = 0;
  Bytes bytes;
};
BuiltInstaller BuildSampleInstaller(const InstallerSpec& spec = {});

// Finishes an installer from a script and data area (adds the header block).
Bytes Finish(writer::InstallScript& script, writer::DataArea& data, int32_t flags,
             writer::BlockKind header_kind = writer::BlockKind::kCompressed);

}  // namespace quolvera::e2e
