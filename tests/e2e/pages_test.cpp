// The components and directory pages in the real wizard under Wine: the
// order of the pages for every combination of license, components and
// directory, Back's state, skip_valid_dir_page with verify_dir_hook, Next on
// the directory page, the space texts, install types with and without
// Custom, the folder browser, and the choice reaching the installation.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <regex>
#include <tuple>

#include "e2e_support.h"

namespace quolvera::e2e {
namespace {

using writer::BlockKind;
using writer::MakeInstruction;
namespace fs = std::filesystem;

constexpr int kNext = 1, kBack = 3;
constexpr int kHeading = 1006, kSectionList = 1016, kInstallTypes = 1017, kDirField = 1019, kSelectFolder = 1020;
constexpr int kTypeLabel = 1021, kListLabel = 1022, kSpaceRequired = 1023, kSpaceAvailable = 1024, kBrowse = 1001;
constexpr int kStatus = 1026;
constexpr int kVkSpace = 32, kVkHome = 36, kVkUp = 38, kVkDown = 40;

constexpr int32_t kSelected = static_cast<int32_t>(SECTION_SELECTED);

const char kCaption[] = "Pages Test Setup";
const char kLicense[] = "License Agreement", kComponents[] = "Installation Options",
           kDirectory[] = "Destination Directory", kInstalling[] = "Installing Files";

std::string Title(const std::string& page) { return std::string(kCaption) + ": " + page; }

// An installer under construction; each section extracts a file named after it.
struct Installer {
  explicit Installer(const std::string& name) : dir(ScratchDir("pages_" + name)) {
    s.header.name = s.Text("Pages Test");
    s.header.caption = s.Text(kCaption);
    s.header.default_install_dir = s.Text(Target());
  }
  std::string Target() const { return WinPath(dir) + "\\target"; }
  void License() {
    s.header.license_text = s.Text("Please read the license below.");
    s.header.license_data = s.Text("You may use this software.");
  }
  void Components() { s.header.components_text = s.Text("Choose the components to install."); }
  void Directory() { s.header.directory_text = s.Text("Choose the folder to install into."); }
  void Types(const std::vector<std::string>& names, bool custom) {
    for (size_t t = 0; t < names.size(); ++t) s.header.install_type_names[t] = s.Text(names[t]);
    s.header.hide_custom_type = custom ? 0 : 1;
  }
  // A section whose body writes file.txt into the install directory. The
  // first one also takes a moment, so that the driver sees the install page
  // before the run completes and the title changes.
  void Section(const std::string& name, const std::string& file, int32_t flags, int32_t kb) {
    int32_t block = data.Add(Bytes(file.begin(), file.end()), BlockKind::kCompressed);
    std::vector<Instruction> body = {MakeInstruction(OP_SET_OUTPUT_DIR, s.Text("$INSTDIR")),
                                     MakeInstruction(OP_EXTRACT_FILE, 0, s.Text(file + ".txt"), block, -1, -1)};
    if (s.sections.empty()) body.push_back(MakeInstruction(OP_SLEEP, 300));
    s.AddSection(name, body, flags, kb);
  }
  std::string Write() {
    std::string path = dir + "/setup.exe";
    writer::WriteFile(path, Finish(s, data, DH_CHECKSUM));
    return WinPath(path);
  }
  bool Has(const std::string& file) const { return fs::exists(dir + "/target/" + file + ".txt"); }

  std::string dir;
  writer::InstallScript s;
  writer::DataArea data;
};

// The driver's output cut into its dumps: each starts at a "title" line.
std::vector<std::string> Dumps(const std::string& output) {
  std::vector<std::string> dumps;
  size_t at = output.find("title \"");
  while (at != std::string::npos) {
    size_t next = output.find("\ntitle \"", at + 1);
    dumps.push_back(output.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at));
    at = next == std::string::npos ? next : next + 1;
  }
  return dumps;
}

std::string TitleOf(const std::string& dump) {
  std::smatch m;
  if (std::regex_search(dump, m, std::regex("^title \"((?:[^\"\\\\]|\\\\.)*)\""))) return m[1];
  return "";
}

struct ControlState {
  bool found = false, enabled = false, visible = false;
};
ControlState StateOf(const std::string& dump, int id) {
  ControlState state;
  std::regex line("control id=" + std::to_string(id) +
                  " class=[^ ]+ text=\"(?:[^\"\\\\]|\\\\.)*\" enabled=([01]) "
                  "visible=([01])");
  for (auto it = std::sregex_iterator(dump.begin(), dump.end(), line); it != std::sregex_iterator(); ++it) {
    state.found = true;
    state.enabled = (*it)[1] == "1";
    state.visible = (*it)[2] == "1";
  }
  return state;
}

// The items of list or combo control id in a dump, and its selection.
struct Items {
  std::vector<std::string> items;
  int selected = -2;
};
Items ItemsOf(const std::string& dump, int id) {
  Items result;
  auto at = dump.find("control id=" + std::to_string(id) + " ");
  if (at == std::string::npos) return result;
  std::string rest = dump.substr(at);
  rest = rest.substr(0, rest.find("\ncontrol ", 1));
  std::regex item("\n  item [0-9]+ \"((?:[^\"\\\\]|\\\\.)*)\"");
  for (auto it = std::sregex_iterator(rest.begin(), rest.end(), item); it != std::sregex_iterator(); ++it) {
    result.items.push_back((*it)[1]);
  }
  std::smatch m;
  if (std::regex_search(rest, m, std::regex("\n  selected (-?[0-9]+)"))) result.selected = std::stoi(m[1]);
  return result;
}

int ExitCode(const std::string& output) {
  std::smatch m;
  if (std::regex_search(output, m, std::regex("\nexit (-?[0-9]+)"))) return std::stoi(m[1]);
  return -1;
}

// Steps that wait for a page by its exact title and dump it.
std::vector<std::string> OnPage(const std::string& page) { return {"wait", "=" + Title(page), "dump"}; }

std::vector<std::string> Steps(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> steps;
  for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

// The steps that finish a run from the install page.
const std::vector<std::string> kFinish = {"wait", "Completed", "20000", "click", "1", "exit", "20000"};

// ---------------------------------------------------------------------------
// Page order

TEST(Pages, EveryCombinationOfPagesComesInOrderWithBackWhereAPageLiesBehind) {
  for (int mask = 0; mask < 8; ++mask) {
    const bool license = mask & 1, components = mask & 2, directory = mask & 4;
    SCOPED_TRACE(testing::Message() << "license " << license << " components " << components << " directory "
                                    << directory);
    Installer w("order_" + std::to_string(mask));
    if (license) w.License();
    if (components) w.Components();
    if (directory) w.Directory();
    w.Section("Core", "core", kSelected, 1);
    w.Section("Docs", "docs", kSelected, 2);
    std::vector<std::string> pages;
    if (license) pages.push_back(kLicense);
    if (components) pages.push_back(kComponents);
    if (directory) pages.push_back(kDirectory);
    // Forwards through every page; from the last one back one page and on again.
    std::vector<std::string> steps = {"start", w.Write()};
    for (size_t i = 0; i < pages.size(); ++i) {
      if (i > 0) steps.insert(steps.end(), {"click", "1"});
      steps.insert(steps.end(), {"wait", "=" + Title(pages[i]), "dump"});
    }
    if (pages.size() >= 2) {
      steps.insert(steps.end(), {"click", "3", "wait", "=" + Title(pages[pages.size() - 2]), "dump", "click", "1",
                                 "wait", "=" + Title(pages.back()), "dump"});
    }
    if (!pages.empty()) steps.insert(steps.end(), {"click", "1"});
    steps.insert(steps.end(), {"wait", "=" + Title(kInstalling), "dump"});
    steps.insert(steps.end(), kFinish.begin(), kFinish.end());
    ProcessResult r = RunDriver(steps);
    std::vector<std::string> dumps = Dumps(r.output);
    std::vector<std::string> expected = pages;
    if (pages.size() >= 2) {
      expected.push_back(pages[pages.size() - 2]);
      expected.push_back(pages.back());
    }
    expected.push_back(kInstalling);
    ASSERT_EQ(dumps.size(), expected.size()) << r.output;
    for (size_t i = 0; i < dumps.size(); ++i) {
      SCOPED_TRACE(expected[i]);
      EXPECT_EQ(TitleOf(dumps[i]), Title(expected[i]));
      // Back is enabled wherever a shown page lies behind, never on the install page.
      const bool first = !pages.empty() && expected[i] == pages.front();
      const bool back = expected[i] != kInstalling && !first;
      EXPECT_EQ(StateOf(dumps[i], kBack).enabled, back) << dumps[i];
      if (expected[i] == kLicense || expected[i] == kComponents) {
        EXPECT_TRUE(StateOf(dumps[i], kNext).enabled);
      }
    }
    EXPECT_EQ(ExitCode(r.output), 0) << r.output;
    EXPECT_TRUE(w.Has("core"));
    EXPECT_TRUE(w.Has("docs"));
  }
}

TEST(Pages, ComponentsNeedANamedSectionAfterTheFirstThatIsNoSeparator) {
  Installer w("only_separators");
  w.Components();
  w.Section("Core", "core", kSelected, 1);
  w.Section("-", "separator", kSelected, 0);
  w.Section("", "hidden", kSelected, 0);
  w.Section("-More", "separator2", kSelected, 0);
  ProcessResult r = RunDriver(Steps({{"start", w.Write()}, OnPage(kInstalling), kFinish}));
  ASSERT_EQ(Dumps(r.output).size(), 1u) << r.output;
  EXPECT_EQ(ExitCode(r.output), 0) << r.output;
  EXPECT_NE(r.output.find(Title(kInstalling)), std::string::npos);
  EXPECT_EQ(r.output.find(Title(kComponents)), std::string::npos);
}

// The frame is the foreground window on every page, and its title bar is
// drawn so, whichever page the wizard opens on: focusing Next while the frame
// was still hidden once left the title bar drawn inactive for the whole run.
std::vector<std::string> CaptionsSeen(const std::string& output) {
  std::vector<std::string> seen;
  std::regex line("\ncaption drawn=([a-z]+) foreground=([01])");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
    seen.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  return seen;
}

TEST(OnScreen, TheFrameIsActiveAndDrawnActiveOnEveryPage) {
  for (int first = 0; first < 3; ++first) {
    SCOPED_TRACE(testing::Message() << "opening on page " << first);
    Installer w("caption_" + std::to_string(first));
    if (first == 0) w.License();
    if (first <= 1) w.Components();
    if (first <= 2) w.Directory();
    w.Section("Core", "core", kSelected, 1);
    w.Section("Docs", "docs", kSelected, 2);
    const char* const pages[] = {kLicense, kComponents, kDirectory};
    std::vector<std::string> steps = {"start", w.Write()};
    for (int page = first; page < 3; ++page) {
      steps.insert(steps.end(), {"wait", "=" + Title(pages[page]), "sleep", "300", "caption", "click", "1"});
    }
    steps.insert(steps.end(), {"wait", "=" + Title(kInstalling), "sleep", "100", "caption", "wait", "Completed", "20000", "sleep",
                               "300", "caption", "click", "1", "exit", "20000"});
    ProcessResult r = RunDriver(steps);
    const std::vector<std::string> seen = CaptionsSeen(r.output);
    EXPECT_EQ(seen, std::vector<std::string>(3 - first + 2, "active 1")) << r.output;
    EXPECT_EQ(ExitCode(r.output), 0) << r.output;
  }
}

// ---------------------------------------------------------------------------
// The license page's choice

struct CheckState {
  bool visible = false;
  int checked = -1;
};
CheckState CheckOf(const std::string& dump, int id) {
  CheckState state;
  std::smatch m;
  std::regex line("control id=" + std::to_string(id) +
                  " class=Button text=\"(?:[^\"\\\\]|\\\\.)*\" enabled=[01] visible=([01]) checked=([0-9])");
  if (std::regex_search(dump, m, line)) {
    state.visible = m[1] == "1";
    state.checked = std::stoi(m[2]);
  }
  return state;
}

TEST(Pages, TheLicenseChoiceDecidesWhetherNextIsEnabled) {
  constexpr int kAccept = 1031, kDecline = 1032;
  struct Case {
    const char* name;
    int32_t accept;
    // Presses in order, and after each: Next enabled, accept checked, decline checked.
    std::vector<std::tuple<int, bool, int, int>> presses;
  };
  const Case cases[] = {
      {"radio",
       kLicenseAcceptRadio,
       {{kAccept, true, 1, 0}, {kDecline, false, 0, 1}, {kDecline, false, 0, 1}, {kAccept, true, 1, 0}}},
      {"checkbox", kLicenseAcceptCheckBox, {{kAccept, true, 1, 0}, {kAccept, false, 0, 0}, {kAccept, true, 1, 0}}},
      {"next", kLicenseAcceptNext, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installer w(std::string("license_") + c.name);
    w.License();
    w.Directory();
    w.s.header.platform = kPlatformTag | c.accept << PLATFORM_LICENSE_SHIFT;
    w.Section("Core", "core", kSelected, 1);
    std::vector<std::string> steps = {"start", w.Write(), "wait", "=" + Title(kLicense), "dump"};
    for (const auto& press : c.presses) {
      steps.insert(steps.end(), {"press", std::to_string(std::get<0>(press)), "sleep", "200", "dump"});
    }
    steps.insert(steps.end(), {"click", "1", "wait", "=" + Title(kDirectory), "dump", "click", "2", "exit", "20000"});
    ProcessResult r = RunDriver(steps);
    std::vector<std::string> dumps = Dumps(r.output);
    ASSERT_EQ(dumps.size(), c.presses.size() + 2) << r.output;
    // As the page opens: nothing chosen, Next waiting for the choice.
    const bool choice = c.accept != kLicenseAcceptNext;
    EXPECT_EQ(StateOf(dumps[0], kNext).enabled, !choice) << dumps[0];
    EXPECT_EQ(StateOf(dumps[0], kAccept).visible, choice) << dumps[0];
    EXPECT_EQ(StateOf(dumps[0], kDecline).visible, c.accept == kLicenseAcceptRadio) << dumps[0];
    if (choice) {
      EXPECT_EQ(CheckOf(dumps[0], kAccept).checked, 0) << dumps[0];
      EXPECT_EQ(ControlText(dumps[0], kAccept), "I accept the terms");
    }
    if (c.accept == kLicenseAcceptRadio) {
      EXPECT_EQ(ControlText(dumps[0], kDecline), "I do not accept");
    }
    for (size_t i = 0; i < c.presses.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& [id, next, accepted, declined] = c.presses[i];
      const std::string& dump = dumps[i + 1];
      EXPECT_EQ(StateOf(dump, kNext).enabled, next) << dump;
      EXPECT_EQ(CheckOf(dump, kAccept).checked, accepted) << dump;
      if (c.accept == kLicenseAcceptRadio) {
        EXPECT_EQ(CheckOf(dump, kDecline).checked, declined) << dump;
      }
    }
    EXPECT_EQ(TitleOf(dumps.back()), Title(kDirectory));
    EXPECT_EQ(ExitCode(r.output), 1) << r.output;
  }
}

// ---------------------------------------------------------------------------
// skip_valid_dir_page and verify_dir_hook

TEST(Pages, AValidDirectoryIsPassedOverOnlyWhenTheHookCompletes) {
  struct Case {
    const char* name;
    bool valid_default;
    bool hook_aborts;
    bool shown;
  };
  const Case cases[] = {
      {"skip", true, false, false}, {"skip_hook_aborts", true, true, true}, {"skip_invalid", false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installer w(c.name);
    w.License();
    w.Directory();
    w.s.header.skip_valid_dir_page = 1;
    if (!c.valid_default) w.s.header.default_install_dir = w.s.Text("relative\\target");
    // The hook leaves a marker in the directory where the installer is, so
    // that its runs show even when the page stays closed.
    std::string marker = WinPath(w.dir) + "\\hook-ran.txt";
    int32_t block = w.data.Add(Bytes{'h'}, BlockKind::kStored);
    std::vector<Instruction> hook = {MakeInstruction(OP_SET_OUTPUT_DIR, w.s.Text(WinPath(w.dir))),
                                     MakeInstruction(OP_EXTRACT_FILE, 0, w.s.Text("hook-ran.txt"), block, -1, -1)};
    if (c.hook_aborts) hook.push_back(MakeInstruction(OP_ABORT, w.s.Text("not this one")));
    w.s.header.verify_dir_hook = w.s.AddRange(hook);
    w.Section("Core", "core", kSelected, 1);
    // A shown page is left with Cancel; otherwise the installation runs.
    const std::vector<std::string> end = c.shown ? std::vector<std::string>{"click", "2", "exit", "20000"} : kFinish;
    ProcessResult r = RunDriver(Steps(
        {{"start", w.Write()}, OnPage(kLicense), {"click", "1"}, OnPage(c.shown ? kDirectory : kInstalling), end}));
    std::vector<std::string> dumps = Dumps(r.output);
    ASSERT_EQ(dumps.size(), 2u) << r.output;
    EXPECT_EQ(TitleOf(dumps[1]), Title(c.shown ? kDirectory : kInstalling));
    // The hook ran for the valid directory, whether it then completed or not.
    EXPECT_EQ(fs::exists(w.dir + "/hook-ran.txt"), c.valid_default);
    if (c.shown) {
      // An aborting hook keeps Next disabled; so does an invalid path.
      EXPECT_FALSE(StateOf(dumps[1], kNext).enabled) << dumps[1];
      EXPECT_TRUE(StateOf(dumps[1], kBack).enabled);
      EXPECT_EQ(ExitCode(r.output), 1) << r.output;
      EXPECT_FALSE(w.Has("core"));
    } else {
      EXPECT_EQ(ExitCode(r.output), 0) << r.output;
      EXPECT_TRUE(w.Has("core"));
    }
  }
}

// ---------------------------------------------------------------------------
// The directory page

// Free KB of the file system that holds path, as the page counts it (capped).
int64_t FreeKb(const std::string& path) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return -1;
  int64_t kb = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize) / 1024;
  return kb > INT32_MAX ? INT32_MAX : kb;
}

TEST(Pages, DirectoryPageEnablesNextForAUsablePathWithRoomEnough) {
  Installer w("directory_next");
  w.License();
  w.Directory();
  w.Section("Core", "core", kSelected, 1000);
  w.Section("Docs", "docs", kSelected, 24);
  w.Section("Extras", "extras", 0, 5000000);  // not chosen: not counted
  const std::string good = WinPath(w.dir) + "\\typed";
  ProcessResult r = RunDriver(Steps({{"start", w.Write()},
                                     OnPage(kLicense),
                                     {"click", "1"},
                                     OnPage(kDirectory),
                                     {"settext", "1019", good, "dump"},
                                     {"settext", "1019", "relative\\dir", "dump"},
                                     {"settext", "1019", "C:\\", "dump"},
                                     {"settext", "1019", "C:\\Apps", "dump"},
                                     // Back with a relative path: leaving resolves it to the default.
                                     {"settext", "1019", "relative\\dir", "click", "3"},
                                     OnPage(kLicense),
                                     {"click", "1"},
                                     OnPage(kDirectory),
                                     {"settext", "1019", good, "click", "1"},
                                     OnPage(kInstalling),
                                     kFinish}));
  std::vector<std::string> dumps = Dumps(r.output);
  ASSERT_EQ(dumps.size(), 9u) << r.output;
  const std::string& first = dumps[1];
  EXPECT_EQ(ControlText(first, kHeading), "Choose the folder to install into.");
  EXPECT_EQ(ControlText(first, kBrowse), "Browse...");
  EXPECT_EQ(ControlText(first, kSelectFolder), "Select the folder to install Pages Test in:");
  EXPECT_EQ(ControlText(first, kDirField), w.Target());
  EXPECT_EQ(ControlText(first, kSpaceRequired), "Space required: 1MB");
  EXPECT_TRUE(std::regex_match(ControlText(first, kSpaceAvailable), std::regex("Space available: [0-9]+(KB|MB|GB\\+)")))
      << ControlText(first, kSpaceAvailable);
  EXPECT_TRUE(StateOf(first, kNext).enabled) << first;
  EXPECT_TRUE(StateOf(first, kBack).enabled);
  EXPECT_TRUE(StateOf(dumps[2], kNext).enabled) << dumps[2];
  EXPECT_EQ(ControlText(dumps[2], kDirField), good);
  EXPECT_FALSE(StateOf(dumps[3], kNext).enabled) << dumps[3];  // relative
  EXPECT_EQ(ControlText(dumps[3], kSpaceAvailable), "");       // and no drive to ask
  EXPECT_FALSE(StateOf(dumps[4], kNext).enabled) << dumps[4];  // a drive root
  EXPECT_TRUE(StateOf(dumps[5], kNext).enabled) << dumps[5];
  // Back on the license page and forwards again: the default is back.
  EXPECT_EQ(TitleOf(dumps[6]), Title(kLicense));
  EXPECT_EQ(ControlText(dumps[7], kDirField), w.Target());
  EXPECT_EQ(ExitCode(r.output), 0) << r.output;
  // Installed where the user typed.
  EXPECT_TRUE(fs::exists(w.dir + "/typed/core.txt"));
  EXPECT_TRUE(fs::exists(w.dir + "/typed/docs.txt"));
  EXPECT_FALSE(fs::exists(w.dir + "/typed/extras.txt"));
}

TEST(Pages, TooLittleFreeSpaceKeepsNextDisabled) {
  Installer w("directory_full");
  const int64_t free_kb = FreeKb(w.dir);
  ASSERT_GE(free_kb, 0);
  if (free_kb >= 2000000000) GTEST_SKIP() << "the build machine has more free space than the test asks for";
  w.Directory();
  w.Section("Core", "core", kSelected, 2000000000);
  ProcessResult r = RunDriver(Steps({{"start", w.Write()},
                                     OnPage(kDirectory),
                                     {"settext", "1019", "C:\\Apps\\Tool", "dump", "click", "2"},
                                     {"exit", "20000"}}));
  std::vector<std::string> dumps = Dumps(r.output);
  ASSERT_EQ(dumps.size(), 2u) << r.output;
  for (const std::string& dump : dumps) {
    EXPECT_FALSE(StateOf(dump, kNext).enabled) << dump;
    EXPECT_EQ(ControlText(dump, kSpaceRequired), "Space required: 1907GB+");
  }
  // Alone on the wizard, the directory page has Back disabled.
  EXPECT_FALSE(StateOf(dumps[0], kBack).enabled);
  EXPECT_EQ(ExitCode(r.output), 1) << r.output;
}

TEST(Pages, AnAbortingVerifyDirHookKeepsNextDisabledForEveryPath) {
  Installer w("directory_hook");
  w.Directory();
  // Aborts unless the path is the one the hook accepts.
  const std::string accepted = WinPath(w.dir) + "\\accepted";
  w.s.header.verify_dir_hook =
      w.s.AddRange({MakeInstruction(OP_COMPARE_TEXT, w.s.Text("$INSTDIR"), w.s.Text(accepted), 1, 0),
                    MakeInstruction(OP_ABORT, w.s.Text("not accepted"))});
  w.Section("Core", "core", kSelected, 1);
  ProcessResult r = RunDriver(Steps({{"start", w.Write()},
                                     OnPage(kDirectory),
                                     {"settext", "1019", "C:\\Other", "dump"},
                                     {"settext", "1019", accepted, "dump", "click", "1"},
                                     OnPage(kInstalling),
                                     kFinish}));
  std::vector<std::string> dumps = Dumps(r.output);
  ASSERT_EQ(dumps.size(), 4u) << r.output;
  EXPECT_FALSE(StateOf(dumps[0], kNext).enabled);  // the default path
  EXPECT_FALSE(StateOf(dumps[1], kNext).enabled);
  EXPECT_TRUE(StateOf(dumps[2], kNext).enabled);
  EXPECT_EQ(ExitCode(r.output), 0) << r.output;
  EXPECT_TRUE(fs::exists(w.dir + "/accepted/core.txt"));
}

TEST(Pages, BrowseChoosesAFolderAndAddsTheDefaultsLastComponent) {
  Installer w("browse");
  w.Directory();
  w.Section("Core", "core", kSelected, 1);
  // A folder on C:, where Wine's browser finds a path it is told to open at
  // more reliably than on Z:.
  const char* prefix = getenv("WINEPREFIX");
  ASSERT_TRUE(prefix);
  const std::string top = std::string(prefix) + "/drive_c/quolvera-pages-browse";
  fs::remove_all(top);
  fs::create_directories(top + "/Games");
  const std::string games = "C:\\quolvera-pages-browse\\Games";
  // Wine's browser now and then fails to open at the folder it is told to
  // (nothing is selected, and OK returns the desktop): such a run is made
  // again. Each run installs and ends the wizard.
  ProcessResult r;
  std::vector<std::string> dumps;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string up = w.dir + "/browser-up-" + std::to_string(attempt);
    auto run = std::async(std::launch::async, [&] {
      return RunDriver(Steps({{"start", w.Write()},
                              OnPage(kDirectory),
                              {"settext", "1019", games, "click", "1001", "wait", "new:class=#32770", "sleep", "1000",
                               "dump", "touch", WinPath(up), "sleep", "1000", "click", "1"},
                              OnPage(kDirectory),
                              {"click", "1"},
                              OnPage(kInstalling),
                              kFinish}));
    });
    if (WaitForMarker(up, run)) Screenshot("directory_browser");
    r = run.get();
    dumps = Dumps(r.output);
    if (dumps.size() != 4u || ControlText(dumps[2], kDirField) == games + "\\target") break;
  }
  ASSERT_EQ(dumps.size(), 4u) << r.output;
  // The browser: a dialog with a folder tree, the page's prompt, and OK.
  const std::string& browser = dumps[1];
  EXPECT_NE(browser.find("class=SysTreeView32"), std::string::npos) << browser;
  EXPECT_NE(browser.find("text=\"Select the folder to install Pages Test in:\""), std::string::npos) << browser;
  EXPECT_TRUE(StateOf(browser, 1).enabled);
  // It opened at the typed folder; OK chose it, and "target" was added.
  EXPECT_EQ(ControlText(dumps[2], kDirField), games + "\\target") << dumps[2];
  EXPECT_TRUE(StateOf(dumps[2], kNext).enabled);
  EXPECT_EQ(ExitCode(r.output), 0) << r.output;
  EXPECT_TRUE(fs::exists(top + "/Games/target/core.txt"));
  fs::remove_all(top);
}

// ---------------------------------------------------------------------------
// The components page

// Sizes are powers of two, so that the space text tells which sections count.
TEST(Pages, WithoutInstallTypesEverySectionStartsTickedAndUntickedOnesStayOut) {
  Installer w("components_plain");
  w.Components();
  w.Section("Core", "core", 0, 1);
  w.Section("", "hidden", 0, 2);  // unnamed and stored unselected: installed all the same
  // Stored as selected and unticked by the user: closing the page clears the
  // stored bit, so docs stays out.
  w.Section("Docs", "docs", kSelected, 4);
  w.Section("-", "separator", 0, 0);
  w.Section("Extras", "extras", 0, 8);
  ProcessResult r = RunDriver(Steps({{"start", w.Write()},
                                     OnPage(kComponents),
                                     // Space toggles the item with the caret: first Core, then Docs.
                                     // Wine's list box tells its page only when the caret moves
                                     // next, so each toggle is followed by a move.
                                     {"key", "1016", std::to_string(kVkHome), "key", "1016", std::to_string(kVkSpace),
                                      "key", "1016", std::to_string(kVkDown), "sleep", "200", "dump"},
                                     {"key", "1016", std::to_string(kVkSpace), "key", "1016", std::to_string(kVkUp),
                                      "sleep", "200", "dump", "click", "1"},
                                     OnPage(kInstalling),
                                     kFinish}));
  std::vector<std::string> dumps = Dumps(r.output);
  ASSERT_EQ(dumps.size(), 4u) << r.output;
  const std::string& page = dumps[0];
  EXPECT_EQ(ControlText(page, kHeading), "Choose the components to install.");
  EXPECT_EQ(ControlText(page, kListLabel), "Select components to install:");
  EXPECT_FALSE(StateOf(page, kInstallTypes).visible);
  EXPECT_EQ(ItemsOf(page, kSectionList).items, (std::vector<std::string>{"Core", "Docs", "-", "Extras"}));
  EXPECT_EQ(ControlText(page, kSpaceRequired), "Space required: 15KB");
  EXPECT_TRUE(StateOf(page, kNext).enabled);
  EXPECT_FALSE(StateOf(page, kBack).enabled);
  // Unticking the first section changes nothing: it is still counted...
  EXPECT_EQ(ControlText(dumps[1], kSpaceRequired), "Space required: 15KB") << dumps[1];
  // ... while Docs goes out.
  EXPECT_EQ(ControlText(dumps[2], kSpaceRequired), "Space required: 11KB") << dumps[2];
  EXPECT_EQ(ExitCode(r.output), 0) << r.output;
  EXPECT_TRUE(w.Has("core"));    // unticked, installed all the same
  EXPECT_TRUE(w.Has("hidden"));  // never listed, always installed
  EXPECT_FALSE(w.Has("docs")) << "stored as selected, unticked: must not be installed";
  EXPECT_TRUE(w.Has("separator"));
  EXPECT_TRUE(w.Has("extras"));
}

// The required first section is drawn ticked and greyed (a light grey
// inside, a grey tick), the others black on white; unticking it does not
// hold: the list selects it again, and it stays drawn so.
TEST(OnScreen, TheRequiredSectionIsTickedGreyedAndCannotBeUnticked) {
  Installer w("components_required");
  w.Components();
  // With an install type a section starts ticked only when it is a member or
  // stored as selected: Extras is neither.
  w.Types({"Full"}, true);
  w.Section("Core", "core", 1, 1);
  w.Section("Docs", "docs", 1, 2);
  w.Section("Extras", "extras", 0, 4);
  // Pixels of the check boxes in the list's client area: item k's box is at
  // (0, 20 k); (7, 6) lies inside it, (9, 11) on the tick.
  struct Pixel {
    int item, x, y;
    const char* colour;
  };
  const Pixel pixels[] = {
      {0, 7, 6, "c0c0c0"}, {0, 9, 11, "808080"},  // required: greyed, ticked
      {1, 7, 6, "ffffff"}, {1, 9, 11, "000000"},  // ticked
      {2, 7, 6, "ffffff"}, {2, 9, 11, "ffffff"},  // not ticked
  };
  std::vector<std::string> reads;
  for (const Pixel& p : pixels) {
    reads.insert(reads.end(), {"pixel", "1016", std::to_string(p.x), std::to_string(p.y + 20 * p.item)});
  }
  ProcessResult r = RunDriver(Steps({{"start", w.Write()},
                                     OnPage(kComponents),
                                     {"sleep", "200"},
                                     reads,
                                     // Space on Core, then a move (Wine's list box tells its page
                                     // only when the caret moves next).
                                     {"key", "1016", std::to_string(kVkHome), "key", "1016", std::to_string(kVkSpace),
                                      "key", "1016", std::to_string(kVkDown), "sleep", "300", "dump"},
                                     reads,
                                     {"click", "1"},
                                     OnPage(kInstalling),
                                     kFinish}));
  std::vector<std::string> dumps = Dumps(r.output);
  ASSERT_EQ(dumps.size(), 3u) << r.output;
  for (int dump = 0; dump < 2; ++dump) {
    SCOPED_TRACE(dump == 0 ? "as shown" : "after Space on the required item");
    for (int item = 0; item < 3; ++item) {
      const std::string line = "  item " + std::to_string(item) + " ";
      const auto at = dumps[dump].find(line, dumps[dump].find("control id=1016 "));
      ASSERT_NE(at, std::string::npos) << dumps[dump];
      const std::string rest = dumps[dump].substr(at, dumps[dump].find('\n', at) - at);
      EXPECT_NE(rest.find(item == 2 ? " selected=0" : " selected=1"), std::string::npos) << rest;
    }
  }
  // Every pixel read twice, in order: before and after the attempt to untick Core.
  std::vector<std::string> seen;
  std::regex pixel("\npixel 1016 [0-9]+ [0-9]+ ([0-9a-f]{6})");
  for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), pixel); it != std::sregex_iterator(); ++it) {
    seen.push_back((*it)[1]);
  }
  std::vector<std::string> expected;
  for (int round = 0; round < 2; ++round) {
    for (const Pixel& p : pixels) expected.push_back(p.colour);
  }
  EXPECT_EQ(seen, expected) << r.output;
  EXPECT_EQ(ExitCode(r.output), 0) << r.output;
  EXPECT_TRUE(w.Has("core"));
  EXPECT_TRUE(w.Has("docs"));
  EXPECT_FALSE(w.Has("extras"));
}

// Wine's display DPI (its LogPixels of the user's desktop settings) for as
// long as it lives; the value that was there, or none, comes back.
class ScopedLogPixels {
 public:
  explicit ScopedLogPixels(int dpi) {
    had_ = RunWine({"reg", "query", kKey, "/v", "LogPixels"}).exit_code == 0;
    old_ = RunWine({"reg", "query", kKey, "/v", "LogPixels"}).output;
    RunWine({"reg", "add", kKey, "/v", "LogPixels", "/t", "REG_DWORD", "/d", std::to_string(dpi), "/f"});
  }
  ~ScopedLogPixels() {
    std::smatch m;
    if (had_ && std::regex_search(old_, m, std::regex("REG_DWORD +0x([0-9a-fA-F]+)"))) {
      RunWine({"reg", "add", kKey, "/v", "LogPixels", "/t", "REG_DWORD", "/d",
               std::to_string(std::stoul(m[1].str(), nullptr, 16)), "/f"});
    } else {
      RunWine({"reg", "delete", kKey, "/v", "LogPixels", "/f"});
    }
  }
  ScopedLogPixels(const ScopedLogPixels&) = delete;
  ScopedLogPixels& operator=(const ScopedLogPixels&) = delete;

 private:
  static constexpr char kKey[] = "HKCU\\Control Panel\\Desktop";
  bool had_ = false;
  std::string old_;
};

// The check boxes are drawn for the display's DPI: at 100, 150 and 200 %
// the items are 20, 30 and 40 pixels high and the tick lies where the box
// scaled says; a screenshot of each is kept (build/screenshots/components_dpi_*).
TEST(OnScreen, TheCheckBoxesAreDrawnForTheDisplaysDpi) {
  for (int percent : {100, 150, 200}) {
    SCOPED_TRACE(percent);
    const int dpi = 96 * percent / 100;
    auto scaled = [&](int pixels) { return pixels * dpi / 96; };
    ScopedLogPixels pixels(dpi);
    Installer w("dpi_" + std::to_string(percent));
    w.Components();
    w.Types({"Full"}, true);
    w.Section("Core", "core", 1, 1);
    w.Section("Documentation", "docs", 1, 2);
    w.Section("Extras", "extras", 0, 4);
    const std::string up = w.dir + "/page-up";
    auto run = std::async(std::launch::async, [&] {
      return RunDriver(Steps({{"start", w.Write()},
                              OnPage(kComponents),
                              // Inside the ticked box of item 1, on its tick, and on
                              // the empty box of item 2.
                              {"sleep", "300", "pixel", "1016", std::to_string(scaled(7)),
                               std::to_string(scaled(20) + scaled(6)), "pixel", "1016", std::to_string(scaled(9)),
                               std::to_string(scaled(20) + scaled(11)), "pixel", "1016", std::to_string(scaled(9)),
                               std::to_string(scaled(40) + scaled(11)), "touch",
                               WinPath(up), "sleep", "1500", "click", "2", "exit", "20000"}}));
    });
    if (WaitForMarker(up, run)) {
      usleep(300000);
      Screenshot("components_dpi_" + std::to_string(percent));
    }
    ProcessResult r = run.get();
    std::vector<std::string> dumps = Dumps(r.output);
    ASSERT_EQ(dumps.size(), 1u) << r.output;
    const std::string h = " height=" + std::to_string(scaled(20));
    for (int item = 0; item < 3; ++item) {
      const std::string line = "  item " + std::to_string(item) + " ";
      const auto at = dumps[0].find(line, dumps[0].find("control id=1016 "));
      ASSERT_NE(at, std::string::npos) << dumps[0];
      EXPECT_NE(dumps[0].substr(at, dumps[0].find('\n', at) - at).find(h), std::string::npos) << dumps[0];
    }
    std::vector<std::string> seen;
    std::regex pixel("\npixel 1016 [0-9]+ [0-9]+ ([0-9a-f]{6})");
    for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), pixel); it != std::sregex_iterator(); ++it) {
      seen.push_back((*it)[1]);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"ffffff", "000000", "ffffff"})) << r.output;
    EXPECT_EQ(ExitCode(r.output), 1) << r.output;
  }
}

// Full = Core, Docs, Extras; Minimal = Core, Extras; Tools in no type.
// Docs is also stored as selected: a type without it must clear that bit.
void TypedSections(Installer& w, bool custom) {
  w.Components();
  w.Directory();
  w.Types({"Full", "Minimal"}, custom);
  w.Section("Core", "core", 3, 1);
  w.Section("Docs", "docs", 1 | kSelected, 2);
  w.Section("Extras", "extras", 3, 4);
  w.Section("Tools", "tools", 0, 8);
}

TEST(Pages, InstallTypesWithCustomFollowTheListAndTheListFollowsThem) {
  Installer w("types_custom");
  TypedSections(w, true);
  ProcessResult r = RunDriver(Steps({{"start", w.Write()},
                                     OnPage(kComponents),
                                     {"select", "1017", "1", "sleep", "200", "dump"},  // Minimal
                                     {"select", "1016", "1", "sleep", "200", "dump"},  // Docs: Full's set
                                     {"select", "1016", "3", "sleep", "200", "dump"},  // Tools: no type's set
                                     {"select", "1017", "2", "sleep", "200", "dump"},  // Custom: nothing moves
                                     {"click", "1"},
                                     OnPage(kDirectory),
                                     {"click", "3"},
                                     OnPage(kComponents),  // the choice comes back
                                     {"click", "1"},
                                     OnPage(kDirectory),
                                     {"click", "1"},
                                     OnPage(kInstalling),
                                     kFinish}));
  std::vector<std::string> dumps = Dumps(r.output);
  ASSERT_EQ(dumps.size(), 9u) << r.output;
  const std::string& page = dumps[0];
  EXPECT_EQ(ControlText(page, kTypeLabel), "Select the type of install:");
  EXPECT_EQ(ControlText(page, kListLabel), "Or, select the optional components you wish to install:");
  Items types = ItemsOf(page, kInstallTypes);
  EXPECT_EQ(types.items, (std::vector<std::string>{"Full", "Minimal", "Custom"})) << page;
  EXPECT_EQ(types.selected, 0);
  EXPECT_EQ(ControlText(page, kSpaceRequired), "Space required: 7KB");
  EXPECT_EQ(ControlText(dumps[1], kSpaceRequired), "Space required: 5KB");
  EXPECT_EQ(ItemsOf(dumps[2], kInstallTypes).selected, 0);
  EXPECT_EQ(ControlText(dumps[2], kSpaceRequired), "Space required: 7KB");
  EXPECT_EQ(ItemsOf(dumps[3], kInstallTypes).selected, 2);
  EXPECT_EQ(ControlText(dumps[3], kSpaceRequired), "Space required: 15KB");
  EXPECT_EQ(ItemsOf(dumps[4], kInstallTypes).selected, 2);
  EXPECT_EQ(ControlText(dumps[4], kSpaceRequired), "Space required: 15KB");
  // The directory page counts what the components page stored.
  EXPECT_EQ(ControlText(dumps[5], kSpaceRequired), "Space required: 15KB");
  EXPECT_EQ(ItemsOf(dumps[6], kInstallTypes).selected, 2);
  EXPECT_EQ(ControlText(dumps[6], kSpaceRequired), "Space required: 15KB");
  EXPECT_EQ(ExitCode(r.output), 0) << r.output;
  for (const char* file : {"core", "docs", "extras", "tools"}) EXPECT_TRUE(w.Has(file)) << file;
}

TEST(Pages, AChosenTypeDecidesWhatIsInstalled) {
  Installer w("types_minimal");
  TypedSections(w, true);
  ProcessResult r = RunDriver(Steps({{"start", w.Write()},
                                     OnPage(kComponents),
                                     {"select", "1017", "1", "sleep", "200", "click", "1"},
                                     OnPage(kDirectory),
                                     {"click", "1"},
                                     OnPage(kInstalling),
                                     kFinish}));
  std::vector<std::string> dumps = Dumps(r.output);
  ASSERT_EQ(dumps.size(), 3u) << r.output;
  EXPECT_EQ(ControlText(dumps[1], kSpaceRequired), "Space required: 5KB");
  EXPECT_EQ(ExitCode(r.output), 0) << r.output;
  EXPECT_TRUE(w.Has("core"));
  EXPECT_FALSE(w.Has("docs"));
  EXPECT_TRUE(w.Has("extras"));
  EXPECT_FALSE(w.Has("tools"));
}

TEST(Pages, InstallTypesWithoutCustomUndoEveryToggle) {
  Installer w("types_fixed");
  TypedSections(w, false);
  ProcessResult r = RunDriver(Steps({{"start", w.Write()},
                                     OnPage(kComponents),
                                     {"select", "1017", "1", "sleep", "200", "dump"},
                                     {"select", "1016", "3", "sleep", "200", "dump"},  // Tools: undone
                                     {"select", "1016", "1", "sleep", "200", "dump", "click", "1"},
                                     OnPage(kDirectory),
                                     {"click", "1"},
                                     OnPage(kInstalling),
                                     kFinish}));
  std::vector<std::string> dumps = Dumps(r.output);
  ASSERT_EQ(dumps.size(), 6u) << r.output;
  EXPECT_EQ(ItemsOf(dumps[0], kInstallTypes).items, (std::vector<std::string>{"Full", "Minimal"}));
  EXPECT_EQ(ControlText(dumps[0], kListLabel), "");
  EXPECT_EQ(ControlText(dumps[0], kTypeLabel), "Select the type of install:");
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ItemsOf(dumps[i], kInstallTypes).selected, 1);
    EXPECT_EQ(ControlText(dumps[i], kSpaceRequired), "Space required: 5KB");
  }
  EXPECT_EQ(ExitCode(r.output), 0) << r.output;
  EXPECT_TRUE(w.Has("core"));
  EXPECT_FALSE(w.Has("docs"));
  EXPECT_TRUE(w.Has("extras"));
  EXPECT_FALSE(w.Has("tools"));
}

// ---------------------------------------------------------------------------
// Screenshots

TEST(Pages, Screenshots) {
  Installer w("screenshots");
  w.Components();
  w.Directory();
  w.Types({"Typical", "Compact"}, true);
  w.Section("Program files (required)", "core", 3, 1800);
  w.Section("Documentation", "docs", 1, 300);
  w.Section("-", "separator", 1, 0);
  w.Section("Example projects", "examples", 0, 600);
  w.Section("Start menu shortcuts", "shortcuts", 3, 0);
  std::string components_up = w.dir + "/components-up", directory_up = w.dir + "/directory-up";
  auto run = std::async(std::launch::async, [&] {
    return RunDriver(
        Steps({{"start", w.Write()},
               OnPage(kComponents),
               {"select", "1016", "2", "sleep", "300", "touch", WinPath(components_up), "sleep", "1500", "click", "1"},
               OnPage(kDirectory),
               {"sleep", "300", "touch", WinPath(directory_up), "sleep", "1500", "click", "1"},
               OnPage(kInstalling),
               kFinish}));
  });
  auto shoot = [&run](const std::string& marker, const std::string& name) {
    if (!WaitForMarker(marker, run)) return;
    usleep(300000);
    Screenshot(name);
  };
  shoot(components_up, "components_page");
  shoot(directory_up, "directory_page");
  ProcessResult r = run.get();
  EXPECT_EQ(ExitCode(r.output), 0) << r.output;
  for (const char* name : {"components_page", "directory_page"}) {
    EXPECT_TRUE(fs::exists(TopDir() + "/build/screenshots/" + name + ".png")) << name;
  }
}

}  // namespace
}  // namespace quolvera::e2e
