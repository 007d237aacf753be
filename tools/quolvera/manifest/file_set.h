// The files a files entry names: a glob pattern on the build machine expanded
// to a sorted list of files, with the directories below the pattern's base
// that the installer has to create.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quolvera::tool {

// What went wrong, without a place: the manifest reader adds that.
class FileSetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FoundFile {
  std::string disk_path;  // what is read
  std::string relative;   // below the base, '/' between directories (UTF-8)
  uint64_t size = 0;
  int64_t mtime_seconds = 0;
  int64_t mtime_nanoseconds = 0;
};

struct FileSet {
  std::vector<std::string> subdirs;  // below the base, parents before children
  std::vector<FoundFile> files;      // sorted by `relative`, byte by byte
};

// pattern: a path relative to base_dir (or absolute) whose components may hold
// the wildcards * ? [...] (GlobMatches; '*' matches names beginning with a dot
// too) or be ** (any number of directories). The base is the longest leading
// part without wildcards; files are named relative to it. A pattern without
// wildcards names one file, or with recursive a directory whose whole tree is
// taken (empty directories included). recursive also makes the last component
// match in every directory below the base. Symbolic links to files are read
// as the files they point to; links to directories are not followed.
// excludes: a pattern without '/' excludes every file or directory of that
// name; one with '/' a path below the base (and everything under it).
// A path of the manifest ('/' between its parts) below base, or as it is when
// absolute, with the build machine's own separators: a Windows path in the
// \\?\ form takes no '/'.
std::filesystem::path BuildMachinePath(const std::filesystem::path& base, const std::string& path);

// The shell's wildcards as fnmatch(3) has them without flags, or with
// FNM_PATHNAME when `pathname` is set: '*' any run, '?' one character, [...]
// one of a set ('!' or '^' for none of, a-z for a range), '\\' makes the next
// character plain; with `pathname` none of them matches '/'. Ours, the same on
// every build machine, so that every tool picks the same files.
bool GlobMatches(const std::string& pattern, const std::string& text, bool pathname = false);

FileSet ExpandFileSet(const std::filesystem::path& base_dir, const std::string& pattern, bool recursive,
                      const std::vector<std::string>& excludes);

}  // namespace quolvera::tool
