// Wine, the template prefix and the throwaway prefix of one check.
#include "wine_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "registry_file.h"
#include "snapshot.h"
#include "tool_files.h"

namespace quolvera::tool::check {
namespace {

namespace fs = std::filesystem;

// Bumped whenever the recipe of MakePrefix changes, so that older templates
// are not used.
constexpr int kTemplateRecipe = 3;
// Empty sessions run to see what a session writes by itself.
constexpr int kMeasuredSessions = 2;
// Upper bound in seconds for each program Step runs, and also for copying the template in the
// CheckSession constructor.
constexpr double kPrefixStepSeconds = 180;
constexpr double kDisplayStartSeconds = 10;

// Wine's own programs, which come and go with a session.
const char* const kWineServices[] = {"services.exe", "winedevice.exe", "plugplay.exe",       "svchost.exe",
                                     "explorer.exe", "rpcss.exe",      "conhost.exe",        "wineboot.exe",
                                     "tabtip.exe",   "start.exe",      "quolvera-driver.exe"};

// A variable that is set but empty counts as unset. QUOLVERA_CHECK_CACHE is used as it stands,
// while the other two get a subdirectory: XDG_CACHE_HOME=/x gives /x/quolvera, and HOME=/h gives
// /h/.cache/quolvera.
std::string CacheRoot() {
  if (const char* c = std::getenv("QUOLVERA_CHECK_CACHE"); c && *c) return c;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) return std::string(x) + "/quolvera";
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw CheckUnavailable("no cache directory: set HOME or QUOLVERA_CHECK_CACHE");
  return std::string(home) + "/.cache/quolvera";
}

// A directory of ours that nobody else can write to: programs are run from
// the prefixes below it.
void MakePrivateDir(const std::string& dir) {
  // The error code is not looked at, because the lstat below decides whether there is a usable
  // directory, whether it was just made or was there before.
  std::error_code ec;
  fs::create_directories(dir, ec);
  // lstat does not follow links, so a symlink in place of the directory fails the S_ISDIR test
  // even when it points to a directory.
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw CheckUnavailable("cannot make " + dir);
  // 022 covers the write bits of group and others: mode 0755 passes, while 0775 leaves 020 and is
  // refused.
  if (st.st_uid != getuid() || (st.st_mode & 022) != 0) {
    throw CheckUnavailable(dir + " belongs to another user or others may write to it; refusing to run Wine from it");
  }
}

// Makes one path component out of free text. A run of other characters becomes a single
// underscore, and none is left at either end: "wine-A (B~C)" becomes "wine-A_B_C". Slashes are
// replaced too, so the result cannot name another directory.
std::string Sanitized(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')
      out += c;
    else if (!out.empty() && out.back() != '_')
      out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

std::vector<std::string> WineEnvironment(const WineTools& tools, const std::string& prefix, const std::string& home) {
  return {"WINEPREFIX=" + prefix, tools.win64 ? "WINEARCH=win64" : "WINEARCH=win32", "WINEDEBUG=-all",
          // No offer to fetch the .NET and HTML engines (a dialog that waits
          // forever under a display), and no menu entries in the user's desktop.
          "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d", "HOME=" + home};
}

// Only a timeout counts as failure here. The exit code is not looked at; MakePrefix judges the
// outcome by whether system.reg exists. The logs directory has to exist before the first call,
// since it is also the working directory.
void Step(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& logs,
          const std::string& name) {
  ProcessOptions options;
  options.env = env;
  options.stderr_path = logs + "/" + name + ".err";
  options.cwd = logs;
  ProcessOutcome outcome = RunProgram(argv, options, kPrefixStepSeconds, logs + "/" + name + ".out");
  if (outcome.timed_out) {
    throw CheckUnavailable("making the Wine prefix: " + argv[0] + " did not end within " +
                           std::to_string(static_cast<int>(kPrefixStepSeconds)) + " s");
  }
}

// Starts a private Xvfb; `display` receives its name (":N").
std::unique_ptr<Child> StartXvfb(const WineTools& tools, const std::string& logs, std::string* display) {
  // Xvfb picks a free display number itself and writes it to the descriptor named by -displayfd,
  // followed by a newline. Parallel checks therefore need not agree on numbers. The argument says
  // 3, so extra_fd has to reach the child under that number.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw CheckUnavailable("cannot make a pipe");
  ProcessOptions options;
  options.extra_fd = fds[1];
  options.stderr_path = logs + "/xvfb.err";
  auto xvfb = std::make_unique<Child>(
      std::vector<std::string>{tools.xvfb, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
      options);
  // The parent's copy of the write end must go: while it is open, a read after Xvfb's death would
  // block or time out instead of reporting end of file.
  close(fds[1]);
  std::string number;
  double end = Now() + kDisplayStartSeconds;
  while (Now() < end) {
    pollfd p = {fds[0], POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop notice the deadline and a dead Xvfb while nothing
    // arrives. End of file, a read error or the newline ends the loop, and "9" followed by a
    // newline gives the display ":9".
    if (poll(&p, 1, 100) > 0) {
      char c;
      ssize_t n = read(fds[0], &c, 1);
      if (n <= 0 || c == '\n') break;
      number += c;
    } else if (!xvfb->Running()) {
      break;
    }
  }
  close(fds[0]);
  if (number.empty()) throw CheckUnavailable("Xvfb did not start (see " + logs + "/xvfb.err)");
  *display = ":" + number;
  return xvfb;
}

}  // namespace

std::string InstallHint() {
  return "quolvera check runs the installer under 32-bit Wine with a virtual display. On Debian or Ubuntu:\n"
         "  sudo dpkg --add-architecture i386 && sudo apt-get update\n"
         "  sudo apt-get install wine wine32:i386 xvfb imagemagick\n"
         "(imagemagick only for --screens). build, inspect, verify and extract do not need any of it.";
}

WineTools LocateWineTools(bool need_screenshots) {
  WineTools tools;
  tools.wine = FindOnPath("wine");
  tools.wineserver = FindOnPath("wineserver");
  tools.xvfb = FindOnPath("Xvfb");
  std::vector<std::string> missing;
  if (tools.wine.empty()) missing.push_back("wine");
  if (tools.wineserver.empty()) missing.push_back("wineserver");
  if (tools.xvfb.empty()) missing.push_back("Xvfb");
  if (need_screenshots) {
    tools.import = FindOnPath("import");
    if (tools.import.empty()) missing.push_back("import (ImageMagick, for --screens)");
  }
  if (!missing.empty()) {
    std::string list;
    for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
    throw CheckUnavailable("not found on PATH: " + list + "\n" + InstallHint());
  }
  const char* driver = std::getenv("QUOLVERA_DRIVER");
  tools.driver = driver && *driver ? driver : FindToolFile(kDriverName);
  if (!fs::is_regular_file(tools.driver)) {
    throw CheckUnavailable("the UI driver " + (tools.driver.empty() ? std::string(kDriverName) : tools.driver) +
                           " is missing: it is installed with quolvera (quolvera --version says where it "
                           "looked), or name it in QUOLVERA_DRIVER");
  }
  char scratch[] = "/tmp/quolvera-wine-version-XXXXXX";
  int fd = mkstemp(scratch);
  if (fd < 0) throw CheckUnavailable("cannot make a temporary file");
  close(fd);
  ProcessOutcome version = RunProgram({tools.wine, "--version"}, {}, 30, scratch);
  unlink(scratch);
  tools.wine_version = version.output.substr(0, version.output.find('\n'));
  if (version.exit_code != 0 || tools.wine_version.empty()) {
    throw CheckUnavailable("`wine --version` failed\n" + InstallHint());
  }
  return tools;
}

void MakePrefix(const WineTools& tools, const std::string& prefix, const std::string& home, const std::string& logs) {
  fs::create_directories(home);
  fs::create_directories(logs);
  std::vector<std::string> env = WineEnvironment(tools, prefix, home);
  env.push_back("DISPLAY=");
  Step({tools.wine, "wineboot", "-i"}, env, logs, "prefix-wineboot");
  Step({tools.wineserver, "-w"}, env, logs, "prefix-wait");
  Step({tools.wine, "reg", "add", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/d", "Default", "/f"}, env, logs,
       "prefix-desktop");
  Step({tools.wine, "reg", "add", "HKCU\\Software\\Wine\\Explorer\\Desktops", "/v", "Default", "/d", "1024x768", "/f"},
       env, logs, "prefix-desktop-size");
  Step({tools.wineserver, "-w"}, env, logs, "prefix-wait");
  if (!fs::exists(prefix + "/system.reg")) {
    throw CheckUnavailable("wineboot made no prefix in " + prefix + " (see " + logs + "/prefix-wineboot.err)\n" +
                           InstallHint());
  }
  // The user's folders are links into the Linux home: plain folders keep
  // everything an installer writes inside the prefix.
  std::error_code ec;
  for (auto& user : fs::directory_iterator(prefix + "/drive_c/users", ec)) {
    for (auto& entry : fs::directory_iterator(user.path(), ec)) {
      if (entry.is_symlink()) {
        fs::remove(entry.path(), ec);
        fs::create_directory(entry.path(), ec);
      }
    }
  }
  fs::remove(prefix + "/dosdevices/z:", ec);
  // One session with the new layout and a display, as the checks will run:
  // Wine drops the fonts it found through Z: and registers its display.
  // Then empty sessions like a check's (the UI driver looking for a window,
  // so that the desktop opens the display): what they write is the
  // session's own doing, left out of every snapshot of the copies.
  std::string display;
  std::unique_ptr<Child> xvfb = StartXvfb(tools, logs, &display);
  env.back() = "DISPLAY=" + display;
  const std::vector<std::string> empty_session = {tools.wine, tools.driver, "attach", "class=#32770", "300", "dump"};
  Step(empty_session, env, logs, "prefix-settle");
  Step({tools.wineserver, "-w"}, env, logs, "prefix-wait");
  SessionWrites writes;
  Snapshot before = TakeSnapshot(prefix);
  for (int i = 0; i < kMeasuredSessions; ++i) {
    Step(empty_session, env, logs, "prefix-measure");
    Step({tools.wineserver, "-w"}, env, logs, "prefix-wait");
    Snapshot after = TakeSnapshot(prefix);
    Merge(writes, WrittenBetween(before, after));
    before = std::move(after);
  }
  SaveSessionWrites(prefix + "/" + kSessionWritesFile, writes);
}

std::string EnsureTemplate(const WineTools& tools, bool* made, const std::function<void()>& making) {
  *made = false;
  std::string root = CacheRoot();
  MakePrivateDir(root);
  std::string name = "template-" + Sanitized(tools.wine_version) + "-r" + std::to_string(kTemplateRecipe) +
                     (tools.win64 ? "-win64" : "");
  std::string dir = root + "/" + name;
  std::string marker = dir + "/.quolvera-template";
  if (fs::exists(marker)) return dir;
  std::string lock_path = root + "/" + name + ".lock";
  int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) throw CheckUnavailable("cannot lock " + lock_path);
  struct Unlock {
    int fd;
    ~Unlock() { close(fd); }
  } unlock{lock};
  if (fs::exists(marker)) return dir;
  std::string work = root + "/" + name + ".making";
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::remove_all(dir, ec);
  if (making) making();
  MakePrefix(tools, work + "/prefix", work + "/home", work + "/logs");
  { std::ofstream(work + "/prefix/.quolvera-template") << tools.wine_version << "\n"; }
  fs::rename(work + "/prefix", dir);
  fs::remove_all(work, ec);
  *made = true;
  return dir;
}

// Makes the run's directories, fills the prefix from the template or from scratch, and links drive
// Q: to media. No display is started here; StartDisplay does that.
CheckSession::CheckSession(const WineTools& tools, const std::string& template_dir, bool keep)
    : tools_(tools), keep_(keep) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quolvera-check-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer
  // instead of the string's c_str().
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw CheckUnavailable("cannot make a directory like " + pattern);
  run_dir_ = buffer.data();
  fs::create_directories(logs_dir());
  fs::create_directories(media_dir());
  fs::create_directories(run_dir_ + "/home");
  if (template_dir.empty()) {
    MakePrefix(tools_, prefix_dir(), run_dir_ + "/home", logs_dir());
  } else {
    ProcessOptions options;
    options.stderr_path = logs_dir() + "/copy.err";
    // The prefix directory must not exist yet: cp would otherwise put the template inside it
    // instead of copying it under that name. With -a the links in dosdevices are copied as links.
    ProcessOutcome copy = RunProgram({"/bin/cp", "-a", template_dir, prefix_dir()}, options, kPrefixStepSeconds,
                                     logs_dir() + "/copy.out");
    if (copy.exit_code != 0) throw CheckUnavailable("cannot copy the template " + template_dir);
    fs::remove(prefix_dir() + "/.quolvera-template");
  }
  std::string drive = prefix_dir() + "/dosdevices/q:";
  std::error_code ec;
  // Creating a link over an existing entry would throw, so an old q: goes first. The letter has to
  // agree with kMediaDrive.
  fs::remove(drive, ec);
  fs::create_directory_symlink(media_dir(), drive);
}

CheckSession::~CheckSession() {
  // Wine is stopped while its display and prefix still exist, then Xvfb goes, and the directory
  // last, so that no program writes into it during the removal.
  KillAll();
  xvfb_.reset();
  if (!keep_) {
    std::error_code ec;
    fs::remove_all(run_dir_, ec);
  }
}

void CheckSession::StartDisplay() {
  // A second call does nothing. Until the first one, display_ is empty and Environment passes
  // "DISPLAY=".
  if (!xvfb_) xvfb_ = StartXvfb(tools_, logs_dir(), &display_);
}

std::vector<std::string> CheckSession::Environment() const {
  std::vector<std::string> env = WineEnvironment(tools_, prefix_dir(), run_dir_ + "/home");
  env.push_back("DISPLAY=" + display_);
  return env;
}

ProcessOptions CheckSession::Options(const std::string& log_name) const {
  ProcessOptions options;
  options.env = Environment();
  options.cwd = media_dir();
  options.stderr_path = logs_dir() + "/" + log_name + ".err";
  return options;
}

ProcessOutcome CheckSession::RunWine(const std::vector<std::string>& argv, double seconds,
                                     const std::string& log_name) {
  std::vector<std::string> full = {tools_.wine};
  full.insert(full.end(), argv.begin(), argv.end());
  // The numbered name keeps the output of repeated runs apart. StartWine uses the name it is
  // given, so its callers have to pick one that is not in use.
  std::string name = NextLogName(log_name);
  return RunProgram(full, Options(name), seconds, logs_dir() + "/" + name + ".out");
}

std::unique_ptr<Child> CheckSession::StartWine(const std::vector<std::string>& argv, const std::string& log_name,
                                               const std::string& stdout_path) {
  std::vector<std::string> full = {tools_.wine};
  full.insert(full.end(), argv.begin(), argv.end());
  ProcessOptions options = Options(log_name);
  options.stdout_path = stdout_path;
  return std::make_unique<Child>(full, options);
}

// Finds the processes by their environment instead of by parentage, since Windows programs can
// outlive the process that started them. WINEPREFIX is inherited and names this run's directory,
// so programs of parallel checks do not match.
std::vector<std::string> CheckSession::UserProcesses() const {
  std::vector<std::string> found;
  std::string wanted = "WINEPREFIX=" + prefix_dir();
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* e = readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    std::string base = std::string("/proc/") + e->d_name;
    std::string env = ReadWholeFile(base + "/environ");
    bool ours = false;
    for (size_t at = 0; at < env.size();) {
      size_t end = env.find('\0', at);
      if (end == std::string::npos) end = env.size();
      // Compares the whole entry between two null bytes, so a prefix whose path merely begins with
      // this one does not count.
      if (env.compare(at, end - at, wanted) == 0) ours = true;
      at = end + 1;
    }
    if (!ours) continue;
    // A Windows program shows its own path as its first argument; while Wine
    // is still loading it, the loader comes first and the program after it.
    std::string cmdline = ReadWholeFile(base + "/cmdline");
    std::vector<std::string> args;
    for (size_t at = 0; at < cmdline.size();) {
      size_t end = cmdline.find('\0', at);
      if (end == std::string::npos) end = cmdline.size();
      args.push_back(cmdline.substr(at, end - at));
      at = end + 1;
    }
    auto base_name = [](const std::string& path) {
      size_t slash = path.find_last_of("\\/");
      return LowerAscii(slash == std::string::npos ? path : path.substr(slash + 1));
    };
    std::string first = args.empty() ? "" : base_name(args[0]);
    // The server is left out because it outlives the programs; EndSession waits for it separately.
    // The prefix match also covers names with a suffix, such as wineserver64.
    if (first.rfind("wineserver", 0) == 0) continue;
    std::string program = args.empty() ? "" : args[0];
    // Takes the first argument that ends in .exe: "wine" followed by "Q:\setup.exe" gives
    // "Q:\setup.exe". When there is none, the first argument stands.
    for (const std::string& a : args) {
      if (LowerAscii(a).ends_with(".exe")) {
        program = a;
        break;
      }
    }
    bool service = false;
    // base_name returns lower case, so the entries of kWineServices must be written in lower case
    // to match.
    for (const char* s : kWineServices) service = service || base_name(program) == s;
    if (!service) found.push_back(std::string(e->d_name) + " " + program);
  }
  closedir(proc);
  return found;
}

// Two phases share one deadline: first the programs are given time to end, then the server is
// given time to write the registry and exit. A forced end in either phase makes the result false.
bool CheckSession::EndSession(double seconds) {
  double end = Now() + seconds;
  while (!UserProcesses().empty() && Now() < end) {
    ThrowIfInterrupted();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bool clean = UserProcesses().empty();
  if (!clean) KillAll();
  // What is left of the time, at least 1 s, plus 10 s. With 60 s given and the programs gone after
  // 20 s, that is 50 s; past the deadline it is 11 s.
  ProcessOutcome wait = RunProgram({tools_.wineserver, "-w"}, Options("wineserver-wait"),
                                   std::max(1.0, end - Now()) + 10, logs_dir() + "/wineserver-wait.out");
  if (wait.timed_out) {
    KillAll();
    clean = false;
  }
  return clean;
}

void CheckSession::KillAll() {
  // Without a prefix there is no server to stop.
  if (!fs::exists(prefix_dir())) return;
  RunProgram({tools_.wineserver, "-k"}, Options("wineserver-kill"), 30, logs_dir() + "/wineserver-kill.out");
}

}  // namespace quolvera::tool::check
