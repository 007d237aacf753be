// The few things the tool asks of the build machine's file system and
// terminal that the C++ library does not say the same way everywhere: a file's
// size and last-write time to the nanosecond, a new output file that is never
// written through a link, and whether stderr is a terminal. host_file.cpp is
// the POSIX side, host_file_win32.cpp the Windows side.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace quolvera::tool {

struct HostFileInfo {
  bool regular = false;  // a regular file (after following links)
  uint64_t size = 0;
  int64_t unix_seconds = 0;  // last write, since 1970
  int64_t nanoseconds = 0;   // below the second
};

// Nothing when the path names nothing that can be read.
std::optional<HostFileInfo> StatHostFile(const std::string& path);

// Creates or truncates a file for writing; a link standing at the path is not
// written through. Null with errno set when it cannot.
FILE* CreateOutputFile(const std::string& path);

// Sets the last-write time of an output file (flushed before).
void SetOutputFileTime(FILE* file, int64_t unix_seconds, int64_t nanoseconds);

bool StderrIsTerminal();

}  // namespace quolvera::tool
