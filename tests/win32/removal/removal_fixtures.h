// Fixtures of the removal and reboot-move tests: system calls of this test
// program replaced for a while through its import table (test::ImportPatch:
// to refuse the delayed move, to stand in for the shell's copy, to feed names
// no real file can have), the pending renames the system's delayed move
// records, and wininit.ini kept as it was.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace quolvera::removal_test {

using test::ImportPatch;

// The path that a file system call's argument names, in UTF-8: a long
// path reaches the system in the "\\?\" form (\\?\UNC\ for \\server), read
// back here as the path itself, so that a replaced call records what was
// asked for whatever the form.
inline std::string Named(LPCWSTR path) {
  std::string text = test::Utf8(path);
  if (text.compare(0, 8, "\\\\?\\UNC\\") == 0) {
    text.replace(0, 8, "\\\\");
  } else if (text.compare(0, 4, "\\\\?\\") == 0) {
    text.erase(0, 4);
  }
  return text;
}

// The tests that record reboot-time moves change machine-wide state (the
// pending renames, wininit.ini); they hold this lock so that test cases run
// at the same time never see each other's entries.
class RebootMovesLock {
 public:
  RebootMovesLock() : mutex_(CreateMutexA(nullptr, FALSE, "QuolveraTestRebootMoves")) {
    WaitForSingleObject(mutex_, INFINITE);
  }
  ~RebootMovesLock() {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  RebootMovesLock(const RebootMovesLock&) = delete;
  RebootMovesLock& operator=(const RebootMovesLock&) = delete;

 private:
  HANDLE mutex_;
};

// Where the system's delayed move records its requests: pairs of source and
// target, the target empty for a delete and marked "!" when it may be
// replaced.
constexpr char kSessionManagerKey[] = "System\\CurrentControlSet\\Control\\Session Manager";
constexpr char kPendingValue[] = "PendingFileRenameOperations";

struct PendingMove {
  std::string source;
  std::string target;
};

inline std::vector<std::string> PendingStrings() {
  std::vector<std::string> strings;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return strings;
  DWORD size = 0;
  DWORD type = 0;
  if (RegQueryValueExA(key, kPendingValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
    std::vector<char> bytes(size + 2, 0);
    RegQueryValueExA(key, kPendingValue, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
    for (size_t at = 0; at < size;) {
      std::string s(bytes.data() + at);
      at += s.size() + 1;
      if (at <= size) strings.push_back(s);
    }
    // The list ends with an empty string of its own.
    if (!strings.empty() && strings.back().empty() && strings.size() % 2 == 1) strings.pop_back();
  }
  RegCloseKey(key);
  return strings;
}

inline std::vector<PendingMove> PendingMoves() {
  std::vector<std::string> strings = PendingStrings();
  std::vector<PendingMove> moves;
  for (size_t i = 0; i + 1 < strings.size(); i += 2) moves.push_back({strings[i], strings[i + 1]});
  return moves;
}

inline std::string Lower(std::string text) {
  CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// The pending moves whose source names path (the system stores it in its
// own form, \??\C:\...).
inline std::vector<PendingMove> PendingMovesOf(const std::string& path) {
  std::vector<PendingMove> found;
  for (const PendingMove& m : PendingMoves()) {
    if (m.source.size() >= path.size() && Lower(m.source.substr(m.source.size() - path.size())) == Lower(path)) {
      found.push_back(m);
    }
  }
  return found;
}

// Takes back the pending moves whose source lies under directory, and only
// those: other programs' requests stay.
inline void ForgetPendingMovesUnder(const std::string& directory) {
  std::vector<PendingMove> kept;
  bool changed = false;
  for (const PendingMove& m : PendingMoves()) {
    if (Lower(m.source).find(Lower(directory)) != std::string::npos) {
      changed = true;
    } else {
      kept.push_back(m);
    }
  }
  if (!changed) return;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
  if (kept.empty()) {
    RegDeleteValueA(key, kPendingValue);
  } else {
    std::string bytes;
    for (const PendingMove& m : kept) {
      bytes += m.source + '\0';
      bytes += m.target + '\0';
    }
    bytes += '\0';
    RegSetValueExA(key, kPendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                   static_cast<DWORD>(bytes.size()));
  }
  RegCloseKey(key);
}

inline std::string WindowsDirectory() {
  char buffer[MAX_PATH];
  GetWindowsDirectoryA(buffer, MAX_PATH);
  return buffer;
}

inline std::string WininitPath() { return WindowsDirectory() + "\\wininit.ini"; }

// $WINDIR\wininit.ini as it was before the test (or its absence), restored
// when the guard goes. Starts the test without the file.
class WininitGuard {
 public:
  WininitGuard() : path_(WininitPath()), existed_(test::FileExists(path_)) {
    if (existed_) saved_ = test::ReadWholeFile(path_);
    DeleteFileA(path_.c_str());
  }
  ~WininitGuard() {
    SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (existed_) {
      test::WriteWholeFile(path_, saved_);
    } else {
      DeleteFileA(path_.c_str());
    }
  }
  WininitGuard(const WininitGuard&) = delete;
  WininitGuard& operator=(const WininitGuard&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool existed_;
  std::string saved_;
};

inline std::string ShortPathOf(const std::string& path) {
  char buffer[1024];
  DWORD length = GetShortPathNameA(path.c_str(), buffer, sizeof buffer);
  return length > 0 && length < sizeof buffer ? std::string(buffer) : std::string();
}

}  // namespace quolvera::removal_test
