// `quolvera check` on real installers built by the tool: the demo comes out
// clean, small products with one fault each are reported exactly, a failed
// install ends with exit code 2, and the wizard's pages are saved as real
// pictures. Every check makes its own prefix from one cached template
// (QUOLVERA_CHECK_CACHE, set by CMake), its own display and Wine session.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "e2e_support.h"

namespace quolvera::e2e {
namespace {

namespace fs = std::filesystem;

// The tests build small installers with the command-line tool, run its `check` command on them and
// compare the exit code and the report's text. `Product` and `Build` turn manifest text into a
// setup program, `Check` runs the command, and `Section` cuts one part out of the report so that
// it can be compared as a whole. The expected strings include the report's column spacing and line
// ends, so a change to its layout breaks tests here. The exit codes expected are 0 for a clean
// run, 1 when the uninstall leaves or takes too much, and 2 when the install itself fails. The
// last test also decodes the saved screenshots with `ReadPng` and looks at their pixels.
std::string Tool() { return BinDir() + "/quolvera"; }

// Creates the parent folders first, so a name may contain directories. The bytes are written as
// given, which the byte counts in the expected reports rely on. The temporary stream closes at the
// end of the statement, so the file is complete before any tool is started on it.
void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Builds the manifest text (with its files) in a scratch directory and
// returns the installer's path.
std::string Build(const std::string& name, const std::string& manifest,
                  const std::vector<std::pair<std::string, std::string>>& files = {}) {
  // The name becomes part of the scratch directory's name, so each test needs one of its own.
  std::string dir = ScratchDir("check_" + name);
  // The files go next to product.toml because the manifests name them by bare relative names such
  // as "a.txt".
  for (const auto& [file, content] : files) WriteText(dir + "/" + file, content);
  WriteText(dir + "/product.toml", manifest);
  std::string setup = dir + "/setup.exe";
  ProcessResult built = RunProcess({Tool(), "build", dir + "/product.toml", "-o", setup, "-q"});
  // An ASSERT cannot be used in a function that returns a value. After a failed build the path is
  // still returned, and the caller's own expectations then fail too, with `name` telling which
  // build it was.
  EXPECT_EQ(built.exit_code, 0) << name;
  return setup;
}

// The size of the uninstaller an installer writes, as the tool reports it.
size_t UninstallerSize(const std::string& setup) {
  // The result must stay in a named variable: `m` holds iterators into `r.output`, not copies of
  // the text.
  ProcessResult r = RunProcess({Tool(), "inspect", setup});
  std::smatch m;
  // Without a matching line the size counts as 0. A caller that adds the other files' bytes then
  // looks for a total that is too small, and its expectation fails instead of `stoul` throwing.
  if (!std::regex_search(r.output, m, std::regex(": uninstaller, ([0-9]+) bytes\n"))) return 0;
  return std::stoul(m[1].str());
}

// Passes the arguments on in their order after `check`. The exit code is left to the caller, since
// the tests expect 0, 1 or 2.
ProcessResult Check(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {Tool(), "check"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProcess(argv);
}

// The lines of the report from the one starting with `heading` up to the
// next line that does not start with a blank.
std::string Section(const std::string& report, const std::string& heading) {
  // The newline in front ties the heading to the start of a line, so the same words in the middle
  // of a line do not match. A heading on the report's very first line is not found either. The
  // text returned for a missing section differs from every expected one and shows in the failure
  // message what was absent.
  size_t at = report.find("\n" + heading);
  if (at == std::string::npos) return "(no " + heading + ")";
  std::string out;
  size_t line = at + 1;
  do {
    // The + 1 keeps the newline, so expected sections are written with one at the end of each
    // line. The heading does not start with a blank itself, which is why the loop tests only after
    // taking a line.
    size_t end = report.find('\n', line);
    out += report.substr(line, end - line + 1);
    line = end + 1;
  } while (line < report.size() && report[line] == ' ');
  return out;
}

TEST(Check, TheDemoIsClean) {
  std::string dir = ScratchDir("check_demo");
  std::string setup = dir + "/setup-silent.exe";
  ASSERT_EQ(
      RunProcess({Tool(), "build", TopDir() + "/examples/demo/demo.toml", "--silent", "-o", setup, "-q"}).exit_code, 0);
  ProcessResult r = Check({setup});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The demo is a machine-scope product: its shortcuts are every user's.
  const std::string menu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Quolvera Demo\\";
  const std::string app = "C:\\Program Files\\Quolvera Demo\\";
  for (const std::string& line : std::vector<std::string>{
           "    shortcut  " + menu + "Guide.lnk -> " + app + "docs\\guide.txt\n",
           "    shortcut  " + menu + "Quolvera Demo.lnk -> " + app + "app\\quolvera-demo.cmd\n",
           "    shortcut  " + menu + "Uninstall.lnk -> " + app + "uninstall.exe\n",
           "    file      " + app + "docs\\guide.txt  502 bytes\n",
           "    value     HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuolveraDemo  DisplayName = "
           "\"Quolvera Demo\"\n",
           "    value     HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuolveraDemo  InstallLocation "
           "= "
           "\"C:\\\\Program Files\\\\Quolvera Demo\"\n",
           "    key       HKCU\\Software\\Quolvera Demo\n",
           "uninstaller: " + app +
               "uninstall.exe (registered as HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\"
               "Uninstall\\QuolveraDemo\\UninstallString)\n",
           std::string("\nleftovers: none\nremoved though not installed: none\n"),
       }) {
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  }
  // The uninstaller's copy of itself and then its folder go at the next
  // restart, which the check carries out.
  const std::string done = R"( \(PendingFileRenameOperations\), done by a simulated restart\n)";
  const std::string copy_folder = R"(C:\\users\\[^\\]+\\Temp\\~KOVAu_[0-9A-F]{16})";
  EXPECT_TRUE(std::regex_search(r.output, std::regex("  restart   delete " + copy_folder + R"(\\A~KOVAu_\.exe)" + done +
                                                     "  restart   delete " + copy_folder + done)))
      << r.output;
  // The files hold the uninstaller and 2679 bytes; the keys and values are
  // the entry's and, below it, the list of installed files (with the
  // statement that the product created its owned folder, its shortcuts, its
  // registry value, the five folders the installation created and the
  // list's form).
  EXPECT_NE(r.output.find("added 10 files (" + std::to_string(UninstallerSize(setup) + 2679) +
                          " bytes), 5 folders, 3 shortcuts, 3 keys, 66 values\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("verdict: clean (exit code 0)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\ndeployment checks: 4 of 4 passed\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("  passed   [silent uninstall] \"" + app +
                          "uninstall.exe\" /silent: exit code 0, no window, "
                          "left nothing\n"),
            std::string::npos)
      << r.output;
}

// The text ends inside the [wizard] table, so whatever is appended must open with a table header
// of its own, or its keys would land in [wizard].
const char kProductHead[] = R"([product]
name = "NAME"
[wizard]
silent = true
install_dir = '$PROGRAMFILES\NAME'
)";

// A required component that installs app.txt, for the manifests that add to it.
const char kCoreWithApp[] = R"(
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "app.txt"
)";

std::string Product(const std::string& name, const std::string& rest) {
  std::string head = kProductHead;
  // The search starts from the beginning on each pass until no NAME is left, so `name` must not
  // contain "NAME" itself or the loop would not end. Only the head is changed; `rest` is appended
  // afterwards and keeps its text.
  for (size_t at; (at = head.find("NAME")) != std::string::npos;) head.replace(at, 4, name);
  return head + rest;
}

// What Wine changes by itself in a session is left out: an installer that
// changes nothing comes out clean, with nothing to report.
// The demo's 64-bit variant is checked in 64-bit Windows: asked for, or
// chosen from the installer itself. Its files are in the native Program Files
// folder, its entry in the 64-bit registry view, and nothing is left.
TEST(Check, TheDemosX64VariantIsCleanIn64BitWindows) {
  std::string dir = ScratchDir("check_demo_x64");
  std::string setup = dir + "/setup-x64-silent.exe";
  ASSERT_EQ(RunProcess({Tool(), "build", TopDir() + "/examples/demo/demo.toml", "-D", "arch=x64", "--silent", "-o",
                        setup, "-q"})
                .exit_code,
            0);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{setup, "--arch", "x64"}, std::vector<std::string>{setup}}) {
    ProcessResult r = Check(arguments);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    for (const std::string& line : std::vector<std::string>{
             ", 64-bit Windows, ready in ",
             "    file      C:\\Program Files\\Quolvera Demo\\docs\\guide.txt  502 bytes\n",
             "    key       HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuolveraDemo [64-bit "
             "view]\n",
             "    value     HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuolveraDemo [64-bit view]  "
             "InstallLocation = \"C:\\\\Program Files\\\\Quolvera Demo\"\n",
             "    shortcut  C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Quolvera Demo\\Guide.lnk -> "
             "C:\\Program Files\\Quolvera Demo\\docs\\guide.txt\n",
             "\nleftovers: none\nremoved though not installed: none\n",
         }) {
      EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    }
    EXPECT_EQ(r.output.find("Wow6432Node"), std::string::npos) << r.output;
  }
}

TEST(Check, AnInstallerThatDoesNothingIsClean) {
  std::string setup = Build("nothing", Product("Nothing", R"(
[[component]]
name = "Core"
required = true
steps = [ { op = "add_detail_line", text = "nothing to do" } ]
)"));
  ProcessResult r = Check({setup});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("  exit code 0 after "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("  added nothing\nleftovers: none\nremoved though not installed: none\n"), std::string::npos)
      << r.output;
  // No uninstall ran and no uninstaller was found (the deployment checks
  // below the verdict name the uninstall all the same).
  EXPECT_EQ(r.output.find("\nuninstall"), std::string::npos) << r.output;
}

TEST(Check, RawUninstallStepsThatForgetAFile) {
  // Both files are extracted by raw steps, and the uninstaller is told to delete only a.txt. That
  // leaves b.txt, whose "second file\n" is 12 bytes, and the folder that it keeps from being
  // empty.
  std::string setup = Build("forget", Product("Forget", R"(
[[component]]
name = "Core"
required = true
steps = [
  { op = "set_output_dir", dir = '$INSTDIR' },
  { op = "extract_file", source = "a.txt" },
  { op = "extract_file", source = "b.txt" },
]
[uninstaller]
before = [ { op = "delete_files", path = '$INSTDIR\a.txt' } ]
)"),
                            {{"a.txt", "first\n"}, {"b.txt", "second file\n"}});
  ProcessResult r = Check({setup});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_EQ(Section(r.output, "leftovers:"),
            "leftovers: 1 file (12 bytes), 1 folder\n"
            "  folder    C:\\Program Files\\Forget\n"
            "  file      C:\\Program Files\\Forget\\b.txt  12 bytes\n")
      << r.output;
  EXPECT_EQ(Section(r.output, "removed though not installed:"), "removed though not installed: none\n") << r.output;
  EXPECT_EQ(r.output.find("changed and not restored"), std::string::npos) << r.output;
  // The same in JSON.
  ProcessResult j = Check({setup, "--json"});
  EXPECT_EQ(j.exit_code, 1) << j.output;
  // JSON escapes each backslash, so the path carries two where the text report has one. The last
  // fragment spans two lines and so also fixes the indentation and that the size follows the path
  // directly.
  for (const char* text : {"\"schema\": \"quolvera-check/1\"", "\"verdict\": \"leftovers\"", "\"exit_code\": 1",
                           "\"path\": \"C:\\\\Program Files\\\\Forget\\\\b.txt\",\n        \"size\": 12"}) {
    EXPECT_NE(j.output.find(text), std::string::npos) << text << "\n" << j.output;
  }
}

TEST(Check, AnInstallThatLeavesARegistryValue) {
  // Two ways of writing to the registry are set against each other. The value under Software\Leave
  // is declared with uninstall = "key" and goes away, while the raw step's LEAVE_HOME stays. Only
  // a value is reported, not a key, because the Environment key is not new.
  std::string setup = Build("leave_value", Product("Leave", R"(
[[component]]
name = "Core"
required = true
steps = [
  { op = "write_reg_value", root = "HKCU", key = 'Environment', name = "LEAVE_HOME", data = '$INSTDIR' },
]
  [[component.files]]
  source = "readme.txt"
  [[component.registry]]
  root = "HKCU"
  key = 'Software\Leave'
  name = "Version"
  string = "1.0"
  uninstall = "key"
[uninstaller]
)"),
                            {{"readme.txt", "read me\n"}});
  ProcessResult r = Check({setup});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_EQ(Section(r.output, "leftovers:"),
            "leftovers: 1 value\n"
            "  value     HKCU\\Environment  LEAVE_HOME = \"C:\\\\Program Files\\\\Leave\"\n")
      << r.output;
  EXPECT_EQ(Section(r.output, "removed though not installed:"), "removed though not installed: none\n") << r.output;
}

// The folders that creating the targets made go with the uninstall: those
// between the install directory and a deeper target, a vendor's folder above
// a shared one, a directory's parents and a new shortcut group's.
TEST(Check, TheFoldersOfDeeperTargetsGoWithTheUninstall) {
  std::string setup = Build("deep", Product("Deep", R"(
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "deep.txt"
  target = '$INSTDIR\a\b\c'
  [[component.files]]
  source = "shared.txt"
  target = '$PROGRAMFILES\Deep Vendor\Shared'
  [[component.directories]]
  path = '$INSTDIR\data\cache'
  [[component.shortcuts]]
  path = '$SMPROGRAMS\Deep Vendor\Deep\Deep.lnk'
  target = '$INSTDIR\a\b\c\deep.txt'
[uninstaller]
)"),
                            {{"deep.txt", "deep\n"}, {"shared.txt", "shared\n"}});
  ProcessResult r = Check({setup});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("    file      C:\\Program Files\\Deep\\a\\b\\c\\deep.txt  5 bytes\n"), std::string::npos)
      << r.output;
  EXPECT_EQ(Section(r.output, "leftovers:"), "leftovers: none\n") << r.output;
  EXPECT_EQ(Section(r.output, "removed though not installed:"), "removed though not installed: none\n") << r.output;
  EXPECT_NE(r.output.find("verdict: clean (exit code 0)"), std::string::npos) << r.output;
}

TEST(Check, AnUninstallThatDeletesAFileTheInstallDidNotCreate) {
  std::string setup = Build("greedy", Product("Greedy", kCoreWithApp + std::string(R"(
[uninstaller]
after = [ { op = "delete_files", path = 'C:\Shared\settings.txt' } ]
)")),
                            {{"app.txt", "application\n"}});
  std::string staged = fs::path(setup).parent_path().string() + "/settings.txt";
  WriteText(staged, "the user's own settings\n");
  // The staged file is in the prefix without being the installer's work, so its loss counts as
  // removed though not installed. Its text is 24 bytes long, the size expected below.
  ProcessResult r = Check({setup, "--stage", staged + "=C:\\Shared\\settings.txt"});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("staged    C:\\Shared\\settings.txt (from " + staged + ")\n"), std::string::npos) << r.output;
  // With no leftovers, the exit code of 1 can only come from the removed file.
  EXPECT_EQ(Section(r.output, "leftovers:"), "leftovers: none\n") << r.output;
  EXPECT_EQ(Section(r.output, "removed though not installed:"),
            "removed though not installed: 1 file (24 bytes)\n"
            "  file      C:\\Shared\\settings.txt  24 bytes\n")
      << r.output;
  EXPECT_NE(r.output.find("problem: the uninstall removed things the install did not create\n"), std::string::npos)
      << r.output;
}

TEST(Check, AFailedInstallEndsWithTwo) {
  std::string setup = Build("fails", Product("Fails", kCoreWithApp + std::string(R"(
[hooks]
init = [ { op = "abort", text = "not on this machine" } ]
[uninstaller]
)")),
                            {{"app.txt", "application\n"}});
  ProcessResult r = Check({setup});
  EXPECT_EQ(r.exit_code, 2) << r.output;
  // Two exit codes are in play: the installer's own, 1 after the abort, and the check's, 2, which
  // says that the install failed.
  EXPECT_NE(r.output.find("  exit code 1 after "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("  added nothing\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("problem: the installer ended with exit code 1\n"), std::string::npos) << r.output;
  // After a failed install no uninstall run is reported.
  EXPECT_EQ(r.output.find("uninstall:"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("verdict: failed (exit code 2)"), std::string::npos) << r.output;
}

TEST(Check, TheInstallsRestartTimeOperationsAreReported) {
  std::string setup = Build("later", Product("Later", R"(
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "a.txt"
  [[component.files]]
  source = "b.txt"
  # b.txt is there, so the rename waits for the next restart.
  [[component.steps]]
  op = "rename"
  from = '$INSTDIR\a.txt'
  to = '$INSTDIR\b.txt'
  reboot = true
[uninstaller]
register = false
)"),
                            {{"a.txt", "new\n"}, {"b.txt", "old one\n"}});
  ProcessResult r = Check({setup});
  // A rename that waits for a restart is reported but is no fault, so the verdict stays clean.
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The uninstaller and the two files' 12 bytes.
  EXPECT_NE(r.output.find("  added 3 files (" + std::to_string(UninstallerSize(setup) + 12) +
                          " bytes), 1 folder, 1 value, 1 restart-time operation\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("    restart   rename C:\\Program Files\\Later\\a.txt to C:\\Program Files\\Later\\b.txt "
                          "(PendingFileRenameOperations)\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("\nleftovers: none\nremoved though not installed: none\n"), std::string::npos) << r.output;
}

TEST(Check, AnInstallThatDoesNotEndInTimeFails) {
  // `kCoreWithApp` ends within the Core component, so the [[component.steps]] table that follows
  // still belongs to it.
  std::string setup = Build("slow", Product("Slow", kCoreWithApp + std::string(R"(
  [[component.steps]]
  op = "sleep"
  ms = 60000
[uninstaller]
)")),
                            {{"app.txt", "application\n"}});
  // The step sleeps for 60 seconds against a limit of 3, so the limit is sure to be reached first.
  ProcessResult r = Check({setup, "--timeout", "3", "--json"});
  EXPECT_EQ(r.exit_code, 2) << r.output;
  for (const char* text : {"\"verdict\": \"failed\"", "\"timed_out\": true", "\"problem\": \"did not end within 3 s\"",
                           "\"problems\": [\"the install did not end within 3 s\"]", "\"uninstall\": null"}) {
    EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  }
}

TEST(Check, TheWizardsMessageBoxesGetTheirFirstButton) {
  // The manifest is written out in full because `Product` would make the installer silent.
  // Answering No jumps to .end and skips extra.txt, so that file's presence tells which button was
  // pressed.
  std::string setup = Build("ask", R"([product]
name = "Ask"
[wizard]
install_dir = '$PROGRAMFILES\Ask'
directory_text = ""
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "app.txt"
  [[component.steps]]
  op = "message_box"
  style = ["yes-no", "icon-question"]
  text = "Install the extras too?"
  button = "no"
  jump = ".end"
  [[component.files]]
  source = "extra.txt"
[uninstaller]
)",
                            {{"app.txt", "application\n"}, {"extra.txt", "extra\n"}});
  ProcessResult r = Check({setup, "--wizard"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The box is answered with Yes, its first button: the extras are installed.
  EXPECT_NE(r.output.find("  window    \"Ask Setup\" \"Install the extras too?\" -> &Yes\n"), std::string::npos)
      << r.output;
  // The report of the click alone would not prove that it took effect; the installed file does.
  EXPECT_NE(r.output.find("    file      C:\\Program Files\\Ask\\extra.txt  6 bytes\n"), std::string::npos) << r.output;
}

// A decoded 8-bit RGB PNG (the kind the check writes).
struct Picture {
  uint32_t width = 0, height = 0;
  // Rows from top to bottom, three bytes a pixel, without padding or the filter bytes of the PNG
  // rows.
  std::vector<uint8_t> rgb;
  // Empty when the picture was decoded, otherwise the reason it was not; the other fields then
  // hold no picture.
  std::string problem;
};

// PNG stores its numbers with the highest byte first: 00 00 04 00 is 1024. Each char goes through
// uint8_t because a signed one such as 0x89 would otherwise fill the upper bits with ones. The
// caller must make sure that four bytes are there.
uint32_t Big32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}

Picture ReadPng(const std::string& path) {
  Picture p;
  std::ifstream in(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 33 bytes are the 8 of the signature and the 25 of the IHDR chunk: 13 of data and 12 around
  // them.
  if (b.size() < 33 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0, {}, "no PNG signature"};
  std::string idat;
  // A chunk has a length, a type and a checksum of four bytes each around its data, so fewer than
  // 12 remaining bytes cannot hold one.
  for (size_t at = 8; at + 12 <= b.size();) {
    uint32_t length = Big32(b, at);
    std::string type = b.substr(at + 4, 4);
    if (at + 12 + length > b.size()) return {0, 0, {}, "a chunk runs past the end"};
    if (type == "IHDR") {
      p.width = Big32(b, at + 8);
      p.height = Big32(b, at + 12);
      // The chunk's data starts at `at + 8`, which puts the bit depth at 16, the colour type at 17
      // and the interlace method at 20. The row arithmetic below holds only for 8 bits, RGB and no
      // interlacing.
      if (b[at + 16] != 8 || b[at + 17] != 2 || b[at + 20] != 0) return {0, 0, {}, "not 8-bit RGB"};
    } else if (type == "IDAT") {
      // The IDAT chunks are pieces of a single zlib stream and can only be decompressed once
      // joined.
      idat += b.substr(at + 8, length);
    }
    at += 12 + length;
  }
  size_t stride = size_t{p.width} * 3;
  std::vector<uint8_t> raw((stride + 1) * p.height);
  uLongf raw_size = raw.size();
  // Each row has one filter byte before its pixels: at 1024 x 768 that is (3072 + 1) * 768 =
  // 2360064 bytes. `uncompress` sets `raw_size` to what it really wrote, so data that is too short
  // is rejected as well.
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      raw_size != raw.size()) {
    return {0, 0, {}, "bad image data"};
  }
  p.rgb.assign(stride * p.height, 0);
  for (uint32_t y = 0; y < p.height; ++y) {
    uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* src = &raw[y * (stride + 1) + 1];
    uint8_t* row = &p.rgb[y * stride];
    // Prediction uses the decoded row above, not the filtered one, so rows must be worked through
    // from the top.
    const uint8_t* up = y ? &p.rgb[(y - 1) * stride] : nullptr;
    for (size_t x = 0; x < stride; ++x) {
      // `a` is the same colour channel of the pixel to the left, `u` the one above and `c` the one
      // above and to the left. Outside the picture they count as 0.
      int a = x >= 3 ? row[x - 3] : 0, u = up ? up[x] : 0, c = (x >= 3 && up) ? up[x - 3] : 0;
      int predicted = 0;
      switch (filter) {
        case 0:
          predicted = 0;
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = u;
          break;
        case 3:
          predicted = (a + u) / 2;
          break;
        case 4: {
          // The Paeth filter takes the neighbour closest to a + u - c, preferring a, then u, on a
          // tie. With a = 10, u = 20 and c = 12 the distances are 8, 2 and 6, so u is chosen.
          int pa = std::abs(u - c), pb = std::abs(a - c), pc = std::abs(a + u - 2 * c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? u : c;
          break;
        }
        default:
          return {0, 0, {}, "bad row filter"};
      }
      // The sum wraps at 256, as the format requires: 250 + 10 is stored as 4.
      row[x] = static_cast<uint8_t>(src[x] + predicted);
    }
  }
  return p;
}

TEST(Check, TheWizardsPagesAreSavedAsPictures) {
  std::string dir = ScratchDir("check_wizard");
  std::string setup = dir + "/setup.exe";
  ASSERT_EQ(RunProcess({Tool(), "build", TopDir() + "/examples/demo/demo.toml", "-o", setup, "-q"}).exit_code, 0);
  std::string screens = dir + "/screens";
  ProcessResult r = Check({setup, "--wizard", "--screens", screens});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // Every page the wizards went through, in order, each with its picture.
  std::vector<std::string> want = {"01-install-quolvera-demo-1-0-setup-license-agreement.png",
                                   "02-install-quolvera-demo-1-0-setup-installation-options.png",
                                   "03-install-quolvera-demo-1-0-setup-destination-directory.png"};
  for (const std::string& name : want) {
    EXPECT_NE(r.output.find("[" + name + "]"), std::string::npos) << name << "\n" << r.output;
  }
  for (const char* title :
       {"Quolvera Demo 1.0 Setup: Completed\" -> Close [", "Quolvera Demo Uninstall: Confirmation\" -> Next > [",
        "Quolvera Demo Uninstall: Completed\" -> Close ["}) {
    EXPECT_NE(r.output.find(title), std::string::npos) << title << "\n" << r.output;
  }
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(screens)) files.push_back(e.path());
  // The three pages named above and the three matched by title make six; further pages are
  // allowed.
  EXPECT_GE(files.size(), 6u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    Picture p = ReadPng(file.string());
    // This has to end the test: a failed decode leaves `rgb` empty, and the code below indexes
    // into it.
    ASSERT_EQ(p.problem, "");
    // The check's display is 1024 x 768; Wine's desktop window fills it.
    EXPECT_EQ(p.width, 1024u);
    EXPECT_EQ(p.height, 768u);
    // Not blank: the desktop's colour in the corner, a window with text in the middle.
    std::set<uint32_t> colours;
    size_t differing = 0, middle = 0;
    const uint8_t* corner = &p.rgb[0];
    // The area is 480 x 270 pixels around the centre of the screen, 129600 in all, so more than
    // 64800 must differ from the corner.
    for (uint32_t y = 250; y < 520; ++y) {
      for (uint32_t x = 270; x < 750; ++x) {
        const uint8_t* px = &p.rgb[(size_t{y} * p.width + x) * 3];
        // Packing the three channels into one number lets the set count distinct colours.
        colours.insert(uint32_t{px[0]} << 16 | uint32_t{px[1]} << 8 | px[2]);
        differing += px[0] != corner[0] || px[1] != corner[1] || px[2] != corner[2];
        ++middle;
      }
    }
    EXPECT_GE(colours.size(), 8u);
    EXPECT_GT(differing, middle / 2);
  }
}

// Lines of the report's deployment checks: "  passed   [NAME] evidence".
std::string DeploymentLine(const std::string& report, const std::string& name) {
  size_t at = report.find(" [" + name + "] ");
  if (at == std::string::npos) return "(no check " + name + ")";
  size_t start = report.rfind('\n', at) + 1;
  return report.substr(start, report.find('\n', at) - start);
}

// The switches go to the installer after /silent: /dir= moves the install,
// /log= writes a log that nothing removes.
TEST(Check, TheArgumentsGoToTheInstaller) {
  std::string setup =
      Build("args", Product("Args", kCoreWithApp + std::string("[uninstaller]\n")), {{"app.txt", "application\n"}});
  ProcessResult r = Check({setup, "--args", "/log=C:\\setup-log.txt /dir=C:\\Elsewhere"});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("install: \"Q:\\setup.exe\" /silent /log=C:\\setup-log.txt /dir=C:\\Elsewhere\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("    file      C:\\Elsewhere\\app.txt  12 bytes\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("C:\\Program Files\\Args"), std::string::npos) << r.output;
  EXPECT_TRUE(std::regex_search(Section(r.output, "leftovers:"),
                                std::regex(R"(leftovers: 1 file \([0-9]+ bytes\)\n  file      C:\\setup-log\.txt  )")))
      << r.output;
}

const char kUpgradeHead[] = R"([product]
name = "Upgrade"
version = "VERSION"
publisher = "Quolvera Tests"
[wizard]
silent = true
install_dir = '$PROGRAMFILES\Upgrade'
[[component]]
name = "Core"
required = true
)";

std::string UpgradeProduct(const std::string& version, const std::string& rest) {
  std::string head = kUpgradeHead;
  head.replace(head.find("VERSION"), 7, version);
  return head + rest + "[uninstaller]\n";
}

// 1.0 installs a.txt and b.txt; 2.0 changes a.txt, adds c.txt and no longer
// has b.txt. The upgrade removes b.txt, which 1.0 recorded and 2.0 does not
// install, with the nodes of 1.0's list that named both, also where the
// manifest deletes it itself. A 1.0 that keeps b.txt on upgrade leaves it as
// it was, and the report says so (the uninstaller still knows it from 1.0's
// list of files, so the final uninstall takes it away).
TEST(Check, AnUpgradeReportsWhatItAddedChangedRemovedAndKept) {
  const std::string dir = "C:\\Program Files\\Upgrade\\";
  auto old_version = [](const std::string& name, const char* b_entry) {
    return Build(name, UpgradeProduct("1.0", std::string(R"(
  [[component.files]]
  source = "a.txt"
  [[component.files]]
  source = "b.txt"
)") + b_entry),
                 {{"a.txt", "one\n"}, {"b.txt", "dropped later\n"}});
  };
  const std::string b = "    file      " + dir + "b.txt  14 bytes\n";
  const std::string removed_b = "  removed 1 file (14 bytes), 4 values\n" + b;
  struct Case {
    const char* name;
    const char* old_entry;  // more of 1.0's b.txt entry
    const char* steps;
    std::string removed, kept, kept_check;
  } cases[] = {
      {"upgrade_drops", "", "", removed_b, "  kept from the old version, not written: nothing\n",
       "  passed   [the upgrade wrote every file of the old version] none was kept as it was"},
      {"upgrade_cleans", "", "  [[component.steps]]\n  op = \"delete_files\"\n  path = '$INSTDIR\\b.txt'\n",
       removed_b, "  kept from the old version, not written: nothing\n",
       "  passed   [the upgrade wrote every file of the old version] none was kept as it was"},
      {"upgrade_keeps", "  keep_on_upgrade = true\n", "", "  removed 2 values\n",
       "  kept from the old version, not written: 1 file (14 bytes)\n" + b,
       "  failed   [the upgrade wrote every file of the old version] kept as they were: " + dir + "b.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string old_setup = old_version(std::string(c.name) + "_old", c.old_entry);
    std::string setup = Build(c.name, UpgradeProduct("2.0", std::string(R"(
  [[component.files]]
  source = "a.txt"
  [[component.files]]
  source = "c.txt"
)") + c.steps),
                              {{"a.txt", "version two\n"}, {"c.txt", "new\n"}});
    ProcessResult r = Check({setup, "--upgrade-from", old_setup});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("upgrade from " + old_setup + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("old version's install: \"Q:\\old-setup.exe\" /silent\n  exit code 0"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\nupgrade: \"Q:\\setup.exe\" /silent\n  exit code 0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("    file      " + dir + "c.txt  4 bytes\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("    file      " + dir + "a.txt  12 bytes (was 4 bytes)\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("    value     HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Upgrade  "
                            "DisplayVersion = \"2.0\" (was \"1.0\")\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(c.removed), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.kept + "Add/Remove Programs: 1 entry\n  entry     "
                            "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Upgrade  "
                            "DisplayVersion = \"2.0\"\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(Section(r.output, "leftovers:"), "leftovers: none\n") << r.output;
    EXPECT_EQ(DeploymentLine(r.output, "the upgrade wrote every file of the old version"), c.kept_check) << r.output;
    EXPECT_EQ(
        DeploymentLine(r.output, "one entry after the upgrade"),
        "  passed   [one entry after the upgrade] 1 entry: "
        "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Upgrade (DisplayVersion \"2.0\"); the new "
        "version is \"2.0\"")
        << r.output;
  }
}

// The type is chosen on the components page: Minimal leaves the extras out,
// Full has them, and a type the installer does not offer fails the install.
TEST(Check, AnInstallTypeIsChosenInTheWizard) {
  std::string setup = Build("types", R"([product]
name = "Types"
[wizard]
install_dir = '$PROGRAMFILES\Types'
[[install_type]]
name = "Full"
[[install_type]]
name = "Minimal"
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "app.txt"
[[component]]
name = "Extras"
types = ["Full"]
  [[component.files]]
  source = "extra.txt"
[uninstaller]
)",
                            {{"app.txt", "application\n"}, {"extra.txt", "extra\n"}});
  const std::string extra = "    file      C:\\Program Files\\Types\\extra.txt  6 bytes\n";
  for (const char* type : {"Minimal", "Full"}) {
    SCOPED_TRACE(type);
    ProcessResult r = Check({setup, "--type", type});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("quolvera check " + setup + " (wizard)\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("  install type \"" + std::string(type) + "\" chosen\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("    file      C:\\Program Files\\Types\\app.txt  12 bytes\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find(extra) != std::string::npos, std::string(type) == "Full") << r.output;
  }
  ProcessResult r = Check({setup, "--type", "Everything", "--json"});
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_NE(r.output.find("\"problems\": [\"the install offers no install type \\\"Everything\\\" (it offers "
                          "\\\"Full\\\", \\\"Minimal\\\", \\\"Custom\\\")\"]"),
            std::string::npos)
      << r.output;
}

// The checks of a catalogue: an entry without QuietUninstallString, Publisher
// or DisplayVersion fails; a program that shows a window in a silent install
// fails it; one that keeps running after the installer fails its own check.
TEST(Check, TheDeploymentChecksFailWithTheirEvidence) {
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Bare";
  std::string manifest = Product("Bare", kCoreWithApp + std::string(R"(
  [[component.steps]]
  op = "write_reg_value"
  root = "HKLM"
  key = 'KEY'
  name = "DisplayName"
  data = "Bare"
  [[component.steps]]
  op = "write_reg_value"
  root = "HKLM"
  key = 'KEY'
  name = "UninstallString"
  data = '"$INSTDIR\uninstall.exe"'
[uninstaller]
register = false
after = [ { op = "delete_reg", root = "HKLM", key = 'KEY' } ]
)"));
  for (size_t at; (at = manifest.find("'KEY'")) != std::string::npos;) manifest.replace(at, 5, "'" + key + "'");
  std::string bare = Build("bare", manifest, {{"app.txt", "application\n"}});
  ProcessResult r = Check({bare, "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(
      r.output.find("\"check\": \"Add/Remove Programs entry\",\n      \"result\": \"failed\",\n      \"evidence\": "
                    "\"HKLM\\\\" +
                    std::regex_replace(key, std::regex(R"(\\)"), R"(\\)") +
                    ", DisplayName = \\\"Bare\\\"; no Publisher, no DisplayVersion, no QuietUninstallString; the "
                    "installer states no ProductVersion to compare DisplayVersion with\""),
      std::string::npos)
      << r.output;
  // With no quiet command registered, the uninstaller is started with /silent.
  EXPECT_NE(r.output.find("\"check\": \"silent uninstall\",\n      \"result\": \"passed\""), std::string::npos)
      << r.output;

  // A program the installer starts and waits for shows a dialog.
  const std::string fixture = TopDir() + "/build/win32/tests/driver/driver-fixture.exe";
  std::string window = Build("window", Product("Window", kCoreWithApp + std::string(R"(
  [[component.steps]]
  op = "run_process"
  command = 'C:\Tools\fixture.exe'
  wait = true
[uninstaller]
)")),
                             {{"app.txt", "application\n"}});
  r = Check({window, "--stage", fixture + "=C:\\Tools\\fixture.exe"});
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_EQ(
      DeploymentLine(r.output, "silent install"),
      "  failed   [silent install] \"Q:\\setup.exe\" /silent: showed a window in a silent run: \"Driver Fixture\"")
      << r.output;

  // A program the installer starts and does not wait for is still running.
  std::string running = Build("running", Product("Running", kCoreWithApp + std::string(R"(
  [[component.steps]]
  op = "run_process"
  command = 'C:\windows\notepad.exe'
[uninstaller]
)")),
                              {{"app.txt", "application\n"}});
  r = Check({running});
  EXPECT_EQ(DeploymentLine(r.output, "no program left running"),
            "  failed   [no program left running] still running after the installer ended: C:\\windows\\notepad.exe")
      << r.output;
  EXPECT_NE(r.output.find("  running   C:\\windows\\notepad.exe (still, after the installer ended)\n"),
            std::string::npos)
      << r.output;
}

// Progress lines go to stderr, with the seconds since the start; --quiet
// silences them and leaves the report as it is.
TEST(Check, ProgressGoesToStderrUnlessQuiet) {
  std::string setup = Build("progress", Product("Progress", kCoreWithApp + std::string("[uninstaller]\n")),
                            {{"app.txt", "application\n"}});
  auto stderr_of = [&](const std::string& flags) {
    return RunProcess({"sh", "-c", "'" + Tool() + "' check '" + setup + "' " + flags + " 2>&1 >/dev/null"}).output;
  };
  std::string progress = stderr_of("");
  for (const char* line :
       {R"(quolvera check: [0-9]+\.[0-9] s: install: "Q:\\setup\.exe" /silent\n)",
        R"(quolvera check: [0-9]+\.[0-9] s: install ended: exit code 0\n)",
        R"(quolvera check: [0-9]+\.[0-9] s: uninstall: "C:\\Program Files\\Progress\\uninstall\.exe" /silent\n)",
        R"(quolvera check: [0-9]+\.[0-9] s: uninstall ended: exit code 0\n)",
        R"(quolvera check: [0-9]+\.[0-9] s: done: clean\n)"}) {
    EXPECT_TRUE(std::regex_search(progress, std::regex(line))) << line << "\n" << progress;
  }
  EXPECT_EQ(stderr_of("--quiet"), "");
}

}  // namespace
}  // namespace quolvera::e2e
