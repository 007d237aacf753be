// Paths longer than the plain form allows: the "\\?\" form that the file
// system calls get for them, and a file's whole life (its directories,
// extraction, rename, deletion, the directory's removal) below a folder
// deeper than 300 characters. Wine takes long plain paths as they are, so
// the limits of Windows are put in front of this program's file system calls
// for the run: a plain path of MAX_PATH characters or more (248 for a
// directory to create) fails there as it does on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "directories.h"
#include "installer_file.h"
#include "interpreter.h"
#include "interpreter_state.h"
#include "test_support.h"

namespace quolvera {
namespace {

using test::CapturedDetails;
using test::ImportPatch;
using test::LoadedScript;
using test::OwnDataFile;
using test::PutText;
using test::ScratchDirectory;
using test::Utf8;
using test::Wide;
using writer::MakeInstruction;

constexpr size_t kPlainLimit = MAX_PATH;
constexpr size_t kPlainDirectoryLimit = MAX_PATH - 12;

// Every path that reached a call in the plain form and was refused.
std::vector<std::string> Refused;

bool TooLong(LPCWSTR path, size_t limit) {
  if (!path || wcsncmp(path, L"\\\\?\\", 4) == 0 || wcslen(path) < limit) return false;
  Refused.push_back(Utf8(path));
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return true;
}

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

HANDLE WINAPI LimitedCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE templ) {
  if (TooLong(path, kPlainLimit)) return INVALID_HANDLE_VALUE;
  return Real<decltype(&CreateFileW)>("CreateFileW")(path, access, share, security, disposition, flags, templ);
}
BOOL WINAPI LimitedCreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  return !TooLong(path, kPlainDirectoryLimit) && Real<decltype(&CreateDirectoryW)>("CreateDirectoryW")(path, security);
}
BOOL WINAPI LimitedRemoveDirectoryW(LPCWSTR path) {
  return !TooLong(path, kPlainLimit) && Real<decltype(&RemoveDirectoryW)>("RemoveDirectoryW")(path);
}
BOOL WINAPI LimitedDeleteFileW(LPCWSTR path) {
  return !TooLong(path, kPlainLimit) && Real<decltype(&DeleteFileW)>("DeleteFileW")(path);
}
HANDLE WINAPI LimitedFindFirstFileW(LPCWSTR path, LPWIN32_FIND_DATAW found) {
  if (TooLong(path, kPlainLimit)) return INVALID_HANDLE_VALUE;
  return Real<decltype(&FindFirstFileW)>("FindFirstFileW")(path, found);
}
BOOL WINAPI LimitedMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (TooLong(from, kPlainLimit) || TooLong(to, kPlainLimit)) return FALSE;
  return Real<decltype(&MoveFileExW)>("MoveFileExW")(from, to, flags);
}
DWORD WINAPI LimitedGetFileAttributesW(LPCWSTR path) {
  if (TooLong(path, kPlainLimit)) return INVALID_FILE_ATTRIBUTES;
  return Real<decltype(&GetFileAttributesW)>("GetFileAttributesW")(path);
}
BOOL WINAPI LimitedSetFileAttributesW(LPCWSTR path, DWORD attributes) {
  return !TooLong(path, kPlainLimit) && Real<decltype(&SetFileAttributesW)>("SetFileAttributesW")(path, attributes);
}

// The limits of Windows while it lives.
class WindowsPathLimits {
 public:
  WindowsPathLimits() { Refused.clear(); }

 private:
  ImportPatch create_file_{"kernel32.dll", "CreateFileW", reinterpret_cast<const void*>(&LimitedCreateFileW)};
  ImportPatch create_directory_{"kernel32.dll", "CreateDirectoryW",
                                reinterpret_cast<const void*>(&LimitedCreateDirectoryW)};
  ImportPatch remove_directory_{"kernel32.dll", "RemoveDirectoryW",
                                reinterpret_cast<const void*>(&LimitedRemoveDirectoryW)};
  ImportPatch delete_file_{"kernel32.dll", "DeleteFileW", reinterpret_cast<const void*>(&LimitedDeleteFileW)};
  ImportPatch find_{"kernel32.dll", "FindFirstFileW", reinterpret_cast<const void*>(&LimitedFindFirstFileW)};
  ImportPatch move_{"kernel32.dll", "MoveFileExW", reinterpret_cast<const void*>(&LimitedMoveFileExW)};
  ImportPatch get_attributes_{"kernel32.dll", "GetFileAttributesW",
                              reinterpret_cast<const void*>(&LimitedGetFileAttributesW)};
  ImportPatch set_attributes_{"kernel32.dll", "SetFileAttributesW",
                              reinterpret_cast<const void*>(&LimitedSetFileAttributesW)};
};

// A level of 60 characters and its backslash.
std::string Level(char letter) {
  std::string level(61, 'x');
  level[0] = '\\';
  level[1] = letter;
  return level;
}

TEST(LongPathForm, PlainUpTo247CharactersAndTheFullFormBehindThePrefixAbove) {
  const std::string base = "C:\\long";
  std::string at_limit = base;
  while (at_limit.size() < 247) at_limit += "\\d";
  at_limit.resize(247);
  const std::string over = at_limit + "x";
  std::string deep = base;
  for (char c = 'a'; c < 'f'; ++c) deep += Level(c);
  std::string longest = base;
  while (longest.size() < 1023) longest += Level('z');
  longest.resize(1023);
  struct Case {
    const char* what;
    std::string path;
    std::string form;  // "" for the path itself
  };
  const Case cases[] = {
      {"a short path", "C:\\Program Files\\a.txt", ""},
      {"247 characters", at_limit, ""},
      {"248 characters", over, "\\\\?\\" + over},
      {"forward slashes and a '..' level, made full", "C:/long/../" + deep.substr(3) + "/f.txt",
       "\\\\?\\C:\\" + deep.substr(3) + "\\f.txt"},
      {"a UNC path", "\\\\server\\share" + deep.substr(2), "\\\\?\\UNC\\server\\share" + deep.substr(2)},
      {"1023 characters, the most a buffer holds", longest, "\\\\?\\" + longest},
  };
  for (int slot : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::wstring path = Wide(c.path);
      const wchar_t* form = LongPathForm(path.c_str(), slot);
      if (c.form.empty()) {
        EXPECT_EQ(form, path.c_str());
      } else {
        EXPECT_EQ(Utf8(form), c.form);
      }
    }
  }
  // Both slots at once: one call may take two paths.
  const std::wstring first = Wide(over + "1"), second = Wide(over + "2");
  const wchar_t* a = LongPathForm(first.c_str(), 0);
  const wchar_t* b = LongPathForm(second.c_str(), 1);
  EXPECT_EQ(Utf8(a), "\\\\?\\" + over + "1");
  EXPECT_EQ(Utf8(b), "\\\\?\\" + over + "2");
}

TEST(LongPaths, AFileBelowAFolderDeeperThan300CharactersIsWrittenRenamedAndRemoved) {
  ScratchDirectory dir("long-paths");
  std::string deep = dir.path();
  for (char c = 'a'; deep.size() < 320; ++c) deep += Level(c);
  for (auto& slot : VariableTable) slot[0] = 0;
  PutText(VariableTable[4], deep);
  const char kContent[] = "far down";
  writer::DataArea data;
  const int32_t block = data.Add(std::vector<uint8_t>(kContent, kContent + sizeof kContent - 1),
                                 writer::BlockKind::kCompressed);
  writer::InstallScript s;
  const InstructionRange install = s.AddRange({
      MakeInstruction(OP_SET_OUTPUT_DIR, s.Text("$4\\sub")),
      MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("a.txt"), block, -1, -1),
      MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("keep.txt"), block, -1, -1),
      MakeInstruction(OP_SET_ATTRIBUTES, s.Text("$4\\sub\\keep.txt"), FILE_ATTRIBUTE_READONLY),
      MakeInstruction(OP_RENAME, s.Text("$4\\sub\\a.txt"), s.Text("$4\\sub\\b.txt"), 0),
  });
  const InstructionRange remove = s.AddRange({
      MakeInstruction(OP_DELETE_FILES, s.Text("$4\\sub\\b.txt"), 0),
      MakeInstruction(OP_REMOVE_DIR, s.Text("$4"), 1, 0),
  });
  LoadedScript loaded(s);
  OwnDataFile own(data);
  // Runs a range within the limits of Windows; its detail lines.
  auto run_limited = [](InstructionRange range) {
    WindowsPathLimits limits;
    CapturedDetails details;
    ErrorCount = 0;
    EXPECT_EQ(RunInstructionRange(InstructionTable, range, nullptr), 0);
    EXPECT_EQ(ErrorCount, 0);
    EXPECT_EQ(Refused, std::vector<std::string>{});
    return details.Lines();
  };
  run_limited(install);
  // (Wine itself reads the long plain paths.)
  EXPECT_EQ(test::ReadWholeFile(deep + "\\sub\\b.txt"), kContent);
  EXPECT_FALSE(test::FileExists(deep + "\\sub\\a.txt"));
  EXPECT_EQ(GetFileAttributesW(Wide(deep + "\\sub\\keep.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  const std::vector<std::string> lines = run_limited(remove);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Delete file: " + deep + "\\sub\\b.txt");
  EXPECT_FALSE(test::FileExists(deep));
  EXPECT_TRUE(test::FileExists(dir.path()));
  VariableTable[4][0] = 0;
}

}  // namespace
}  // namespace quolvera
