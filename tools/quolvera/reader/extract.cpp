// File extraction on the build machine.
#include "extract.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "codepage.h"
#include "contents.h"
#include "instruction_set.h"

namespace quolvera::tool {
namespace {

class FileSink final : public ByteSink {
 public:
  explicit FileSink(FILE* file) : file_(file) {}
  int32_t Write(const void* buffer, int32_t count) override {
    return static_cast<int32_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), file_));
  }

 private:
  FILE* file_;
};

void SetModificationTime(const std::string& path, uint64_t filetime) {
  int64_t hundreds = static_cast<int64_t>(filetime);
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = hundreds / 10000000 - script::kUnixEpochInFiletimeSeconds;
  times[1].tv_nsec = (hundreds % 10000000) * 100;
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

std::optional<std::string> SafeRelativePath(const std::string& windows_path) {
  // Both separators count: Windows takes '/' in paths as well.
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end = 0; end != std::string::npos; start = end + 1) {
    end = windows_path.find_first_of("\\/", start);
    std::string part = windows_path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

ExtractReport ExtractFiles(const InstallerImage& image, const std::string& directory) {
  namespace fs = std::filesystem;
  ExtractReport report;
  for (const InstalledFile& f : FilesOf(image)) {
    std::string shown = AnsiToUtf8(f.path);
    std::optional<std::string> relative = SafeRelativePath(shown);
    if (!relative) {
      report.refused.push_back(shown + ": the path would leave " + directory);
      continue;
    }
    fs::path target = fs::path(directory) / *relative;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw UserError("cannot create " + target.parent_path().string() + ": " + ec.message());
    FILE* out = std::fopen(target.c_str(), "wb");
    if (!out) throw UserError("cannot write " + target.string() + ": " + std::strerror(errno));
    FileSink sink(out);
    int32_t result = image.ExtractBlock(f.block, sink);
    bool closed = std::fclose(out) == 0;
    if (result == kBlockWriteError || !closed) throw UserError("cannot write " + target.string());
    if (result < 0) {
      throw UserError("the block of " + shown + " at data offset " + std::to_string(f.block) +
                      " cannot be read (result " + std::to_string(result) + ")");
    }
    if (f.has_time) SetModificationTime(target.string(), f.filetime);
    report.written.push_back(*relative);
    report.bytes += static_cast<uint64_t>(result);
  }
  return report;
}

}  // namespace quolvera::tool
