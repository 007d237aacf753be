// Helpers of the tool's tests: scratch directories with files of known bytes
// and times, manifests built in memory, and the real stub to build on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder.h"
#include "installer_image.h"
#include "manifest_reader.h"

namespace quolvera::tool::test {

// A fresh directory below the system's temporary directory, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file below the directory (creating its parents) and returns its full path.
  std::string Write(const std::string& relative, const std::string& content) const;
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Sets a file's last-write time (seconds since 1970, and nanoseconds).
void SetFileTime(const std::string& path, int64_t seconds, int64_t nanoseconds = 0);
std::string ReadText(const std::string& path);

// The stub of build/bin.
const writer::Bytes& Stub();

// Reads the manifest text as if it were the file `name` in dir.
Manifest ReadManifestIn(const ScratchDir& dir, const std::string& text, const std::string& name = "test.toml");

// Builds an installer from a manifest text in dir.
BuildResult BuildIn(const ScratchDir& dir, const std::string& text, BuildOptions options = {});

// Runs a program and collects its exit code, stdout and stderr.
struct ProgramResult {
  int exit_code = -1;
  std::string out, err;
  long peak_kb = 0;  // the most memory the program held at once (its resident set), in KB
};
ProgramResult RunProgram(const std::vector<std::string>& argv);
std::string ToolPath();  // build/bin/quolvera

// The instruction opcodes of a range.
std::vector<int32_t> Opcodes(const InstallerImage& image, InstructionRange range);

}  // namespace quolvera::tool::test
