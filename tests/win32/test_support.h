// Fixtures of the Win32 unit tests: a script header loaded as the stub loads
// its own, an installer data file as OwnFile, captured detail lines, message
// boxes answered from a second thread, and system calls replaced for a while.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "installer_writer.h"

namespace quolvera::test {

// The stub holds its texts in UTF-16; the tests write theirs in UTF-8.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const wchar_t* text);
// A UTF-8 text into one of the stub's text buffers (kTextSize characters),
// cut to what fits as the stub's own copies are.
void PutText(wchar_t* buffer, const std::string& utf8);

// Serializes the script and makes it the loaded header: InstallHeaderPtr,
// SectionTable, InstructionTable, StringBlockBase and their bounds, and the
// code page of its text form.
class LoadedScript {
 public:
  explicit LoadedScript(const writer::InstallScript& script);
  ~LoadedScript();
  LoadedScript(const LoadedScript&) = delete;
  LoadedScript& operator=(const LoadedScript&) = delete;

 private:
  writer::Bytes bytes_;
};

// Writes the data area to a file behind a few filler bytes and opens it as
// OwnFile with data_base pointing at the area.
class OwnDataFile {
 public:
  explicit OwnDataFile(const writer::DataArea& data);
  ~OwnDataFile();

 private:
  std::string path_;
};

// A hidden details list and status line, as the install page provides them;
// their texts are read in UTF-8.
class CapturedDetails {
 public:
  CapturedDetails();
  ~CapturedDetails();
  std::vector<std::string> Lines() const;
  std::string Status() const;

 private:
  HWND list_;
  HWND status_;
};

struct SeenBox {
  std::string title;
  std::string text;
  int answer;
};

// Answers every message box of this process: the next answer of the queue,
// then `otherwise` (IDOK, IDABORT, IDRETRY, IDIGNORE, ...).
class MessageBoxAnswerer {
 public:
  explicit MessageBoxAnswerer(std::vector<int> answers = {}, int otherwise = IDOK);
  ~MessageBoxAnswerer();
  std::vector<SeenBox> Seen();

 private:
  void Run();
  std::vector<int> answers_;
  int otherwise_;
  std::mutex mutex_;
  std::vector<SeenBox> seen_;
  std::vector<HWND> handled_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Replaces this program's imports of dll!function by replacement while it
// lives. The stub's code is linked into the test program and calls the system
// through the same import slots, so it sees the replacement too; the shipped
// stub is untouched.
class ImportPatch {
 public:
  ImportPatch(const char* dll, const char* function, const void* replacement) {
    BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
      if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
      auto* names =
          reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
      for (; names->u1.AddressOfData; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (lstrcmpA(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
        auto* slot = reinterpret_cast<ULONG_PTR*>(&slots->u1.Function);
        patched_.emplace_back(slot, *slot);
        Write(slot, reinterpret_cast<ULONG_PTR>(replacement));
      }
    }
    EXPECT_FALSE(patched_.empty()) << "no import of " << dll << "!" << function;
  }
  ~ImportPatch() {
    for (auto& [slot, original] : patched_) Write(slot, original);
  }
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

 private:
  static void Write(ULONG_PTR* slot, ULONG_PTR value) {
    DWORD old_protection;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old_protection);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, old_protection, &old_protection);
  }
  std::vector<std::pair<ULONG_PTR*, ULONG_PTR>> patched_;
};

// A fresh directory under the temporary directory; removed with its contents
// by the destructor. Its path is UTF-8, as the name may be.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& name);
  ~ScratchDirectory();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// Elapsed time from the performance counter. GetTickCount is no measure of
// short waits here: under Wine it is updated only now and then, so a 30 ms
// wait can show as 18 ms.
class Stopwatch {
 public:
  Stopwatch();
  double ElapsedMs() const;

 private:
  LARGE_INTEGER start_;
};

// Paths in UTF-8 (any script), reaching the system through the W functions.
void RemoveTree(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& content);
std::string ReadWholeFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace quolvera::test
