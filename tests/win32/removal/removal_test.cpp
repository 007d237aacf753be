// The removal, rename, copy and file-existence instructions on real files and
// directories: wildcards, read-only entries, files held open by another
// handle (which the system will not delete or rename at once), directory
// trees removed depth first, the shell's copy with its failures, and paths at
// the edge of the 1024-byte buffers.
#include <gtest/gtest.h>
#include <windows.h>
// The shell's header builds on the types of windows.h.
#include <shellapi.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "dispatch.h"
#include "installer_file.h"
#include "interpreter.h"
#include "interpreter_state.h"
#include "removal_fixtures.h"
#include "test_support.h"

namespace quolvera {
namespace {

using test::PutText;
using test::Utf8;
using test::Wide;

using removal_test::ForgetPendingMovesUnder;
using removal_test::ImportPatch;
using removal_test::Named;
using removal_test::PendingMovesOf;
using removal_test::RebootMovesLock;
using test::CapturedDetails;
using test::FileExists;
using test::LoadedScript;
using test::MessageBoxAnswerer;
using test::ReadWholeFile;
using test::ScratchDirectory;
using test::WriteWholeFile;
using writer::MakeInstruction;

using Lines = std::vector<std::string>;

// SetUp puts this into Caption, and the copy tests expect it back as the title of the message
// boxes that the instructions show.
const char kCaption[] = "Removal Test";

// Takes its list by value, so the caller's list keeps its order. Used where one instruction works
// through several entries, because the order in which a directory search returns names depends on
// the file system.
Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Opens path without sharing: until the handle is closed the system can
// neither delete nor rename the file.
HANDLE Hold(const std::string& path) {
  // A share mode of 0 refuses other opens of the file while the handle lives. Read access is
  // enough for that, so this works on a read-only file too. The caller owns the handle and has to
  // close it.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. On failure the
  // test goes on with the invalid handle.
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
  return h;
}

class RemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& slot : VariableTable) slot[0] = 0;
    ErrorCount = 0;
    PutText(Caption, kCaption);
    ParentWindow = nullptr;
  }
  void TearDown() override {
    Caption[0] = 0;
    ParentWindow = nullptr;
  }
  // Runs the instructions as one range and returns its result.
  static int32_t RunRange(writer::InstallScript& script, const std::vector<Instruction>& body) {
    InstructionRange r = script.AddRange(body);
    LoadedScript loaded(script);
    return RunInstructionRange(InstructionTable, r, nullptr);
  }
  // Runs one instruction and returns its own result (a jump is not taken).
  static int32_t RunOne(writer::InstallScript& script, const Instruction& instruction) {
    InstructionRange r = script.AddRange({instruction});
    LoadedScript loaded(script);
    return RunInstruction(InstructionTable, r.first);
  }
};

// ---------------------------------------------------------------------------
// OP_DELETE_FILES

// Files and directories a deletion pattern meets: plain files, a read-only
// one, a name starting with two dots, a directory whose name matches *.txt
// and one that does not.
void MakeDeletionLayout(const ScratchDirectory& dir) {
  // Each file holds its own name as its content.
  for (const char* name : {"a.txt", "b.txt", "c.log", "r.txt", "..dots.txt"}) WriteWholeFile(dir / name, name);
  // Set after the file is written, since a read-only file cannot be opened for writing.
  SetFileAttributesA((dir / "r.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  CreateDirectoryA((dir / "sub.txt").c_str(), nullptr);
  WriteWholeFile(dir / "sub.txt\\inner.txt", "inner");
  CreateDirectoryA((dir / "keep").c_str(), nullptr);
  WriteWholeFile(dir / "keep\\k.txt", "k");
}

TEST_F(RemovalTest, DeleteFilesTakesPlainFilesThatMatchAndLeavesDirectories) {
  const std::vector<std::string> everything = {
      "a.txt", "b.txt", "c.log", "r.txt", "..dots.txt", "sub.txt", "keep", "sub.txt\\inner.txt", "keep\\k.txt"};
  struct Case {
    const char* pattern;
    std::vector<std::string> deleted;
  };
  const Case cases[] = {
      {"*.*", {"a.txt", "b.txt", "c.log", "r.txt", "..dots.txt"}},
      {"*.txt", {"a.txt", "b.txt", "r.txt", "..dots.txt"}},
      {"?.txt", {"a.txt", "b.txt", "r.txt"}},
      {"c.log", {"c.log"}},
      {"r.txt", {"r.txt"}},  // read-only: cleared, then deleted
      {"..dots.txt", {"..dots.txt"}},
      {"sub.txt", {}},  // a directory by its own name
      {"keep\\*.*", {"keep\\k.txt"}},
      {"nothing*.xyz", {}},
      {"missing.txt", {}},
      {"absent-directory\\*.*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    ScratchDirectory dir("removal-delete");
    MakeDeletionLayout(dir);
    PutText(VariableTable[0], dir.path().c_str());
    ErrorCount = 0;
    CapturedDetails details;
    writer::InstallScript s;
    EXPECT_EQ(RunRange(s, {MakeInstruction(OP_DELETE_FILES, s.Text(std::string("$0\\") + c.pattern), 0)}), 0);
    EXPECT_EQ(ErrorCount, 0);
    Lines expected;
    for (const std::string& name : c.deleted) expected.push_back("Delete file: " + (dir / name));
    EXPECT_EQ(Sorted(details.Lines()), Sorted(expected));
    for (const std::string& name : everything) {
      bool deleted = std::find(c.deleted.begin(), c.deleted.end(), name) != c.deleted.end();
      EXPECT_EQ(FileExists(dir / name), !deleted) << name;
    }
  }
}

TEST_F(RemovalTest, DeleteFilesInUseFailOrWaitForTheRestart) {
  RebootMovesLock lock;
  removal_test::WininitGuard wininit;  // the system's delayed move takes the request
  for (int32_t reboot : {0, 1, -7}) {
    SCOPED_TRACE(reboot);
    ScratchDirectory dir("removal-in-use");
    WriteWholeFile(dir / "held.dll", "held");
    WriteWholeFile(dir / "free.dll", "free");
    HANDLE held = Hold(dir / "held.dll");
    PutText(VariableTable[0], dir.path().c_str());
    ErrorCount = 0;
    CapturedDetails details;
    writer::InstallScript s;
    EXPECT_EQ(RunRange(s, {MakeInstruction(OP_DELETE_FILES, s.Text("$0\\*.dll"), reboot)}), 0);
    CloseHandle(held);
    EXPECT_FALSE(FileExists(dir / "free.dll"));
    EXPECT_TRUE(FileExists(dir / "held.dll"));
    std::vector<removal_test::PendingMove> pending = PendingMovesOf(dir / "held.dll");
    if (reboot) {
      EXPECT_EQ(ErrorCount, 0);  // scheduled counts as done
      EXPECT_EQ(Sorted(details.Lines()),
                Sorted({"Delete file: " + (dir / "free.dll"), "Delete on reboot: " + (dir / "held.dll")}));
      ASSERT_EQ(pending.size(), 1u);
      EXPECT_EQ(pending[0].target, "");  // no target: a delete
    } else {
      EXPECT_EQ(ErrorCount, 1);
      EXPECT_EQ(details.Lines(), Lines{"Delete file: " + (dir / "free.dll")});
      EXPECT_TRUE(pending.empty());
    }
    EXPECT_FALSE(FileExists(wininit.path()));
    ForgetPendingMovesUnder(dir.path());
  }
}

TEST_F(RemovalTest, DeleteFilesClearsOnlyTheReadOnlyAttribute) {
  ScratchDirectory dir("removal-attributes");
  const std::string path = dir / "ro.dat";
  WriteWholeFile(path, "x");
  // Held open, so that the file and its attributes are still there to see.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  ASSERT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  const DWORD others = GetFileAttributesA(path.c_str()) & ~FILE_ATTRIBUTE_READONLY;
  HANDLE held = Hold(path);
  PutText(VariableTable[0], dir.path().c_str());
  writer::InstallScript s;
  EXPECT_EQ(RunRange(s, {MakeInstruction(OP_DELETE_FILES, s.Text("$0\\ro.dat"), 0)}), 0);
  CloseHandle(held);
  EXPECT_EQ(ErrorCount, 1);
  EXPECT_EQ(GetFileAttributesA(path.c_str()), others ? others : static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
}

// A pattern without a backslash is searched relative to the current
// directory; what is deleted is what the search found there, not a file of
// that name at the root of the drive.
TEST_F(RemovalTest, DeleteFilesWithARelativePatternDeletesWhatItFound) {
  // Changes the current directory of the whole process, so the old one is saved first and set
  // again before the checks. A directory also cannot be removed while it is a process's current
  // one.
  ScratchDirectory dir("removal-relative");
  char previous[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
  const std::string name = "quolvera-removal-probe.tmp";
  const std::string at_root = dir.path().substr(0, 3) + name;  // C:\ + name
  WriteWholeFile(dir / name, "here");
  // A decoy with the same name. It would be the one to go if the instruction put a backslash in
  // front of a name that has no directory part.
  WriteWholeFile(at_root, "at the root");
  WriteWholeFile(dir / "drive-relative.tmp", "here");
  CapturedDetails details;
  writer::InstallScript s;
  // A drive letter without a backslash means the current directory of that drive. With a scratch
  // directory on C: this gives C:drive-relative.tmp, which names the file written above.
  const std::string drive_relative = dir.path().substr(0, 2) + "drive-relative.tmp";  // C:drive-relative.tmp
  EXPECT_EQ(RunRange(s, {MakeInstruction(OP_DELETE_FILES, s.Text(name), 0),
                         MakeInstruction(OP_DELETE_FILES, s.Text(drive_relative), 0)}),
            0);
  SetCurrentDirectoryA(previous);
  EXPECT_FALSE(FileExists(dir / name));
  EXPECT_FALSE(FileExists(dir / "drive-relative.tmp"));
  EXPECT_EQ(ReadWholeFile(at_root), "at the root");
  DeleteFileA(at_root.c_str());
  // The lines show the names in the form the pattern had, without a full path. The two
  // instructions run in order and match one file each, so no sorting is needed.
  EXPECT_EQ(details.Lines(), (Lines{"Delete file: " + name, "Delete file: " + drive_relative}));
  EXPECT_EQ(ErrorCount, 0);
}

// ---------------------------------------------------------------------------
// OP_REMOVE_DIR

// A tree with files, a read-only file, a read-only directory, entries whose
// names begin with two dots, an empty directory and a deeper level.
const char* const kTreeFiles[] = {"a.txt", "ro.txt", "..x", "..dir\\f.txt", "sub\\s1.txt", "sub\\deep\\d.txt"};
// Parents stand before their children: CreateDirectoryA makes one level at a time, so "sub\\deep"
// would fail if it came before "sub".
const char* const kTreeDirectories[] = {"..dir", "sub", "sub\\deep", "empty"};

// Expects the parent of top to exist. Directories come first, then the files in them, and the
// read-only attributes last, since ro.txt has to be written before it is protected.
void MakeTree(const std::string& top) {
  CreateDirectoryA(top.c_str(), nullptr);
  for (const char* d : kTreeDirectories) CreateDirectoryA((top + "\\" + d).c_str(), nullptr);
  for (const char* f : kTreeFiles) WriteWholeFile(top + "\\" + f, f);
  SetFileAttributesA((top + "\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesA((top + "\\sub").c_str(), FILE_ATTRIBUTE_READONLY);
}

// The detail lines of a recursive removal: every file and directory once,
// each directory after all of its contents, which come as one block (depth
// first), and the top directory last.
void ExpectDepthFirst(const Lines& lines, const std::string& top) {
  // Compares the sorted lines for completeness first, then checks the order without fixing how
  // siblings follow each other, which the file system decides.
  const std::string kFile = "Delete file: ";
  const std::string kDirectory = "Removing directory: ";
  Lines expected;
  for (const char* f : kTreeFiles) expected.push_back(kFile + top + "\\" + f);
  for (const char* d : kTreeDirectories) expected.push_back(kDirectory + top + "\\" + d);
  expected.push_back(kDirectory + top);
  EXPECT_EQ(Sorted(lines), Sorted(expected));
  // Guards back() below. An ASSERT in a helper leaves only the helper, so the calling test goes
  // on.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), kDirectory + top);
  // Takes off whichever of the two prefixes the line has. Lines that are not file lines are taken
  // for directory lines.
  auto path_of = [&](const std::string& line) {
    return line.rfind(kFile, 0) == 0 ? line.substr(kFile.size()) : line.substr(kDirectory.size());
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(kDirectory, 0) != 0) continue;
    // The backslash at the end keeps a sibling whose name merely starts the same from counting as
    // content of the directory.
    const std::string inside = path_of(lines[i]) + "\\";
    // Walks back over the unbroken run of content lines just before the directory's own line.
    // Content outside first..i-1 is misplaced. With s1.txt, a.txt, deep\d.txt, deep, sub (all but
    // a.txt below sub), the line of sub has i = 4 and first = 2, so s1.txt at 0 is reported.
    size_t first = i;
    while (first > 0 && path_of(lines[first - 1]).rfind(inside, 0) == 0) --first;
    for (size_t j = 0; j < lines.size(); ++j) {
      if (path_of(lines[j]).rfind(inside, 0) == 0) {
        EXPECT_TRUE(j >= first && j < i) << lines[j] << " outside the block of " << lines[i];
      }
    }
  }
}

TEST_F(RemovalTest, RemoveDirRemovesTreesDepthFirstOrOnlyEmptyDirectories) {
  struct Case {
    const char* what;
    bool tree;    // the directory holds the tree; otherwise it is empty
    bool exists;  // the directory is there at all
    int32_t recursive;
    bool final_backslash;
    bool removed;
    int errors;
  };
  const Case cases[] = {
      {"empty, not recursive", false, true, 0, false, true, 0},
      {"empty, recursive", false, true, 1, false, true, 0},
      {"tree, not recursive", true, true, 0, false, false, 1},
      {"tree, recursive", true, true, 1, false, true, 0},
      {"tree, recursive flag of another value", true, true, -1, false, true, 0},
      {"tree, recursive, final backslash", true, true, 1, true, true, 0},
      {"empty, final backslash", false, true, 0, true, true, 0},
      {"missing, not recursive", false, false, 0, false, true, 0},
      {"missing, recursive", false, false, 1, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory scratch("removal-rmdir");
    const std::string top = scratch / "top";
    if (c.tree) {
      MakeTree(top);
    } else if (c.exists) {
      CreateDirectoryA(top.c_str(), nullptr);
    }
    PutText(VariableTable[2], top.c_str());
    ErrorCount = 0;
    CapturedDetails details;
    writer::InstallScript s;
    EXPECT_EQ(RunRange(s, {MakeInstruction(OP_REMOVE_DIR, s.Text(c.final_backslash ? "$2\\" : "$2"), c.recursive)}), 0);
    EXPECT_EQ(FileExists(top), !c.removed);
    EXPECT_EQ(ErrorCount, c.errors);
    if (c.tree && c.recursive) {
      ExpectDepthFirst(details.Lines(), top);
    } else {
      EXPECT_EQ(details.Lines(), Lines{"Removing directory: " + top});
    }
    if (c.tree && !c.recursive) {
      for (const char* f : kTreeFiles) EXPECT_TRUE(FileExists(top + "\\" + f)) << f;
    }
  }
}

TEST_F(RemovalTest, RemoveDirCountsOneErrorForATreeThatStays) {
  for (int held_count : {1, 2}) {
    SCOPED_TRACE(held_count);
    ScratchDirectory scratch("removal-rmdir-held");
    const std::string top = scratch / "top";
    MakeTree(top);
    HANDLE first = Hold(top + "\\sub\\deep\\d.txt");
    HANDLE second = held_count == 2 ? Hold(top + "\\a.txt") : INVALID_HANDLE_VALUE;
    PutText(VariableTable[2], top.c_str());
    ErrorCount = 0;
    CapturedDetails details;
    writer::InstallScript s;
    EXPECT_EQ(RunRange(s, {MakeInstruction(OP_REMOVE_DIR, s.Text("$2"), 1)}), 0);
    CloseHandle(first);
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    EXPECT_EQ(ErrorCount, 1);  // however many entries stayed
    EXPECT_TRUE(FileExists(top + "\\sub\\deep\\d.txt"));
    EXPECT_EQ(FileExists(top + "\\a.txt"), held_count == 2);
    EXPECT_FALSE(FileExists(top + "\\sub\\s1.txt"));
    EXPECT_FALSE(FileExists(top + "\\empty"));
    EXPECT_FALSE(FileExists(top + "\\..dir"));
    // Every entry was tried, the held ones too; nothing was scheduled.
    ExpectDepthFirst(details.Lines(), top);
    EXPECT_TRUE(PendingMovesOf(top + "\\sub\\deep\\d.txt").empty());
  }
}

// ---------------------------------------------------------------------------
// Searches, deletions and directory removals that no real file system gives
// this program's ANSI calls: names long enough to overflow a path buffer, and
// a path that is empty. The replacements record what the instructions asked
// for and change nothing on disk.

struct FakeFileSystem {
  // The same list answers each search, whatever its pattern. So a listed directory seems to
  // contain itself without end, and a test for existence succeeds as long as the list is not
  // empty.
  std::vector<WIN32_FIND_DATAA> entries;  // what every search finds
  std::vector<std::string> searched;
  std::vector<std::string> deleted;
  std::vector<std::string> removed;
  std::vector<std::string> scheduled;
  int open_searches = 0;
};
// Global because the replacements are plain functions called through the import table and have
// nowhere else to keep state. It outlives FakeFileSystemScope, so tests read the records after the
// imports are back in place.
FakeFileSystem Fake;

// The remaining fields stay zero. A name is cut to MAX_PATH - 1 = 259 characters, more than the
// tests use.
WIN32_FIND_DATAA Entry(const std::string& name, DWORD attributes) {
  WIN32_FIND_DATAA e = {};
  e.dwFileAttributes = attributes;
  lstrcpynA(e.cFileName, name.c_str(), MAX_PATH);
  return e;
}

// The entries are written in the 8-bit form; the stub asks for the wide one.
void WidenFound(const WIN32_FIND_DATAA& entry, LPWIN32_FIND_DATAW found) {
  CopyMemory(found, &entry, offsetof(WIN32_FIND_DATAA, cFileName));
  lstrcpynW(found->cFileName, Wide(entry.cFileName).c_str(), MAX_PATH);
  lstrcpynW(found->cAlternateFileName, Wide(entry.cAlternateFileName).c_str(), 14);
}

HANDLE WINAPI FakeFindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
  Fake.searched.push_back(Named(pattern));
  if (Fake.entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  WidenFound(Fake.entries[0], found);
  ++Fake.open_searches;
  return reinterpret_cast<HANDLE>(new size_t(1));  // each search its own position
}

BOOL WINAPI FakeFindNextFileW(HANDLE search, LPWIN32_FIND_DATAW found) {
  size_t& next = *reinterpret_cast<size_t*>(search);
  if (next >= Fake.entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  WidenFound(Fake.entries[next++], found);
  return TRUE;
}

BOOL WINAPI FakeFindClose(HANDLE search) {
  // Frees the position made by FakeFindFirstFileA, so a handle may be closed once only and not be
  // used afterwards.
  delete reinterpret_cast<size_t*>(search);
  --Fake.open_searches;
  return TRUE;
}

BOOL WINAPI FakeDeleteFileW(LPCWSTR path) {
  Fake.deleted.push_back(Named(path));
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

BOOL WINAPI FakeRemoveDirectoryW(LPCWSTR path) {
  Fake.removed.push_back(Named(path));
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

BOOL WINAPI FakeMoveFileExW(LPCWSTR source, LPCWSTR, DWORD) {
  Fake.scheduled.push_back(Named(source));
  return TRUE;
}

class FakeFileSystemScope {
 public:
  explicit FakeFileSystemScope(std::vector<WIN32_FIND_DATAA> entries) {
    // The members below are initialised before this body runs, so the imports are already replaced
    // here. Clearing the records now starts them empty for the instruction.
    Fake = FakeFileSystem();
    Fake.entries = std::move(entries);
  }
  // The body of a destructor runs before the members are destroyed, so the count is checked first
  // and the imports go back afterwards.
  ~FakeFileSystemScope() { EXPECT_EQ(Fake.open_searches, 0) << "a search was left open"; }

 private:
  ImportPatch find_first_{"kernel32.dll", "FindFirstFileW", reinterpret_cast<const void*>(&FakeFindFirstFileW)};
  ImportPatch find_next_{"kernel32.dll", "FindNextFileW", reinterpret_cast<const void*>(&FakeFindNextFileW)};
  ImportPatch find_close_{"kernel32.dll", "FindClose", reinterpret_cast<const void*>(&FakeFindClose)};
  ImportPatch delete_{"kernel32.dll", "DeleteFileW", reinterpret_cast<const void*>(&FakeDeleteFileW)};
  ImportPatch remove_{"kernel32.dll", "RemoveDirectoryW", reinterpret_cast<const void*>(&FakeRemoveDirectoryW)};
  ImportPatch move_{"kernel32.dll", "MoveFileExW", reinterpret_cast<const void*>(&FakeMoveFileExW)};
};

// What lies behind the buffer an instruction builds its path in: the other
// work buffers, which these instructions leave unused.
constexpr char kGuardByte = 0x5A;
void FillOtherWorkBuffers() {
  for (int b = 1; b < 4; ++b) FillMemory(WorkBuffers[b], sizeof WorkBuffers[b], kGuardByte);
}
bool OtherWorkBuffersIntact(int first) {
  for (int b = first; b < 4; ++b) {
    for (char c : std::string(reinterpret_cast<const char*>(WorkBuffers[b]), sizeof WorkBuffers[b])) {
      if (c != kGuardByte) return false;
    }
  }
  return true;
}

TEST_F(RemovalTest, RemoveDirNeverBuildsAPathLongerThanItsBuffer) {
  // Every level of the fake tree holds a directory and a file with long names,
  // so the descent only ends where the paths stop fitting.
  const std::string dir_name(100, 'd');
  const std::string file_name(200, 'f');
  // The lengths lie around the points where something stops fitting into 1023 characters plus the
  // NUL. With 1019 the search pattern just fits (1019 + 4 = 1023), with 1020 it does not, and 1023
  // fills the buffer with the path alone.
  for (size_t length : {4u, 500u, 900u, 1018u, 1019u, 1020u, 1022u, 1023u}) {
    SCOPED_TRACE(length);
    // "C:\\" takes 3 characters, so top is exactly length long.
    const std::string top = "C:\\" + std::string(length - 3, 'p');
    CapturedDetails details;
    writer::InstallScript s;
    InstructionRange r = s.AddRange({MakeInstruction(OP_REMOVE_DIR, s.Text(top), 1)});
    LoadedScript loaded(s);
    ErrorCount = 0;
    {
      FakeFileSystemScope fake({Entry(".", FILE_ATTRIBUTE_DIRECTORY), Entry("..", FILE_ATTRIBUTE_DIRECTORY),
                                Entry(dir_name, FILE_ATTRIBUTE_DIRECTORY),
                                Entry(file_name, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY)});
      FillOtherWorkBuffers();
      EXPECT_EQ(RunInstruction(InstructionTable, r.first), 0);
      // Buffer 1 onwards must be untouched, so the whole descent happens in buffer 0.
      EXPECT_TRUE(OtherWorkBuffersIntact(1));
    }
    EXPECT_EQ(ErrorCount, 1);  // the fake directory is still found
    // Searches only where "\*.*" fits, every one below a directory that was
    // then removed; the existence test searched the top itself.
    ASSERT_FALSE(Fake.searched.empty());
    // The existence test comes last, after all removals, and uses the bare path without a pattern.
    // The loop below therefore stops one short of the end.
    EXPECT_EQ(Fake.searched.back(), top);
    // A set, because the loops below look up by name whether the directory of a search or of a
    // file was removed too.
    std::set<std::string> removed(Fake.removed.begin(), Fake.removed.end());
    for (size_t i = 0; i + 1 < Fake.searched.size(); ++i) {
      const std::string& pattern = Fake.searched[i];
      EXPECT_LE(pattern.size(), 1023u);
      ASSERT_GE(pattern.size(), 4u);
      EXPECT_EQ(pattern.substr(pattern.size() - 4), "\\*.*");
      EXPECT_EQ(removed.count(pattern.substr(0, pattern.size() - 4)), 1u) << pattern;
    }
    // Each level adds a backslash and 100 characters. For 500 the patterns fit at levels 0 to 5:
    // (1023 - 4 - 500) / 101 + 1 = 6. For 1019 the result is 1. From 1020 on the unsigned
    // subtraction would wrap, hence the test in front of it.
    EXPECT_EQ(Fake.searched.size() - 1, length + 4 <= 1023 ? (1023 - 4 - length) / 101 + 1 : 0u);
    // Every file path is a searched directory, a backslash and the name.
    for (const std::string& path : Fake.deleted) {
      // A file needs 201 characters beyond its directory. With a top of 500 that fits at four
      // levels (701, 802, 903, 1004), while at 1105 the file is passed over and the directory
      // itself is still tried.
      EXPECT_LE(path.size(), 1023u);
      EXPECT_EQ(path.substr(path.size() - file_name.size() - 1), "\\" + file_name);
      EXPECT_EQ(removed.count(path.substr(0, path.size() - file_name.size() - 1)), 1u);
    }
    for (const std::string& path : Fake.removed) EXPECT_LE(path.size(), 1023u);
    EXPECT_EQ(Fake.removed.back(), top);
    Lines lines = details.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Removing directory: " + top);
    // One line for each deletion and each removal that was tried. Entries whose path did not fit
    // get no line.
    EXPECT_EQ(lines.size(), Fake.deleted.size() + Fake.removed.size());
  }
}

// Both texts end up as an empty path, the second once its backslash is dropped. Adding "\\*.*" to
// that would search the root of the current drive and delete what it finds there.
TEST_F(RemovalTest, RemoveDirOfAnEmptyPathSearchesNoDriveRoot) {
  for (const char* path : {"", "\\"}) {
    SCOPED_TRACE(path);
    CapturedDetails details;
    writer::InstallScript s;
    InstructionRange r = s.AddRange({MakeInstruction(OP_REMOVE_DIR, s.Text(path), 1)});
    LoadedScript loaded(s);
    ErrorCount = 0;
    {
      // Any search finds this file, so a search of the root would show up in the deleted list at
      // once.
      FakeFileSystemScope fake({Entry("precious.doc", FILE_ATTRIBUTE_NORMAL)});
      EXPECT_EQ(RunInstruction(InstructionTable, r.first), 0);
    }
    EXPECT_TRUE(Fake.deleted.empty());
    EXPECT_EQ(Fake.searched, std::vector<std::string>{""});  // only the existence test
    EXPECT_EQ(details.Lines(), Lines{"Removing directory: "});
  }
}

// A directory entry that is a link (a junction, or under Wine a symbolic
// link) points at a directory outside the tree: the link is removed, what it
// points at is not searched, let alone emptied.
TEST_F(RemovalTest, RemoveDirDoesNotDescendIntoLinks) {
  const std::string top = "C:\\app";
  CapturedDetails details;
  writer::InstallScript s;
  InstructionRange r = s.AddRange({MakeInstruction(OP_REMOVE_DIR, s.Text(top), 1)});
  LoadedScript loaded(s);
  {
    FakeFileSystemScope fake({Entry(".", FILE_ATTRIBUTE_DIRECTORY), Entry("..", FILE_ATTRIBUTE_DIRECTORY),
                              Entry("data", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)});
    EXPECT_EQ(RunInstruction(InstructionTable, r.first), 0);
  }
  // There is no search for top\data\*.*: the entry carries the directory attribute, but its
  // reparse point attribute keeps the removal from going in.
  EXPECT_EQ(Fake.searched, (std::vector<std::string>{top + "\\*.*", top}));
  // The link itself is removed like an empty directory, before the directory that holds it.
  EXPECT_EQ(Fake.removed, (std::vector<std::string>{top + "\\data", top}));
  EXPECT_EQ(details.Lines(), (Lines{"Removing directory: " + top + "\\data", "Removing directory: " + top}));
}

std::string SystemText(UINT(WINAPI* call)(LPSTR, UINT)) {
  char text[MAX_PATH];
  UINT length = call(text, MAX_PATH);
  return std::string(text, length);
}

std::string ShellFolder(HKEY root, const char* name) {
  char text[MAX_PATH] = {};
  DWORD size = sizeof text;
  RegGetValueA(root, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", name, RRF_RT_REG_SZ,
               nullptr, text, &size);
  return text;
}

// A guarded removal (the uninstall record's) refuses the places of the system
// in every spelling, and what holds them, and says so; below them it removes
// as before. Without the guard the same instruction empties the place: the
// fake file system shows what it would have removed, and nothing on disk is
// touched either way.
TEST_F(RemovalTest, AGuardedRemovalRefusesThePlacesOfTheSystem) {
  const std::string windows = SystemText(GetWindowsDirectoryA);
  const std::string system = SystemText(GetSystemDirectoryA);
  const std::string drive = windows.substr(0, 3);
  std::string program_files(MAX_PATH, 0);
  {
    DWORD size = MAX_PATH;
    RegGetValueA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", RRF_RT_REG_SZ,
                 nullptr, program_files.data(), &size);
    program_files.resize(lstrlenA(program_files.c_str()));
  }
  char short_name[MAX_PATH] = {};
  GetShortPathNameA(program_files.c_str(), short_name, MAX_PATH);
  const std::string programs = ShellFolder(HKEY_CURRENT_USER, "Programs");
  const std::string common_programs = ShellFolder(HKEY_LOCAL_MACHINE, "Common Programs");
  char profile[MAX_PATH] = {};
  GetEnvironmentVariableA("USERPROFILE", profile, MAX_PATH);
  std::string profiles = profile;
  profiles.resize(profiles.find_last_of('\\'));
  ASSERT_FALSE(programs.empty());
  ASSERT_FALSE(profiles.empty());
  std::string lower_windows = windows;
  CharLowerA(lower_windows.data());
  std::replace(lower_windows.begin(), lower_windows.end(), '\\', '/');

  std::vector<std::string> refused = {
      windows,
      windows + "\\",
      lower_windows + "/.",
      system + "\\..",
      system,
      drive,
      drive.substr(0, 2) + "\\.",
      program_files,
      short_name,
      programs,
      profile,
      profiles,
      programs.substr(0, programs.find_last_of('\\')),  // a folder that holds a shell folder
      "\\\\?\\" + windows,
      "\\\\server\\share",
      "relative\\path",
      "\\windows",
  };
  ASSERT_NE(std::string(short_name), program_files) << "no short name to test with";
  if (!common_programs.empty()) refused.push_back(common_programs);
  const std::vector<WIN32_FIND_DATAA> entries = {Entry(".", FILE_ATTRIBUTE_DIRECTORY),
                                                 Entry("..", FILE_ATTRIBUTE_DIRECTORY),
                                                 Entry("precious.dll", FILE_ATTRIBUTE_NORMAL)};
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    for (const bool guarded : {true, false}) {
      CapturedDetails details;
      writer::InstallScript s;
      InstructionRange r = s.AddRange({MakeInstruction(OP_REMOVE_DIR, s.Text(path), 1, guarded ? 1 : 0),
                                       MakeInstruction(OP_DELETE_FILES, s.Text(path + "\\*.*"), 1, guarded ? 1 : 0)});
      LoadedScript loaded(s);
      ErrorCount = 0;
      {
        FakeFileSystemScope fake(entries);
        EXPECT_EQ(RunInstructionRange(InstructionTable, r, nullptr), 0);
      }
      if (guarded) {
        EXPECT_EQ(Fake.deleted, Lines{});
        EXPECT_EQ(Fake.removed, Lines{});
        EXPECT_EQ(Fake.searched, Lines{});
        EXPECT_EQ(details.Lines(), (Lines{"Refused to remove: " + (path.back() == '\\' ? path.substr(0, path.size() - 1) : path),
                                          "Refused to remove: " + path + "\\*.*"}));
        EXPECT_EQ(ErrorCount, 2);
      } else {
        EXPECT_FALSE(Fake.deleted.empty());
        EXPECT_FALSE(Fake.removed.empty());
      }
    }
  }

  // Below the places: removed as without the guard; a single file directly
  // in a place is deleted too (a product may install one there).
  const std::vector<std::string> allowed = {program_files + "\\Product", programs + "\\Product", std::string(profile) + "\\Product",
                                            drive + "Product"};
  for (const std::string& path : allowed) {
    SCOPED_TRACE(path);
    CapturedDetails details;
    writer::InstallScript s;
    InstructionRange r = s.AddRange({MakeInstruction(OP_REMOVE_DIR, s.Text(path), 1, 1),
                                     MakeInstruction(OP_DELETE_FILES, s.Text(path + "\\*.log"), 1, 1)});
    LoadedScript loaded(s);
    {
      FakeFileSystemScope fake(entries);
      EXPECT_EQ(RunInstructionRange(InstructionTable, r, nullptr), 0);
    }
    EXPECT_EQ(Fake.removed, Lines{path});
    EXPECT_EQ(Fake.deleted, (Lines{path + "\\precious.dll", path + "\\precious.dll"}));
  }
  CapturedDetails details;
  writer::InstallScript s;
  InstructionRange r = s.AddRange({MakeInstruction(OP_DELETE_FILES, s.Text(system + "\\product.dll"), 0, 1)});
  LoadedScript loaded(s);
  {
    FakeFileSystemScope fake({Entry("product.dll", FILE_ATTRIBUTE_NORMAL)});
    EXPECT_EQ(RunInstructionRange(InstructionTable, r, nullptr), 0);
  }
  EXPECT_EQ(Fake.deleted, Lines{system + "\\product.dll"});
}

// One match is too long to be named and one fits: 853 + 1 + 100 = 954 characters. The long one
// must be counted as an error and left out, not cut to a shorter path that could name another
// file.
TEST_F(RemovalTest, DeleteFilesRefusesMatchesWhosePathWouldNotFit) {
  const std::string directory = "C:\\" + std::string(850, 'p');
  const std::string too_long(200, 'f');  // 850 + 3 + 1 + 200 > 1023
  const std::string fits(100, 'g');
  for (int32_t reboot : {0, 1}) {
    SCOPED_TRACE(reboot);
    CapturedDetails details;
    writer::InstallScript s;
    InstructionRange r = s.AddRange({MakeInstruction(OP_DELETE_FILES, s.Text(directory + "\\*"), reboot)});
    LoadedScript loaded(s);
    ErrorCount = 0;
    {
      FakeFileSystemScope fake({Entry(".", FILE_ATTRIBUTE_DIRECTORY), Entry("..", FILE_ATTRIBUTE_DIRECTORY),
                                Entry(too_long, FILE_ATTRIBUTE_NORMAL), Entry(fits, FILE_ATTRIBUTE_ARCHIVE),
                                Entry("sub", FILE_ATTRIBUTE_DIRECTORY)});
      FillOtherWorkBuffers();
      EXPECT_EQ(RunInstruction(InstructionTable, r.first), 0);
      EXPECT_TRUE(OtherWorkBuffersIntact(2));
    }
    const std::string path = directory + "\\" + fits;
    // The long name was not even tried, and "sub" was skipped as a directory.
    EXPECT_EQ(Fake.deleted, std::vector<std::string>{path});
    if (reboot) {
      EXPECT_EQ(ErrorCount, 1);  // only the match that cannot be named
      EXPECT_EQ(Fake.scheduled, std::vector<std::string>{path});
      EXPECT_EQ(details.Lines(), Lines{"Delete on reboot: " + path});
    } else {
      // One error for the name that does not fit and one for the refused deletion. With the reboot
      // flag the second is scheduled instead and costs nothing.
      EXPECT_EQ(ErrorCount, 2);
      EXPECT_TRUE(details.Lines().empty());
    }
  }
}

// ---------------------------------------------------------------------------
// OP_IF_FILE_EXISTS

TEST_F(RemovalTest, IfFileExistsFindsFilesDirectoriesAndPatterns) {
  ScratchDirectory dir("removal-exists");
  WriteWholeFile(dir / "file.txt", "x");
  CreateDirectoryA((dir / "folder").c_str(), nullptr);
  PutText(VariableTable[5], dir.path().c_str());
  struct Case {
    const char* text;
    bool exists;
  };
  const Case cases[] = {
      {"$5\\file.txt", true},
      {"$5\\FILE.TXT", true},
      {"$5\\missing.txt", false},
      {"$5\\*.txt", true},
      {"$5\\f*", true},
      {"$5\\fold*", true},  // only a directory matches
      {"$5\\*.zzz", false},
      {"$5\\folder", true},
      {"$5", true},
      {"$5\\folder\\*", true},  // its own "." entry
      {"$5\\absent\\*", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    writer::InstallScript s;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_IF_FILE_EXISTS, s.Text(c.text), 5, -3)), c.exists ? 5 : -3);
  }
  // As a jump inside a range: the instruction it skips does not run.
  CapturedDetails details;
  writer::InstallScript s;
  EXPECT_EQ(RunRange(s, {MakeInstruction(OP_IF_FILE_EXISTS, s.Text("$5\\file.txt"), 1, 0),
                         MakeInstruction(OP_ADD_DETAIL_LINE, s.Text("missing")),
                         MakeInstruction(OP_IF_FILE_EXISTS, s.Text("$5\\none"), 1, 0),
                         MakeInstruction(OP_ADD_DETAIL_LINE, s.Text("absent"))}),
            0);
  EXPECT_EQ(details.Lines(), Lines{"absent"});
}

// ---------------------------------------------------------------------------
// OP_RENAME

TEST_F(RemovalTest, RenameNowOrAtTheRestart) {
  RebootMovesLock lock;
  removal_test::WininitGuard wininit;  // the system's delayed move takes the request
  enum class Old { kFree, kHeld, kMissing };
  struct Case {
    const char* what;
    Old old;
    bool new_exists;
    int32_t reboot;
    bool renamed;    // done at once
    bool scheduled;  // left to the restart
  };
  const Case cases[] = {
      {"plain rename", Old::kFree, false, 0, true, false},
      {"plain rename, reboot flag unused", Old::kFree, false, 1, true, false},
      {"target exists", Old::kFree, true, 0, false, false},
      {"target exists, reboot flag", Old::kFree, true, 1, false, true},
      {"held open", Old::kHeld, false, 0, false, false},
      {"held open, reboot flag", Old::kHeld, false, 1, false, true},
      {"missing", Old::kMissing, false, 0, false, false},
      {"missing, reboot flag: nothing to schedule", Old::kMissing, false, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("removal-rename");
    const std::string old_path = dir / "old.dll";
    const std::string new_path = dir / "new.dll";
    if (c.old != Old::kMissing) WriteWholeFile(old_path, "old");
    if (c.new_exists) WriteWholeFile(new_path, "new");
    HANDLE held = c.old == Old::kHeld ? Hold(old_path) : INVALID_HANDLE_VALUE;
    PutText(VariableTable[7], dir.path().c_str());
    ErrorCount = 0;
    CapturedDetails details;
    writer::InstallScript s;
    EXPECT_EQ(RunRange(s, {MakeInstruction(OP_RENAME, s.Text("$7\\old.dll"), s.Text("$7\\new.dll"), c.reboot)}), 0);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    const std::string line = old_path + "->" + new_path;
    std::vector<removal_test::PendingMove> pending = PendingMovesOf(old_path);
    if (c.renamed) {
      EXPECT_EQ(details.Lines(), Lines{"Rename: " + line});
      EXPECT_EQ(ReadWholeFile(new_path), "old");
      EXPECT_FALSE(FileExists(old_path));
    } else if (c.scheduled) {
      EXPECT_EQ(details.Lines(), Lines{"Rename on reboot: " + line});
      ASSERT_EQ(pending.size(), 1u);
      // "!": the target may be replaced.
      EXPECT_EQ(removal_test::Lower(pending[0].target.substr(0, 1)), "!");
      EXPECT_EQ(removal_test::Lower(pending[0].target.substr(pending[0].target.size() - new_path.size())),
                removal_test::Lower(new_path));
    } else {
      EXPECT_TRUE(details.Lines().empty());
    }
    if (!c.scheduled) {
      EXPECT_TRUE(pending.empty());
    }
    EXPECT_EQ(ErrorCount, c.renamed || c.scheduled ? 0 : 1);
    if (!c.renamed) {
      EXPECT_EQ(FileExists(old_path), c.old != Old::kMissing);
      EXPECT_EQ(ReadWholeFile(new_path), c.new_exists ? "new" : "<missing>");
    }
    EXPECT_FALSE(FileExists(wininit.path()));
    ForgetPendingMovesUnder(dir.path());
  }
}

BOOL WINAPI RefuseAnyMove(LPCWSTR, LPCWSTR, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

// Where the system refuses the restart-time move too, wininit.ini takes it
// if the ANSI code page holds its names; otherwise the details say that
// nothing will happen at the restart.
TEST_F(RemovalTest, ARenameAtTheRestartThatNothingCanRecordIsReported) {
  RebootMovesLock lock;
  removal_test::WininitGuard wininit;
  ImportPatch refuse("kernel32.dll", "MoveFileExW", reinterpret_cast<const void*>(&RefuseAnyMove));
  struct Case {
    const char* what;
    std::string new_name;
    bool recorded;
  };
  const Case cases[] = {{"an ANSI name", "new.dll", true}, {"a Cyrillic and CJK name", "Дмитрий 田中.dll", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("removal-rename-unrecorded");
    const std::string old_path = dir / "old.dll";
    WriteWholeFile(old_path, "old");
    DeleteFileW(Wide(wininit.path()).c_str());
    PutText(VariableTable[7], dir.path().c_str());
    ErrorCount = 0;
    CapturedDetails details;
    writer::InstallScript s;
    s.header.text_form = kTextFormUtf8;
    EXPECT_EQ(RunRange(s, {MakeInstruction(OP_RENAME, s.Text("$7\\old.dll"), s.Text("$7\\" + c.new_name), 1)}), 0);
    const std::string line = old_path + "->" + (dir / c.new_name);
    if (c.recorded) {
      EXPECT_EQ(details.Lines(), Lines{"Rename on reboot: " + line});
      EXPECT_NE(ReadWholeFile(wininit.path()).find("[Rename]\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(details.Lines(), (Lines{"Rename on reboot: " + line, "Reboot move not recorded: " + line}));
      EXPECT_FALSE(FileExists(wininit.path()));
    }
    EXPECT_EQ(ErrorCount, 0);
    EXPECT_EQ(ReadWholeFile(old_path), "old");
  }
}

struct MoveRequest {
  std::string from;
  std::string to;
  DWORD flags;
};
std::vector<MoveRequest> Moved;
BOOL WINAPI RecordMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  Moved.push_back({Named(from), to ? Named(to) : "<none>", flags});
  return TRUE;
}

TEST_F(RemovalTest, RenameLineIsCutToOneBufferAndThePathsAreNot) {
  const std::string old_path = "C:\\" + std::string(700, 'o');
  const std::string new_path = "C:\\" + std::string(700, 'n');
  Moved.clear();
  CapturedDetails details;
  writer::InstallScript s;
  InstructionRange r = s.AddRange({MakeInstruction(OP_RENAME, s.Text(old_path), s.Text(new_path), 0)});
  LoadedScript loaded(s);
  {
    ImportPatch move("kernel32.dll", "MoveFileExW", reinterpret_cast<const void*>(&RecordMoveFileExW));
    FillOtherWorkBuffers();
    EXPECT_EQ(RunInstruction(InstructionTable, r.first), 0);
    EXPECT_TRUE(OtherWorkBuffersIntact(3));
  }
  ASSERT_EQ(Moved.size(), 1u);
  EXPECT_EQ(Moved[0].from, old_path);
  EXPECT_EQ(Moved[0].to, new_path);
  // A plain move, done at once, that may go to another volume.
  EXPECT_EQ(Moved[0].flags, static_cast<DWORD>(MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(details.Lines(), Lines{"Rename: " + (old_path + "->" + new_path).substr(0, 1023)});
}

// ---------------------------------------------------------------------------
// OP_COPY_FILES

TEST_F(RemovalTest, CopyFilesThroughTheShell) {
  ScratchDirectory dir("removal-copy");
  CreateDirectoryA((dir / "src").c_str(), nullptr);
  WriteWholeFile(dir / "src\\a.txt", "alpha");
  WriteWholeFile(dir / "src\\b.txt", "beta");
  WriteWholeFile(dir / "src\\c.log", "log");
  CreateDirectoryA((dir / "existing").c_str(), nullptr);
  WriteWholeFile(dir / "existing\\a.txt", "to be replaced");
  PutText(VariableTable[0], dir.path().c_str());
  struct Case {
    const char* source;
    const char* destination;
    const char* copied_into;
  };
  const Case cases[] = {
      {"$0\\src\\*.txt", "$0\\new\\deeper", "new\\deeper"},  // directories made without asking
      {"$0\\src\\*.txt", "$0\\existing", "existing"},        // files replaced without asking
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    CapturedDetails details;
    MessageBoxAnswerer answerer;
    writer::InstallScript s;
    EXPECT_EQ(RunRange(s, {MakeInstruction(OP_COPY_FILES, s.Text(c.source), s.Text(c.destination))}), 0);
    const std::string into = dir / c.copied_into;
    EXPECT_EQ(ReadWholeFile(into + "\\a.txt"), "alpha");
    EXPECT_EQ(ReadWholeFile(into + "\\b.txt"), "beta");
    EXPECT_FALSE(FileExists(into + "\\c.log"));
    EXPECT_EQ(details.Lines(), Lines{"Copying files: " + (dir / "src\\*.txt")});
    EXPECT_TRUE(answerer.Seen().empty());
  }
}

TEST_F(RemovalTest, CopyFilesThatFailsAbortsTheInstallation) {
  ScratchDirectory dir("removal-copy-fails");
  PutText(VariableTable[0], dir.path().c_str());
  CapturedDetails details;
  MessageBoxAnswerer answerer;
  writer::InstallScript s;
  EXPECT_EQ(RunRange(s, {MakeInstruction(OP_COPY_FILES, s.Text("$0\\missing.txt"), s.Text("$0\\to")),
                         MakeInstruction(OP_ADD_DETAIL_LINE, s.Text("not reached"))}),
            AbortCode);
  EXPECT_EQ(details.Lines(), Lines{"Copying files: " + (dir / "missing.txt")});
  std::vector<test::SeenBox> boxes = answerer.Seen();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Unable to copy files.");
  EXPECT_EQ(boxes[0].title, kCaption);
  EXPECT_EQ(ErrorCount, 0);
}

// The shell's copy as the instruction called it.
struct ShellCall {
  HWND owner;
  UINT function;
  std::string from;  // the list, its NUL bytes included up to the double NUL
  std::string to;
  FILEOP_FLAGS flags;
  BOOL aborted_on_entry;
};
std::vector<ShellCall> ShellCalls;
// What FakeSHFileOperationA answers next, together with ShellAborts. Tests set both before each
// run.
int ShellResult;
BOOL ShellAborts;

std::string NameList(const wchar_t* list) {
  std::string names;
  for (const wchar_t* p = list; *p; p += lstrlenW(p) + 1) names += Utf8(p) + '\0';
  return names;
}

int WINAPI FakeSHFileOperationW(LPSHFILEOPSTRUCTW operation) {
  ShellCalls.push_back({operation->hwnd, operation->wFunc, NameList(operation->pFrom), NameList(operation->pTo),
                        operation->fFlags, operation->fAnyOperationsAborted});
  operation->fAnyOperationsAborted = ShellAborts;
  return ShellResult;
}

TEST_F(RemovalTest, CopyFilesAskedOfTheShellAndItsAnswers) {
  HWND owner = CreateWindowA("STATIC", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  struct Case {
    const char* what;
    int result;
    BOOL aborted;
    const char* box;  // null: no box, the copy succeeded
  };
  const Case cases[] = {
      {"copied", 0, FALSE, nullptr},
      {"user cancelled", 1223, TRUE, "Aborted by user"},
      {"aborted, result 0", 0, TRUE, "Aborted by user"},
      {"failed", 2, FALSE, "Unable to copy files."},
      {"failed, negative result", -1, FALSE, "Unable to copy files."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParentWindow = owner;
    PutText(VariableTable[1], "C:\\from");
    ShellCalls.clear();
    ShellResult = c.result;
    ShellAborts = c.aborted;
    CapturedDetails details;
    std::vector<test::SeenBox> boxes;
    int32_t result;
    {
      MessageBoxAnswerer answerer;
      writer::InstallScript s;
      ImportPatch shell("shell32.dll", "SHFileOperationW", reinterpret_cast<const void*>(&FakeSHFileOperationW));
      // Whatever the buffers held before must not pass for more names.
      for (auto& buffer : WorkBuffers) FillMemory(buffer, sizeof buffer, kGuardByte);
      result = RunRange(s, {MakeInstruction(OP_COPY_FILES, s.Text("$1\\*.dll"), s.Text("C:\\to dir")),
                            MakeInstruction(OP_ADD_DETAIL_LINE, s.Text("after"))});
      boxes = answerer.Seen();
    }
    ASSERT_EQ(ShellCalls.size(), 1u);
    const ShellCall& call = ShellCalls[0];
    EXPECT_EQ(call.owner, owner);
    EXPECT_EQ(call.function, static_cast<UINT>(FO_COPY));
    EXPECT_EQ(call.from, std::string("C:\\from\\*.dll") + '\0');  // one name, then the list's end
    EXPECT_EQ(call.to, std::string("C:\\to dir") + '\0');
    EXPECT_EQ(call.flags, 0x210);  // FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR
    EXPECT_FALSE(call.aborted_on_entry);
    if (c.box) {
      EXPECT_EQ(result, AbortCode);
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.box);
      EXPECT_EQ(boxes[0].title, kCaption);
      EXPECT_EQ(details.Lines(), Lines{"Copying files: C:\\from\\*.dll"});
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(details.Lines(), (Lines{"Copying files: C:\\from\\*.dll", "after"}));
    }
  }
  DestroyWindow(owner);
}

TEST_F(RemovalTest, CopyFilesNeedsRoomForTheListEnd) {
  struct Case {
    size_t source_length;
    size_t destination_length;
    bool asked;
  };
  const Case cases[] = {{1022, 10, true}, {10, 1022, true}, {1023, 10, false}, {10, 1023, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source_length) + "/" + std::to_string(c.destination_length));
    const std::string source = "C:\\" + std::string(c.source_length - 3, 's');
    const std::string destination = "C:\\" + std::string(c.destination_length - 3, 'd');
    ShellCalls.clear();
    ShellResult = 0;
    ShellAborts = FALSE;
    CapturedDetails details;
    std::vector<test::SeenBox> boxes;
    int32_t result;
    {
      MessageBoxAnswerer answerer;
      writer::InstallScript s;
      ImportPatch shell("shell32.dll", "SHFileOperationW", reinterpret_cast<const void*>(&FakeSHFileOperationW));
      FillOtherWorkBuffers();
      result = RunRange(s, {MakeInstruction(OP_COPY_FILES, s.Text(source), s.Text(destination))});
      EXPECT_TRUE(OtherWorkBuffersIntact(2));
      boxes = answerer.Seen();
    }
    EXPECT_EQ(details.Lines(), Lines{"Copying files: " + source});
    if (c.asked) {
      ASSERT_EQ(ShellCalls.size(), 1u);
      EXPECT_EQ(ShellCalls[0].from, source + '\0');
      EXPECT_EQ(ShellCalls[0].to, destination + '\0');
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_TRUE(ShellCalls.empty());
      EXPECT_EQ(result, AbortCode);
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, "Unable to copy files.");
    }
  }
}

}  // namespace
}  // namespace quolvera
