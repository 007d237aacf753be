// Helpers of the end-to-end tests.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts programs, reads back what they did, and builds installers for them to run. RunProcess
// serves the programs that are waited for: RunWine puts the wine-run script in front of the
// arguments, and RunDriver puts the driver program in front of its steps. The box helpers put
// together such steps and pick titles, texts and the exit code out of the driver's output with
// regular expressions. StartBackground and WaitBackground are a pair for programs that run beside
// the test. Finish and BuildSampleInstaller join a script and its data to the cached stub.
extern char** environ;

namespace quolvera::e2e {

ProcessResult RunProcess(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Wine hands a started program the driver's stderr; a program left running
  // would hold a pipe open, so stderr goes to a log file.
  std::string log = TopDir() + "/build/e2e-stderr.log";
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> args;
  // posix_spawnp wants plain char pointers; these point into the strings of argv, which outlive
  // the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go, or the read below could not see the end of the
  // output.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  // Wine's helper processes (started on demand by the first program) inherit
  // the pipe and may hold it open for seconds after the child ends, so the
  // child's end, not the pipe's, ends the reading.
  ProcessResult result;
  char buffer[4096];
  int status = 0;
  bool exited = false;
  for (;;) {
    pollfd p = {pipe_fds[0], POLLIN, 0};
    // Waits up to 20 ms while the child runs. Once it has ended, a wait of 0 just collects what is
    // already in the pipe.
    int ready = poll(&p, 1, exited ? 0 : 20);
    if (ready > 0) {
      ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      result.output.append(buffer, n);
      continue;
    }
    if (exited) break;
    // WNOHANG returns 0 while the child runs. After its end the loop goes round again, since
    // output may have arrived after the poll.
    exited = waitpid(pid, &status, WNOHANG) == pid;
  }
  close(pipe_fds[0]);
  // Needed when the output closed before the child ended. A child already collected in the loop
  // must not be waited for again.
  if (!exited) waitpid(pid, &status, 0);
  // A death by signal gives 128 plus its number, so SIGKILL, 9, becomes 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string TopDir() { return QUOLVERA_TOP_DIR; }
std::string BinDir() { return TopDir() + "/build/bin"; }

std::string ScratchDir(const std::string& name) {
  std::string dir = TopDir() + "/build/e2e/" + name;
  // Deletes what an earlier run left, so a second call with the same name also clears the files of
  // the first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Wine maps drive Z: to the root of the Linux file system by default, so /tmp/a b becomes Z:\tmp\a
// b. Blanks are kept and no quotes are added.
std::string WinPath(const std::string& linux_path) {
  if (linux_path.empty() || linux_path[0] != '/') return linux_path;  // already a Windows path
  std::string out = "Z:";
  for (char c : linux_path) out += c == '/' ? '\\' : c;
  return out;
}

// Read at the first call and kept, so a stub rebuilt while the tests run is not noticed.
const Bytes& Stub() {
  static const Bytes stub = writer::ReadFile(BinDir() + "/quolvera-stub.exe");
  return stub;
}

ProcessResult RunWine(const std::vector<std::string>& argv) {
  std::vector<std::string> full = {TopDir() + "/scripts/wine-run"};
  full.insert(full.end(), argv.begin(), argv.end());
  return RunProcess(full);
}

// Output goes to a file, so the caller has no pipe to empty while the program runs. The returned
// pid should go to WaitBackground once, which collects the child.
int StartBackground(const std::vector<std::string>& argv, const std::string& output) {
  std::vector<std::string> full = {TopDir() + "/scripts/wine-run"};
  full.insert(full.end(), argv.begin(), argv.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string log = TopDir() + "/build/e2e-stderr.log";
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> args;
  for (const std::string& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

int WaitBackground(int pid) {
  int status = 0;
  // Fails for a pid that is not a waiting child, for instance on a second call.
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Searches from the end, so with "\nexit 1" followed by "\nexit 0" the result is 0.
int LastExit(const std::string& output) {
  auto at = output.rfind("\nexit ");
  return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + 6);
}

UnattendedRun RunUnattended(const std::string& command_line, int timeout_ms) {
  // watchsilent: a message box fails the run at once.
  ProcessResult r = RunDriver({"start", command_line, "watchsilent", std::to_string(timeout_ms)});
  UnattendedRun run;
  run.output = r.output;
  run.window_seen = r.output.find("\nseen ") != std::string::npos;
  run.exit_code = LastExit(r.output);
  return run;
}

std::string Quoted(const std::string& linux_path) { return "\"" + WinPath(linux_path) + "\""; }

void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string BuildWithTool(const std::string& dir, const std::string& name, const std::string& manifest,
                          bool silent) {
  const std::string toml = dir + "/" + name + ".toml";
  WriteText(toml, manifest);
  const std::string setup = dir + "/" + name + ".exe";
  std::vector<std::string> argv = {BinDir() + "/quolvera", "build", toml, "-q", "-o", setup};
  if (silent) argv.push_back("--silent");
  ProcessResult built = RunProcess(argv);
  EXPECT_EQ(built.exit_code, 0) << manifest;
  return setup;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(Slurp(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> TempDirs() {
  std::vector<std::string> dirs;
  const char* prefix = std::getenv("WINEPREFIX");
  std::filesystem::path users =
      std::filesystem::path(prefix ? prefix : (TopDir() + "/build/wineprefix")) / "drive_c" / "users";
  std::error_code error;
  // With an error code in place of exceptions, a prefix without a users directory gives an empty
  // list.
  for (auto& user : std::filesystem::directory_iterator(users, error)) {
    for (const char* temp : {"AppData/Local/Temp", "Temp"}) {
      if (std::filesystem::is_directory(user.path() / temp, error)) dirs.push_back((user.path() / temp).string());
    }
  }
  return dirs;
}

ScopedEnvironment::ScopedEnvironment(const std::string& name, const std::string& value) : name_(name) {
  // Remembers whether the variable existed, because one set to an empty value must come back empty
  // and not be removed.
  if (const char* old = std::getenv(name.c_str())) {
    had_ = true;
    old_ = old;
  }
  setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

PrivatePrefix::PrivatePrefix(const std::string& name)
    : path_(TopDir() + "/build/" + name), prefix_("QUOLVERA_WINEPREFIX", path_) {
  EndSession();  // a session left by an earlier, failed run
}

PrivatePrefix::~PrivatePrefix() { EndSession(); }

void PrivatePrefix::EndSession() const {
  if (std::filesystem::exists(path_)) RunProcess({"env", "WINEPREFIX=" + path_, "wineserver", "-k"});
}

RegistryKeysGuard::RegistryKeysGuard(std::vector<std::string> keys) : keys_(std::move(keys)) { DeleteKeys(); }

RegistryKeysGuard::~RegistryKeysGuard() { DeleteKeys(); }

void RegistryKeysGuard::DeleteKeys() const {
  for (const std::string& key : keys_) RunWine({"reg", "delete", key, "/f"});
}

ProcessResult RunDriver(const std::vector<std::string>& steps) {
  std::vector<std::string> argv = {BinDir() + "/quolvera-driver.exe"};
  argv.insert(argv.end(), steps.begin(), steps.end());
  return RunWine(argv);
}

bool WaitForMarker(const std::string& marker, const std::future<ProcessResult>& run, int timeout_ms) {
  constexpr int kPollMs = 50;
  for (int waited = 0; waited < timeout_ms; waited += kPollMs) {
    if (std::filesystem::exists(marker)) return true;
    if (run.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  // Looks once more, since the run may have made the marker and ended between the two checks in
  // the loop.
  return std::filesystem::exists(marker);
}

std::string Screenshot(const std::string& name) {
  std::string dir = TopDir() + "/build/screenshots";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/" + name + ".png";
  // The result is dropped, so the path is returned even if import ends with an error.
  RunProcess({"import", "-window", "root", path});
  return path;
}

void PageShots::Shot(const std::string& name) {
  names_.push_back(name);
  Add({"sleep", "300", "dump", "touch", WinPath(Marker(name)), "sleep", "1500"});
}

ProcessResult PageShots::Run() {
  auto run = std::async(std::launch::async, [&] { return RunDriver(steps_); });
  for (const std::string& name : names_) {
    if (WaitForMarker(Marker(name), run, 60000)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      Screenshot(name);
    }
  }
  return run.get();
}

bool PageShots::Taken(const std::string& name) const { return std::filesystem::exists(Marker(name)); }

namespace {

// The unescaped text of the first `<field>="..."` on a line.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 'x' && i + 2 < s.size()) {
      // Two hex digits make one byte: \x41 becomes A. The last branch lets other escaped
      // characters, such as quotes and backslashes, stand for themselves.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

// Returns the first capture group. No match gives the same empty string as an empty text.
std::string Field(const std::string& output, const std::string& line_regex) {
  std::smatch m;
  if (std::regex_search(output, m, std::regex(line_regex))) return Unescape(m[1].str());
  return "";
}

}  // namespace

MessageBoxSeen RunExpectingMessageBox(const std::string& linux_exe, int timeout_ms, const std::string& arguments) {
  ProcessResult r = RunDriver({"start", WinPath(linux_exe) + arguments, "wait", "class=#32770",
                               std::to_string(timeout_ms), "dump", "click", "1", "exit", "10000"});
  MessageBoxSeen seen;
  seen.driver_output = r.output;
  seen.title = Field(r.output, "title \"((?:[^\"\\\\]|\\\\.)*)\"");
  seen.text = Field(r.output, "control id=65535 class=Static text=\"((?:[^\"\\\\]|\\\\.)*)\"");
  std::smatch m;
  if (std::regex_search(r.output, m, std::regex("exit(?:ed)?[^0-9-]*(-?[0-9]+)"))) seen.exit_code = std::stoi(m[1]);
  return seen;
}

BoxesSeen RunAnsweringBoxes(const std::string& linux_exe, const std::vector<int>& buttons, int timeout_ms) {
  std::vector<std::string> steps = {"start", WinPath(linux_exe)};
  for (size_t i = 0; i < buttons.size(); ++i) {
    // Later boxes are asked for with the new: prefix, to tell them from the box just answered.
    std::vector<std::string> one = {"wait", i == 0 ? "class=#32770" : "new:class=#32770", std::to_string(timeout_ms),
                                    "dump", "click", std::to_string(buttons[i])};
    steps.insert(steps.end(), one.begin(), one.end());
  }
  steps.insert(steps.end(), {"exit", "30000"});
  ProcessResult r = RunDriver(steps);
  BoxesSeen seen;
  seen.driver_output = r.output;
  // The pattern is a named object because the iterator keeps a pointer to it.
  std::regex title("\ntitle \"((?:[^\"\\\\]|\\\\.)*)\"");
  for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), title); it != std::sregex_iterator(); ++it) {
    seen.titles.push_back(Unescape((*it)[1].str()));
  }
  std::regex text("control id=65535 class=Static text=\"((?:[^\"\\\\]|\\\\.)*)\"");
  for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), text); it != std::sregex_iterator(); ++it) {
    seen.texts.push_back(Unescape((*it)[1].str()));
  }
  std::smatch m;
  if (std::regex_search(r.output, m, std::regex("\nexit (-?[0-9]+)"))) seen.exit_code = std::stoi(m[1]);
  return seen;
}

std::string ControlText(const std::string& driver_output, int id) {
  std::string found;
  // The class part right after the number keeps id 10 from matching a control 102.
  std::regex line("control id=" + std::to_string(id) + " class=[^ ]+ text=\"((?:[^\"\\\\]|\\\\.)*)\"");
  for (auto it = std::sregex_iterator(driver_output.begin(), driver_output.end(), line);
       it != std::sregex_iterator(); ++it) {
    // Later matches overwrite earlier ones, so the text of the last dump is returned.
    found = Unescape((*it)[1].str());
  }
  return found;
}

// The header becomes the last block in data, so the script must be complete by now. The length
// passed on is that of the serialized header, taken before Add stores it.
Bytes Finish(writer::InstallScript& script, writer::DataArea& data, int32_t flags, writer::BlockKind header_kind) {
  Bytes header = script.Serialize();
  int32_t header_offset = data.Add(header, header_kind);
  return writer::AssembleInstaller(Stub(), flags, data, header_offset, static_cast<int32_t>(header.size()));
}

BuiltInstaller BuildSampleInstaller(const InstallerSpec& spec) {
  BuiltInstaller b;
  writer::InstallScript& s = b.script;
  s.header.name = s.Text("Sample");
  s.header.caption = s.Text("Sample Setup");
  s.header.default_install_dir = s.Text("$PROGRAMFILES\\Sample");
  s.header.silent = 1;  // start-up tests look at start-up, not at a wizard
  Bytes readme(3000, 'r');
  int32_t file = b.data.Add(readme, writer::BlockKind::kCompressed);
  s.AddSection("Core", {writer::MakeInstruction(OP_SET_OUTPUT_DIR, s.Text("$INSTDIR")),
                        writer::MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("readme.txt"), file)});
  // The steps of Finish written out, because the caller also gets the header's offset and length.
  Bytes header = s.Serialize();
  b.header_length = static_cast<int32_t>(header.size());
  b.header_offset = b.data.Add(header, spec.header_kind);
  b.bytes = writer::AssembleInstaller(Stub(), spec.flags, b.data, b.header_offset, b.header_length);
  return b;
}

}  // namespace quolvera::e2e
