// Helpers of the support layer's Win32 tests: registry values changed for a
// test and put back after it, scratch keys, and a buffer with a guard region
// behind its 1024 bytes.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "format.h"
#include "test_support.h"

namespace quolvera {
namespace testing_support {

// A UTF-8 text as the bytes of a wide registry string, its NUL included.
inline std::vector<BYTE> WideBytes(const std::string& utf8) {
  const std::wstring wide = test::Wide(utf8);
  const BYTE* bytes = reinterpret_cast<const BYTE*>(wide.c_str());
  return std::vector<BYTE>(bytes, bytes + (wide.size() + 1) * sizeof(wchar_t));
}


using test::FileExists;
using test::RemoveTree;
using test::ScratchDirectory;
using test::WriteWholeFile;

constexpr char kShellFoldersKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char kCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char kTestKeyParent[] = "Software\\QuolveraTest";

// Tests that change values every program reads (ProgramFilesDir, the shell
// folders) hold this machine-wide lock, so that the test cases CTest runs at
// the same time never see each other's changes.
class SystemValuesLock {
 public:
  SystemValuesLock() : mutex_(CreateMutexA(nullptr, FALSE, "QuolveraTestSystemValues")) {
    WaitForSingleObject(mutex_, INFINITE);
  }
  ~SystemValuesLock() {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  SystemValuesLock(const SystemValuesLock&) = delete;
  SystemValuesLock& operator=(const SystemValuesLock&) = delete;

 private:
  HANDLE mutex_;
};

// One registry value as it was before the test; restored (or deleted again)
// when the guard goes.
class RegistryValueGuard {
 public:
  RegistryValueGuard(HKEY root, const char* key, const char* name) : root_(root), key_(key), name_(name) {
    HKEY opened;
    if (RegOpenKeyExA(root_, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
    DWORD size = 65536;
    saved_.resize(size);
    // Saved and restored as the wide bytes the registry holds.
    existed_ = RegQueryValueExW(opened, test::Wide(name).c_str(), nullptr, &type_, saved_.data(), &size) == ERROR_SUCCESS;
    saved_.resize(existed_ ? size : 0);
    RegCloseKey(opened);
  }
  ~RegistryValueGuard() {
    if (existed_) {
      Set(type_, saved_);
    } else {
      Delete();
    }
  }
  RegistryValueGuard(const RegistryValueGuard&) = delete;
  RegistryValueGuard& operator=(const RegistryValueGuard&) = delete;

  void Set(DWORD type, const std::vector<BYTE>& bytes) const {
    HKEY opened;
    ASSERT_EQ(RegCreateKeyA(root_, key_.c_str(), &opened), ERROR_SUCCESS);
    // The bytes are stored as given, as the stub's wide reads see them.
    ASSERT_EQ(RegSetValueExW(opened, test::Wide(name_).c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(opened);
  }
  void SetText(const std::string& text, DWORD type = REG_SZ) const { Set(type, WideBytes(text)); }
  void Delete() const {
    HKEY opened;
    if (RegOpenKeyExA(root_, key_.c_str(), 0, KEY_WRITE, &opened) != ERROR_SUCCESS) return;
    RegDeleteValueA(opened, name_.c_str());
    RegCloseKey(opened);
  }
  bool existed() const { return existed_; }
  std::string saved_text() const {
    std::wstring text(reinterpret_cast<const wchar_t*>(saved_.data()), saved_.size() / sizeof(wchar_t));
    return existed_ ? test::Utf8(text.c_str()) : "";
  }

 private:
  HKEY root_;
  std::string key_;
  std::string name_;
  bool existed_ = false;
  DWORD type_ = REG_NONE;
  std::vector<BYTE> saved_;
};

// HKCU\Software\QuolveraTest\<name>, created empty and deleted afterwards
// with everything in it (the parent too, once no other test uses it).
class ScratchKey {
 public:
  explicit ScratchKey(const char* name) : path_(std::string(kTestKeyParent) + "\\" + name) { Remove(); }
  ~ScratchKey() {
    Remove();
    RegDeleteKeyA(HKEY_CURRENT_USER, kTestKeyParent);  // fails while other keys remain
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  const std::string& path() const { return path_; }
  void Set(const char* name, DWORD type, const std::vector<BYTE>& bytes) const {
    HKEY opened;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, path_.c_str(), &opened), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(opened, test::Wide(name).c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(opened);
  }
  void SetText(const char* name, const std::string& text, DWORD type = REG_SZ) const {
    Set(name, type, WideBytes(text));
  }
  void Remove() const { RegDeleteKeyA(HKEY_CURRENT_USER, path_.c_str()); }

 private:
  std::string path_;
};

inline std::string WithoutFinalBackslash(std::string path) {
  if (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

inline std::string TempDirectory() {
  char buffer[MAX_PATH];
  GetTempPathA(MAX_PATH, buffer);
  return WithoutFinalBackslash(buffer);
}

inline DWORD Attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }
inline bool IsDirectory(const std::string& path) {
  DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A kTextSize output buffer with a guard region right behind it.
struct GuardedText {
  static constexpr unsigned char kFill = 0xA5;
  static constexpr int kGuardSize = 4096;
  wchar_t text[kTextSize];  // the stub's UTF-16 text buffer
  char guard[kGuardSize];

  GuardedText() { FillMemory(this, sizeof(*this), kFill); }
  // True when nothing was written behind the buffer and the text ends in it.
  bool Intact() const {
    for (char c : guard) {
      if (static_cast<unsigned char>(c) != kFill) return false;
    }
    for (wchar_t c : text) {
      if (c == 0) return true;
    }
    return false;
  }
};

}  // namespace testing_support
}  // namespace quolvera
