// Fixtures of the Win32 unit tests: a script header loaded as the stub loads
// its own, an installer data file as OwnFile, captured detail lines, and
// message boxes answered from a second thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "installer_writer.h"

namespace quolvera::test {

// Serializes the script and makes it the loaded header: InstallHeaderPtr,
// SectionTable, InstructionTable, StringBlockBase and their bounds.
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

// A hidden details list and status line, as the install page provides them.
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

// A fresh directory under the temporary directory; removed with its contents
// by the destructor.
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

void RemoveTree(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& content);
std::string ReadWholeFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace quolvera::test
