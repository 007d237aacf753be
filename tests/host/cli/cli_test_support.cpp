// Helpers of the tool's tests.
#include "cli_test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quolvera::tool::test {

namespace fs = std::filesystem;

// Gives the tests a scratch folder that lives as long as its object, and ways to build installers
// and run programs. A manifest passed as text is read relative to such a folder and joined with
// the stub to make an installer in memory. Programs run as child processes whose output is caught
// in a scratch folder of their own.
ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "quolvera-cli-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The overload with an error code reports failures there instead of throwing, which must not
  // happen in a destructor.
  fs::remove_all(path_, ec);
}

std::string ScratchDir::Write(const std::string& relative, const std::string& content) const {
  fs::path p = fs::path(path_) / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + p.string());
  return p.string();
}

void SetFileTime(const std::string& path, int64_t seconds, int64_t nanoseconds) {
  // The first entry is the access time, the second the modification time; both get the same value.
  timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const writer::Bytes& Stub() {
  // Read once, on the first call, and shared by later ones.
  static const writer::Bytes stub = writer::ReadFile(std::string(QUOLVERA_BIN_DIR) + "/quolvera-stub.exe");
  return stub;
}

Manifest ReadManifestIn(const ScratchDir& dir, const std::string& text, const std::string& name) {
  return ReadManifestText(text, name, dir.path());
}

BuildResult BuildIn(const ScratchDir& dir, const std::string& text, BuildOptions options) {
  options.progress = false;
  return BuildInstaller(ReadManifestIn(dir, text), Stub(), options);
}

ProgramResult RunProgram(const std::vector<std::string>& argv) {
  ScratchDir capture;
  std::string out_path = capture / "out", err_path = capture / "err";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage = {};
  wait4(pid, &status, 0, &usage);
  ProgramResult result;
  result.peak_kb = usage.ru_maxrss;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadText(out_path);
  result.err = ReadText(err_path);
  return result;
}

std::string ToolPath() { return std::string(QUOLVERA_BIN_DIR) + "/quolvera"; }

std::vector<int32_t> Opcodes(const InstallerImage& image, InstructionRange range) {
  std::vector<int32_t> ops;
  for (int32_t i = range.first; i < range.end; ++i) ops.push_back(image.view().instructions[i].opcode);
  return ops;
}

}  // namespace quolvera::tool::test
