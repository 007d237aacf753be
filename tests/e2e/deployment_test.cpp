// Installers as deployment tools run them, under Wine: signed with a
// throwaway certificate, started with /silent, /log= and /dir=, uninstalled
// by a caller that waits for the uninstaller's process, every exit code of the
// table from a real run, and a silent install onto a full disk.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "e2e_support.h"
#include "exit_codes.h"
#include "uninstaller.h"

namespace quolvera::e2e {
namespace {

using writer::BlockKind;
using writer::MakeInstruction;
namespace fs = std::filesystem;

// A small product: two files, a detail line, a message box whose default
// button (No) decides whether a third file is written, and an uninstaller
// that removes everything again.
struct Product {
  // ScratchDir empties the directory first, so two products in use at the same time need different
  // names. The default install directory lies inside it, which is why tests look for it as dir +
  // "/default".
  explicit Product(const std::string& name) : dir(ScratchDir(name)) {
    s.header.name = s.Text("Deploy Test");
    s.header.caption = s.Text("Deploy Test Setup");
    s.header.directory_text = s.Text("Deploy Test goes into this folder.");
    s.header.default_install_dir = s.Text(WinPath(dir) + "\\default");
  }
  // Stores the content as a compressed block and puts the position that Add returns into the
  // instruction, so the number has a meaning only together with this product's own data.
  Instruction Extract(const std::string& name, const std::string& content) {
    int32_t block = data.Add(Bytes(content.begin(), content.end()), BlockKind::kCompressed);
    return MakeInstruction(OP_EXTRACT_FILE, 0, s.Text(name), block, -1, -1);
  }
  // 0x104 is 0x100, the second button as default, plus 4, the Yes and No buttons; 6 is the code of
  // Yes. A silent run takes No and writes no.txt, a run answered with Yes leaves it out, so that
  // file shows which answer was used.
  void AddBody() {
    // MB_YESNO | MB_DEFBUTTON2: Yes jumps over the extraction of no.txt.
    s.AddSection("Core", {MakeInstruction(OP_SET_OUTPUT_DIR, s.Text("$INSTDIR")), Extract("a.txt", "alpha"),
                          Extract("b.txt", "beta"), MakeInstruction(OP_ADD_DETAIL_LINE, s.Text("Core is in place")),
                          MakeInstruction(OP_MESSAGE_BOX, 0x104, s.Text("Install the extra file?"), 6, 1),
                          Extract("no.txt", "the default answer was No")});
  }
  // Call it after AddBody when both are used: the first test expects the uninstaller's log line
  // after the last extraction.
  void AddUninstaller() {
    writer::UninstallScript u;
    u.header.name = u.Text("Deploy Test");
    u.header.confirm_text = u.Text("This removes Deploy Test.");
    // The files go first so that the directory is empty when its turn comes. no.txt is listed
    // although an install answered with Yes has none.
    u.instructions = {
        MakeInstruction(OP_DELETE_FILES, u.Text("$INSTDIR\\a.txt"), 0),
        MakeInstruction(OP_DELETE_FILES, u.Text("$INSTDIR\\b.txt"), 0),
        MakeInstruction(OP_DELETE_FILES, u.Text("$INSTDIR\\no.txt"), 0),
        MakeInstruction(OP_DELETE_FILES, u.Text("$INSTDIR\\uninst.exe"), 0),
        MakeInstruction(OP_REMOVE_DIR, u.Text("$INSTDIR"), 0),
    };
    // Start and count of the instructions to run, here 0 and 5. It is taken from the list, so it
    // has to be set after the list is filled.
    u.header.body = {0, static_cast<int32_t>(u.instructions.size())};
    writer::AddUninstaller(s, data, Stub(), writer::StubIcon(Stub()), u, "uninst.exe");
  }
  // Finish adds the script's header to data as one more block, so this comes last and once per
  // product: content added later would be missing from the file, and a second call would store a
  // second header.
  std::string Write(const std::string& name = "setup.exe") {
    std::string path = dir + "/" + name;
    writer::WriteFile(path, Finish(s, data, DH_CHECKSUM));
    return path;
  }
  std::string dir;
  writer::InstallScript s;
  writer::DataArea data;
};

TEST(Deployment, SilentDirAndLogSwitchesThenAWaitedSilentUninstall) {
  Product p("deploy_switches");
  p.AddBody();
  p.AddUninstaller();
  std::string setup = p.Write();
  std::string target = p.dir + "/My Target  Dir";  // two blanks kept as given
  std::string log = p.dir + "/setup.log";
  // Names without case; /dir= last, the rest of the line its path.
  UnattendedRun run =
      RunUnattended(Quoted(setup) + " unrelated text /SILENT /Log=" + WinPath(log) + " /dir=" + WinPath(target));
  EXPECT_FALSE(run.window_seen) << run.output;
  EXPECT_EQ(run.exit_code, kExitSuccess) << run.output;
  EXPECT_EQ(Slurp(target + "/a.txt"), "alpha");
  EXPECT_EQ(Slurp(target + "/no.txt"), "the default answer was No");
  EXPECT_FALSE(fs::exists(p.dir + "/default"));
  const std::string t = WinPath(target);
  EXPECT_EQ(LogLines(log), (std::vector<std::string>{
                               "Output directory: " + t,
                               "Extract: a.txt",
                               "Extract: b.txt",
                               "Core is in place",
                               "Message: Install the extra file?",
                               "Answered without showing it: No",
                               "Extract: no.txt",
                               "Created uninstaller: uninst.exe",
                               "Exit code: 0",
                           }));

  // The uninstaller with /silent, its caller waiting for the process it
  // started: the exit code comes when everything is removed, the uninstaller
  // itself included.
  std::string uninstall_log = p.dir + "/uninstall.log";
  ASSERT_TRUE(fs::exists(target + "/uninst.exe"));
  UnattendedRun removal =
      RunUnattended(Quoted(target + "/uninst.exe") + " /silent /log=\"" + WinPath(uninstall_log) + "\"");
  EXPECT_FALSE(removal.window_seen) << removal.output;
  EXPECT_EQ(removal.exit_code, kExitSuccess) << removal.output;
  EXPECT_FALSE(fs::exists(target + "/uninst.exe"));
  EXPECT_FALSE(fs::exists(target)) << "the install directory is left";
  EXPECT_EQ(LogLines(uninstall_log), (std::vector<std::string>{
                                         "Delete file: " + t + "\\a.txt",
                                         "Delete file: " + t + "\\b.txt",
                                         "Delete file: " + t + "\\no.txt",
                                         "Delete file: " + t + "\\uninst.exe",
                                         "Removing directory: " + t,
                                         "Exit code: 0",
                                     }));
}

// ---------------------------------------------------------------------------
// The forms of /dir= and /log=

// Every path below dir, relative to it: what a run left there.
std::set<std::string> Tree(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(entry.path(), dir));
  return names;
}

// Empties dir but for its setup.exe.
void KeepOnlySetup(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename() != "setup.exe") fs::remove_all(entry.path());
  }
}

TEST(Deployment, QuotedAndNormalizedDirSwitchesInstallWhereTheyName) {
  Product p("deploy_dir_forms");
  p.AddBody();
  std::string setup = p.Write();
  const std::string w = WinPath(p.dir);
  struct Case {
    std::string arguments;
    std::string installed;  // below p.dir
  };
  const Case cases[] = {
      {"/dir=\"" + w + "\\Program Files\\Tools\" /silent", "Program Files/Tools"},
      {"\"/dir=" + w + "\\d q\" /silent", "d q"},
      {"/silent /dir=" + w + "\\dtrail   ", "dtrail"},
      {"/silent /dir=" + w + "\\ddots..", "ddots"},
      {"/silent /dir=" + w + "\\sub\\d2\\..\\..\\dd", "dd"},
      {"/silent \"/dir=" + w + "\\.\\dot\\.\\here\\.\"", "dot/here"},
      {"/silent /dir=Z:" + p.dir + "/forward/slashes", "forward/slashes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    KeepOnlySetup(p.dir);
    UnattendedRun run = RunUnattended(Quoted(setup) + " " + c.arguments);
    EXPECT_FALSE(run.window_seen) << run.output;
    EXPECT_EQ(run.exit_code, kExitSuccess) << run.output;
    // Nothing else: no default directory, no level that ".." left, no name
    // with the trailing blanks or dots.
    std::set<std::string> expected = {"setup.exe"};
    for (fs::path level = c.installed; !level.empty(); level = level.parent_path()) expected.insert(level);
    for (const char* file : {"a.txt", "b.txt", "no.txt"}) expected.insert(c.installed + "/" + file);
    EXPECT_EQ(Tree(p.dir), expected);
  }
}

TEST(Deployment, ADirSwitchThatCannotBeAnInstallDirectoryEndsTheRunBeforeAnythingIsWritten) {
  Product p("deploy_dir_refused");
  p.s.header.init_hook = p.s.AddRange({MakeInstruction(OP_ADD_DETAIL_LINE, p.s.Text("init hook ran"))});
  p.AddBody();
  std::string setup = p.Write();
  const std::string w = WinPath(p.dir);
  std::string deep = w;  // about 300 characters: longer than a directory can be
  while (deep.size() < 300) deep += "\\abcdefghi";
  const std::string values[] = {
      "relative\\dir",
      "\"relative dir\"",
      "C:relative",
      "\\rooted\\without\\drive",
      w + "\\" + std::string(2000, 'x'),
      deep,
      "\\\\server\\share",
      "C:\\",
      "C:\\up\\..",
      w + "\\a|b",
      w + "\\star*",
      w + "\\x:stream",
      "",
      "\"\"",
  };
  const std::string log = p.dir + "/refused.log";
  for (const std::string& value : values) {
    SCOPED_TRACE(value.substr(0, 80));
    KeepOnlySetup(p.dir);
    UnattendedRun run = RunUnattended(Quoted(setup) + " /silent /log=" + Quoted(log) + " /dir=" + value);
    EXPECT_FALSE(run.window_seen) << run.output;
    EXPECT_EQ(run.exit_code, kExitBadInstallDir) << run.output;
    EXPECT_EQ(LogLines(log), (std::vector<std::string>{"Error: Invalid /dir= install directory", "Exit code: 17"}));
    EXPECT_EQ(Tree(p.dir), (std::set<std::string>{"setup.exe", "refused.log"}));
  }
  // In the wizard, a box says so, and the run ends the same way.
  KeepOnlySetup(p.dir);
  MessageBoxSeen seen = RunExpectingMessageBox(setup, 20000, " /dir=relative\\dir");
  EXPECT_EQ(seen.text, "Invalid /dir= install directory") << seen.driver_output;
  EXPECT_EQ(seen.exit_code, kExitBadInstallDir) << seen.driver_output;
  EXPECT_EQ(Tree(p.dir), (std::set<std::string>{"setup.exe"}));
}

TEST(Deployment, AFailedInstallRemovesTheDirectoriesItCreatedThatAreStillEmpty) {
  Product p("deploy_failed_cleanup");
  p.s.header.directory_text = -1;  // the wizard goes straight to the install page
  p.s.AddSection("Core",
                 {MakeInstruction(OP_SET_OUTPUT_DIR, p.s.Text("$INSTDIR\\data")), p.Extract("data.txt", "stays"),
                  MakeInstruction(OP_CREATE_DIR, p.s.Text("$INSTDIR\\empty\\deeper")),
                  MakeInstruction(OP_CREATE_DIR, p.s.Text("$INSTDIR\\existing\\new")),
                  MakeInstruction(OP_ABORT, p.s.Text("It broke."))});
  std::string setup = p.Write();
  Product only_folders("deploy_failed_cleanup_folders");
  only_folders.s.header.directory_text = -1;
  only_folders.s.AddSection("Core", {MakeInstruction(OP_CREATE_DIR, only_folders.s.Text("$INSTDIR\\x\\y")),
                                     MakeInstruction(OP_SET_OUTPUT_DIR, only_folders.s.Text("$INSTDIR\\z")),
                                     MakeInstruction(OP_ABORT, only_folders.s.Text("It broke."))});
  std::string folders_setup = only_folders.Write();

  struct Road {
    std::function<int(const std::string& exe, const std::string& target)> run;
    int failed_code;
  };
  const Road roads[] = {
      {[](const std::string& exe, const std::string& target) {
         return RunUnattended(Quoted(exe) + " /silent /dir=" + WinPath(target)).exit_code;
       },
       kExitCancelled},
      {[](const std::string& exe, const std::string& target) {
         // After the failure only Cancel is left.
         ProcessResult r = RunDriver({"start", Quoted(exe) + " /dir=" + WinPath(target), "wait",
                                      "=Deploy Test Setup: Installing Files", "20000", "waittext", "1026", "It broke.",
                                      "20000", "sleep", "200", "click", "2", "exit", "20000"});
         return LastExit(r.output);
       },
       kExitClosedAfterFailure},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.failed_code);
    // A directory that holds a file stays, and so does one that was there
    // before; the empty ones the run created go.
    KeepOnlySetup(p.dir);
    fs::create_directories(p.dir + "/target/existing");
    EXPECT_EQ(road.run(setup, p.dir + "/target"), road.failed_code);
    EXPECT_EQ(Tree(p.dir),
              (std::set<std::string>{"setup.exe", "target", "target/data", "target/data/data.txt", "target/existing"}));
    // Nothing but directories: the install directory goes too.
    KeepOnlySetup(only_folders.dir);
    EXPECT_EQ(road.run(folders_setup, only_folders.dir + "/new/target"), road.failed_code);
    EXPECT_EQ(Tree(only_folders.dir), (std::set<std::string>{"setup.exe"}));
  }
  // A share path that passes the install-path test but cannot be reached
  // fails like any other install, and leaves nothing behind.
  KeepOnlySetup(only_folders.dir);
  UnattendedRun unc = RunUnattended(Quoted(folders_setup) + " /silent /dir=\\\\nosuchserver\\share\\dir");
  EXPECT_FALSE(unc.window_seen) << unc.output;
  EXPECT_EQ(unc.exit_code, kExitCancelled) << unc.output;
  EXPECT_EQ(Tree(only_folders.dir), (std::set<std::string>{"setup.exe"}));
}

TEST(Deployment, TheLogSwitchQuotedAsAWholeReplacesAnExistingLog) {
  Product p("deploy_log_forms");
  p.AddBody();
  std::string setup = p.Write();
  std::string log = p.dir + "/a b.log";
  std::ofstream(log) << "a line of an earlier run that is longer than the new log\r\n"
                     << std::string(4000, '-') << "\r\n";
  UnattendedRun run = RunUnattended(Quoted(setup) + " \"/log=" + WinPath(log) + "\" /silent");
  EXPECT_FALSE(run.window_seen) << run.output;
  EXPECT_EQ(run.exit_code, kExitSuccess) << run.output;
  std::vector<std::string> lines = LogLines(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Output directory: " + WinPath(p.dir) + "\\default");
  EXPECT_EQ(lines.back(), "Exit code: 0");
  EXPECT_EQ(Slurp(log).find("earlier run"), std::string::npos) << "the old log is kept";

  // A value of 1,024 characters or more cannot be a log file's name.
  const std::string w = WinPath(p.dir) + "\\";
  for (size_t length : {size_t{1024}, size_t{2000}}) {
    SCOPED_TRACE(length);
    const std::string value = w + std::string(length - w.size(), 'x');
    UnattendedRun too_long = RunUnattended(Quoted(setup) + " /silent \"/log=" + value + "\"");
    EXPECT_FALSE(too_long.window_seen) << too_long.output;
    EXPECT_EQ(too_long.exit_code, kExitLogFailed) << too_long.output;
    UnattendedRun unquoted = RunUnattended(Quoted(setup) + " /log=" + value + " /silent");
    EXPECT_EQ(unquoted.exit_code, kExitLogFailed) << unquoted.output;
  }
}

TEST(Deployment, AnInstallerBuiltSilentKeepsItsBoxesWithoutTheSwitch) {
  // Built silent and double-clicked: the script's box is shown (and answered
  // here with Yes); with /silent the same file shows nothing.
  Product p("deploy_built_silent");
  p.s.header.silent = 1;
  p.AddBody();
  std::string setup = p.Write();
  BoxesSeen boxes = RunAnsweringBoxes(setup, {6});
  // Stops unless there was exactly one box, since the next line reads the first element.
  ASSERT_EQ(boxes.texts.size(), 1u) << boxes.driver_output;
  EXPECT_EQ(boxes.texts[0], "Install the extra file?");
  EXPECT_EQ(boxes.exit_code, 0);
  EXPECT_FALSE(fs::exists(p.dir + "/default/no.txt"));  // Yes jumped over it
  // Clears the first install, so that the files the second run is judged by come from that run
  // alone.
  fs::remove_all(p.dir + "/default");
  UnattendedRun run = RunUnattended(Quoted(setup) + " /silent");
  EXPECT_FALSE(run.window_seen) << run.output;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(fs::exists(p.dir + "/default/no.txt"));
}

TEST(Deployment, UnderSilentAFileThatCannotBeCreatedIsAnsweredAbortWithoutABox) {
  // A folder holds the file's name: the file cannot be created, and the box
  // of Abort, Retry and Ignore takes its default, Abort.
  Product p("deploy_silent_write_error");
  p.AddBody();
  std::string setup = p.Write();
  fs::create_directories(p.dir + "/default/b.txt");
  std::string log = p.dir + "/setup.log";
  UnattendedRun run = RunUnattended(Quoted(setup) + " /silent /log=" + WinPath(log));
  EXPECT_FALSE(run.window_seen) << run.output;
  EXPECT_EQ(run.exit_code, kExitCancelled) << run.output;
  EXPECT_EQ(Slurp(p.dir + "/default/a.txt"), "alpha");
  EXPECT_FALSE(fs::exists(p.dir + "/default/no.txt"));
  const std::string b = WinPath(p.dir + "/default/b.txt");
  EXPECT_EQ(Slurp(log), "Output directory: " + WinPath(p.dir + "/default") +
                            "\r\nExtract: a.txt\r\nMessage: Error opening file for writing:\r\n  \"" + b +
                            "\"\r\nHit abort to abort installation,\r\nretry to retry writing the file, or\r\n"
                            "ignore to skip this file\r\nAnswered without showing it: Abort\r\n"
                            "Aborted when couldn't write file: " +
                            b + "\r\nExit code: 1\r\n");
}

TEST(Deployment, TheWaitingCallerOfTheUninstallWizardGetsItsResult) {
  Product p("deploy_wizard_uninstall");
  p.s.header.silent = 1;
  p.AddBody();
  p.AddUninstaller();
  // Installed silently because the wizard under test is the uninstaller's; both runs below start
  // from this one install.
  ASSERT_EQ(RunUnattended(Quoted(p.Write()) + " /silent").exit_code, 0);
  std::string uninstaller = p.dir + "/default/uninst.exe";
  // Cancelled on the confirmation page: the started process ends with 2, and
  // nothing is removed, the uninstaller included.
  ProcessResult cancelled = RunDriver({"start", Quoted(uninstaller), "follow", "=Deploy Test Uninstall: Confirmation",
                                       "20000", "click", "2", "exit", "30000"});
  EXPECT_EQ(LastExit(cancelled.output), kExitClosedAfterFailure) << cancelled.output;
  // Besides being a check, this is what the next run needs, as it starts the same file.
  EXPECT_TRUE(fs::exists(uninstaller));
  // Through the wizard to the end: 0, and the install directory is gone.
  ProcessResult removed =
      RunDriver({"start", Quoted(uninstaller), "follow", "=Deploy Test Uninstall: Confirmation", "20000", "click", "1",
                 "wait", "=Deploy Test Uninstall: Completed", "30000", "click", "1", "exit", "30000"});
  EXPECT_EQ(LastExit(removed.output), kExitSuccess) << removed.output;
  EXPECT_FALSE(fs::exists(p.dir + "/default"));
}

// ---------------------------------------------------------------------------
// Signing

struct Certificate {
  // The password has a default, so a Certificate made from the two paths alone still carries it.
  // The same value encrypts the key and later unlocks it for signing.
  std::string cert, key, password = "throwaway-test-password";
};

// The certificate is self-signed, so osslsigncode can be given the same file as its CA. A failure
// is reported with EXPECT because the ASSERT macros return without a value and do not compile in a
// function that returns one.
Certificate MakeCertificate(const std::string& dir) {
  Certificate c{dir + "/cert.pem", dir + "/key.pem"};
  ProcessResult r =
      RunProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "2", "-subj",
                  "/CN=Quolvera Test Publisher", "-keyout", c.key, "-out", c.cert, "-passout", "pass:" + c.password});
  EXPECT_EQ(r.exit_code, 0) << "openssl could not make the test certificate";
  return c;
}

// A product of one file, readme.txt with the given text, installed into
// target: dir/product.toml and its payload.
std::string WriteProduct(const std::string& dir, const std::string& readme, const std::string& target) {
  fs::create_directories(dir + "/payload");
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // build reads it.
  std::ofstream(dir + "/payload/readme.txt") << readme;
  const std::string install_dir = WinPath(target);
  std::string path = dir + "/product.toml";
  std::ofstream m(path);
  // The install path goes between single quotes, which in TOML take backslashes as they are; in
  // double quotes the backslashes of a Windows path would start escapes.
  m << "[product]\nname = \"Signed Test\"\n\n"
       "[wizard]\ninstall_dir = '"
    << install_dir
    << "'\n\n"
       "[[component]]\nname = \"Core\"\nrequired = true\n\n"
       "  [[component.files]]\n  source = \"payload/*\"\n  target = '$INSTDIR'\n\n"
       "[uninstaller]\nfile = \"uninstall.exe\"\n";
  // Returning closes m, which writes out the rest of the manifest before the caller builds from
  // it.
  return path;
}

TEST(Deployment, ASignedInstallerVerifiesInstallsAndUninstalls) {
  std::string dir = ScratchDir("deploy_signed");
  Certificate c = MakeCertificate(dir);
  std::string target = dir + "/signed target";
  std::string manifest = WriteProduct(dir, "signed payload", target);
  std::string setup = dir + "/setup.exe";
  setenv("QUOLVERA_TEST_KEY_PASSWORD", c.password.c_str(), 1);
  ProcessResult built = RunProcess({BinDir() + "/quolvera", "build", manifest, "-o", setup, "-q", "--certificate",
                                    c.cert, "--key", c.key, "--password-env", "QUOLVERA_TEST_KEY_PASSWORD"});
  unsetenv("QUOLVERA_TEST_KEY_PASSWORD");
  ASSERT_EQ(built.exit_code, 0);

  ProcessResult checked = RunProcess({"osslsigncode", "verify", "-CAfile", c.cert, "-in", setup});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
  EXPECT_NE(checked.output.find("Signature verification: ok"), std::string::npos) << checked.output;
  ProcessResult verified = RunProcess({BinDir() + "/quolvera", "verify", setup});
  EXPECT_EQ(verified.exit_code, 0) << verified.output;
  EXPECT_NE(verified.output.find("signed: certificate table of"), std::string::npos) << verified.output;

  // Silently, and its uninstaller (started by a waiting caller) removes
  // everything.
  UnattendedRun run = RunUnattended(Quoted(setup) + " /silent");
  EXPECT_FALSE(run.window_seen) << run.output;
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Slurp(target + "/readme.txt"), "signed payload");
  ASSERT_TRUE(fs::exists(target + "/uninstall.exe"));
  // The installed uninstaller is the signed one the installer carries.
  ProcessResult uninstaller_checked = RunProcess({"osslsigncode", "verify", "-CAfile", c.cert, "-in", target + "/uninstall.exe"});
  EXPECT_EQ(uninstaller_checked.exit_code, 0) << uninstaller_checked.output;
  UnattendedRun removal = RunUnattended(Quoted(target + "/uninstall.exe") + " /silent");
  EXPECT_EQ(removal.exit_code, 0) << removal.output;
  EXPECT_FALSE(fs::exists(target)) << "left after the uninstall";

  // Through the wizard, and its uninstaller's wizard.
  ProcessResult wizard =
      RunDriver({"start", Quoted(setup), "wait", "=Signed Test Setup: Destination Directory", "20000", "click", "1",
                 "wait", "=Signed Test Setup: Completed", "30000", "click", "1", "exit", "30000"});
  EXPECT_EQ(LastExit(wizard.output), 0) << wizard.output;
  EXPECT_EQ(Slurp(target + "/readme.txt"), "signed payload");
  uninstaller_checked = RunProcess({"osslsigncode", "verify", "-CAfile", c.cert, "-in", target + "/uninstall.exe"});
  EXPECT_EQ(uninstaller_checked.exit_code, 0) << uninstaller_checked.output;
  ProcessResult uninstalled =
      RunDriver({"start", Quoted(target + "/uninstall.exe"), "follow", "=Signed Test Uninstall: Confirmation", "20000",
                 "click", "1", "wait", "=Signed Test Uninstall: Completed", "30000", "click", "1", "exit", "30000"});
  EXPECT_EQ(LastExit(uninstalled.output), 0) << uninstalled.output;
  EXPECT_FALSE(fs::exists(target)) << "left after the uninstall wizard";

  // Data altered after signing: the box, and its exit code.
  Bytes damaged = writer::ReadFile(setup);
  size_t at = 0;
  while (at + 32 <= damaged.size() && !CheckDataHeader(damaged.data() + at)) at += kUnitSize;
  ASSERT_LT(at + 64, damaged.size());
  damaged[at + 40] ^= 0x10;
  std::string damaged_path = dir + "/damaged.exe";
  writer::WriteFile(damaged_path, damaged);
  MessageBoxSeen seen = RunExpectingMessageBox(damaged_path);
  EXPECT_EQ(seen.text, "Installer CRC invalid") << seen.driver_output;
  EXPECT_EQ(seen.exit_code, kExitCrcInvalid);
  UnattendedRun silent_damaged = RunUnattended(Quoted(damaged_path) + " /silent");
  EXPECT_FALSE(silent_damaged.window_seen) << silent_damaged.output;
  EXPECT_EQ(silent_damaged.exit_code, kExitCrcInvalid);
}

// Builds first and signs afterwards with osslsigncode, then asks of the result what the one-step
// test asks: it verifies, installs silently and is removed again without leftovers.
TEST(Deployment, TheTwoStepSigningRecipeGivesTheSameKindOfFile) {
  std::string dir = ScratchDir("deploy_two_step");
  Certificate c = MakeCertificate(dir);
  std::string target = dir + "/target";
  std::string manifest = WriteProduct(dir, "two steps", target);
  // osslsigncode reads the password from this file, which is why it is written without a line
  // break at the end.
  std::ofstream(dir + "/password.txt") << c.password;
  ASSERT_EQ(RunProcess({BinDir() + "/quolvera", "build", manifest, "-o", dir + "/unsigned.exe", "-q"}).exit_code, 0);
  ProcessResult signed_ =
      RunProcess({"osslsigncode", "sign", "-certs", c.cert, "-key", c.key, "-readpass", dir + "/password.txt", "-h",
                  "sha256", "-in", dir + "/unsigned.exe", "-out", dir + "/setup.exe"});
  ASSERT_EQ(signed_.exit_code, 0) << signed_.output;
  EXPECT_EQ(RunProcess({BinDir() + "/quolvera", "verify", "-q", dir + "/setup.exe"}).exit_code, 0);
  UnattendedRun run = RunUnattended(Quoted(dir + "/setup.exe") + " /silent");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Slurp(target + "/readme.txt"), "two steps");
  EXPECT_EQ(RunUnattended(Quoted(target + "/uninstall.exe") + " /silent").exit_code, 0);
  EXPECT_FALSE(fs::exists(target));
}

// ---------------------------------------------------------------------------
// Exit codes

// The Wine directory of the prefix's drive letter links.
std::string DosDevices() {
  // Wine finds its drives as links in this directory, so a link named t: makes its target drive
  // T:. WINEPREFIX decides if it is set, otherwise the prefix under build is used.
  const char* prefix = std::getenv("WINEPREFIX");
  return std::string(prefix ? prefix : (TopDir() + "/build/wineprefix").c_str()) + "/dosdevices";
}

TEST(Deployment, EveryExitCodeOfTheTableFromARealRun) {
  std::string dir = ScratchDir("deploy_exit_codes");
  auto silent_product = [&](const std::string& name, std::function<void(Product&)> shape) {
    Product p("deploy_exit_" + name);
    shape(p);
    return p.Write();
  };
  auto data_header_at = [](const Bytes& b) {
    size_t at = 0;
    while (!CheckDataHeader(b.data() + at)) at += kUnitSize;
    return at;
  };
  auto write = [&](const std::string& name, const Bytes& bytes) {
    std::string path = dir + "/" + name;
    writer::WriteFile(path, bytes);
    return path;
  };
  Product good_product("deploy_exit_good");
  good_product.AddBody();
  const Bytes good = writer::ReadFile(good_product.Write());

  // Each run but the last writes a log, given as the switch to add: a
  // failure of start-up ends it with its error line and its exit code line.
  struct Case {
    int code;
    const char* error;  // the failure text logged before the exit code; null: none
    std::function<UnattendedRun(const std::string& log)> run;
  };
  const Case cases[] = {
      {kExitSuccess, nullptr,
       [&](const std::string& log) { return RunUnattended(Quoted(write("ok.exe", good)) + " /silent" + log); }},
      {kExitCancelled, nullptr,
       [&](const std::string& log) {
         std::string exe = silent_product(
             "abort", [](Product& p) { p.s.AddSection("Core", {MakeInstruction(OP_ABORT, p.s.Text("stopped"))}); });
         return RunUnattended(Quoted(exe) + " /silent" + log);
       }},
      {kExitClosedAfterFailure, nullptr,
       [&](const std::string& log) {
         // The wizard after a failed install: only Cancel is left.
         Product p("deploy_exit_failed_wizard");
         p.s.header.directory_text = -1;
         p.s.AddSection("Core", {MakeInstruction(OP_ABORT, p.s.Text("It broke."))});
         ProcessResult r =
             RunDriver({"start", Quoted(p.Write()) + log, "wait", "=Deploy Test Setup: Installing Files", "20000",
                        "waittext", "1026", "It broke.", "20000", "sleep", "200", "click", "2", "exit", "20000"});
         return UnattendedRun{LastExit(r.output), false, r.output};
       }},
      {kExitNoUninstaller, nullptr,
       [&](const std::string& log) {
         std::string exe = silent_product("no_uninstaller", [](Product& p) {
           p.s.AddSection("Core", {MakeInstruction(OP_SET_OUTPUT_DIR, p.s.Text("$INSTDIR\\uninst.exe")),
                                   p.Extract("inside.txt", "a directory of the uninstaller's name")});
           p.AddUninstaller();
         });
         return RunUnattended(Quoted(exe) + " /silent" + log);
       }},
      {kExitCantOpenSelf, "Can't open self",
       [&](const std::string& log) {
         // The file is moved away after the process was created, before it
         // opens its own file.
         std::string exe = write("moved.exe", good);
         ProcessResult r = RunDriver({"startsuspended", Quoted(exe) + " /silent" + log, "move", WinPath(exe),
                                      WinPath(dir + "/moved-away.exe"), "resume", "watch", "30000"});
         return UnattendedRun{LastExit(r.output), r.output.find("\nseen ") != std::string::npos, r.output};
       }},
      {kExitReadError, "Error reading data from installer",
       [&](const std::string& log) {
         Bytes b = good;
         size_t at = data_header_at(b);
         int32_t header_length;
         std::memcpy(&header_length, b.data() + at + 20, 4);
         ++header_length;  // more than the header block holds
         std::memcpy(b.data() + at + 20, &header_length, 4);
         DataHeader h;
         std::memcpy(&h, b.data() + at, sizeof h);
         uint32_t sum = writer::Checksum(std::span(b).first(at + h.total_length - 4));
         std::memcpy(b.data() + at + h.total_length - 4, &sum, 4);
         return RunUnattended(Quoted(write("short_header.exe", b)) + " /silent" + log);
       }},
      {kExitTooSmall, "Installer too small",
       [&](const std::string& log) {
         Bytes b = good;
         b.resize(b.size() - 100);
         return RunUnattended(Quoted(write("truncated.exe", b)) + " /silent" + log);
       }},
      {kExitCrcInvalid, "Installer CRC invalid",
       [&](const std::string& log) {
         Bytes b = good;
         b[data_header_at(b) + 40] ^= 1;
         return RunUnattended(Quoted(write("damaged.exe", b)) + " /silent" + log);
       }},
      {kExitLaunchFailed, "Error launching uninstaller",
       [&](const std::string& log) {
         // A temporary copy of an uninstaller started by hand without a directory.
         Product p("deploy_exit_copy_by_hand");
         p.s.AddSection("Core", {MakeInstruction(OP_SET_OUTPUT_DIR, p.s.Text("$INSTDIR"))});
         p.AddUninstaller();
         RunUnattended(Quoted(p.Write()) + " /silent");
         std::string copy = p.dir + "/Q~KOVAu_.exe";
         fs::copy_file(p.dir + "/default/uninst.exe", copy, fs::copy_options::overwrite_existing);
         return RunUnattended(Quoted(copy) + " /silent" + log);
       }},
      // The bare stub: no data at all, and the read error's text.
      {kExitNoData, "Error reading data from installer",
       [&](const std::string& log) { return RunUnattended(Quoted(write("bare.exe", Stub())) + " /silent" + log); }},
      {kExitLogFailed, nullptr,
       [&](const std::string&) {
         return RunUnattended(Quoted(write("log.exe", good)) + " /silent /log=" + WinPath(dir + "/no/such/dir/x.log"));
       }},
      {kExitBadInstallDir, "Invalid /dir= install directory",
       [&](const std::string& log) {
         // /dir= last: the rest of the line is its path.
         return RunUnattended(Quoted(write("dir.exe", good)) + " /silent" + log + " /dir=relative\\dir");
       }},
      {kExitUninstallAborted, nullptr,
       [&](const std::string& log) {
         Product p("deploy_exit_uninstall_aborted");
         p.s.AddSection("Core", {MakeInstruction(OP_SET_OUTPUT_DIR, p.s.Text("$INSTDIR"))});
         writer::UninstallScript u;
         u.header.name = u.Text("Deploy Test");
         u.instructions = {MakeInstruction(OP_ABORT, u.Text("The program is still running."))};
         u.header.body = {0, 1};
         writer::AddUninstaller(p.s, p.data, Stub(), writer::StubIcon(Stub()), u, "uninst.exe");
         RunUnattended(Quoted(p.Write()) + " /silent");
         return RunUnattended(Quoted(p.dir + "/default/uninst.exe") + " /silent" + log);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string log = dir + "/exit-" + std::to_string(c.code) + ".log";
    UnattendedRun run = c.run(" /log=" + WinPath(log));
    EXPECT_EQ(run.exit_code, c.code) << run.output;
    EXPECT_FALSE(run.window_seen) << run.output;
    if (c.code == kExitLogFailed) {
      EXPECT_FALSE(fs::exists(log));
      continue;
    }
    std::vector<std::string> lines = LogLines(log);
    std::vector<std::string> ending = {"Exit code: " + std::to_string(c.code)};
    if (c.error) ending.insert(ending.begin(), std::string("Error: ") + c.error);
    if (lines.size() < ending.size()) {
      ADD_FAILURE() << "the log ends early:\n" << Slurp(log);
      continue;
    }
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(ending.size()), lines.end()), ending)
        << Slurp(log);
    if (!c.error) {
      for (const std::string& line : lines) EXPECT_NE(line.rfind("Error: ", 0), 0u) << Slurp(log);
    }
  }
}

// A scratch directory; a drive an earlier, interrupted run left mounted in it
// is unmounted first.
std::string ScratchDirWithoutMounts(const std::string& name) {
  // This has to come before ScratchDir, whose delete fails on a directory that is still a mount
  // point. The result is ignored because normally nothing is mounted. The path must match the disk
  // directory that TmpfsDrive uses.
  umount2((TopDir() + "/build/e2e/" + name + "/disk").c_str(), MNT_DETACH);
  return ScratchDir(name);
}

// A small tmpfs mapped as drive T: of the prefix (a letter no other test
// maps): a volume of its own, full after the given size.
struct TmpfsDrive {
  // If the mount fails, mounted stays false and no link is made; the tests then skip themselves
  // and print errno as the reason.
  TmpfsDrive(const std::string& dir, const char* size) : mount_point(dir + "/disk") {
    fs::create_directories(mount_point);
    mounted = mount("tmpfs", mount_point.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    if (!mounted) return;
    link = DosDevices() + "/t:";
    // Deletes the link itself and not its target, and does nothing if there is none. A link left
    // by an interrupted run would make the next call fail.
    fs::remove(link);
    fs::create_directory_symlink(mount_point, link);
  }
  // The link goes first, so that T: does not lead to the bare directory once the volume is gone.
  // After a failed mount there is nothing to undo.
  ~TmpfsDrive() {
    if (!mounted) return;
    fs::remove(link);
    umount(mount_point.c_str());
  }
  // mount_point is the Linux side of T:, through which the tests look at the installed files while
  // the object lives.
  std::string mount_point, link;
  bool mounted = false;
};

TEST(Deployment, ASilentInstallOntoAFullDiskEndsNonzeroWithoutAWindow) {
  std::string dir = ScratchDirWithoutMounts("deploy_full_disk");
  TmpfsDrive disk(dir, "256k");
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  Product p("deploy_full_disk_product");
  // 1 MB that does not compress, four times the disk.
  std::string big(1 << 20, '\0');
  // The fixed seed gives the same bytes on each run, so the disk fills up in the same file each
  // time.
  std::mt19937 random(9);
  for (char& ch : big) ch = static_cast<char>(random());
  // small.txt has to fit and big.bin must not; after.txt shows whether the script goes on after
  // the failed write.
  p.s.AddSection("Core", {MakeInstruction(OP_SET_OUTPUT_DIR, p.s.Text("$INSTDIR")), p.Extract("small.txt", "fits"),
                          p.Extract("big.bin", big), p.Extract("after.txt", "never")});
  p.s.header.failure_hook = p.s.AddRange({MakeInstruction(OP_ADD_DETAIL_LINE, p.s.Text("failure hook ran"))});
  std::string log = dir + "/full.log";
  UnattendedRun run = RunUnattended(Quoted(p.Write()) + " /silent /log=" + WinPath(log) + " /dir=T:\\Full Disk App");
  EXPECT_FALSE(run.window_seen) << run.output;
  EXPECT_EQ(run.exit_code, kExitCancelled) << run.output;
  // What was written before the failure stays in place.
  EXPECT_EQ(Slurp(disk.mount_point + "/Full Disk App/small.txt"), "fits");
  EXPECT_FALSE(fs::exists(disk.mount_point + "/Full Disk App/after.txt"));
  std::vector<std::string> lines = LogLines(log);
  // The error that would be a box is a log line here. Single lines are looked up, not the whole
  // log, so other lines may stand between them.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Message: Extract: error writing to file big.bin"), lines.end())
      << Slurp(log);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "failure hook ran"), lines.end()) << Slurp(log);
  // The code is logged last, after the failure hook has run.
  EXPECT_EQ(lines.back(), "Exit code: 1");
}

}  // namespace
}  // namespace quolvera::e2e

namespace quolvera::e2e {
namespace {

TEST(Deployment, AnUninstallerOnAnotherVolumeThanTheTemporaryDirectoryStillGoes) {
  // The running uninstaller's file cannot be moved beside its copy across
  // volumes; the copy deletes it once the waiting uninstaller has ended.
  std::string dir = ScratchDirWithoutMounts("deploy_other_volume");
  // Unlike the full disk above, this volume must hold the complete install, which the first
  // assertion after the run checks.
  TmpfsDrive drive(dir, "4m");
  if (!drive.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  Product p("deploy_other_volume_product");
  p.AddBody();
  p.AddUninstaller();
  UnattendedRun run = RunUnattended(Quoted(p.Write()) + " /silent /dir=T:\\Other Volume");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  ASSERT_TRUE(fs::exists(drive.mount_point + "/Other Volume/uninst.exe"));
  // Already a Windows path, and passed without quotes in spite of its blank.
  UnattendedRun removal = RunUnattended("T:\\Other Volume\\uninst.exe /silent");
  EXPECT_FALSE(removal.window_seen) << removal.output;
  EXPECT_EQ(removal.exit_code, 0) << removal.output;
  EXPECT_FALSE(fs::exists(drive.mount_point + "/Other Volume")) << "left on the other volume";
}

}  // namespace
}  // namespace quolvera::e2e
