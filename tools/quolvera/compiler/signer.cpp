// Runs osslsigncode on a built installer and checks what comes back.
#include "signer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "errors.h"
#include "installer_image.h"

extern char** environ;

namespace quolvera::tool {
namespace {

const char kSigner[] = "osslsigncode";

struct RunResult {
  // The raw status from waitpid, to be read with WIFEXITED and WEXITSTATUS. It stays -1 when
  // waitpid fails, which SignInstaller treats as a failure.
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Runs argv with `input` on its stdin and collects what it writes.
RunResult Run(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2];
  if (pipe(in) != 0) throw UserError("cannot start " + argv[0] + ": " + std::strerror(errno));
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    throw UserError("cannot start " + argv[0] + ": " + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added, so the pipe ends must be copied to descriptors
  // 0, 1 and 2 before the originals are closed.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  // The child must not keep in[1]: holding the write end of its own stdin, it would never see end
  // of file there.
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // posix_spawnp searches PATH and returns the error number instead of setting errno, hence
  // strerror(error) below.
  int error = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // With this copy of the write end open, the read loop below would never reach end of file after
  // the signer exits.
  close(out[1]);
  if (error != 0) {
    close(in[1]);
    close(out[0]);
    throw UserError("cannot run " + argv[0] + " (" + std::strerror(error) +
                    "); install it (Debian package osslsigncode) or sign in a second step, see README.md");
  }
  // A password is a few bytes: the pipe takes it whole before the signer reads.
  struct sigaction ignore = {}, previous;
  // A signer that exits without reading its stdin would otherwise end this process with SIGPIPE.
  // Ignored, the signal becomes a failed write that leaves the loop, and the exit status tells the
  // rest.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  size_t written = 0;
  while (written < input.size()) {
    ssize_t n = write(in[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // Ends the signer's stdin. With an empty input it finds end of file at once.
  close(in[1]);
  sigaction(SIGPIPE, &previous, nullptr);
  RunResult result;
  char buffer[4096];
  // Output is drained to end of file before waitpid; the other way round, a signer with more to
  // say than the pipe holds would block on its write while this process waited for its exit.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace

std::vector<std::string> SignArguments(const SignSettings& s, const std::string& input, const std::string& output) {
  std::vector<std::string> args = {"sign"};
  // A PKCS#12 file wins over a separate certificate and key when the settings have both.
  if (!s.pkcs12.empty()) {
    args.insert(args.end(), {"-pkcs12", s.pkcs12});
  } else {
    args.insert(args.end(), {"-certs", s.certificate, "-key", s.key});
  }
  if (!s.password_file.empty()) args.insert(args.end(), {"-readpass", s.password_file});
  // Through a pipe on stdin; /dev/stdin rather than "-", which older versions
  // of osslsigncode take for a file name.
  if (!s.password_env.empty()) args.insert(args.end(), {"-readpass", "/dev/stdin"});
  args.insert(args.end(), {"-h", "sha256"});
  if (!s.description.empty()) args.insert(args.end(), {"-n", s.description});
  if (!s.url.empty()) args.insert(args.end(), {"-i", s.url});
  if (!s.timestamp_url.empty()) args.insert(args.end(), {"-ts", s.timestamp_url});
  args.insert(args.end(), {"-in", input, "-out", output});
  return args;
}

writer::Bytes SignInstaller(const writer::Bytes& installer, const SignSettings& settings,
                            const std::string& work_path) {
  std::string password;
  if (!settings.password_env.empty()) {
    // Looked up before any file is written, so a variable that is not set leaves nothing in the
    // work directory.
    const char* value = std::getenv(settings.password_env.c_str());
    if (!value) throw UserError("the key password variable " + settings.password_env + " is not set");
    password = std::string(value) + "\n";
  }
  const std::string unsigned_path = work_path + ".unsigned";
  const std::string signed_path = work_path + ".signed";
  writer::WriteFile(unsigned_path, installer);
  // A file left by an earlier run must not be taken for this run's result.
  std::filesystem::remove(signed_path);
  std::vector<std::string> argv = SignArguments(settings, unsigned_path, signed_path);
  argv.insert(argv.begin(), kSigner);
  RunResult run = Run(argv, password);
  std::fill(password.begin(), password.end(), '\0');
  std::filesystem::remove(unsigned_path);
  // A signer ended by a signal fails the first test; its exit code would mean nothing.
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
    std::filesystem::remove(signed_path);
    throw UserError(std::string(kSigner) + " failed:\n" + run.output);
  }
  writer::Bytes signed_file = writer::ReadFile(signed_path);
  // The bytes are in memory by now, so the file goes before the checks and a refused result leaves
  // none behind.
  std::filesystem::remove(signed_path);
  // The signed file must still start as the unsigned one does.
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(signed_file);
  if (!image->signature().present || !image->signature().after_data) {
    throw UserError(std::string(kSigner) + " wrote no signature after the installer data");
  }
  return signed_file;
}

}  // namespace quolvera::tool
