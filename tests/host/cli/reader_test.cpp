// inspect, verify and extract on installers built by the tool and on damaged
// or hostile ones built by hand: a fixture for every fault verify reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "cli_test_support.h"
#include "codepage.h"
#include "contents.h"
#include "exit_codes.h"
#include "extract.h"
#include "inspect.h"
#include "instruction_set.h"
#include "verify.h"

namespace quolvera::tool {
namespace {

namespace fs = std::filesystem;
using writer::Bytes;

// Unix time of 2024-05-01 12:00:00 UTC. The JSON test relies on it: tool.dat is stamped 60 seconds
// later and must be reported as 12:01:00.
constexpr int64_t kMay2024 = 1714564800;

// The files/ tree goes into the required Core component and notes.txt into a notes subdirectory,
// so a build from this holds three files in a known order. The target uses a TOML literal string
// in single quotes, which keeps its backslash as written.
const char kSample[] = R"(
[product]
name = "Sample"
[[install_type]]
name = "Full"
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "files"
  recursive = true
[[component]]
name = "Notes"
types = ["Full"]
  [[component.files]]
  source = "notes.txt"
  target = '$INSTDIR\notes'
[uninstaller]
register = false
)";

// Each test gets its own scratch directory and a freshly built installer. A test that damages the
// installer works on a copy, and the sources stay on disk so that extracted files can be compared
// with them.
class ReaderTest : public ::testing::Test {
 protected:
  // Sizes and times are fixed here because later tests assert them exactly: 10 bytes for
  // readme.txt, 5000 + 3 = 5003 for tool.dat and 5 for notes.txt, 5018 in all. The times are set
  // before the build, which records them.
  void SetUp() override {
    test::SetFileTime(dir_.Write("files/readme.txt", "Read me.\r\n"), kMay2024, 0);
    // The 500 ns part checks that fractions of a second are kept; it is five ticks of 100 ns, so
    // nothing is lost to rounding.
    test::SetFileTime(dir_.Write("files/bin/tool.dat", std::string(5000, 't') + "end"), kMay2024 + 60, 500);
    test::SetFileTime(dir_.Write("notes.txt", "notes"), kMay2024 - 3600, 0);
    installer_ = test::BuildIn(dir_, kSample).installer;
  }

  // Must outlive the test body, since the extraction test reads the source files back from it.
  test::ScratchDir dir_;
  Bytes installer_;
};

// Tries each multiple of kUnitSize and returns the first place where CheckDataHeader accepts the
// 32 bytes, or -1 if none does. The bound at + 32 keeps the check inside the buffer. The helpers
// below use the result without testing it, so they need a file that still has a recognisable
// header.
int32_t DataHeaderOffsetOf(const Bytes& file) {
  for (size_t at = 0; at + 32 <= file.size(); at += kUnitSize) {
    if (CheckDataHeader(file.data() + at)) return static_cast<int32_t>(at);
  }
  return -1;
}

// Writes the checksum again, so that only the intended damage shows.
void Rechecksum(Bytes& file) {
  // The header is read back from the damaged file itself, so this works only for damage that
  // leaves the data header's mark and total_length intact.
  int32_t at = DataHeaderOffsetOf(file);
  DataHeader h;
  std::memcpy(&h, file.data() + at, sizeof h);
  // total_length counts from the data header and includes the checksum, which is the last 4 bytes
  // before end. The sum therefore covers everything from the first byte of the stub up to end - 4.
  size_t end = static_cast<size_t>(at + h.total_length);
  uint32_t sum = writer::Checksum(std::span(file).first(end - 4));
  std::memcpy(file.data() + end - 4, &sum, 4);
}

// Data offsets count from the first byte after the 32-byte data header. With the header at 512,
// the block at data offset 0 starts at file offset 544, and its first 4 bytes are the length word.
size_t FileOffsetOfBlock(const Bytes& file, int32_t data_offset) {
  return static_cast<size_t>(DataHeaderOffsetOf(file) + 32 + data_offset);
}

// A hand-made installer: one section whose instructions the test gives.
Bytes HandMade(const std::function<void(writer::InstallScript&, writer::DataArea&)>& fill,
               int32_t patch_section_count = -1) {
  // The script header block is added after fill has run, so the first block that fill adds sits at
  // data offset 0. Tests that name a block by its offset depend on this order.
  writer::InstallScript script;
  writer::DataArea data;
  script.header.name = script.Text("Hand");
  fill(script, data);
  Bytes header = script.Serialize();
  // Overwrites the section count in the serialized header, at byte 76, after Serialize has written
  // the true one. A negative argument, the default, leaves the header as it was.
  if (patch_section_count >= 0) std::memcpy(header.data() + 76, &patch_section_count, 4);
  int32_t offset = data.Add(header, writer::BlockKind::kCompressed);
  // The length handed over is that of the header before compression, which is what the loader
  // compares with the bytes the block yields.
  return writer::AssembleInstaller(test::Stub(), DH_CHECKSUM, data, offset, static_cast<int32_t>(header.size()));
}

// The notes are joined into one string so that each expectation can search them without depending
// on their order. The three blocks are those of tool.dat, readme.txt and notes.txt.
TEST_F(ReaderTest, VerifyAcceptsWhatTheToolBuilds) {
  VerifyReport report = VerifyInstaller(installer_);
  EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems[0]);
  std::string notes;
  for (const std::string& n : report.notes) notes += n + "\n";
  EXPECT_NE(notes.find("checksum 0x"), std::string::npos) << notes;
  EXPECT_NE(notes.find("3 data blocks named by instructions read back"), std::string::npos) << notes;
  EXPECT_NE(notes.find("uninstaller uninstall.exe"), std::string::npos) << notes;
}

// Each case makes a damaged file and names a piece of the first problem that verify must report
// for it. Damage behind the checksum is followed by Rechecksum, because otherwise the checksum
// mismatch would be found instead of the intended fault.
TEST_F(ReaderTest, VerifyReportsEachFault) {
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(installer_);
  // The offsets are taken from the intact image before any damage, since a damaged file may no
  // longer load. The lambdas below capture them by reference and run within this test.
  const int32_t file_block = FilesOf(*image)[0].block;
  const int32_t uninstaller_data = UninstallerDataOffset(*image);
  const int32_t header_offset = image->data_header().header_offset;
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    const char* problem;
  };
  const Case cases[] = {
      {"a stub byte changed",
       [&] {
         Bytes f = installer_;
         // Byte 100 lies in the stub, which the checksum covers, and the checksum is deliberately
         // left as it was.
         f[100] ^= 1;
         return f;
       },
       "checksum mismatch"},
      {"the stub alone", [&] { return writer::PadStub(test::Stub()); }, "no installer data"},
      {"cut short", [&] { return Bytes(installer_.begin(), installer_.end() - 10); }, "cut short"},
      {"data header moved off the 512-byte grid",
       [&] {
         Bytes f = installer_;
         size_t at = static_cast<size_t>(DataHeaderOffsetOf(f));
         Bytes moved(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(at));
         // One extra byte shifts the header from a multiple of 512 to one past it. The search
         // looks only at multiples of 512, so the header goes unseen although its bytes are
         // unchanged.
         moved.push_back(0);
         moved.insert(moved.end(), f.begin() + static_cast<std::ptrdiff_t>(at), f.end());
         return moved;
       },
       "no installer data"},
      {"checksummed data set below the minimum size",
       [&] {
         Bytes f = installer_;
         int32_t total = 100;
         // total_length is the last field of the 32-byte header, at byte 28.
         std::memcpy(f.data() + DataHeaderOffsetOf(f) + 28, &total, 4);
         return f;
       },
       "checksum"},
      {"damaged script header block",
       [&] {
         Bytes f = installer_;
         // Byte 20 of the block is past its 4-byte length word, so the damage hits the compressed
         // bytes and not the length.
         f[FileOffsetOfBlock(f, header_offset) + 20] ^= 0xFF;
         Rechecksum(f);
         return f;
       },
       "script header block"},
      {"script header whose counts point outside it",
       [&] { return HandMade([](writer::InstallScript& s, writer::DataArea&) { s.AddSection("One", {}); }, 1000); },
       "does not hold together"},
      {"damaged file block",
       [&] {
         Bytes f = installer_;
         size_t at = FileOffsetOfBlock(f, file_block);
         uint32_t word;
         // The first word of a block holds its length; the mask strips the bit that does not
         // belong to the length. Filling the deflate data with 0xFF makes its first three bits
         // ones, which is a reserved block type, so decompression is sure to fail.
         std::memcpy(&word, f.data() + at, 4);
         // The deflate data between the zlib header and the sync marker.
         for (size_t i = 4 + 2; i < 4 + (word & kBlockLengthMask) - 4; ++i) f[at + i] = 0xFF;
         Rechecksum(f);
         return f;
       },
       "cannot be read"},
      {"file block outside the installer data",
       [&] {
         return HandMade([](writer::InstallScript& s, writer::DataArea&) {
           // 1 << 20 is data offset 1048576, far past the end of this small file. The checksum is
           // valid here, as the file is assembled with that offset already in place.
           s.AddSection("One", {writer::MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("x"), 1 << 20)});
         });
       },
       "cannot be read"},
      {"damaged uninstaller data",
       [&] {
         Bytes f = installer_;
         f[FileOffsetOfBlock(f, uninstaller_data) + 4 + 40] ^= 0x10;  // inside its script header block
         Rechecksum(f);
         return f;
       },
       "uninstaller: "},
  };
  // The assertion on ok() has to stay fatal, because the next line reads problems[0] and would
  // index an empty list if verify found nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyReport report = VerifyInstaller(c.make());
    ASSERT_FALSE(report.ok());
    EXPECT_NE(report.problems[0].find(c.problem), std::string::npos) << report.problems[0];
  }
}

// InstallerError carries a second text besides what(): the message the stub itself would show. A
// changed byte and a missing byte have to lead to different ones.
TEST_F(ReaderTest, LoadFailuresCarryTheStubsOwnMessages) {
  Bytes f = installer_;
  f[100] ^= 1;
  try {
    InstallerImage::Load(f);
    FAIL();
  } catch (const InstallerError& e) {
    EXPECT_STREQ(e.stub_message(), "Installer CRC invalid");
  }
  // Starts again from the intact installer. One byte less than the header's total_length is enough
  // to count as too small, and this is noticed although the checksum would not match either.
  f.assign(installer_.begin(), installer_.end() - 1);
  try {
    InstallerImage::Load(f);
    FAIL();
  } catch (const InstallerError& e) {
    EXPECT_STREQ(e.stub_message(), "Installer too small");
  }
}

TEST_F(ReaderTest, ExtractedFilesEqualTheSourcesWithTheirTimes) {
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(installer_);
  test::ScratchDir out;
  ExtractReport report = ExtractFiles(*image, out.path());
  EXPECT_TRUE(report.refused.empty());
  // The order is that of the extract instructions: the bin directory comes before the file beside
  // it, and the Notes component follows Core.
  EXPECT_EQ(report.written,
            (std::vector<std::string>{"$INSTDIR/bin/tool.dat", "$INSTDIR/readme.txt", "$INSTDIR/notes/notes.txt"}));
  struct Pair {
    const char* extracted;
    const char* source;
  };
  for (Pair p : {Pair{"$INSTDIR/bin/tool.dat", "files/bin/tool.dat"}, Pair{"$INSTDIR/readme.txt", "files/readme.txt"},
                 Pair{"$INSTDIR/notes/notes.txt", "notes.txt"}}) {
    SCOPED_TRACE(p.extracted);
    EXPECT_EQ(test::ReadText(out / p.extracted), test::ReadText(dir_ / p.source));
    struct stat a, b;
    ASSERT_EQ(stat((out / p.extracted).c_str(), &a), 0);
    ASSERT_EQ(stat((dir_ / p.source).c_str(), &b), 0);
    // Both parts of the time must match exactly, so a time that was rounded to whole seconds or
    // never set on the extracted file fails here.
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
    EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);  // 500 ns: a multiple of 100 ns survives
  }
  EXPECT_EQ(report.bytes, 10u + 5003u + 5u);
}

// The reader shows stored texts by the header's text form: the UTF-8 form as
// it is (a byte that is no UTF-8 as U+FFFD), any other word as Windows-1252.
TEST(InstallerImageText, FollowsTheTextFormOfTheHeader) {
  struct Case {
    int32_t text_form;
    std::string stored;
    std::string shown;
  };
  const Case cases[] = {
      {kTextFormUtf8, "Тест 試験 δοκιμή", "Тест 試験 δοκιμή"},
      {kTextFormUtf8, "a\xE9z", "a\xEF\xBF\xBDz"},  // an ANSI byte in a UTF-8 text
      {0, "Caf\xE9", "Café"},
      {-1, "Caf\xE9", "Café"},
      {kTextFormUtf8 + 1, "\xC3\xA9", "Ã©"},  // one bit from the tag: ANSI
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Bytes installer = HandMade([&](writer::InstallScript& s, writer::DataArea&) {
      s.header.text_form = c.text_form;
      s.header.caption = s.Text(c.stored);
    });
    std::unique_ptr<InstallerImage> image = InstallerImage::Load(installer);
    EXPECT_EQ(image->Utf8Text(image->view().install->caption), c.shown);
    EXPECT_EQ(image->utf8_texts(), c.text_form == kTextFormUtf8);
  }
}

// $INSTDIR counts as an ordinary first directory, and a drive or server name becomes one too, so
// the result is always relative. An accepted path is compared with its form after separators are
// unified and dots resolved.
TEST(SafeRelativePath, KeepsPathsInsideTheDirectory) {
  struct Case {
    const char* stored;
    const char* relative;  // nullptr: refused
  };
  // Each ".." takes away the name before it. In $INSTDIR\..\..\etc\passwd the first one removes
  // $INSTDIR and the second finds nothing left, so the path is refused. The path a\.. never climbs
  // out but ends with no name at all, and is refused as well.
  const Case cases[] = {
      {"$INSTDIR\\a\\b.txt", "$INSTDIR/a/b.txt"},
      {"$INSTDIR\\a\\..\\b.txt", "$INSTDIR/b.txt"},
      {"C:\\Program Files\\x.txt", "C:/Program Files/x.txt"},
      {"\\\\server\\share\\x", "server/share/x"},
      {"$INSTDIR/mixed\\sep.txt", "$INSTDIR/mixed/sep.txt"},
      {".\\x", "x"},
      {"..\\x", nullptr},
      {"$INSTDIR\\..\\..\\etc\\passwd", nullptr},
      {"a\\..", nullptr},
      {"", nullptr},
      {"\\", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> r = SafeRelativePath(c.stored);
    if (c.relative) {
      ASSERT_TRUE(r) << c.stored;
      EXPECT_EQ(*r, c.relative) << c.stored;
    } else {
      EXPECT_FALSE(r) << c.stored << " -> " << r.value_or("");
    }
  }
}

TEST(ExtractFiles, RefusesPathsThatLeaveTheDirectory) {
  Bytes hostile = HandMade([](writer::InstallScript& s, writer::DataArea& d) {
    Bytes evil = {'e', 'v', 'i', 'l'};
    Bytes good = {'g', 'o', 'o', 'd'};
    int32_t evil_block = d.Add(evil, writer::BlockKind::kStored);
    int32_t good_block = d.Add(good, writer::BlockKind::kCompressed);
    // Joined to the output directory, the hostile name becomes $INSTDIR\..\..\evil.txt, which
    // climbs one level above the extraction directory. The good file comes after it to show that a
    // refusal does not end the extraction.
    s.AddSection("One", {writer::MakeInstruction(OP_SET_OUTPUT_DIR, s.Text("$INSTDIR")),
                         writer::MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("..\\..\\evil.txt"), evil_block),
                         writer::MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("good.txt"), good_block, -1, -1)});
  });
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(hostile);
  test::ScratchDir root;
  // Extraction goes one level below the scratch root, so a file that escaped by one level would
  // land in root, where the test can look for it.
  std::string out = root / "out";
  ExtractReport report = ExtractFiles(*image, out);
  ASSERT_EQ(report.refused.size(), 1u);
  EXPECT_NE(report.refused[0].find("evil.txt"), std::string::npos);
  EXPECT_EQ(report.written, (std::vector<std::string>{"$INSTDIR/good.txt"}));
  EXPECT_EQ(test::ReadText(out + "/$INSTDIR/good.txt"), "good");
  // These are the two places the file could reach: root if the name were joined below $INSTDIR,
  // and the parent of root if it were joined directly to the output directory.
  EXPECT_FALSE(fs::exists(root / "evil.txt"));
  EXPECT_FALSE(fs::exists(root.path() + "/../evil.txt"));
}

// Walks the JSON tree by key, using the values that kSample and SetUp fix. Find gives a pointer
// that is followed at once, so a missing key ends the test with a crash instead of a failed
// expectation.
TEST_F(ReaderTest, InspectJsonHoldsEverything) {
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(installer_);
  Json json = InspectJson(*image, "setup.exe");
  EXPECT_EQ(json.Find("kind")->str(), "installer");
  EXPECT_EQ(json.Find("data_header")->Find("flags")->items()[0].str(), "checksum");
  EXPECT_EQ(json.Find("product")->Find("name")->str(), "Sample");
  EXPECT_EQ(json.Find("install_types")->items()[0].str(), "Full");
  const std::vector<Json>& components = json.Find("components")->items();
  ASSERT_EQ(components.size(), 2u);
  EXPECT_EQ(components[0].Find("name")->str(), "Core");
  EXPECT_EQ(components[1].Find("types")->items()[0].str(), "Full");
  // 5013 / 1024 is about 4.9, so the expected 5 shows that the size is not cut down to 4.
  EXPECT_EQ(components[0].Find("required_kb")->number(), 5);  // 10 + 5003 bytes
  const std::vector<Json>& files = json.Find("files")->items();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].Find("path")->str(), "$INSTDIR\\bin\\tool.dat");
  EXPECT_EQ(files[0].Find("size")->number(), 5003);
  EXPECT_TRUE(files[0].Find("compressed")->type() == Json::Type::kBool);
  // Seven decimals give the time in steps of 100 ns; 500 ns is 0.0000005 s.
  EXPECT_EQ(files[0].Find("time")->str(), "2024-05-01T12:01:00.0000005Z");
  EXPECT_EQ(files[2].Find("path")->str(), "$INSTDIR\\notes\\notes.txt");
  // Instructions with names and named parameters; jumps with their targets.
  const Json& first = json.Find("instructions")->items()[0];
  EXPECT_EQ(first.Find("op")->str(), "set_output_dir");
  EXPECT_EQ(first.Find("params")->Find("dir")->str(), "$INSTDIR");
  // The uninstaller's own contents.
  const Json* contents = json.Find("uninstaller")->Find("contents");
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->Find("kind")->str(), "uninstaller");
  const std::vector<Json>& steps = contents->Find("instructions")->items();
  ASSERT_FALSE(steps.empty());
  // The first step of the uninstaller removes notes.txt, the file that was installed last.
  EXPECT_EQ(steps[0].Find("op")->str(), "delete_files");
  EXPECT_EQ(steps[0].Find("params")->Find("path")->str(), "$INSTDIR\\notes\\notes.txt");
  // The text is one JSON document: balanced and ending in a newline.
  std::string text = json.Dump();
  // This only counts braces, so it holds as long as no string in the sample contains an unpaired
  // one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '{'), std::count(text.begin(), text.end(), '}'));
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(ReaderTest, InspectTextListsRangesInstructionsFilesAndUninstaller) {
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(installer_);
  std::string text = InspectText(*image, "setup.exe");
  // Each part is searched for on its own, so neither their order nor the text between them is
  // fixed. Numbers that depend on the compressor or on the stub's size are left out by ending a
  // part just before them. tool.dat is the first block added, hence source=@0.
  for (const char* part : {
           "setup.exe: installer, ",
           "component 0 \"Core\" [0, ",
           "set_output_dir dir=\"$INSTDIR\"",
           "extract_file overwrite=always name=\"bin\\tool.dat\" source=@0 (5003 bytes, compressed to ",
           "$INSTDIR\\notes\\notes.txt  5 bytes, stored",
           "3 files, 5018 bytes in 3 blocks",
           "uninstall.exe: uninstaller, ",
           "delete_files path=\"$INSTDIR\\uninstall.exe\" reboot=true",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

TEST_F(ReaderTest, InspectListsEveryExitCodeAndTheQuotedSwitches) {
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(installer_);
  std::string text = InspectText(*image, "setup.exe");
  const Json json = InspectJson(*image, "setup.exe");
  const std::vector<Json>& codes = json.Find("run")->Find("exit_codes")->items();
  for (int code :
       {kExitSuccess, kExitCancelled, kExitClosedAfterFailure, kExitNoUninstaller, kExitCantOpenSelf, kExitReadError,
        kExitTooSmall, kExitCrcInvalid, kExitLaunchFailed, kExitNoData, kExitLogFailed, kExitBadInstallDir}) {
    SCOPED_TRACE(code);
    EXPECT_NE(text.find("\n  " + std::to_string(code) + " "), std::string::npos) << text;
    EXPECT_EQ(
        std::count_if(codes.begin(), codes.end(), [&](const Json& c) { return c.Find("code")->number() == code; }), 1);
  }
  for (const char* part : {"/dir=\"C:\\a b\"", "\"/dir=C:\\a b\"", "\"/log=C:\\a b.log\"", "(exit 17)"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

// A small installer on a 512-byte stand-in stub, with the DataHeader's
// header_length as given (0: the header's own length).
Bytes TinyInstaller(int32_t header_length, int32_t flags = DH_CHECKSUM) {
  // The script header is the only block, so it lies at data offset 0. The error text and the
  // negative offset test below count on that.
  writer::InstallScript script;
  script.header.name = script.Text("Tiny");
  script.AddSection("One", {writer::MakeInstruction(OP_SET_OUTPUT_DIR, script.Text("$INSTDIR"))});
  Bytes header = script.Serialize();
  writer::DataArea data;
  int32_t offset = data.Add(header, writer::BlockKind::kCompressed);
  // With a stub of exactly one unit, the data header falls at file offset kUnitSize, which lets a
  // test patch its fields without a search.
  Bytes stub(kUnitSize, 0);
  stub[0] = 'M';
  stub[1] = 'Z';
  return writer::AssembleInstaller(stub, flags, data, offset,
                                   header_length ? header_length : static_cast<int32_t>(header.size()));
}

TEST(HostileInstaller, AHeaderLengthBeyondWhatTheFileHoldsIsRefusedBeforeAllocating) {
  struct Case {
    const char* name;
    int32_t header_length;
  };
  // A compressed block of n bytes yields at most 1032 n bytes; the whole file
  // is about 1 KB.
  for (Case c : {Case{"the largest length", 0x7FFFFFFF}, Case{"a megabyte", 1 << 20}}) {
    SCOPED_TRACE(c.name);
    // One megabyte is 1048576 bytes and would need a block of at least 1017 bytes, since 1048576 /
    // 1032 is about 1016.1. The header block of this tiny script is smaller, so both lengths are
    // refused from the numbers alone.
    Bytes file = TinyInstaller(c.header_length);
    ASSERT_LE(file.size(), 2052u);
    try {
      InstallerImage::Load(file);
      ADD_FAILURE() << "loaded";
    } catch (const InstallerError& e) {
      EXPECT_NE(std::string(e.what()).find("is more than its block at data offset 0 can yield"), std::string::npos)
          << e.what();
      EXPECT_STREQ(e.stub_message(), "Error reading data from installer");
    }
    VerifyReport report = VerifyInstaller(file);
    ASSERT_FALSE(report.ok());
    EXPECT_NE(report.problems[0].find("can yield"), std::string::npos) << report.problems[0];
  }
  // A length that the block can yield is still read, and checked against what it yields.
  Bytes longer = TinyInstaller(4000);
  // 4000 bytes could come from a block of only 4 bytes, so the limit lets this length through. The
  // block is then decompressed, and the different number of bytes it really gives is the reported
  // problem.
  VerifyReport report = VerifyInstaller(longer);
  ASSERT_FALSE(report.ok());
  EXPECT_NE(report.problems[0].find("yields "), std::string::npos) << report.problems[0];
  // The control case: with its true length the same file passes, so the failures above come from
  // header_length alone.
  EXPECT_TRUE(VerifyInstaller(TinyInstaller(0)).ok());
}

// A stub whose resource section claims 3.75 GB in a file of some 40 KB: the
// commands read no section beyond the file, stay far below the claim, and
// say what is damaged.
TEST_F(ReaderTest, AResourceSectionLargerThanTheFileIsReportedWithoutAllocatingIt) {
  constexpr long kMemoryLimitKb = 64 * 1024;
  Bytes file = installer_;
  const size_t nt = file[0x3C] | file[0x3D] << 8;
  const size_t sections = file[nt + 6] | file[nt + 7] << 8;
  const size_t table = nt + 24 + (file[nt + 20] | file[nt + 21] << 8);
  size_t rsrc = 0;
  for (size_t i = 0; i < sections; ++i) {
    if (std::memcmp(file.data() + table + 40 * i, ".rsrc", 6) == 0) rsrc = table + 40 * i;
  }
  ASSERT_NE(rsrc, 0u);
  const uint32_t claim = 0xF0000000u;
  std::memcpy(file.data() + rsrc + 16, &claim, 4);  // SizeOfRawData
  Rechecksum(file);
  const std::string path = dir_.Write("damaged.exe", std::string(file.begin(), file.end()));
  // The same file with its resources intact: the damage lines are the difference.
  const std::string intact = dir_.Write("intact.exe", std::string(installer_.begin(), installer_.end()));

  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    bool on_stderr;  // where the damage is told
  };
  const Case cases[] = {
      {{"inspect"}, 0, false},
      {{"inspect", "--json"}, 0, false},
      {{"verify"}, 1, true},
      {{"extract", "-d", dir_ / "out"}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
    std::vector<std::string> argv = {test::ToolPath(), c.arguments[0]};
    argv.insert(argv.end(), c.arguments.begin() + 1, c.arguments.end());
    argv.push_back(path);
    test::ProgramResult damaged = test::RunProgram(argv);
    EXPECT_EQ(damaged.exit_code, c.exit_code) << damaged.err;
    EXPECT_LT(damaged.peak_kb, kMemoryLimitKb);
    const std::string& told = c.on_stderr ? damaged.err : damaged.out;
    EXPECT_NE(told.find("section .rsrc has raw data past the end of the file"), std::string::npos) << told;
    argv.back() = intact;
    test::ProgramResult clean = test::RunProgram(argv);
    EXPECT_EQ(clean.exit_code, 0) << clean.err;
    EXPECT_EQ((c.on_stderr ? clean.err : clean.out).find("section .rsrc"), std::string::npos);
  }
  // Within the file, a virtual size beyond the whole file is refused as well.
  std::memcpy(file.data() + rsrc + 16, &installer_[rsrc + 16], 4);
  std::memcpy(file.data() + rsrc + 8, &claim, 4);  // VirtualSize
  Rechecksum(file);
  VerifyReport report = VerifyInstaller(file);
  ASSERT_FALSE(report.ok());
  bool told = false;
  for (const std::string& problem : report.problems) told |= problem.find("section .rsrc claims 4026531840 bytes") != std::string::npos;
  EXPECT_TRUE(told) << testing::PrintToString(report.problems);
}

TEST(HostileInstaller, ANegativeHeaderOffsetReadsOnAtDataOffsetZeroAsTheStubDoes) {
  Bytes file = TinyInstaller(0);
  int32_t minus_one = -1;
  // header_offset is at byte 24 of the data header. The checksum is written again afterwards so
  // that the load gets as far as using the offset.
  std::memcpy(file.data() + kUnitSize + 24, &minus_one, 4);
  Rechecksum(file);
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(file);
  EXPECT_STREQ(image->Text(image->view().install->name), "Tiny");
}

// Block lengths, jumps and offsets at the edges of 32 bits: every sum is made
// in 64 bits (this target runs with the undefined-behaviour checker, which
// stops at a signed overflow).
TEST(HostileInstaller, LengthsAndOffsetsAtTheEdgesDoNotOverflow) {
  Bytes file = HandMade([](writer::InstallScript& s, writer::DataArea& d) {
    // The little-endian length word is 0x7FFFFFFF with the top bit clear, so the block counts as
    // stored. AddRaw puts these five bytes in as they are, and only one byte of content follows
    // the claim.
    const Bytes huge = {0xFF, 0xFF, 0xFF, 0x7F, 'x'};  // a stored block claiming 2 GB - 1
    std::vector<Instruction> body;
    for (int i = 0; i < 4; ++i) {
      int32_t block = d.AddRaw(huge);
      body.push_back(writer::MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("f" + std::to_string(i)), block, -1, -1));
    }
    body.push_back(writer::MakeInstruction(OP_JUMP, 0x7FFFFFFF));
    s.AddSection("One", body);
    s.header.uninstaller_name = s.Text("u.exe");
    s.header.uninstaller_icon_block = 0;  // its end lies past the largest data offset
    // 0x7FFFFFF0 is 15 below the largest 32-bit value, so adding nearly any icon size to it would
    // overflow in 32 bits.
    s.header.uninstaller_icon_offset = 0x7FFFFFF0;
  });
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(file);
  // The block at 0 would end at 4 + 2147483647 = 2147483651, which does not fit a data offset; -1
  // says that there is no valid end.
  EXPECT_EQ(image->BlockEnd(0), -1);
  std::string text = InspectText(*image, "edge.exe");
  // Four blocks of 4 + 2147483647 bytes each make 8589934604, a total that also needs 64 bits.
  // None of their content can be read, hence 0 bytes.
  EXPECT_NE(text.find("4 files, 0 bytes in 4 blocks of 8589934604 bytes"), std::string::npos) << text;
  // The jump is instruction 4, and 4 + 1 + 2147483647 = 2147483652, just past the 32-bit range.
  // The text and the JSON must both show it without wrapping.
  EXPECT_NE(text.find("jump target=+2147483647 (-> 2147483652)"), std::string::npos) << text;
  EXPECT_NE(text.find("lies outside the stub"), std::string::npos) << text;
  EXPECT_NE(text.find("  f0  unreadable (result -3), block @0"), std::string::npos) << text;
  Json json = InspectJson(*image, "edge.exe");
  EXPECT_EQ(json.Find("instructions")->items()[4].Find("params")->Find("target")->Find("target")->number(),
            2147483652);
  VerifyReport report = VerifyInstaller(file);
  EXPECT_FALSE(report.ok());
  test::ScratchDir out;
  ExtractReport extracted = ExtractFiles(*image, out.path());
  EXPECT_TRUE(extracted.written.empty());
  ASSERT_EQ(extracted.refused.size(), 4u);
  EXPECT_NE(extracted.refused[0].find("cannot be read"), std::string::npos) << extracted.refused[0];
  EXPECT_FALSE(fs::exists(out / "$INSTDIR/f0"));  // no half-written file stays
}

TEST(ExtractFiles, ListsEveryFileItCannotWriteAndGoesOnWithTheRest) {
  Bytes hostile = HandMade([](writer::InstallScript& s, writer::DataArea& d) {
    // Adds the characters without their terminating zero, so the block sizes are the lengths of
    // the strings and can be summed by hand below.
    auto block = [&](const char* content) {
      return d.Add(Bytes(content, content + std::strlen(content)), writer::BlockKind::kStored);
    };
    auto extract = [&](const std::string& name, int32_t b) {
      return writer::MakeInstruction(OP_EXTRACT_FILE, 0, s.Text(name), b, -1, -1);
    };
    // Every refusal sits between files that can be written. The cases are a repeated name, a name
    // that differs only in case, a name of 304 bytes, a file needed as a directory, and a block
    // offset of -1. The first file to claim a target keeps it.
    s.AddSection("One", {writer::MakeInstruction(OP_SET_OUTPUT_DIR, s.Text("$INSTDIR")),
                         extract("first.txt", block("first")),
                         extract("first.txt", block("second")),
                         extract("FIRST.TXT", block("third")),
                         extract(std::string(300, 'n') + ".txt", block("long")),
                         extract("plain", block("a file")),
                         extract("plain\\below.txt", block("under a file")),
                         extract("later.txt", -1),
                         extract("last.txt", block("last"))});
  });
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(hostile);
  test::ScratchDir out;
  ExtractReport report = ExtractFiles(*image, out.path());
  EXPECT_EQ(report.written, (std::vector<std::string>{"$INSTDIR/first.txt", "$INSTDIR/plain", "$INSTDIR/last.txt"}));
  EXPECT_EQ(test::ReadText(out / "$INSTDIR/first.txt"), "first");
  EXPECT_EQ(test::ReadText(out / "$INSTDIR/last.txt"), "last");
  // Listed in the order of the instructions, because refused[i] is matched with reasons[i].
  const char* reasons[] = {
      "$INSTDIR\\first.txt: the same target as $INSTDIR\\first.txt, which is kept",
      "$INSTDIR\\FIRST.TXT: the same target as $INSTDIR\\first.txt, which is kept",
      "bytes long, more than the 255 a file name can have here",
      "$INSTDIR\\plain\\below.txt: cannot",
      "$INSTDIR\\later.txt: its block is read from wherever the previous read ended",
  };
  // Fatal, since the loop after it indexes refused by the length of reasons.
  ASSERT_EQ(report.refused.size(), std::size(reasons));
  for (size_t i = 0; i < std::size(reasons); ++i) {
    EXPECT_NE(report.refused[i].find(reasons[i]), std::string::npos) << report.refused[i];
  }
  // Only written files count: "first", "a file" and "last".
  EXPECT_EQ(report.bytes, 5u + 6u + 4u);
}

// An installer whose texts are in the Windows-1252 code page, as every
// installer is so far, shows and writes them in UTF-8: the product, its
// component, its instructions and its files in inspect's text and JSON, and
// the names extract writes on the host. Names that differ only in the case of
// a letter beyond ASCII are one file on Windows, so the second is not written.
TEST(HostileInstaller, AnsiTextsComeOutInUtf8) {
  Bytes file = HandMade([](writer::InstallScript& s, writer::DataArea& d) {
    auto extract = [&](const std::string& name, const char* content) {
      int32_t block = d.Add(Bytes(content, content + std::strlen(content)), writer::BlockKind::kStored);
      return writer::MakeInstruction(OP_EXTRACT_FILE, 0, s.Text(name), block, -1, -1);
    };
    s.header.name = s.Text("Caf\xE9 \x80");  // Café €
    s.AddSection("C\x9Cur", {writer::MakeInstruction(OP_SET_OUTPUT_DIR, s.Text("$INSTDIR\\Donn\xE9"
                                                                               "es")),
                             extract("caf\xE9.txt", "1"), extract("\xC4rger.txt", "2"), extract("\xE4rger.txt", "3")});
  });
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(file);
  const std::string folder =
      "$INSTDIR\\Donn\xC3\xA9"
      "es\\";

  Json json = InspectJson(*image, "setup.exe");
  EXPECT_EQ(json.Find("product")->Find("name")->str(), "Caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(json.Find("components")->items()[0].Find("name")->str(), "C\xC5\x93ur");
  const std::vector<Json>& files = json.Find("files")->items();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].Find("path")->str(), folder + "caf\xC3\xA9.txt");
  EXPECT_EQ(files[2].Find("path")->str(), folder + "\xC3\xA4rger.txt");
  const Json& extract = json.Find("instructions")->items()[1];
  EXPECT_EQ(extract.Find("params")->Find("name")->str(), "caf\xC3\xA9.txt");
  EXPECT_TRUE(IsValidUtf8(json.Dump()));

  std::string text = InspectText(*image, "setup.exe");
  EXPECT_TRUE(IsValidUtf8(text));
  for (std::string part :
       {std::string("name                \"Caf\xC3\xA9 \xE2\x82\xAC\""), std::string("component 0 \"C\xC5\x93ur\""),
        "set_output_dir dir=\"" + folder.substr(0, folder.size() - 1) + "\"",
        std::string("extract_file overwrite=always name=\"caf\xC3\xA9.txt\""),
        "  " + folder + "\xC3\x84rger.txt  1 bytes"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }

  test::ScratchDir out;
  ExtractReport report = ExtractFiles(*image, out.path());
  EXPECT_EQ(report.written, (std::vector<std::string>{"$INSTDIR/Donn\xC3\xA9"
                                                      "es/caf\xC3\xA9.txt",
                                                      "$INSTDIR/Donn\xC3\xA9"
                                                      "es/\xC3\x84rger.txt"}));
  EXPECT_EQ(test::ReadText(out / "$INSTDIR/Donn\xC3\xA9"
                                 "es/caf\xC3\xA9.txt"),
            "1");
  ASSERT_EQ(report.refused.size(), 1u);
  EXPECT_EQ(report.refused[0],
            folder + "\xC3\xA4rger.txt: the same target as " + folder + "\xC3\x84rger.txt, which is kept");
  EXPECT_FALSE(fs::exists(out / "$INSTDIR/Donn\xC3\xA9"
                                "es/\xC3\xA4rger.txt"));
}

// A binary registry value is what the stub writes: the first 1024 bytes of
// its block, however long the block is.
TEST(HostileInstaller, BinaryRegistryDataShowsWhatTheStubWrites) {
  Bytes file = HandMade([](writer::InstallScript& s, writer::DataArea& d) {
    Bytes data(50000);
    // Each byte holds its own index modulo 256, so the last bytes shown reveal where the data was
    // cut.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    int32_t block = d.Add(data, writer::BlockKind::kCompressed);
    s.AddSection("One", {writer::MakeInstruction(OP_WRITE_REG_VALUE, static_cast<int32_t>(0x80000001u), s.Text("K"),
                                                 s.Text("V"), block, 3)});
  });
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(file);
  Json json = InspectJson(*image, "reg.exe");
  std::string hex = json.Find("instructions")->items()[0].Find("params")->Find("data")->Find("hex")->str();
  // Two digits per byte and one space between neighbours: 1024 * 3 - 1 = 3071 characters.
  EXPECT_EQ(hex.size(), 1024u * 3 - 1);
  // The last two bytes have the indexes 1022 and 1023, which are 254 and 255 modulo 256.
  EXPECT_EQ(hex.substr(hex.size() - 5), "fe ff");
}

}  // namespace
}  // namespace quolvera::tool
