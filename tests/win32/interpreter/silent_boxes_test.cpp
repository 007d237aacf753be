// Every message box an instruction can show, in a run started with /silent:
// none is shown, the box's default button is the answer, and the text and
// the answer go to the run log. Each case brings about one of the places
// that ask, with a box answerer standing by that would answer otherwise.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer_file.h"
#include "interpreter.h"
#include "interpreter_state.h"
#include "run_log.h"
#include "switches.h"
#include "test_support.h"

namespace quolvera {
namespace {

using test::PutText;
using test::Utf8;
using test::Wide;

using test::CapturedDetails;
using test::ImportPatch;
using test::LoadedScript;
using test::MessageBoxAnswerer;
using test::OwnDataFile;
using test::ScratchDirectory;
using writer::BlockKind;
using writer::MakeInstruction;

const char kContent[] = "the content that does not fit on the disk";

// A disk that is full: writes of the file's content fail, others (the run
// log's) go through.
BOOL WINAPI FullDiskWriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  if (count >= sizeof kContent - 1 && std::memcmp(buffer, kContent, sizeof kContent - 1) == 0) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  using WriteFileFunction = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
  const auto real = reinterpret_cast<WriteFileFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "WriteFile")));
  return real(file, buffer, count, written, overlapped);
}

// The shell's copy, ending as the case asks.
BOOL ShellAborts;
int WINAPI ShellCopy(LPSHFILEOPSTRUCTW operation) {
  operation->fAnyOperationsAborted = ShellAborts;
  return ShellAborts ? ERROR_CANCELLED : ERROR_FILE_NOT_FOUND;
}

class SilentBoxesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& slot : VariableTable) slot[0] = 0;
    ErrorCount = 0;
    content_block_ = data_.Add(std::vector<uint8_t>(kContent, kContent + sizeof kContent - 1), BlockKind::kCompressed);
    // A stream that starts well and turns bad after its first stored block.
    const std::vector<uint8_t> stream = {0x78, 0xDA, 0x00, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o', 0x07, 0xFF};
    std::vector<uint8_t> block = {static_cast<uint8_t>(stream.size()), 0, 0, 0x80};
    block.insert(block.end(), stream.begin(), stream.end());
    damaged_block_ = data_.AddRaw(block);
  }
  void TearDown() override {
    CloseRunLog();
    CommandLineSwitches = RunSwitches{};
  }

  writer::DataArea data_;
  int32_t content_block_ = 0;
  int32_t damaged_block_ = 0;
};

TEST_F(SilentBoxesTest, EveryBoxOfAnInstructionIsAnsweredByItsDefaultButtonWithoutShowingIt) {
  ScratchDirectory dir("silent_boxes");
  PutText(OutputDirectory(), dir.path().c_str());
  // A folder where the file should go: it cannot be created.
  ASSERT_TRUE(CreateDirectoryA((dir / "taken.txt").c_str(), nullptr));
  HWND window =
      CreateWindowA("STATIC", "Quolvera silent box window", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  const std::string cannot_write = "Error opening file for writing:\r\n  \"" + (dir / "taken.txt") +
                                   "\"\r\nHit abort to abort installation,\r\nretry to retry writing the file, or\r\n"
                                   "ignore to skip this file";
  struct Case {
    const char* what;
    std::function<Instruction(writer::InstallScript&)> instruction;
    const char* patched_dll;  // with patched_function, a system call replaced for the case
    const char* patched_function;
    const void* replacement;
    BOOL shell_aborts;
    std::string text;
    const char* answer;
    int32_t result;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a file that cannot be created: Abort, Retry, Ignore",
       [&](writer::InstallScript& s) {
         return MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("taken.txt"), content_block_, -1, -1);
       },
       nullptr,
       nullptr,
       nullptr,
       FALSE,
       cannot_write,
       "Abort",
       AbortCode,
       {"Aborted when couldn't write file: " + (dir / "taken.txt")}},
      {"a file that cannot be written",
       [&](writer::InstallScript& s) {
         return MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("full.txt"), content_block_, -1, -1);
       },
       "kernel32.dll",
       "WriteFile",
       reinterpret_cast<const void*>(&FullDiskWriteFile),
       FALSE,
       "Extract: error writing to file full.txt",
       "OK",
       AbortCode,
       {"Extract: full.txt"}},
      {"data that does not inflate",
       [&](writer::InstallScript& s) {
         return MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("bad.bin"), damaged_block_, -1, -1);
       },
       nullptr,
       nullptr,
       nullptr,
       FALSE,
       "Error decompressing data! Installer corrupted.",
       "OK",
       AbortCode,
       {"Extract: bad.bin"}},
      {"an invalid instruction",
       [](writer::InstallScript&) { return MakeInstruction(8); },
       nullptr,
       nullptr,
       nullptr,
       FALSE,
       "Install corrupted: invalid opcode",
       "OK",
       AbortCode,
       {}},
      {"a window that is still there: Abort, Retry, Ignore",
       [](writer::InstallScript& s) {
         return MakeInstruction(OP_FIND_WINDOW, 2, s.Text("Quolvera silent box window"), s.Text("Close it first"), 1,
                                5);
       },
       nullptr,
       nullptr,
       nullptr,
       FALSE,
       "Close it first",
       "Abort",
       AbortCode,
       {"FindWindow: user abort"}},
      {"a copy that fails",
       [](writer::InstallScript& s) {
         return MakeInstruction(OP_COPY_FILES, s.Text("C:\\from\\a.txt"), s.Text("C:\\to"));
       },
       "shell32.dll",
       "SHFileOperationW",
       reinterpret_cast<const void*>(&ShellCopy),
       FALSE,
       "Unable to copy files.",
       "OK",
       AbortCode,
       {"Copying files: C:\\from\\a.txt"}},
      {"a copy that was aborted",
       [](writer::InstallScript& s) {
         return MakeInstruction(OP_COPY_FILES, s.Text("C:\\from\\a.txt"), s.Text("C:\\to"));
       },
       "shell32.dll",
       "SHFileOperationW",
       reinterpret_cast<const void*>(&ShellCopy),
       TRUE,
       "Aborted by user",
       "OK",
       AbortCode,
       {"Copying files: C:\\from\\a.txt"}},
      {"the script's own question, No by default",
       [](writer::InstallScript& s) {
         return MakeInstruction(OP_MESSAGE_BOX, MB_YESNO | MB_DEFBUTTON2, s.Text("Go on?"), IDYES, 1);
       },
       nullptr,
       nullptr,
       nullptr,
       FALSE,
       "Go on?",
       "No",
       0,
       {"after"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = dir / "run.log";
    PutText(CommandLineSwitches.log_path, log.c_str());
    CommandLineSwitches.silent = true;
    ASSERT_TRUE(OpenRunLog());
    ShellAborts = c.shell_aborts;
    writer::InstallScript s;
    InstructionRange r = s.AddRange({c.instruction(s), MakeInstruction(OP_ADD_DETAIL_LINE, s.Text("after"))});
    LoadedScript loaded(s);
    OwnDataFile own(data_);
    CapturedDetails details;
    int32_t result;
    std::vector<test::SeenBox> boxes;
    {
      // Shown, a box would get an answer other than its default one.
      MessageBoxAnswerer answerer({}, IDIGNORE);
      std::optional<ImportPatch> patch;
      if (c.patched_dll) patch.emplace(c.patched_dll, c.patched_function, c.replacement);
      result = RunInstructionRange(InstructionTable, r, nullptr);
      boxes = answerer.Seen();
    }
    CloseRunLog();
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(details.Lines(), c.lines);
    std::string logged = test::ReadWholeFile(log);
    const std::string asked = "Message: " + c.text + "\r\nAnswered without showing it: " + c.answer + "\r\n";
    EXPECT_NE(logged.find(asked), std::string::npos) << logged;
  }
  DestroyWindow(window);
}

}  // namespace
}  // namespace quolvera
