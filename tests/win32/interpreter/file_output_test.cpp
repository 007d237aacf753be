// The file output instructions on real files: every overwrite mode against
// every kind of existing file, the Abort/Retry/Ignore box answered each way,
// stored times, damaged data, directories and attributes.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "installer_file.h"
#include "interpreter.h"
#include "interpreter_state.h"
#include "test_support.h"

namespace quolvera {
namespace {

using test::PutText;
using test::Utf8;
using test::Wide;

using test::CapturedDetails;
using test::LoadedScript;
using test::MessageBoxAnswerer;
using test::OwnDataFile;
using test::ScratchDirectory;
using writer::BlockKind;
using writer::MakeInstruction;

// Both texts are 21 characters long, so a replaced file is told from a kept one by its content and
// not by its size.
const char kNewContent[] = "the installed content";
const char kOldContent[] = "what was there before";

// 2020-01-01 00:00 UTC as a FILETIME.
constexpr uint64_t kStoredTime = 132223104000000000ull;
// FILETIME counts in units of 100 ns: 3600 seconds times 10,000,000.
constexpr uint64_t kHour = 36000000000ull;

FILETIME ToFileTime(uint64_t t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }
// The high word is widened before the shift; shifting a 32-bit value by 32 would be undefined.
uint64_t FromFileTime(const FILETIME& f) { return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

// What lies at the target path before the instruction runs. The two "just" states are one FILETIME
// unit away from the stored time; the read-only and the held-open file are both an hour older than
// it.
enum class Existing { kMissing, kOlder, kEqual, kNewer, kJustOlder, kJustNewer, kReadOnlyOlder, kHeldOpen };

const char* Name(Existing e) {
  switch (e) {
    case Existing::kMissing: return "missing";
    case Existing::kOlder: return "older";
    case Existing::kEqual: return "equal time";
    case Existing::kNewer: return "newer";
    case Existing::kJustOlder: return "older by 100 ns";
    case Existing::kJustNewer: return "newer by 100 ns";
    case Existing::kReadOnlyOlder: return "read-only, older";
    case Existing::kHeldOpen: return "held open";
  }
  return "?";
}

// Opens the file for writing, so it has to run before the file is made read-only or is held open
// without sharing.
void SetWriteTime(const std::string& path, uint64_t t) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME ft = ToFileTime(t);
  SetFileTime(f, nullptr, nullptr, &ft);
  CloseHandle(f);
}

// Prepares the existing file; returns a handle that holds it open, if any.
HANDLE Prepare(const std::string& path, Existing e) {
  if (e == Existing::kMissing) return INVALID_HANDLE_VALUE;
  test::WriteWholeFile(path, kOldContent);
  uint64_t t;
  switch (e) {
    case Existing::kEqual: t = kStoredTime; break;
    case Existing::kNewer: t = kStoredTime + kHour; break;
    case Existing::kJustOlder: t = kStoredTime - 1; break;  // differs in the low word only
    case Existing::kJustNewer: t = kStoredTime + 1; break;
    // Also serves the read-only and the held-open file: by age alone mode 3 would replace them, so
    // what happens to them comes from the failed open.
    default: t = kStoredTime - kHour; break;
  }
  SetWriteTime(path, t);
  if (e == Existing::kReadOnlyOlder) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
  // Share mode 0 makes further opens for reading or writing fail until this handle is closed. The
  // caller owns the handle and must close it.
  if (e == Existing::kHeldOpen) return CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  return INVALID_HANDLE_VALUE;
}

// Gives each test a data area of its own with the new content as a compressed block at new_block_.
// A test may add further blocks, and passes the area to OwnDataFile before running instructions
// that read from it.
class FileOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables and the error count are globals that outlive a test; a NUL in the first
    // character empties a variable.
    for (auto& slot : VariableTable) slot[0] = 0;
    ErrorCount = 0;
    // The array's size includes the NUL, which must not become part of the installed content.
    new_block_ = data_.Add(std::vector<uint8_t>(kNewContent, kNewContent + sizeof kNewContent - 1),
                           BlockKind::kCompressed);
  }

  writer::DataArea data_;
  int32_t new_block_ = 0;
};

// Whether a read-only file refuses to be opened for writing here. Under Wine
// run as root it does not (root may write any file), so the cases that rely
// on the refusal cannot be shown there.
bool ReadOnlyRefusesWriting() {
  ScratchDirectory dir("probe");
  std::string path = dir / "probe.txt";
  test::WriteWholeFile(path, "x");
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
  // CREATE_ALWAYS on a read-only file is normally denied; a valid handle means that the attribute
  // does not protect the file here.
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool refused = f == INVALID_HANDLE_VALUE;
  if (!refused) CloseHandle(f);
  // DeleteFile refuses a read-only file, so the attribute is taken off again.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return refused;
}

TEST_F(FileOutputTest, EveryOverwriteModeAgainstEveryKindOfExistingFile) {
  const bool read_only_refuses = ReadOnlyRefusesWriting();
  if (!read_only_refuses) {
    std::printf("note: read-only files can be written here (root); the cases that need the refusal are left out\n");
  }
  struct Case {
    int32_t mode;
    Existing existing;
    bool replaced;          // the new content is there afterwards
    bool skipped;           // "Skipped: " was reported
    int errors;             // ErrorCount afterwards
    std::vector<int> answers;  // the Abort/Retry/Ignore box, answered in turn; empty: no box
  };
  const Case cases[] = {
      {0, Existing::kMissing, true, false, 0, {}},
      {0, Existing::kOlder, true, false, 0, {}},
      {0, Existing::kNewer, true, false, 0, {}},
      {0, Existing::kReadOnlyOlder, true, false, 0, {}},
      {0, Existing::kHeldOpen, false, false, 1, {IDIGNORE}},
      {0, Existing::kHeldOpen, false, false, 1, {IDRETRY, IDRETRY, IDIGNORE}},
      {1, Existing::kMissing, true, false, 0, {}},
      {1, Existing::kOlder, false, true, 0, {}},
      {1, Existing::kReadOnlyOlder, false, true, 0, {}},
      {1, Existing::kHeldOpen, false, true, 0, {}},
      {2, Existing::kMissing, true, false, 0, {}},
      {2, Existing::kOlder, true, false, 0, {}},
      {2, Existing::kReadOnlyOlder, false, true, 1, {}},
      {2, Existing::kHeldOpen, false, true, 1, {}},
      // "If older": only an existing file older than the stored time is
      // replaced; one of the same time or newer is kept.
      {3, Existing::kMissing, true, false, 0, {}},
      {3, Existing::kOlder, true, false, 0, {}},
      {3, Existing::kJustOlder, true, false, 0, {}},
      {3, Existing::kEqual, false, true, 0, {}},
      {3, Existing::kNewer, false, true, 0, {}},    // "if older" never replaces a newer file
      {3, Existing::kJustNewer, false, true, 0, {}},
      // Older but read-only: not cleared on the first try, so the box comes;
      // Retry clears the attribute and replaces the file.
      {3, Existing::kReadOnlyOlder, true, false, 0, {IDRETRY}},
      // Held open: its time cannot be read, so it is kept without an error.
      {3, Existing::kHeldOpen, false, true, 0, {}},
      // A mode outside 0-3 replaces like 2 but does not count a failure.
      {7, Existing::kOlder, true, false, 0, {}},
      {7, Existing::kReadOnlyOlder, false, true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mode ") + std::to_string(c.mode) + ", " + Name(c.existing));
    if (c.existing == Existing::kReadOnlyOlder && c.mode != 0 && !read_only_refuses) continue;
    ScratchDirectory dir("overwrite");
    std::string path = dir / "file.txt";
    HANDLE held = Prepare(path, c.existing);
    PutText(OutputDirectory(), dir.path().c_str());
    ErrorCount = 0;
    writer::InstallScript s;
    InstructionRange r = s.AddRange({MakeInstruction(OP_EXTRACT_FILE, c.mode, s.Text("file.txt"), new_block_,
                                                     static_cast<int32_t>(kStoredTime >> 32),
                                                     static_cast<int32_t>(kStoredTime & 0xFFFFFFFF))});
    LoadedScript loaded(s);
    OwnDataFile own(data_);
    CapturedDetails details;
    int32_t result;
    std::vector<test::SeenBox> boxes;
    {
      MessageBoxAnswerer answerer(c.answers, IDABORT);
      result = RunInstructionRange(InstructionTable, r, nullptr);
      boxes = answerer.Seen();
    }
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ErrorCount, c.errors);
    EXPECT_EQ(boxes.size(), c.answers.size());
    for (const auto& box : boxes) {
      EXPECT_EQ(box.text, "Error opening file for writing:\r\n  \"" + path +
                              "\"\r\nHit abort to abort installation,\r\nretry to retry writing the file, or\r\n"
                              "ignore to skip this file");
    }
    std::string content = test::ReadWholeFile(path);
    EXPECT_EQ(content, c.replaced ? kNewContent : c.existing == Existing::kMissing ? "<missing>" : kOldContent);
    if (c.mode == 0 && c.existing == Existing::kReadOnlyOlder) {
      EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);  // cleared before replacing
    }
    std::vector<std::string> lines = details.Lines();
    if (c.replaced) {
      EXPECT_EQ(lines, std::vector<std::string>{"Extract: file.txt"});
    } else if (c.skipped) {
      EXPECT_EQ(lines, std::vector<std::string>{"Skipped: file.txt"});
    } else {
      EXPECT_TRUE(lines.empty());
    }
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(FileOutputTest, AbortAnswerStopsTheInstallation) {
  ScratchDirectory dir("abort");
  std::string path = dir / "locked.bin";
  HANDLE held = Prepare(path, Existing::kHeldOpen);
  PutText(OutputDirectory(), dir.path().c_str());
  writer::InstallScript s;
  InstructionRange r = s.AddRange({MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("locked.bin"), new_block_, -1, -1),
                                   MakeInstruction(OP_ADD_DETAIL_LINE, s.Text("not reached"))});
  LoadedScript loaded(s);
  OwnDataFile own(data_);
  CapturedDetails details;
  MessageBoxAnswerer answerer({IDABORT});
  EXPECT_EQ(RunInstructionRange(InstructionTable, r, nullptr), AbortCode);
  CloseHandle(held);
  EXPECT_EQ(details.Lines(), std::vector<std::string>{"Aborted when couldn't write file: " + path});
  EXPECT_EQ(ErrorCount, 0);
}

TEST_F(FileOutputTest, StoredTimesAreSetOnCreationAndLastWrite) {
  struct Case {
    int32_t high, low;
    bool stored;
  };
  const Case cases[] = {
      {static_cast<int32_t>(kStoredTime >> 32), static_cast<int32_t>(kStoredTime & 0xFFFFFFFF), true},
      {-1, -1, false},
      {static_cast<int32_t>(kStoredTime >> 32), -1, true},  // only one of them -1: a time all the same
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.high) + "/" + std::to_string(c.low));
    ScratchDirectory dir("times");
    PutText(OutputDirectory(), (dir.path() + "\\").c_str());  // a final backslash: no second one
    writer::InstallScript s;
    InstructionRange r = s.AddRange({MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("t.txt"), new_block_, c.high, c.low)});
    LoadedScript loaded(s);
    OwnDataFile own(data_);
    ASSERT_EQ(RunInstructionRange(InstructionTable, r, nullptr), 0);
    HANDLE f = CreateFileA((dir / "t.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    FILETIME created, accessed, written;
    GetFileTime(f, &created, &accessed, &written);
    CloseHandle(f);
    uint64_t expected = (static_cast<uint64_t>(static_cast<uint32_t>(c.high)) << 32) | static_cast<uint32_t>(c.low);
    if (c.stored) {
      EXPECT_EQ(FromFileTime(written), expected);
      EXPECT_EQ(FromFileTime(created), expected);
    } else {
      FILETIME now;
      GetSystemTimeAsFileTime(&now);
      EXPECT_LT(FromFileTime(now) - FromFileTime(written), 600 * 10000000ull);  // the system's own time
    }
  }
}

TEST_F(FileOutputTest, FileNamesAreRawAndPathsThatDoNotFitAreRefused) {
  ScratchDirectory dir("names");
  PutText(OutputDirectory(), dir.path().c_str());
  PutText(InstallDirectory(), "C:\\never");
  writer::InstallScript s;
  std::string long_name(1100, 'n');
  InstructionRange r = s.AddRange({MakeInstruction(OP_EXTRACT_FILE, 1, s.Text("$INSTDIR.txt"), new_block_, -1, -1),
                                   MakeInstruction(OP_EXTRACT_FILE, 2, s.Text(long_name), new_block_, -1, -1),
                                   MakeInstruction(OP_EXTRACT_FILE, 0, s.Text(long_name), new_block_, -1, -1)});
  LoadedScript loaded(s);
  OwnDataFile own(data_);
  CapturedDetails details;
  MessageBoxAnswerer answerer({}, IDABORT);
  EXPECT_EQ(RunInstructionRange(InstructionTable, r, nullptr), AbortCode);
  EXPECT_EQ(test::ReadWholeFile(dir / "$INSTDIR.txt"), kNewContent);
  EXPECT_EQ(ErrorCount, 1);  // mode 2 could not create the overlong path
  auto lines = details.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Extract: $INSTDIR.txt");
  EXPECT_EQ(lines[1], "Skipped: " + long_name);
  EXPECT_EQ(lines[2], "Aborted when couldn't write file: " + long_name.substr(0, 1023));
  EXPECT_EQ(answerer.Seen().size(), 1u);
}

TEST_F(FileOutputTest, DamagedOrMissingDataAbortsAndLeavesThePartialFile) {
  // A stream that starts well and turns bad after its first stored block.
  std::vector<uint8_t> stream = {0x78, 0xDA, 0x00, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o', 0x07, 0xFF};
  std::vector<uint8_t> block = {static_cast<uint8_t>(stream.size()), 0, 0, 0x80};
  block.insert(block.end(), stream.begin(), stream.end());
  int32_t damaged = data_.AddRaw(block);
  ScratchDirectory dir("damaged");
  PutText(OutputDirectory(), dir.path().c_str());
  for (int32_t offset : {damaged, 1 << 20}) {
    SCOPED_TRACE(offset);
    writer::InstallScript s;
    InstructionRange r = s.AddRange({MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("bad.bin"), offset, -1, -1)});
    LoadedScript loaded(s);
    OwnDataFile own(data_);
    MessageBoxAnswerer answerer;
    EXPECT_EQ(RunInstructionRange(InstructionTable, r, nullptr), AbortCode);
    auto boxes = answerer.Seen();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error decompressing data! Installer corrupted.");
    EXPECT_TRUE(test::FileExists(dir / "bad.bin"));
  }
  EXPECT_EQ(test::ReadWholeFile(dir / "bad.bin"), "");  // the second run replaced it and read nothing
}

TEST_F(FileOutputTest, OutputDirectoryDirectoriesAndAttributes) {
  ScratchDirectory dir("dirs");
  PutText(VariableTable[4], dir.path().c_str());
  writer::InstallScript s;
  InstructionRange r = s.AddRange({
      MakeInstruction(OP_SET_OUTPUT_DIR, s.Text("$4\\out\\deeper")),
      MakeInstruction(OP_CREATE_DIR, s.Text("$4\\made\\two")),
      MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("f.txt"), new_block_, -1, -1),
      MakeInstruction(OP_SET_ATTRIBUTES, s.Text("$OUTDIR\\f.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
      MakeInstruction(OP_SET_ATTRIBUTES, s.Text("$4\\absent.txt"), FILE_ATTRIBUTE_NORMAL),
  });
  LoadedScript loaded(s);
  OwnDataFile own(data_);
  CapturedDetails details;
  ASSERT_EQ(RunInstructionRange(InstructionTable, r, nullptr), 0);
  EXPECT_EQ(Utf8(OutputDirectory()), dir.path() + "\\out\\deeper");
  EXPECT_EQ(test::ReadWholeFile(dir / "out\\deeper\\f.txt"), kNewContent);
  EXPECT_NE(GetFileAttributesA((dir / "made\\two").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetFileAttributesA((dir / "out\\deeper\\f.txt").c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(ErrorCount, 1);  // the absent file
  EXPECT_EQ(details.Lines(), (std::vector<std::string>{"Output directory: " + dir.path() + "\\out\\deeper",
                                                       "Creating directory: " + dir.path() + "\\made\\two",
                                                       "Extract: f.txt"}));
  EXPECT_EQ(details.Status(), "Extract: f.txt");
}

}  // namespace
}  // namespace quolvera
