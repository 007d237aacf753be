// The uninstall hand-over under Wine: forged hand-overs in every kind of
// process, through the environment and through HKCU\Environment, and what
// becomes of the running uninstaller's file when the uninstall aborts, fails,
// is killed or finishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "e2e_support.h"
#include "exit_codes.h"
#include "uninstaller.h"

namespace quolvera::e2e {
namespace {

using writer::MakeInstruction;
namespace fs = std::filesystem;

const char kVariable[] = "QUOLVERA_UNINSTALL_HANDOVER";
const std::string kPageMs = "20000";
const std::string kEndMs = "30000";

// A product with a license (so that a wizard shows first), one file and an
// uninstaller. Its uninstall deletes a.txt, then stops where a marker file in
// `markers` says so: abort.txt aborts, fail.txt makes a copy fail (which
// aborts with its message), box.txt shows a box before the uninstaller is
// deleted and after.txt one after it; then the rest goes.
struct Product {
  explicit Product(const std::string& name) : name("Forge " + name), dir(ScratchDir(name)), target(dir + "/target") {
    markers = dir + "/markers";
    fs::create_directories(markers);
    writer::InstallScript s;
    s.header.caption = s.Text(this->name + " Setup");
    s.header.license_text = s.Text("Please read the license below.");
    s.header.license_data = s.Text("You may use this software.\r\n");
    s.header.default_install_dir = s.Text(WinPath(target));
    writer::DataArea data;
    const int32_t a = data.Add(Bytes{'a'}, writer::BlockKind::kCompressed);
    s.AddSection("Core", {MakeInstruction(OP_SET_OUTPUT_DIR, s.Text("$INSTDIR")),
                          MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("a.txt"), a, -1, -1)});
    writer::UninstallScript u;
    u.header.name = u.Text(this->name);
    u.header.confirm_text = u.Text("This removes " + this->name + ".");
    const std::string m = WinPath(markers) + "\\";
    // Runs the next instruction only when the marker exists.
    auto when = [&](const char* marker) { return MakeInstruction(OP_IF_FILE_EXISTS, u.Text(m + marker), 0, 1); };
    u.instructions = {
        MakeInstruction(OP_DELETE_FILES, u.Text("$INSTDIR\\a.txt"), 0),
        when("abort.txt"),
        MakeInstruction(OP_ABORT, u.Text("The program is still running.")),
        when("fail.txt"),
        MakeInstruction(OP_COPY_FILES, u.Text("$INSTDIR\\missing.txt"), u.Text("$INSTDIR\\copied")),
        when("box.txt"),
        MakeInstruction(OP_MESSAGE_BOX, 0, u.Text("Before the uninstaller goes")),
        MakeInstruction(OP_DELETE_FILES, u.Text("$INSTDIR\\uninst.exe"), 0),
        when("after.txt"),
        MakeInstruction(OP_MESSAGE_BOX, 0, u.Text("After the uninstaller went")),
        MakeInstruction(OP_REMOVE_DIR, u.Text("$INSTDIR"), 0),
    };
    u.header.body = {0, static_cast<int32_t>(u.instructions.size())};
    writer::AddUninstaller(s, data, Stub(), writer::StubIcon(Stub()), u, "uninst.exe");
    setup = dir + "/setup.exe";
    writer::WriteFile(setup, Finish(s, data, DH_CHECKSUM));
  }
  // Installs silently; the uninstaller's bytes as written.
  ::testing::AssertionResult Install() {
    UnattendedRun run = RunUnattended(Quoted(setup) + " /silent");
    uninstaller_bytes = Slurp(Uninstaller());
    if (run.exit_code == 0 && uninstaller_bytes != "<missing>") return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not installed: " << run.output;
  }
  std::string Uninstaller() const { return target + "/uninst.exe"; }
  // The uninstaller where it was installed, byte for byte.
  ::testing::AssertionResult UninstallerInPlace() const {
    const std::string now = Slurp(Uninstaller());
    if (now == uninstaller_bytes) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Uninstaller() << (now == "<missing>" ? " is gone" : " was changed");
  }
  std::string Title(const std::string& page) const { return "=" + name + " Uninstall: " + page; }
  void Mark(const std::string& marker) const { writer::WriteFile(markers + "/" + marker, Bytes{'x'}); }
  void Unmark(const std::string& marker) const { fs::remove(markers + "/" + marker); }

  std::string name, dir, target, markers, setup, uninstaller_bytes;
};

// ---------------------------------------------------------------------------
// Forged hand-overs

// A forged hand-over, set in one of the two ways for the programs started
// while it lasts. The programs must be seen to get it: otherwise a test with
// it could not fail.
class ForgedHandOver {
 public:
  ForgedHandOver(bool through_registry, const std::string& value) : registry_(through_registry) {
    if (registry_) {
      RunWine({"reg", "add", "HKCU\\Environment", "/v", kVariable, "/d", value, "/f"});
    } else {
      environment_.emplace(kVariable, value);
    }
  }
  ~ForgedHandOver() {
    if (registry_) RunWine({"reg", "delete", "HKCU\\Environment", "/v", kVariable, "/f"});
  }
  // What a program started now finds in its environment.
  static std::string Seen() {
    ProcessResult r = RunWine({"cmd", "/c", "echo", std::string("%") + kVariable + "%"});
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

 private:
  bool registry_;
  std::optional<ScopedEnvironment> environment_;
};

TEST(HandOverForged, NoProcessKindRunsSilentlyWritesAFileOrChangesAnything) {
  Product p("forged");
  ASSERT_TRUE(p.Install());
  const std::string victim = p.dir + "/important.cfg";
  writer::WriteFile(victim, Bytes{'k', 'e', 'e', 'p'});
  const std::string absent = p.dir + "/absent.cfg";
  const std::string copy = p.dir + "/Q~KOVAu_.exe";  // a temporary copy started by hand
  fs::copy_file(p.Uninstaller(), copy);
  const std::string home = WinPath(p.Uninstaller());
  const std::string values[] = {
      // The reproducer of the old layout: two handles, silent, two paths, the log path.
      "0|0|1|x|y|" + WinPath(victim),
      "0|0|1|x|y|" + WinPath(absent),
      // The layout of today with handle values a process may well hold.
      "4|8|c|1|" + home,
      "ffffffff|ffffffff|ffffffff|1|" + home,
  };
  for (bool registry : {false, true}) {
    for (const std::string& value : values) {
      SCOPED_TRACE(std::string(registry ? "HKCU\\Environment: " : "environment: ") + value);
      ForgedHandOver forged(registry, value);
      ASSERT_EQ(ForgedHandOver::Seen(), value) << "the forged value does not reach the programs";

      // setup.exe: its wizard, from the license on; cancelled.
      ProcessResult setup = RunDriver({"start", Quoted(p.setup), "wait", "=" + p.name + " Setup: License Agreement",
                                       kPageMs, "click", "2", "exit", kEndMs});
      EXPECT_EQ(LastExit(setup.output), kExitCancelled) << setup.output;
      EXPECT_NE(setup.output.find("\nwindow "), std::string::npos) << setup.output;

      // uninst.exe: its copy shows the confirmation; cancelled.
      ProcessResult uninstall = RunDriver(
          {"start", Quoted(p.Uninstaller()), "follow", p.Title("Confirmation"), kPageMs, "click", "2", "exit", kEndMs});
      EXPECT_NE(uninstall.output.find("\nfollowing "), std::string::npos) << uninstall.output;
      EXPECT_EQ(LastExit(uninstall.output), kExitClosedAfterFailure) << uninstall.output;

      // A copy started by hand with a directory: the wizard, as without
      // the hand-over; without one: its box, not a silent end.
      ProcessResult by_hand = RunDriver({"start", Quoted(copy) + " f=" + WinPath(p.target), "wait",
                                         p.Title("Confirmation"), kPageMs, "click", "2", "exit", kEndMs});
      EXPECT_EQ(LastExit(by_hand.output), kExitClosedAfterFailure) << by_hand.output;
      MessageBoxSeen seen = RunExpectingMessageBox(copy);
      EXPECT_EQ(seen.text, "Error launching uninstaller") << seen.driver_output;
      EXPECT_EQ(seen.exit_code, kExitLaunchFailed);

      EXPECT_EQ(Slurp(victim), "keep");
      EXPECT_FALSE(fs::exists(absent));
      EXPECT_TRUE(p.UninstallerInPlace());
      EXPECT_EQ(Slurp(p.target + "/a.txt"), "a");
    }
  }
  EXPECT_EQ(ForgedHandOver::Seen(), std::string("%") + kVariable + "%");
}

// ---------------------------------------------------------------------------
// The uninstaller's file

// The entries of PendingFileRenameOperations that name a file beside a copy
// (...\A~KOVAu_.old): the restart-time deletions of uninstallers that the
// instructions deleted. The test session's one Wine session keeps them until
// it ends.
int PendingAsideEntries() {
  ProcessResult r = RunWine({"reg", "query", "HKLM\\System\\CurrentControlSet\\Control\\Session Manager", "/v",
                             "PendingFileRenameOperations"});
  int count = 0;
  for (size_t at = r.output.find("A~KOVAu_.old"); at != std::string::npos; at = r.output.find("A~KOVAu_.old", at + 1)) {
    ++count;
  }
  return count;
}

// The uninstallers that copies moved beside themselves, in the copies'
// folders of the temporary directory.
std::vector<std::string> MovedUninstallers() {
  std::vector<std::string> found;
  std::error_code error;
  for (const std::string& temp : TempDirs()) {
    for (const auto& folder : fs::directory_iterator(temp, error)) {
      if (folder.path().filename().string().rfind("~KOVAu_", 0) != 0) continue;
      if (fs::exists(folder.path() / "A~KOVAu_.old")) found.push_back(folder.path().string());
    }
  }
  return found;
}

// The removal, run again without markers, finishes: the uninstaller and the
// install directory go, with the uninstaller's "Delete file:" line.
void ExpectTheNextRunFinishes(const Product& p) {
  for (const char* marker : {"abort.txt", "fail.txt", "box.txt", "after.txt"}) p.Unmark(marker);
  const std::string log = p.dir + "/again.log";
  UnattendedRun again = RunUnattended(Quoted(p.Uninstaller()) + " /silent /log=" + Quoted(log));
  EXPECT_EQ(again.exit_code, kExitSuccess) << again.output;
  EXPECT_FALSE(fs::exists(p.target)) << "left after the second run";
  const std::vector<std::string> lines = LogLines(log);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Delete file: " + WinPath(p.Uninstaller())), lines.end())
      << Slurp(log);
}

TEST(HandOverUninstaller, AnAbortingOrFailingUninstallKeepsItByteForByteAndEndsWithItsCode) {
  const struct {
    const char* marker;
    bool wizard;
  } cases[] = {{"abort.txt", false}, {"abort.txt", true}, {"fail.txt", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.marker) + (c.wizard ? " in the wizard" : " with /silent"));
    Product p(std::string("keep_") + (c.wizard ? "wizard_" : "silent_") + c.marker);
    ASSERT_TRUE(p.Install());
    p.Mark(c.marker);
    const int pending_before = PendingAsideEntries();
    const std::string log = p.dir + "/uninstall.log";
    int exit_code;
    if (c.wizard) {
      // The wizard ends on its completed page as before.
      ProcessResult r = RunDriver({"start", Quoted(p.Uninstaller()), "follow", p.Title("Confirmation"), kPageMs,
                                   "click", "1", "wait", p.Title("Completed"), kPageMs, "click", "1", "exit", kEndMs});
      exit_code = LastExit(r.output);
    } else {
      UnattendedRun run = RunUnattended(Quoted(p.Uninstaller()) + " /silent /log=" + Quoted(log));
      EXPECT_FALSE(run.window_seen) << run.output;
      exit_code = run.exit_code;
      const std::vector<std::string> lines = LogLines(log);
      EXPECT_EQ(lines.front(), "Delete file: " + WinPath(p.target) + "\\a.txt") << Slurp(log);
      EXPECT_EQ(lines.back(), "Exit code: 18") << Slurp(log);
    }
    EXPECT_EQ(exit_code, kExitUninstallAborted);
    EXPECT_FALSE(fs::exists(p.target + "/a.txt"));  // what ran before the abort stays done
    EXPECT_TRUE(p.UninstallerInPlace());
    EXPECT_EQ(PendingAsideEntries(), pending_before) << "a restart would delete a file the instructions kept";
    ExpectTheNextRunFinishes(p);
  }
}

// Starts the uninstall wizard of p with the marker set, goes on to the
// removal and kills the copy while it shows the marker's box.
ProcessResult KillTheCopyAtItsBox(const Product& p, const std::string& marker) {
  p.Mark(marker);
  ProcessResult r = RunDriver({"start", Quoted(p.Uninstaller()), "follow", p.Title("Confirmation"), kPageMs, "click",
                               "1", "follow", "=" + p.name + " Uninstall", kPageMs, "kill", "exit", kEndMs});
  EXPECT_NE(r.output.find("\nkilled "), std::string::npos) << r.output;
  return r;
}

TEST(HandOverUninstaller, AKilledCopyLeavesItInPlaceUnlessTheInstructionsHadDeletedIt) {
  {
    // Killed before the instructions reach the uninstaller: it stays, and
    // nothing at the next restart takes it.
    Product p("killed_before");
    ASSERT_TRUE(p.Install());
    const int pending_before = PendingAsideEntries();
    ProcessResult r = KillTheCopyAtItsBox(p, "box.txt");
    EXPECT_EQ(LastExit(r.output), 99) << "the launcher ends with the killed copy's code: " << r.output;
    EXPECT_TRUE(p.UninstallerInPlace());
    EXPECT_EQ(PendingAsideEntries(), pending_before);
    ExpectTheNextRunFinishes(p);
  }
  {
    // Killed after the instructions deleted it: gone from the install
    // directory, and the moved file is deleted at the next restart.
    Product p("killed_after");
    ASSERT_TRUE(p.Install());
    const int pending_before = PendingAsideEntries();
    KillTheCopyAtItsBox(p, "after.txt");
    EXPECT_FALSE(fs::exists(p.Uninstaller()));
    EXPECT_EQ(PendingAsideEntries(), pending_before + 1);
    // The moved file keeps the killed copy's folder until the next
    // uninstall's clean-up of the temporary directory takes both.
    ASSERT_FALSE(MovedUninstallers().empty());
    Product next("killed_after_next");
    ASSERT_TRUE(next.Install());
    ExpectTheNextRunFinishes(next);
    EXPECT_EQ(MovedUninstallers(), std::vector<std::string>{}) << "left in the temporary directory";
  }
}

}  // namespace
}  // namespace quolvera::e2e
