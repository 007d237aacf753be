// Starting, waiting for and ending the Linux programs of a check.
#include "host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Looks up programs, spawns them with /dev/null as input and files as output, and polls them until
// they end or a time bound passes. RunProgram shows the whole path: construct a Child, Wait, Kill
// on a timeout, then read the output file. A signal only sets a process-wide flag, which Wait
// checks through ThrowIfInterrupted; the exception then unwinds the callers, and Child's
// destructor ends the program.
extern char** environ;

namespace quolvera::tool::check {

std::string FindOnPath(const std::string& name) {
  // A name with a slash is taken as a path and not searched for.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;  // an empty entry would mean the current directory
    std::string candidate = dir + "/" + name;
    struct stat st;
    // The regular-file test matters because access() also grants X_OK on a directory that may be
    // searched.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

namespace {
volatile sig_atomic_t g_interrupted = 0;
void OnSignal(int) { g_interrupted = 1; }
}  // namespace

void InterceptSignals() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Thrown once: the waits of the clean-up that follows must not throw again.
void ThrowIfInterrupted() {
  // g_interrupted is never reset, so this mark is what lets later waits finish; a second signal
  // does not throw either.
  static bool thrown = false;
  if (g_interrupted && !thrown) {
    thrown = true;
    throw Interrupted();
  }
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  auto overridden = [&](const char* entry) {
    for (const std::string& o : overrides) {
      size_t eq = o.find('=');
      // Compares up to and including the '=': the override WINE=x has eq 4, so five characters
      // count, and WINEPREFIX=... is kept.
      if (std::strncmp(entry, o.c_str(), eq + 1) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (!overridden(*e)) env.push_back(*e);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const ProcessOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const char* out = options.stdout_path.empty() ? "/dev/null" : options.stdout_path.c_str();
  const char* err = options.stderr_path.empty() ? "/dev/null" : options.stderr_path.c_str();
  // Stdout starts empty for each program, while stderr is appended to. Both are opened before the
  // chdir below, so relative paths refer to the tool's own directory.
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (options.extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.extra_fd, 3);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  std::vector<std::string> env = MergedEnvironment(options.env);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Does not search PATH, so argv[0] must be a path, such as FindOnPath returns. Errors come back
  // as the result, not in errno.
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
}

Child::~Child() {
  if (!done_ && pid_ > 0) {
    Kill();
  }
}

bool Child::Running() {
  // An ended program has been reaped, and its pid may by now belong to another process.
  if (done_) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    done_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

// Running() is asked before the clock, so a program that has ended counts as ended even past the
// bound; zero seconds makes a single check.
bool Child::Wait(double seconds) {
  double end = Now() + seconds;
  while (Running()) {
    ThrowIfInterrupted();
    if (seconds >= 0 && Now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Also reaps the program, so no zombie stays. Its own children are not signalled. The exit code
// becomes 128 + 9 = 137.
void Child::Kill() {
  if (done_ || pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  done_ = true;
  exit_code_ = 128 + SIGKILL;
}

// A file that cannot be opened reads as an empty string.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ProcessOutcome RunProgram(const std::vector<std::string>& argv, ProcessOptions options, double seconds,
                          const std::string& scratch_file) {
  // `options` is a copy, so the caller's stdout_path is untouched.
  options.stdout_path = scratch_file;
  ProcessOutcome outcome;
  Child child(argv, options);
  if (!child.Wait(seconds)) {
    outcome.timed_out = true;
    child.Kill();
  }
  outcome.exit_code = child.exit_code();
  outcome.output = ReadWholeFile(scratch_file);
  return outcome;
}

}  // namespace quolvera::tool::check
