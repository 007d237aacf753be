// ScheduleRebootMove on both of its roads: the system's delayed move, read
// back from the pending renames it records, and the wininit.ini edit on the
// real $WINDIR\wininit.ini, reached by making this program's MoveFileExA
// refuse. The file is put back as it was after every test.
#include "reboot_move.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "removal_fixtures.h"
#include "test_support.h"

namespace quolvera {
namespace {

using test::PutText;
using test::Utf8;
using test::Wide;

using namespace std::string_literals;  // file contents with NUL bytes in them

using removal_test::ForgetPendingMovesUnder;
using removal_test::ImportPatch;
using removal_test::Lower;
using removal_test::PendingMovesOf;
using removal_test::RebootMovesLock;
using removal_test::ShortPathOf;
using removal_test::WininitGuard;
using removal_test::WininitPath;
using test::FileExists;
using test::ReadWholeFile;
using test::ScratchDirectory;
using test::WriteWholeFile;

const std::string kHeader = "[Rename]\r\n";

// One call as the replacement received it. The paths are copied into strings because the caller's
// buffers need not outlive the call.
struct MoveCall {
  std::string source;
  bool has_target;
  std::string target;
  DWORD flags;
};
// Global because the replacement is a plain function with no context pointer. The vector outlives
// every test, so the WininitRoadTest constructor clears it and the size checks count one test's
// calls only.
std::vector<MoveCall> RefusedMoves;

BOOL WINAPI RefuseMoveFileExW(LPCWSTR source, LPCWSTR target, DWORD flags) {
  RefusedMoves.push_back({Utf8(source), target != nullptr, target ? Utf8(target) : "", flags});
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

class RebootMoveTest : public ::testing::Test {
 protected:
  RebootMoveTest() : scratch_("removal-reboot") {}
  // The body runs before the members are destroyed, so lock_ and scratch_ still exist while the
  // pending moves are dropped.
  ~RebootMoveTest() override { ForgetPendingMovesUnder(scratch_.path()); }

  // A file of the scratch directory, made with some content.
  std::string MakeFile(const std::string& name) {
    const std::string path = scratch_ / name;
    WriteWholeFile(path, name);
    return path;
  }

  // Declaration order matters: members are destroyed in reverse, so lock_ goes last, after
  // wininit_ and scratch_.
  RebootMovesLock lock_;
  // Several tests compare the whole file without writing it first, so they count on it being
  // absent once this guard is built.
  WininitGuard wininit_;
  ScratchDirectory scratch_;
};

class WininitRoadTest : public RebootMoveTest {
 protected:
  WininitRoadTest() { RefusedMoves.clear(); }
  ImportPatch refuse_{"kernel32.dll", "MoveFileExW", reinterpret_cast<const void*>(&RefuseMoveFileExW)};
};

TEST_F(RebootMoveTest, TheSystemsDelayedMoveLeavesWininitAlone) {
  const std::string before = "[boot]\r\nshell=x.exe\r\n";
  WriteWholeFile(wininit_.path(), before);
  struct Case {
    const char* what;
    bool rename;
    bool target_exists;
  };
  const Case cases[] = {
      {"delete", false, false}, {"rename onto an existing file", true, true}, {"rename to a new name", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = MakeFile("source.dll");
    const std::string target = scratch_ / "target.dll";
    if (c.target_exists) MakeFile("target.dll");
    ScheduleRebootMove(Wide(source).c_str(), c.rename ? Wide(target).c_str() : nullptr);
    std::vector<removal_test::PendingMove> pending = PendingMovesOf(source);
    ASSERT_EQ(pending.size(), 1u);
    if (c.rename) {
      // "!": MOVEFILE_REPLACE_EXISTING was asked for.
      ASSERT_GT(pending[0].target.size(), target.size());
      EXPECT_EQ(pending[0].target[0], '!');
      EXPECT_EQ(Lower(pending[0].target.substr(pending[0].target.size() - target.size())), Lower(target));
    } else {
      EXPECT_EQ(pending[0].target, "");
    }
    EXPECT_TRUE(FileExists(source));  // nothing happens before the restart
    EXPECT_EQ(ReadWholeFile(wininit_.path()), before);
    ForgetPendingMovesUnder(scratch_.path());
    DeleteFileA(target.c_str());
  }
}

TEST_F(WininitRoadTest, AsksTheSystemFirstWithDelayAndReplace) {
  const std::string source = MakeFile("first.dll");
  const std::string target = scratch_ / "second.dll";
  ScheduleRebootMove(Wide(source).c_str(), nullptr);
  ScheduleRebootMove(Wide(source).c_str(), Wide(target).c_str());
  ASSERT_EQ(RefusedMoves.size(), 2u);
  for (const MoveCall& call : RefusedMoves) {
    EXPECT_EQ(call.source, source);
    EXPECT_EQ(call.flags, static_cast<DWORD>(MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  }
  EXPECT_FALSE(RefusedMoves[0].has_target);  // a delete
  EXPECT_TRUE(RefusedMoves[1].has_target);
  EXPECT_EQ(RefusedMoves[1].target, target);
}

TEST_F(WininitRoadTest, EditsTheFileWhateverItHolds) {
  // A source with a long name, so that its short path is another text.
  const std::string source = MakeFile("a long source name.dll");
  const std::string short_source = ShortPathOf(source);
  ASSERT_FALSE(short_source.empty());
  ASSERT_NE(Lower(short_source), Lower(source));
  const std::string entry = "NUL=" + short_source + "\r\n";
  struct Case {
    const char* what;
    bool exists;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"no file", false, "", kHeader + entry},
      {"an empty file", true, "", kHeader + entry},
      {"other sections", true, "[boot]\r\nshell=x.exe\r\n", "[boot]\r\nshell=x.exe\r\n" + kHeader + entry},
      {"a section with entries", true, "[a]\r\n" + kHeader + "NUL=C:\\OLD.TMP\r\n[z]\r\n",
       "[a]\r\n" + kHeader + entry + "NUL=C:\\OLD.TMP\r\n[z]\r\n"},
      {"a lower-case header", true, "[rename]\r\nNUL=C:\\OLD.TMP\r\n",
       "[rename]\r\nNUL=C:\\OLD.TMP\r\n" + kHeader + entry},
      {"a NUL byte before the header", true, "x\0"s + kHeader, "x\0"s + kHeader + kHeader + entry},
      {"a NUL byte hides the equal entry", true, kHeader + "\0"s + entry, kHeader + entry + "\0"s + entry},
      {"the entry is there already", true, kHeader + entry + "NUL=C:\\OLD.TMP\r\n",
       kHeader + entry + "NUL=C:\\OLD.TMP\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileA(wininit_.path().c_str());
    if (c.exists) WriteWholeFile(wininit_.path(), c.before);
    ScheduleRebootMove(Wide(source).c_str(), nullptr);
    // Read in full: growth the mapping left behind would show as zeros.
    EXPECT_EQ(ReadWholeFile(wininit_.path()), c.after);
  }
  EXPECT_TRUE(FileExists(source));
}

TEST_F(WininitRoadTest, TheSameRequestTwiceLeavesTheFileAsItWas) {
  const std::string source = MakeFile("new.dll");
  const std::string target = MakeFile("old.dll");
  for (const std::string& start : {std::string(), "[boot]\r\nx=1\r\n"s, kHeader + "NUL=C:\\OLD.TMP\r\n"}) {
    SCOPED_TRACE(start);
    DeleteFileA(wininit_.path().c_str());
    if (!start.empty()) WriteWholeFile(wininit_.path(), start);
    ScheduleRebootMove(Wide(source).c_str(), Wide(target).c_str());
    const std::string once = ReadWholeFile(wininit_.path());
    const std::string entry = ShortPathOf(target) + "=" + ShortPathOf(source) + "\r\n";
    EXPECT_NE(once.find(kHeader + entry), std::string::npos);
    ScheduleRebootMove(Wide(source).c_str(), Wide(target).c_str());
    EXPECT_EQ(ReadWholeFile(wininit_.path()), once);
  }
}

TEST_F(WininitRoadTest, ATargetWithoutShortPathIsWrittenAsGiven) {
  const std::string source = MakeFile("some source file.dll");
  const std::string existing_target = MakeFile("an existing target.dll");
  const std::string missing_target = scratch_ / "a target not there yet.dll";
  ScheduleRebootMove(Wide(source).c_str(), Wide(existing_target).c_str());
  ScheduleRebootMove(Wide(source).c_str(), Wide(missing_target).c_str());
  // Newest first; the second line carries nothing of the first request.
  const std::string first = ShortPathOf(existing_target) + "=" + ShortPathOf(source) + "\r\n";
  const std::string second = missing_target + "=" + ShortPathOf(source) + "\r\n";
  EXPECT_EQ(ReadWholeFile(wininit_.path()), kHeader + second + first);
  // A source that is gone has no short path either.
  const std::string gone = scratch_ / "gone source.dll";
  ScheduleRebootMove(Wide(gone).c_str(), nullptr);
  EXPECT_EQ(ReadWholeFile(wininit_.path()), kHeader + "NUL=" + gone + "\r\n" + second + first);
}

// wininit.ini is read in the ANSI code page only: a request whose short
// path (or, without one, whose path) has a character the code page lacks is
// recorded nowhere once the system has refused it, and the caller is told.
// Ł would pass as L by best fit, naming another file.
TEST_F(WininitRoadTest, APathTheAnsiCodePageLacksIsNotWrittenAndIsReported) {
  const std::string before = "[boot]\r\nshell=x.exe\r\n";
  const std::string source = MakeFile("plain.dll");
  struct Case {
    const char* what;
    std::string source;
    bool rename;
    std::string target;  // not there: no short path stands in for it
  };
  const Case cases[] = {
      {"a rename to a Cyrillic and CJK name", source, true, scratch_ / "Дмитрий 田中.dll"},
      {"a rename to a name with Ł", source, true, scratch_ / "Łódź.dll"},
      {"a delete of a gone file named in Greek", scratch_ / "Ελληνικά.dll", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(wininit_.path(), before);
    EXPECT_FALSE(ScheduleRebootMove(Wide(c.source).c_str(), c.rename ? Wide(c.target).c_str() : nullptr));
    EXPECT_EQ(ReadWholeFile(wininit_.path()), before);
  }
  // The same requests with ANSI names are written, and say so.
  WriteWholeFile(wininit_.path(), before);
  EXPECT_TRUE(ScheduleRebootMove(Wide(source).c_str(), Wide(scratch_ / "caf\u00e9.dll").c_str()));
  EXPECT_EQ(ReadWholeFile(wininit_.path()),
            before + kHeader + scratch_ / "caf\xE9.dll" + "=" + ShortPathOf(source) + "\r\n");
  EXPECT_EQ(RefusedMoves.size(), std::size(cases) + 1);
}

TEST_F(WininitRoadTest, AFileHeldByAnotherProgramIsLeftAlone) {
  const std::string before = "[boot]\r\nshell=x.exe\r\n";
  WriteWholeFile(wininit_.path(), before);
  HANDLE held = CreateFileA(wininit_.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string source = MakeFile("held.dll");
  ScheduleRebootMove(Wide(source).c_str(), nullptr);
  CloseHandle(held);
  EXPECT_EQ(RefusedMoves.size(), 1u);
  EXPECT_EQ(ReadWholeFile(wininit_.path()), before);
}

TEST_F(WininitRoadTest, AnEntryTooLongForItsLineIsNotRecorded) {
  const std::string source = MakeFile("s.dll");
  // No short path for a missing target: the long text goes in, or nothing.
  const std::string fits = "C:\\" + std::string(1017 - ShortPathOf(source).size(), 't');
  const std::string too_long = fits + "t";
  ScheduleRebootMove(Wide(source).c_str(), Wide(too_long).c_str());
  EXPECT_FALSE(FileExists(wininit_.path()));  // not even created
  ScheduleRebootMove(Wide(source).c_str(), Wide(fits).c_str());
  const std::string line = fits + "=" + ShortPathOf(source) + "\r\n";
  EXPECT_EQ(line.size(), 1023u);
  EXPECT_EQ(ReadWholeFile(wininit_.path()), kHeader + line);
}

// The mapping and its view, made to fail, or watched: while the file is
// mapped, nobody else may open it.
bool FailMapping;
bool FailView;
// One element for each mapping call: true if a second open failed with a sharing violation.
std::vector<bool> OthersShutOut;

HANDLE WINAPI WatchedCreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protection, DWORD size_high,
                                        DWORD size_low, LPCWSTR name) {
  HANDLE other = CreateFileA(WininitPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  OthersShutOut.push_back(other == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  if (FailMapping) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  using Function = HANDLE(WINAPI*)(HANDLE, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, LPCWSTR);
  auto real = reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateFileMappingW")));
  return real(file, security, protection, size_high, size_low, name);
}

LPVOID WINAPI WatchedMapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T size) {
  // By now the mapping exists and has already grown the file to its new size, so the caller has to
  // cut it back to keep the old length.
  if (FailView) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  using Function = LPVOID(WINAPI*)(HANDLE, DWORD, DWORD, DWORD, SIZE_T);
  auto real = reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "MapViewOfFile")));
  return real(mapping, access, offset_high, offset_low, size);
}

TEST_F(WininitRoadTest, AFailedMappingOrViewKeepsTheOldContentAndLength) {
  const std::string source = MakeFile("mapped.dll");
  ImportPatch mapping("kernel32.dll", "CreateFileMappingW", reinterpret_cast<const void*>(&WatchedCreateFileMappingW));
  ImportPatch view("kernel32.dll", "MapViewOfFile", reinterpret_cast<const void*>(&WatchedMapViewOfFile));
  struct Case {
    const char* what;
    bool fail_mapping;
    bool fail_view;
    bool exists;
    std::string after;  // for an old content of kOld
  };
  const std::string kOld = "[boot]\r\nx=1\r\n";
  const std::string entry = "NUL=" + ShortPathOf(source) + "\r\n";
  const Case cases[] = {
      {"mapping fails", true, false, true, kOld},
      {"view fails after the mapping grew the file", false, true, true, kOld},
      {"mapping fails, no file before: it stays empty", true, false, false, ""},
      {"view fails, no file before", false, true, false, ""},
      {"both work", false, false, true, kOld + kHeader + entry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileA(wininit_.path().c_str());
    if (c.exists) WriteWholeFile(wininit_.path(), kOld);
    FailMapping = c.fail_mapping;
    FailView = c.fail_view;
    OthersShutOut.clear();
    ScheduleRebootMove(Wide(source).c_str(), nullptr);
    EXPECT_EQ(ReadWholeFile(wininit_.path()), c.after);
    EXPECT_EQ(OthersShutOut, std::vector<bool>{true});  // opened without sharing
  }
}

}  // namespace
}  // namespace quolvera
