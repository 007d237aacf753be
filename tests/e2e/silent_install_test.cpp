// Silent installations of real installers under Wine: sections, hooks and
// their order, aborts and exit codes, the uninstaller written byte for byte,
// and the boxes of file output answered through the UI test driver.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "e2e_support.h"
#include "uninstaller.h"

namespace quolvera::e2e {
namespace {

using writer::BlockKind;
using writer::MakeInstruction;

namespace fs = std::filesystem;

// 2021-06-01 12:00:00 UTC
constexpr int64_t kUnixTime = 1622548800;
// Windows counts file times in 100-nanosecond ticks from 1601, so the sum first moves the epoch
// back 11644473600 seconds and then scales: 13267022400 seconds become 132670224000000000 ticks.
constexpr uint64_t kFileTime = (static_cast<uint64_t>(kUnixTime) + 11644473600ull) * 10000000ull;

// A file that cannot be opened reads as "<missing>", so a comparison fails with readable text and
// an absent file never passes for an empty one.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An installer under construction whose install directory is a scratch
// directory on the Linux side.
struct Builder {
  explicit Builder(const std::string& name) : dir(ScratchDir(name)) {
    s.header.name = s.Text("Silent Test");
    s.header.caption = s.Text("Silent Test Setup");
    // The last path component has to agree with Target(), which looks for the same directory from
    // the Linux side.
    s.header.default_install_dir = s.Text(WinPath(dir) + "\\target");
    s.header.silent = 1;
  }
  int32_t Block(const std::string& content, BlockKind kind = BlockKind::kCompressed) {
    return data.Add(Bytes(content.begin(), content.end()), kind);
  }
  // OP_EXTRACT_FILE of content under name, with the stored time.
  Instruction Extract(const std::string& name, const std::string& content, int32_t mode = 0) {
    // The time travels as two 32-bit halves, high half first. The low half, 2781519872, is above
    // the int32_t maximum, so it is stored as a negative number with the same bits. Text() and
    // Block() fill different objects, so the order in which the arguments are evaluated does not
    // matter.
    return MakeInstruction(OP_EXTRACT_FILE, mode, s.Text(name), Block(content), static_cast<int32_t>(kFileTime >> 32),
                           static_cast<int32_t>(kFileTime & 0xFFFFFFFF));
  }
  Instruction OutDir(const std::string& text) { return MakeInstruction(OP_SET_OUTPUT_DIR, s.Text(text)); }
  // Serializes the script and data as they stand at this moment, so every section, hook and
  // uninstaller must be added before the call. The result is a Linux path; RunSilently converts it
  // for Wine.
  std::string Write(int32_t flags = DH_CHECKSUM) {
    Bytes bytes = Finish(s, data, flags);
    std::string path = dir + "/setup.exe";
    writer::WriteFile(path, bytes);
    return path;
  }
  std::string Target(const std::string& relative = "") const {
    return dir + "/target" + (relative.empty() ? "" : "/" + relative);
  }

  std::string dir;
  writer::InstallScript s;
  // Instructions in s hold the offsets that Add returns from here, so the two belong together and
  // must be written into the same installer.
  writer::DataArea data;
};

// Takes the exit code from the driver's "exit " line and returns -1 when there is none, which no
// caller expects. A window seen on the way fails the test here, but the run still goes on to
// return its code.
int RunSilently(const std::string& exe) {
  ProcessResult r = RunDriver({"start", WinPath(exe), "watchsilent", "60000"});
  EXPECT_EQ(r.output.find("seen "), std::string::npos) << "a silent run showed a window:\n" << r.output;
  auto at = r.output.find("exit ");
  return at == std::string::npos ? -1 : std::atoi(r.output.c_str() + at + 5);
}

TEST(SilentInstall, InstallsEverySectionBetweenItsHooks) {
  // Either switch alone must silence the installer: the first round sets the header byte without
  // DH_SILENT, the second sets the flag and clears the byte.
  for (bool by_flag : {false, true}) {
    SCOPED_TRACE(by_flag ? "DH_SILENT" : "silent byte");
    Builder b(by_flag ? "silent_flag" : "silent_byte");
    b.s.header.silent = by_flag ? 0 : 1;
    // init_hook writes order.txt first; the section's own never-overwrite
    // extract then keeps it. success_hook overwrites done.txt last.
    b.s.header.init_hook = b.s.AddRange({b.OutDir("$INSTDIR"), b.Extract("order.txt", "init came first")});
    b.s.AddSection("Core", {b.OutDir("$INSTDIR"), b.Extract("order.txt", "section came first", 1),
                            b.Extract("done.txt", "section"), b.Extract("readme.txt", std::string(100000, 'R'))});
    // The trailing 0 leaves the section unselected. Its output directory lies two levels below the
    // install directory, so both levels have to be created on the way.
    b.s.AddSection("Unselected", {b.OutDir("$INSTDIR\\docs\\deep"), b.Extract("manual.txt", "manual")}, 0);
    b.s.AddSection("", {MakeInstruction(OP_CREATE_DIR, b.s.Text("$INSTDIR\\empty"))}, 0);
    // The output directory carries over from one section to the next, so the hook sets it back;
    // otherwise done.txt would land in docs\deep and the section's copy would survive.
    b.s.header.success_hook = b.s.AddRange({b.OutDir("$INSTDIR"), b.Extract("done.txt", "success came last")});
    std::string exe = b.Write(by_flag ? DH_CHECKSUM | DH_SILENT : DH_CHECKSUM);
    EXPECT_EQ(RunSilently(exe), 0);
    EXPECT_EQ(Slurp(b.Target("order.txt")), "init came first");
    EXPECT_EQ(Slurp(b.Target("done.txt")), "success came last");
    EXPECT_EQ(Slurp(b.Target("readme.txt")), std::string(100000, 'R'));
    EXPECT_EQ(Slurp(b.Target("docs/deep/manual.txt")), "manual") << "a silent run installs unselected sections too";
    EXPECT_TRUE(fs::is_directory(b.Target("empty")));
    struct stat st;
    // Asserted rather than expected, because st holds nothing meaningful if the call fails.
    ASSERT_EQ(stat(b.Target("readme.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kUnixTime);  // the stored time, read back on the Linux side
  }
}

TEST(SilentInstall, AnAbortingSectionStopsTheRunAndRunsTheFailureHook) {
  Builder b("silent_abort");
  writer::UninstallScript u;
  u.header.name = u.Text("Silent Test");
  b.s.AddSection("One", {b.OutDir("$INSTDIR"), b.Extract("one.txt", "1")});
  // There is no OutDir here: the files go where section One left the output directory. The
  // extracts on both sides of the abort show that it stops the section at that very instruction.
  b.s.AddSection("Two", {b.Extract("two.txt", "2"), MakeInstruction(OP_ABORT, b.s.Text("stop here")),
                         b.Extract("two-after.txt", "x")});
  b.s.AddSection("Three", {b.Extract("three.txt", "3")});
  b.s.header.success_hook = b.s.AddRange({b.OutDir("$INSTDIR"), b.Extract("success.txt", "s")});
  b.s.header.failure_hook = b.s.AddRange({b.OutDir("$INSTDIR"), b.Extract("failure.txt", "f")});
  // An uninstaller is included so that its absence afterwards proves that an aborted run does not
  // write one.
  writer::AddUninstaller(b.s, b.data, Stub(), writer::StubIcon(Stub()), u, "uninstall.exe");
  EXPECT_EQ(RunSilently(b.Write()), 1);
  EXPECT_EQ(Slurp(b.Target("one.txt")), "1");
  EXPECT_EQ(Slurp(b.Target("two.txt")), "2");
  EXPECT_FALSE(fs::exists(b.Target("two-after.txt")));
  EXPECT_FALSE(fs::exists(b.Target("three.txt")));
  EXPECT_FALSE(fs::exists(b.Target("uninstall.exe")));
  EXPECT_FALSE(fs::exists(b.Target("success.txt")));
  EXPECT_EQ(Slurp(b.Target("failure.txt")), "f");
}

TEST(SilentInstall, AnAbortingInitHookInstallsNothing) {
  Builder b("silent_init_abort");
  // The directory is set before the abort, so a file extracted by a later section or hook would
  // land in the target and be noticed there.
  b.s.header.init_hook = b.s.AddRange({b.OutDir("$INSTDIR"), MakeInstruction(OP_ABORT, -1)});
  b.s.AddSection("One", {b.Extract("one.txt", "1")});
  b.s.header.success_hook = b.s.AddRange({b.Extract("success.txt", "s")});
  b.s.header.failure_hook = b.s.AddRange({b.Extract("failure.txt", "f")});
  EXPECT_EQ(RunSilently(b.Write()), 1);
  EXPECT_TRUE(fs::is_directory(b.Target()));  // the hook ran up to its abort
  // An empty directory also rules out failure.txt: an abort in the init hook does not run the
  // failure hook, unlike an abort in a section.
  EXPECT_TRUE(fs::is_empty(b.Target()));
}

TEST(SilentInstall, WritesTheUninstallerByteForByte) {
  struct Case {
    const char* name;
    int sections;
    BlockKind icon_kind;
  };
  // The two cases differ in both respects at once: sections with a compressed icon block, and no
  // sections with a stored one.
  const Case cases[] = {{"uninstaller_sections", 2, BlockKind::kCompressed},
                        {"uninstaller_no_sections", 0, BlockKind::kStored}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b(c.name);
    for (int i = 0; i < c.sections; ++i) b.s.AddSection("S", {b.OutDir("$INSTDIR"), b.Extract("f.txt", "f")});
    writer::UninstallScript u;
    u.header.name = u.Text("Silent Test");
    u.header.confirm_text = u.Text("This removes Silent Test.");
    u.instructions = {MakeInstruction(OP_SLEEP, 1)};
    // The range covers the single sleep instruction set just above.
    u.header.body = {0, 1};
    // An icon of our own, so the test sees it put in place.
    Bytes icon = writer::StubIcon(Stub());
    // Overwrites the 512 bytes at offsets 104 to 615 and keeps the rest of the stub's icon. The
    // cast keeps the low eight bits, so byte 104 becomes 3848 mod 256 = 8, and the pattern repeats
    // every 256 bytes.
    for (size_t i = 104; i < 616; ++i) icon[i] = static_cast<uint8_t>(i * 37);
    // The returned payload is kept because the expected file is built from it below, along with
    // the same stub and icon.
    Bytes payload = writer::AddUninstaller(b.s, b.data, Stub(), icon, u, "uninst.exe", c.icon_kind);
    // The install directory must exist for the uninstaller to be written there.
    if (c.sections == 0) b.s.header.init_hook = b.s.AddRange({b.OutDir("$INSTDIR")});
    ASSERT_EQ(RunSilently(b.Write()), 0);
    Bytes written = writer::ReadFile(b.Target("uninst.exe"));
    Bytes expected = writer::ExpectedUninstaller(Stub(), icon, writer::StubIconOffset(Stub()), payload);
    // Sizes are compared first, so a wrong length is reported as two numbers; the comparison after
    // it yields a plain true or false instead of printing both files.
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
    // It starts, verifies its checksum and loads its header: its uninstall
    // wizard opens (given its directory, it does not relaunch) and cancels.
    ProcessResult r = RunDriver({"start", "\"" + WinPath(b.Target("uninst.exe")) + "\" f=" + WinPath(b.Target()),
                                 "wait", "=Silent Test Uninstall: Confirmation", "20000", "click", "2", "exit",
                                 "20000"});
    // The leading newline ties the match to the start of a driver line. Button 2 cancels the
    // wizard, and a cancelled run ends with code 2.
    EXPECT_NE(r.output.find("\nexit 2"), std::string::npos) << r.output;
  }
}

TEST(SilentInstall, UninstallerProblemsLeaveTheInstalledFilesInPlace) {
  {
    // No icon block: no uninstaller at all.
    Builder b("uninstaller_none");
    b.s.AddSection("S", {b.OutDir("$INSTDIR"), b.Extract("f.txt", "f")});
    // Only the name is set, without AddUninstaller, and the run still has to end with 0.
    b.s.header.uninstaller_name = b.s.Text("uninst.exe");
    ASSERT_EQ(RunSilently(b.Write()), 0);
    EXPECT_EQ(Slurp(b.Target("f.txt")), "f");
    EXPECT_FALSE(fs::exists(b.Target("uninst.exe")));
  }
  {
    // A directory of the uninstaller's name: it cannot be created.
    Builder b("uninstaller_blocked");
    // Setting the output directory creates a directory called uninst.exe, and the file inside
    // keeps it from being empty when the uninstaller is due.
    b.s.AddSection("S", {b.OutDir("$INSTDIR\\uninst.exe"), b.Extract("inside.txt", "i")});
    writer::UninstallScript u;
    writer::AddUninstaller(b.s, b.data, Stub(), writer::StubIcon(Stub()), u, "uninst.exe");
    b.s.header.success_hook = b.s.AddRange({b.OutDir("$INSTDIR"), b.Extract("success.txt", "s")});
    // The run counts as installed (the success hook runs), but ends with the
    // exit code that says the uninstaller is missing.
    ASSERT_EQ(RunSilently(b.Write()), 3);
    EXPECT_TRUE(fs::is_directory(b.Target("uninst.exe")));
    EXPECT_EQ(Slurp(b.Target("success.txt")), "s");
  }
}

// A drive letter of the prefix mapped to a scratch directory, so that an
// install directory can be a drive root without touching the real root.
struct MappedDrive {
  MappedDrive(const std::string& letter, const std::string& target) {
    const char* prefix = std::getenv("WINEPREFIX");
    // The temporary string behind c_str() lives until the end of the full expression, by which
    // time its text has been copied into link.
    link = std::string(prefix ? prefix : (TopDir() + "/build/wineprefix").c_str()) + "/dosdevices/" + letter + ":";
    // A link left behind by an interrupted run would make the creation below throw. Removing a
    // symlink leaves the directory it points to alone.
    fs::remove(link);
    fs::create_directory_symlink(target, link);
  }
  // Runs on early returns as well, so a failed ASSERT does not leave the drive letter in the
  // prefix.
  ~MappedDrive() { fs::remove(link); }
  std::string link;
};

TEST(SilentInstall, ADriveRootInstallDirectoryGetsNoDoubledBackslash) {
  Builder b("uninstaller_root");
  // The directory must exist before the run, since it becomes the root of the drive and the
  // installer cannot create a root.
  fs::create_directories(b.Target());
  MappedDrive drive("q", b.Target());
  // Replaces the default set by the constructor. This path already ends in a backslash, so joining
  // a file name with another one would double it.
  b.s.header.default_install_dir = b.s.Text("Q:\\");  // not a usable directory, but the default stands
  b.s.AddSection("S", {b.OutDir("$INSTDIR"), b.Extract("f.txt", "f")});
  writer::UninstallScript u;
  writer::AddUninstaller(b.s, b.data, Stub(), writer::StubIcon(Stub()), u, "uninst.exe");
  ASSERT_EQ(RunSilently(b.Write()), 0);
  EXPECT_EQ(Slurp(b.Target("f.txt")), "f");
  EXPECT_TRUE(fs::is_regular_file(b.Target("uninst.exe")));
}

// Message box buttons, as the driver presses them.
constexpr int kOk = 1, kAbort = 3, kRetry = 4, kIgnore = 5;

// The installer is silent, yet these boxes still appear, because a failed file needs an answer.
TEST(SilentInstall, AFileThatCannotBeCreatedAsksAndEachAnswerDoesItsPart) {
  struct Case {
    const char* name;
    std::vector<int> buttons;
    int exit_code;
    bool success_hook;
  };
  const Case cases[] = {
      {"box_ignore", {kIgnore}, 0, true},
      {"box_retry_ignore", {kRetry, kRetry, kIgnore}, 0, true},
      {"box_abort", {kAbort}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b(c.name);
    // The first OutDir creates a directory named locked.bin, which makes the later extract of that
    // name fail however often it is retried. The second OutDir goes back to where the files
    // belong.
    b.s.AddSection("S", {b.OutDir("$INSTDIR\\locked.bin"), b.OutDir("$INSTDIR"), b.Extract("locked.bin", "x"),
                         b.Extract("after.txt", "a")});
    b.s.header.success_hook = b.s.AddRange({b.Extract("success.txt", "s")});
    b.s.header.failure_hook = b.s.AddRange({b.Extract("failure.txt", "f")});
    BoxesSeen seen = RunAnsweringBoxes(b.Write(), c.buttons);
    // Each box takes one button, so {kRetry, kRetry, kIgnore} must produce three boxes: every
    // retry fails again and asks anew. The check also guards the indexing below.
    ASSERT_EQ(seen.texts.size(), c.buttons.size()) << seen.driver_output;
    for (size_t i = 0; i < seen.texts.size(); ++i) {
      EXPECT_EQ(seen.titles[i], "Silent Test Setup");
      EXPECT_EQ(seen.texts[i], "Error opening file for writing:\r\n  \"" + WinPath(b.Target()) +
                                   "\\locked.bin\"\r\nHit abort to abort installation,\r\n"
                                   "retry to retry writing the file, or\r\nignore to skip this file");
    }
    EXPECT_EQ(seen.exit_code, c.exit_code) << seen.driver_output;
    // after.txt follows the blocked file in the same section, so it shows that ignore skips one
    // file only, while abort ends the section.
    EXPECT_EQ(fs::exists(b.Target("after.txt")), c.success_hook);
    EXPECT_EQ(fs::exists(b.Target("success.txt")), c.success_hook);
    EXPECT_EQ(fs::exists(b.Target("failure.txt")), !c.success_hook);
  }
}

TEST(SilentInstall, DamagedDataShowsItsBoxAndFails) {
  Builder b("box_damaged");
  // A stream that starts well and turns bad after its first stored block.
  Bytes stream = {0x78, 0xDA, 0x00, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o', 0x07, 0xFF};
  // The block starts with its length word, low byte first: 14 stream bytes with the top bit set
  // give 0x8000000E. The top bit marks the block as compressed; without it the bytes would be
  // copied out as they are.
  Bytes block = {static_cast<uint8_t>(stream.size()), 0, 0, 0x80};
  block.insert(block.end(), stream.begin(), stream.end());
  // AddRaw is used because the block already carries its own length word and a stream that Add
  // would not produce.
  int32_t damaged = b.data.AddRaw(block);
  b.s.AddSection("S", {b.OutDir("$INSTDIR"), MakeInstruction(OP_EXTRACT_FILE, 0, b.s.Text("bad.bin"), damaged, -1, -1),
                       b.Extract("after.txt", "a")});
  BoxesSeen seen = RunAnsweringBoxes(b.Write(), {kOk});
  ASSERT_EQ(seen.texts.size(), 1u) << seen.driver_output;
  EXPECT_EQ(seen.texts[0], "Error decompressing data! Installer corrupted.");
  EXPECT_EQ(seen.exit_code, 1);
  // The five bytes of "hello" decode before the error, so the file has been created by the time
  // the box appears.
  EXPECT_TRUE(fs::exists(b.Target("bad.bin")));  // the partial file stays
  EXPECT_FALSE(fs::exists(b.Target("after.txt")));
}

TEST(SilentInstall, AFullDiskShowsItsBoxAndFails) {
  Builder b("box_full_disk");
  fs::create_directories(b.Target());
  // Mounting over the target limits only the install directory to 64 KB; setup.exe lies one level
  // up and is unaffected. A failed mount skips the test with nothing to undo.
  if (mount("tmpfs", b.Target().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  }
  Bytes noise(300000);
  uint32_t x = 1;
  // A linear congruential generator with a fixed start gives the same bytes on every run. The
  // unsigned product wraps modulo 2^32 and the top byte is taken, so the first value is 1103527590
  // >> 24 = 65. The 300000 bytes cannot fit on the mounted file system.
  for (auto& byte : noise) byte = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  int32_t big = b.data.Add(noise, BlockKind::kCompressed);
  b.s.AddSection("S", {b.OutDir("$INSTDIR"), MakeInstruction(OP_EXTRACT_FILE, 0, b.s.Text("big.bin"), big, -1, -1)});
  b.s.header.default_install_dir = b.s.Text(WinPath(b.Target()));
  std::string exe = b.dir + "/setup.exe";
  writer::WriteFile(exe, Finish(b.s, b.data, DH_CHECKSUM));
  BoxesSeen seen = RunAnsweringBoxes(exe, {kOk});
  // Unmounted before the first ASSERT, which could return early and leave the mount behind. The
  // extracted files vanish with it, so only the box and the exit code are checked afterwards.
  umount(b.Target().c_str());
  ASSERT_EQ(seen.texts.size(), 1u) << seen.driver_output;
  EXPECT_EQ(seen.texts[0], "Extract: error writing to file big.bin");
  EXPECT_EQ(seen.exit_code, 1);
}

}  // namespace
}  // namespace quolvera::e2e
