// The install wizard under Wine, driven through its real dialogs: page
// order and titles, Back's state, the install page's finished and failed
// states, Cancel with its hooks, the details view, and screenshots.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "e2e_support.h"
#include "uninstaller.h"

namespace quolvera::e2e {
namespace {

using writer::BlockKind;
using writer::MakeInstruction;
namespace fs = std::filesystem;

// The finished install page reuses the Next button for Close, so a second click on id 1 ends the
// wizard. The driver steps spell these ids out as the texts "1" and "2".
constexpr int kNext = 1, kCancel = 2, kBack = 3;
constexpr int kLicenseText = 1000, kStatus = 1026, kDetailsList = 1016, kShowDetails = 1027;

// The wizard's titles are this text, a colon, a space and the page's name. Title() builds them the
// same way, so a changed caption reaches both the script and the waits.
const char kCaption[] = "Wizard Test Setup";

// Builds one installer per test. A test adds sections, hooks and header fields to s, calls Write()
// to turn s and data into setup.exe, lets RunDriver play the steps, and then checks the printed
// output and, through Has(), the files left behind. Each test passes a name of its own, which
// gives it its own scratch directory.
struct Wizard {
  explicit Wizard(const std::string& name) : dir(ScratchDir(name)) {
    s.header.name = s.Text("Wizard Test");
    s.header.caption = s.Text(kCaption);
    s.header.default_install_dir = s.Text(WinPath(dir) + "\\target");
  }
  // Without this call the wizard has no license page and opens on the install page. The license
  // test compares the text with its \r\n line ends intact.
  void License() {
    s.header.license_text = s.Text("Please read the license below.");
    s.header.license_data = s.Text("You may use this software.\r\nThere is no warranty.\r\n");
  }
  // The content goes into the data area at this call, and the instruction carries only the block
  // number that Add returned. It must therefore be built with the same Wizard whose script will
  // hold it.
  Instruction Extract(const std::string& name, const std::string& content, int32_t mode = 0) {
    int32_t block = data.Add(Bytes(content.begin(), content.end()), BlockKind::kCompressed);
    return MakeInstruction(OP_EXTRACT_FILE, mode, s.Text(name), block, -1, -1);
  }
  // Put ahead of the first Extract in a section, because the extracted names are relative and
  // Has() looks for them under the target directory.
  Instruction OutDir() { return MakeInstruction(OP_SET_OUTPUT_DIR, s.Text("$INSTDIR")); }
  // A hook that leaves a marker file in the install directory.
  InstructionRange Marker(const std::string& name) {
    // The directory is created first because a hook can run before any section has, as when Cancel
    // is pressed on the license page. The file's content is its own name.
    return s.AddRange({MakeInstruction(OP_CREATE_DIR, s.Text("$INSTDIR")),
                       MakeInstruction(OP_SET_OUTPUT_DIR, s.Text("$INSTDIR")), Extract(name, name)});
  }
  // May be called more than once on a Wizard: the failed-run test does so and starts the installer
  // again from the same path.
  std::string Write() {
    std::string path = dir + "/setup.exe";
    writer::WriteFile(path, Finish(s, data, DH_CHECKSUM));
    return path;
  }
  // Looks in the default install directory set by the constructor, from the Unix side. Ask only
  // after RunDriver has returned, when the installer has finished with its files.
  bool Has(const std::string& relative) const { return fs::exists(dir + "/target/" + relative); }

  std::string dir;
  writer::InstallScript s;
  writer::DataArea data;
};

// "control id=N ... enabled=E visible=V" of the last dump.
struct ControlState {
  // The defaults also stand for a control that the output does not list: it reads as neither
  // enabled nor visible.
  bool found = false, enabled = false, visible = false;
};
// Every match overwrites the one before, so the last dump wins. A test that dumps twice and wants
// the earlier state must cut the output before calling this.
ControlState StateOf(const std::string& output, int id) {
  ControlState state;
  // The space after the id keeps 1 from matching 1016 or 1026. The text part takes a backslash
  // together with the character after it, so an escaped quote inside a control's text does not end
  // the match early.
  std::regex line("control id=" + std::to_string(id) + " class=[^ ]+ text=\"(?:[^\"\\\\]|\\\\.)*\" enabled=([01]) "
                  "visible=([01])");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
    state.found = true;
    state.enabled = (*it)[1] == "1";
    state.visible = (*it)[2] == "1";
  }
  return state;
}

// Returns the lines still escaped as the driver printed them, so a path has doubled backslashes. A
// test that compares paths has to undo that first. Without a details list in the output the result
// is empty.
std::vector<std::string> ListItems(const std::string& output) {
  std::vector<std::string> items;
  // The search runs from the end to reach the list of the last dump.
  auto at = output.rfind("control id=1016 ");
  if (at == std::string::npos) return items;
  std::regex item("\n  item [0-9]+ \"((?:[^\"\\\\]|\\\\.)*)\"");
  std::string rest = output.substr(at);
  // Cuts the text where the next control starts, so that another control's items are not taken for
  // this list's. If no control follows, find gives npos and the whole rest is kept.
  rest = rest.substr(0, rest.find("\ncontrol "));
  for (auto it = std::sregex_iterator(rest.begin(), rest.end(), item); it != std::sregex_iterator(); ++it) {
    items.push_back((*it)[1]);
  }
  return items;
}

// Reads the first exit line. Without one the result is -1, which none of the tests expects, so a
// wizard that never ended fails the check.
int ExitCode(const std::string& output) {
  std::smatch m;
  if (std::regex_search(output, m, std::regex("\nexit (-?[0-9]+)"))) return std::stoi(m[1]);
  return -1;
}

std::string Title(const std::string& page) { return std::string(kCaption) + ": " + page; }

// The output is split at the first "clicked 1", so the license checks see only the first dump, and
// at the finished title, so the later checks see only the second.
TEST(Wizard, WithALicenseItOpensThereAndGoesOnToInstall) {
  Wizard w("wizard_license");
  w.License();
  w.s.AddSection("Core", {w.OutDir(), w.Extract("a.txt", "a")});
  w.s.header.success_hook = w.Marker("success.txt");
  ProcessResult r = RunDriver({"start", WinPath(w.Write()), "wait", "=" + Title("License Agreement"), "dump", "click",
                               "1", "wait", "=" + std::string(kCaption) + ": Completed", "20000", "dump", "click", "1",
                               "exit", "20000"});
  // The license page: its texts, Next enabled, Back disabled.
  std::string license = r.output.substr(0, r.output.find("clicked 1"));
  EXPECT_EQ(ControlText(license, kLicenseText), "You may use this software.\r\nThere is no warranty.\r\n") << r.output;
  EXPECT_EQ(ControlText(license, 1006), "Please read the license below.");
  EXPECT_TRUE(StateOf(license, kNext).enabled);
  EXPECT_FALSE(StateOf(license, kBack).enabled);
  EXPECT_TRUE(StateOf(license, kCancel).enabled);
  EXPECT_EQ(ControlText(license, 1028), " ");
  // The finished install page: Close, Back and Cancel disabled.
  std::string done = r.output.substr(r.output.find("Completed\""));
  // Same control as Next on the license page; only its label has changed.
  EXPECT_EQ(ControlText(done, kNext), "Close");
  EXPECT_FALSE(StateOf(done, kBack).enabled);
  EXPECT_FALSE(StateOf(done, kCancel).enabled);
  auto items = ListItems(done);
  // Stops the test here, since back() on an empty vector is undefined.
  ASSERT_FALSE(items.empty()) << r.output;
  EXPECT_EQ(items.back(), "Completed");
  EXPECT_EQ(ControlText(done, kStatus), "Completed");
  EXPECT_EQ(ExitCode(r.output), 0) << r.output;
  EXPECT_TRUE(w.Has("a.txt"));
  EXPECT_TRUE(w.Has("success.txt"));
}

TEST(Wizard, WithoutPagesToShowItOpensOnTheInstallPageAndInstalls) {
  // The 1.5 second sleep in the section keeps the install page running long enough for the driver
  // to dump it and send the first close.
  Wizard w("wizard_straight");
  // No license, no components text and an empty directory text.
  w.s.AddSection("Core", {w.OutDir(), w.Extract("a.txt", "a"), MakeInstruction(OP_SLEEP, 1500)});
  ProcessResult r = RunDriver({"start", WinPath(w.Write()), "wait", "=" + Title("Installing Files"), "dump", "close",
                               "sleep", "300", "wait", "Completed", "20000", "dump", "close", "exit", "20000"});
  // Keeps only the dump made before the first close. StateOf takes the last match, so uncut output
  // would give the finished page's buttons.
  std::string running = r.output.substr(0, r.output.find("closed"));
  // While it runs every button is disabled, and closing the window does nothing.
  EXPECT_FALSE(StateOf(running, kNext).enabled) << r.output;
  EXPECT_FALSE(StateOf(running, kBack).enabled);
  EXPECT_FALSE(StateOf(running, kCancel).enabled);
  EXPECT_NE(r.output.find("title \"" + std::string(kCaption) + ": Completed\""), std::string::npos) << r.output;
  // Closing the finished wizard acts as Close.
  EXPECT_EQ(ExitCode(r.output), 0) << r.output;
  EXPECT_TRUE(w.Has("a.txt"));
}

TEST(Wizard, AFailedRunLeavesOnlyCancelWhichRunsTheFailureHook) {
  Wizard w("wizard_failed");
  // The abort text becomes the status line, which the driver waits for. The abort also ends the
  // whole run, so the section below never extracts b.txt.
  w.s.AddSection("Core", {w.OutDir(), w.Extract("a.txt", "a"), MakeInstruction(OP_ABORT, w.s.Text("It broke."))});
  w.s.AddSection("Later", {w.Extract("b.txt", "b")});
  // Both hooks are set, each with its own marker, so the files show which one ran.
  w.s.header.failure_hook = w.Marker("failure.txt");
  w.s.header.cancel_hook = w.Marker("cancel.txt");
  ProcessResult r = RunDriver({"start", WinPath(w.Write()), "wait", "=" + Title("Installing Files"), "waittext",
                               std::to_string(kStatus), "It broke.", "20000", "sleep", "200", "dump", "click", "2",
                               "exit", "20000"});
  EXPECT_TRUE(StateOf(r.output, kCancel).enabled) << r.output;
  EXPECT_FALSE(StateOf(r.output, kNext).enabled);
  EXPECT_FALSE(StateOf(r.output, kBack).enabled);
  // A failed run keeps this label; only a completed one turns it into "Close".
  EXPECT_EQ(ControlText(r.output, kNext), "Next >");
  // Cancel after a failure ends with 2, while Cancel on the license page ends with 1.
  EXPECT_EQ(ExitCode(r.output), 2) << r.output;
  EXPECT_TRUE(w.Has("failure.txt"));
  EXPECT_FALSE(w.Has("cancel.txt"));
  EXPECT_FALSE(w.Has("b.txt"));

  // Closing the window after a failure presses the enabled Cancel.
  ProcessResult closed = RunDriver({"start", WinPath(w.Write()), "wait", "=" + Title("Installing Files"), "waittext",
                                    std::to_string(kStatus), "It broke.", "20000", "sleep", "200", "close", "exit",
                                    "20000"});
  // Only the exit code is checked here, because the markers of the first run are still in the same
  // directory.
  EXPECT_EQ(ExitCode(closed.output), 2) << closed.output;
}

TEST(Wizard, CancelRunsTheCancelHookWhichMayVetoIt) {
  {
    Wizard w("wizard_cancel");
    w.License();
    w.s.AddSection("Core", {w.OutDir(), w.Extract("a.txt", "a")});
    w.s.header.cancel_hook = w.Marker("cancel.txt");
    ProcessResult r =
        RunDriver({"start", WinPath(w.Write()), "wait", Title("License Agreement"), "click", "2", "exit", "20000"});
    EXPECT_EQ(ExitCode(r.output), 1) << r.output;
    EXPECT_TRUE(w.Has("cancel.txt"));
    EXPECT_FALSE(w.Has("a.txt"));
  }
  {
    // The hook vetoes the first Cancel ($5 still empty) and allows the second.
    Wizard w("wizard_cancel_veto");
    w.License();
    w.s.AddSection("Core", {w.OutDir(), w.Extract("a.txt", "a")});
    // On the first Cancel $5 is not "asked", so the hook stores that text and aborts, which keeps
    // the wizard open. $5 keeps its value between the two runs, so on the second Cancel the
    // comparison is equal, the branch of 2 passes over both remaining instructions, and the hook
    // ends without an abort.
    w.s.header.cancel_hook = w.s.AddRange({MakeInstruction(OP_COMPARE_TEXT, w.s.Text("$5"), w.s.Text("asked"), 2, 0),
                                           MakeInstruction(OP_SET_VAR, 5, w.s.Text("asked"), 0),
                                           MakeInstruction(OP_ABORT, w.s.Text("not yet"))});
    // The half second lets the vetoed Cancel finish before the page is dumped and Cancel is
    // pressed again.
    ProcessResult r = RunDriver({"start", WinPath(w.Write()), "wait", Title("License Agreement"), "click", "2",
                                 "sleep", "500", "wait", Title("License Agreement"), "dump", "click", "2", "exit",
                                 "20000"});
    EXPECT_TRUE(StateOf(r.output, kLicenseText).visible) << r.output;  // still on the license page
    EXPECT_EQ(ExitCode(r.output), 1) << r.output;
    EXPECT_FALSE(w.Has("a.txt"));
  }
  {
    // Escape in the license text is Cancel.
    Wizard w("wizard_escape");
    w.License();
    w.s.AddSection("Core", {w.OutDir(), w.Extract("a.txt", "a")});
    w.s.header.cancel_hook = w.Marker("cancel.txt");
    ProcessResult r = RunDriver({"start", WinPath(w.Write()), "wait", Title("License Agreement"), "key",
                                 std::to_string(kLicenseText), "27", "exit", "20000"});
    EXPECT_EQ(ExitCode(r.output), 1) << r.output;
    EXPECT_TRUE(w.Has("cancel.txt"));
  }
}

TEST(Wizard, DetailsModesDecideWhatThePageShows) {
  struct Case {
    int8_t mode;
    bool button_visible;
    bool list_visible;
  };
  // Mode 0 offers the button with the list hidden, mode 2 shows neither, and 1 shows the list at
  // once. The values 3 and -1 behave like 1.
  const Case cases[] = {{0, true, false}, {1, false, true}, {2, false, false}, {3, false, true}, {-1, false, true}};
  for (const Case& c : cases) {
    // The cast prints a number; an int8_t would be streamed as a character.
    SCOPED_TRACE(static_cast<int>(c.mode));
    // Adding 1 maps the modes -1 to 3 onto the suffixes 0 to 4, which keeps the directory names
    // distinct and free of a minus sign.
    Wizard w("wizard_details_" + std::to_string(c.mode + 1));
    w.s.header.details_mode = c.mode;
    w.s.AddSection("Core", {w.OutDir(), w.Extract("a.txt", "a")});
    ProcessResult r =
        RunDriver({"start", WinPath(w.Write()), "wait", "Completed", "20000", "dump", "click", "1", "exit", "20000"});
    EXPECT_EQ(StateOf(r.output, kShowDetails).visible, c.button_visible) << r.output;
    EXPECT_EQ(StateOf(r.output, kDetailsList).visible, c.list_visible) << r.output;
    EXPECT_EQ(ExitCode(r.output), 0);
  }
}

TEST(Wizard, ShowDetailsShowsTheListScrolledToTheNewestLine) {
  Wizard w("wizard_show_details");
  std::vector<Instruction> body = {w.OutDir()};
  // Forty extractions give the list more lines than it can show, so it has to scroll.
  for (int i = 0; i < 40; ++i) body.push_back(w.Extract("file" + std::to_string(i) + ".txt", "x"));
  // One line far wider than the list.
  body.push_back(MakeInstruction(OP_ADD_DETAIL_LINE, w.s.Text(std::string(300, 'W'))));
  w.s.AddSection("Core", body);
  ProcessResult r = RunDriver({"start", WinPath(w.Write()), "wait", "Completed", "20000", "dump", "click",
                               std::to_string(kShowDetails), "sleep", "300", "dump", "click", "1", "exit", "20000"});
  // The text ends at the click on the details button, so this holds the first dump and the next
  // line the second.
  std::string before = r.output.substr(0, r.output.find("clicked 1027"));
  std::string after = r.output.substr(r.output.find("clicked 1027"));
  EXPECT_FALSE(StateOf(before, kDetailsList).visible);
  EXPECT_TRUE(StateOf(after, kDetailsList).visible) << r.output;
  EXPECT_FALSE(StateOf(after, kShowDetails).visible);
  auto items = ListItems(after);
  ASSERT_EQ(items.size(), 1u + 40u + 1u + 1u) << r.output;  // output dir, files, wide line, Completed
  std::smatch m;
  // Asserted because the matched numbers are converted below. The newest of the 43 lines has index
  // 42, so a first visible line beyond 20 means that the list has moved. The 300 wide letters pass
  // an extent of 600 at just over 2 pixels each.
  ASSERT_TRUE(std::regex_search(after, m, std::regex("  top ([0-9]+)\n  extent ([0-9]+)")));
  // Scrolled to the newest line: the first visible line is well past the top.
  EXPECT_GT(std::stoi(m[1]), 20) << after;
  // The widest line sets the horizontal extent (its width plus 5 pixels).
  EXPECT_GT(std::stoi(m[2]), 600) << after;
  Screenshot("install_page_details");
}

// No step presses Close: the wizard has to end by itself, and the finished title must not turn up
// in the driver's output. The success hook runs all the same.
TEST(Wizard, AutoAdvanceEndsWithoutClose) {
  Wizard w("wizard_auto_advance");
  w.s.header.auto_advance = 1;
  w.s.AddSection("Core", {w.OutDir(), w.Extract("a.txt", "a")});
  w.s.header.success_hook = w.Marker("success.txt");
  ProcessResult r = RunDriver({"start", WinPath(w.Write()), "watchsilent", "30000"});
  EXPECT_EQ(ExitCode(r.output), 0) << r.output;
  EXPECT_EQ(r.output.find("Completed"), std::string::npos) << r.output;
  EXPECT_TRUE(w.Has("success.txt"));
}

TEST(Wizard, DetailLinesOfARealInstallationArriveInOrder) {
  Wizard w("wizard_lines");
  w.s.AddSection("Core", {w.OutDir(), w.Extract("a.txt", "a"), w.Extract("b.txt", "b")});
  w.s.AddSection("Docs", {MakeInstruction(OP_SET_OUTPUT_DIR, w.s.Text("$INSTDIR\\docs")), w.Extract("c.txt", "c")});
  // The last argument, 0, leaves the section unselected, so it adds neither a file nor a detail
  // line.
  w.s.AddSection("Not selected", {w.Extract("d.txt", "d")}, 0);
  writer::UninstallScript u;
  u.header.name = u.Text("Wizard Test");
  // Added after the sections, so its detail line comes after theirs and just before "Completed".
  writer::AddUninstaller(w.s, w.data, Stub(), writer::StubIcon(Stub()), u, "uninst.exe");
  ProcessResult r =
      RunDriver({"start", WinPath(w.Write()), "wait", "Completed", "20000", "dump", "click", "1", "exit", "20000"});
  std::string target = WinPath(w.dir) + "\\target";
  std::vector<std::string> expected = {"Output directory: " + target, "Extract: a.txt", "Extract: b.txt",
                                       "Output directory: " + target + "\\docs", "Extract: c.txt",
                                       "Created uninstaller: uninst.exe", "Completed"};
  std::vector<std::string> items;
  for (const std::string& item : ListItems(r.output)) {
    std::string unescaped;
    // Drops each escaping backslash and keeps the character after it, so two backslashes become
    // one and the paths match the expected ones. The bound check keeps a lone backslash at the end
    // as it is.
    for (size_t i = 0; i < item.size(); ++i) unescaped += item[i] == '\\' && i + 1 < item.size() ? item[++i] : item[i];
    items.push_back(unescaped);
  }
  EXPECT_EQ(items, expected) << r.output;
  EXPECT_FALSE(w.Has("d.txt"));
  EXPECT_TRUE(w.Has("uninst.exe"));
  EXPECT_EQ(ExitCode(r.output), 0);
}

// Thousands of lines, many of them long: every one is in the list in
// order at the end, the list shows its last line, and the status line shows
// the line of a long step while that step runs.
TEST(Wizard, ManyDetailLinesAreAllListedInOrderAndTheLastOneShows) {
  Wizard w("wizard_many_lines");
  w.s.header.details_mode = 1;  // the list from the start, scrolled as lines come
  std::vector<Instruction> body;
  std::vector<std::string> expected;
  for (int i = 0; i < 2500; ++i) {
    std::string line = "Line " + std::to_string(i);
    // Every third line as long as an expanded text can be, so that the
    // lines fill the page's buffer many times over.
    if (i % 3 == 0) line += std::string(kTextSize - 1 - line.size(), 'L');
    body.push_back(MakeInstruction(OP_ADD_DETAIL_LINE, w.s.Text(line)));
    expected.push_back(line);
  }
  body.push_back(MakeInstruction(OP_ADD_DETAIL_LINE, w.s.Text("A long step")));
  body.push_back(MakeInstruction(OP_SLEEP, 3000));
  expected.push_back("A long step");
  for (int i = 0; i < 500; ++i) {
    body.push_back(MakeInstruction(OP_ADD_DETAIL_LINE, w.s.Text("After " + std::to_string(i))));
    expected.push_back("After " + std::to_string(i));
  }
  expected.push_back("Completed");
  w.s.AddSection("Core", body);
  ProcessResult r = RunDriver({"start", WinPath(w.Write()), "wait", kCaption, "20000", "waittext",
                               std::to_string(kStatus), "A long step", "20000", "wait", "Completed", "30000", "dump",
                               "click", "1", "exit", "20000"});
  EXPECT_NE(r.output.find("text 1026 \"A long step\""), std::string::npos) << r.output.substr(0, 2000);
  std::string done = r.output.substr(r.output.find(": Completed\""));
  auto items = ListItems(done);
  EXPECT_EQ(items.size(), expected.size());
  size_t same = 0;
  while (same < items.size() && same < expected.size() && items[same] == expected[same]) ++same;
  EXPECT_EQ(same, expected.size()) << "the list differs from the lines added at line " << same << ": "
                                   << (same < items.size() ? items[same].substr(0, 100) : "(none)");
  EXPECT_EQ(ControlText(done, kStatus), "Completed");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(done, m, std::regex("  top ([0-9]+)\n")));
  // Scrolled to the end: the list shows fewer than 20 lines at a time.
  EXPECT_GT(std::stoi(m[1]), static_cast<int>(expected.size()) - 20) << m[0];
  EXPECT_EQ(ExitCode(r.output), 0);
}

TEST(Wizard, Screenshots) {
  Wizard w("wizard_screenshots");
  w.License();
  std::vector<Instruction> body = {w.OutDir()};
  for (int i = 0; i < 8; ++i) body.push_back(w.Extract("file" + std::to_string(i) + ".txt", std::string(1000, 'x')));
  body.push_back(MakeInstruction(OP_SET_DETAILS_VIEW, 1));
  // Holds the page after the last file, so that the driver can see "file7" and touch its marker
  // and the picture can be taken before the page completes.
  body.push_back(MakeInstruction(OP_SLEEP, 2500));
  w.s.AddSection("Core", body);
  // Marker files tie the two sides together: the driver touches each one when its page is up, and
  // this thread waits for it before taking the picture.
  std::string license_up = w.dir + "/license-up", running = w.dir + "/running", done = w.dir + "/done";
  // The driver runs on another thread because the pictures must be taken while the wizard is open.
  // The lambda holds the locals by reference, so they must outlive the run; get() below waits for
  // its end.
  auto run = std::async(std::launch::async, [&] {
    return RunDriver({"start", WinPath(w.Write()), "wait", Title("License Agreement"), "touch", WinPath(license_up),
                      "sleep", "1500", "click", "1", "wait", Title("Installing Files"), "waittext",
                      std::to_string(kStatus), "file7", "touch", WinPath(running), "wait", "Completed", "20000",
                      "touch", WinPath(done), "sleep", "1500", "click", "1", "exit", "20000"});
  });
  // If the marker does not come, the picture is skipped. The 0.3 second pause gives the page time
  // to paint and fits well within the 1.5 seconds for which the driver holds the license and
  // finished pages.
  auto shoot = [&run](const std::string& marker, const std::string& name) {
    if (!WaitForMarker(marker, run)) return;
    usleep(300000);
    Screenshot(name);
  };
  // These calls must keep the order in which the driver touches the markers, since each page is up
  // only for a short time.
  shoot(license_up, "license_page");
  shoot(running, "install_page_running");
  shoot(done, "install_page_completed");
  ProcessResult r = run.get();
  EXPECT_EQ(ExitCode(r.output), 0) << r.output;
  for (const char* name : {"license_page", "install_page_running", "install_page_completed"}) {
    EXPECT_TRUE(fs::exists(TopDir() + "/build/screenshots/" + name + ".png")) << name;
  }
}

}  // namespace
}  // namespace quolvera::e2e

namespace quolvera::e2e {
namespace {

// The caption of 300 letters is longer than the whole title buffer, so it has to be cut. The wait
// for "Completed" already depends on the page's name surviving that cut, and the regex then
// measures what is left of the caption.
TEST(Wizard, AnOverlongCaptionIsCutSoThatCompletedStillFits) {
  Wizard w("wizard_long_caption");
  std::string caption(300, 'C');
  w.s.header.caption = w.s.Text(caption);
  w.s.AddSection("Core", {w.OutDir(), w.Extract("a.txt", "a")});
  ProcessResult r =
      RunDriver({"start", WinPath(w.Write()), "wait", "Completed", "20000", "dump", "click", "1", "exit", "20000"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.output, m, std::regex("\ntitle \"(C+): Completed\""))) << r.output;
  EXPECT_EQ(m[1].length(), 244);  // 244 + ": Completed" + the terminator fill the 256-byte caption
  EXPECT_EQ(ExitCode(r.output), 0);
}

}  // namespace
}  // namespace quolvera::e2e
