// File extraction on the build machine.
#include "extract.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "codepage.h"
#include "contents.h"
#include "host_file.h"
#include "instruction_set.h"

namespace quolvera::tool {
namespace {

// Writes the files of an installer image below a directory on the build machine. ExtractFiles
// takes the list from FilesOf, turns each stored path into a relative one with its dots resolved,
// and refuses overlong names, blocks without a fixed offset and targets already written. WriteOne
// then streams the block through a FileSink into the target. A problem with one file is noted in
// report.refused and the loop goes on with the next.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(FILE* file) : file_(file) {}
  int32_t Write(const void* buffer, int32_t count) override {
    // A failed write shows as a count smaller than the one asked for.
    return static_cast<int32_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), file_));
  }

 private:
  // Not owned: WriteOne opens the stream and closes it.
  FILE* file_;
};

// The longest name of one path component the host's file systems take.
constexpr size_t kNameMax = 255;

std::optional<std::string> NameProblem(const std::string& relative) {
  size_t start = 0;
  for (size_t slash = 0; slash != std::string::npos; start = slash + 1) {
    slash = relative.find('/', start);
    // The limit holds for each component, not for the whole path, and counts UTF-8 bytes: an "é"
    // takes two.
    size_t length = (slash == std::string::npos ? relative.size() : slash) - start;
    if (length > kNameMax) {
      return "the name " + relative.substr(start, 32) + "... is " + std::to_string(length) +
             " bytes long, more than the " + std::to_string(kNameMax) + " a file name can have here";
    }
  }
  return std::nullopt;
}

// Writes one file; an error text when it could not be written whole.
std::optional<std::string> WriteOne(const InstallerImage& image, const InstalledFile& f, const std::string& target,
                                    uint64_t& bytes) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(target).parent_path(), ec);
  if (ec) return "cannot create " + fs::path(target).parent_path().string() + ": " + ec.message();
  // A link already standing at the target is not written through.
  FILE* out = CreateOutputFile(target);
  if (!out) return "cannot write " + target + ": " + std::strerror(errno);
  FileSink sink(out);
  int32_t result = image.ExtractBlock(f.block, sink);
  bool flushed = std::fflush(out) == 0;
  if (result >= 0 && flushed && f.has_time) {
    int64_t ticks = static_cast<int64_t>(f.filetime);
    SetOutputFileTime(out, ticks / 10000000 - script::kUnixEpochInFiletimeSeconds, (ticks % 10000000) * 100);
  }
  bool closed = std::fclose(out) == 0;
  if (result >= 0 && flushed && closed) {
    bytes += static_cast<uint64_t>(result);
    return std::nullopt;
  }
  // No half-written file stays behind.
  fs::remove(target, ec);
  if (result == kBlockWriteError || !flushed || !closed) return "cannot write " + target;
  return "its block at data offset " + std::to_string(f.block) + " cannot be read (result " + std::to_string(result) +
         ")";
}

}  // namespace

std::optional<std::string> SafeRelativePath(const std::string& windows_path) {
  // Both separators count: Windows takes '/' in paths as well.
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end = 0; end != std::string::npos; start = end + 1) {
    end = windows_path.find_first_of("\\/", start);
    std::string part = windows_path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty parts are skipped, so leading and doubled separators vanish: "\dir\\a.txt" becomes
    // "dir/a.txt".
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." takes back the part before it, so "a\b\..\c.txt" becomes "a/c.txt"; with nothing
      // left to take back the whole path is refused.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // A path that resolves to nothing, such as "a\..", names no file.
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

ExtractReport ExtractFiles(const InstallerImage& image, const std::string& directory) {
  ExtractReport report;
  // CaseKey of the relative path -> the stored path of the file written there.
  std::map<std::string, std::string> targets;
  for (const InstalledFile& f : FilesOf(image)) {
    std::string shown = image.ToUtf8(f.path);
    auto refuse = [&](const std::string& why) { report.refused.push_back(shown + ": " + why); };
    std::optional<std::string> relative = SafeRelativePath(shown);
    if (!relative) {
      refuse("the path would leave " + directory);
      continue;
    }
    if (std::optional<std::string> problem = NameProblem(*relative)) {
      refuse(*problem);
      continue;
    }
    if (f.block < 0) {
      refuse("its block is read from wherever the previous read ended, which only a run can tell");
      continue;
    }
    // Windows takes names that differ only in case for one file.
    std::string folded = CaseKey(*relative);
    if (auto earlier = targets.find(folded); earlier != targets.end()) {
      refuse("the same target as " + earlier->second + ", which is kept");
      continue;
    }
    if (std::optional<std::string> problem = WriteOne(image, f, directory + "/" + *relative, report.bytes)) {
      refuse(*problem);
      continue;
    }
    targets.emplace(std::move(folded), shown);
    report.written.push_back(*relative);
  }
  return report;
}

}  // namespace quolvera::tool
