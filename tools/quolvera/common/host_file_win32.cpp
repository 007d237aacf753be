// The host file system on Windows. Times come as FILETIMEs (100 ns since
// 1601) and are given in Unix terms like the POSIX side's, so that both tools
// store the same times.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "host_file.h"

namespace quolvera::tool {
namespace {

constexpr int64_t kUnixEpochSince1601 = 11644473600;  // seconds
constexpr int64_t kTicksPerSecond = 10000000;         // of 100 ns

}  // namespace

std::optional<HostFileInfo> StatHostFile(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  uint64_t hundreds =
      (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  HostFileInfo info;
  info.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.unix_seconds = static_cast<int64_t>(hundreds / kTicksPerSecond) - kUnixEpochSince1601;
  info.nanoseconds = static_cast<int64_t>(hundreds % kTicksPerSecond) * 100;
  return info;
}

FILE* CreateOutputFile(const std::string& path) {
  // A reparse point standing at the path is opened itself, not followed:
  // replaced by the new file's bytes it would be written through otherwise.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE* file = _fdopen(fd, "wb");
  if (!file) _close(fd);
  return file;
}

void SetOutputFileTime(FILE* file, int64_t unix_seconds, int64_t nanoseconds) {
  uint64_t filetime = static_cast<uint64_t>((unix_seconds + kUnixEpochSince1601) * kTicksPerSecond + nanoseconds / 100);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(filetime);
  time.dwHighDateTime = static_cast<DWORD>(filetime >> 32);
  SetFileTime(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), nullptr, nullptr, &time);
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace quolvera::tool
