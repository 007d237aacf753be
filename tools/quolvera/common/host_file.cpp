// The host file system on POSIX systems.
#include "host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quolvera::tool {

std::optional<HostFileInfo> StatHostFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return HostFileInfo{S_ISREG(st.st_mode), static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

FILE* CreateOutputFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (!file) close(fd);
  return file;
}

void SetOutputFileTime(FILE* file, int64_t unix_seconds, int64_t nanoseconds) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = unix_seconds;
  times[1].tv_nsec = nanoseconds;
  futimens(fileno(file), times);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO); }

}  // namespace quolvera::tool
