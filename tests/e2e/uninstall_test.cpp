// Uninstallers under Wine: the relaunch from the temporary directory, the
// command line, the uninstall wizard and its exit codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <set>

#include "e2e_support.h"
#include "uninstaller.h"

namespace quolvera::e2e {
namespace {

using writer::MakeInstruction;
namespace fs = std::filesystem;

// Bounds of the driver's steps, each from what the step waits for. A program
// that shows a message box instead ends the step at once (the driver sees it).
const std::string kInstallMs = "30000";   // a silent install that writes the uninstaller
const std::string kPageMs = "15000";      // a wizard page of the copy (a Wine process starting) or the next page
const std::string kEndMs = "15000";       // the wizard's end after Close or Cancel

// Each test's product has a name of its own, so that a test attaching to "the"
// relaunched uninstaller never finds another test's running in parallel.
std::string TitleOf(const std::string& name) { return "Removal " + name + " Uninstall"; }

// Installs silently into a scratch directory and returns the written
// uninstaller's path. The product is "Removal NAME" unless named otherwise.
std::string InstallWithUninstaller(const std::string& name, const std::string& target_dir = "",
                                   const std::string& product = "") {
  std::string dir = ScratchDir(name);
  std::string target = target_dir.empty() ? dir + "/target" : target_dir;
  writer::InstallScript s;
  s.header.caption = s.Text("Removal Test Setup");
  s.header.default_install_dir = s.Text(WinPath(target));
  s.header.silent = 1;
  writer::DataArea data;
  s.AddSection("Core", {MakeInstruction(OP_SET_OUTPUT_DIR, s.Text("$INSTDIR"))});
  writer::UninstallScript u;
  u.header.name = u.Text(product.empty() ? "Removal " + name : product);
  u.header.confirm_text = u.Text("This removes Removal Test from your computer.");
  u.instructions = {MakeInstruction(OP_ADD_DETAIL_LINE, u.Text("Removing from $INSTDIR")),
                    MakeInstruction(OP_ADD_DETAIL_LINE, u.Text("Output directory is $OUTDIR"))};
  u.header.body = {0, 2};
  writer::AddUninstaller(s, data, Stub(), writer::StubIcon(Stub()), u, "uninst.exe");
  std::string setup = dir + "/setup.exe";
  writer::WriteFile(setup, Finish(s, data, DH_CHECKSUM));
  // An installer ignores its command line.
  ProcessResult r = RunDriver({"start", "\"" + WinPath(setup) + "\" f=C:\\elsewhere", "exit", kInstallMs});
  EXPECT_NE(r.output.find("exit 0"), std::string::npos) << r.output;
  return target + "/uninst.exe";
}

// Every test below starts from an installed uninstaller; without one there
// is nothing to test, and each step would only wait out its bound.
::testing::AssertionResult Installed(const std::string& uninstaller) {
  if (fs::exists(uninstaller)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the installer wrote no uninstaller " << uninstaller;
}

std::vector<std::string> ListItems(const std::string& output) {
  std::vector<std::string> items;
  auto at = output.rfind("control id=1016 ");
  if (at == std::string::npos) return items;
  std::string rest = output.substr(at);
  rest = rest.substr(0, rest.find("\ncontrol "));
  std::regex item("\n  item [0-9]+ \"((?:[^\"\\\\]|\\\\.)*)\"");
  for (auto it = std::sregex_iterator(rest.begin(), rest.end(), item); it != std::sregex_iterator(); ++it) {
    std::string text = (*it)[1], plain;
    for (size_t i = 0; i < text.size(); ++i) plain += text[i] == '\\' && i + 1 < text.size() ? text[++i] : text[i];
    items.push_back(plain);
  }
  return items;
}

// The uninstaller copies in the temporary directories, as "FOLDER/NAME": each
// lives in a folder of its own named "~KOVAu_" and 16 hex digits.
std::vector<std::string> TempCopies() {
  std::vector<std::string> copies;
  const std::regex folder_name("~KOVAu_[0-9A-F]{16}");
  std::error_code error;
  for (const fs::path temp : TempDirs()) {
    for (auto& folder : fs::directory_iterator(temp, error)) {
      std::string name = folder.path().filename().string();
      if (!std::regex_match(name, folder_name) || !folder.is_directory()) continue;
      for (auto& file : fs::directory_iterator(folder.path(), error)) {
        copies.push_back(name + "/" + file.path().filename().string());
      }
    }
  }
  std::sort(copies.begin(), copies.end());
  return copies;
}

TEST(Uninstall, RelaunchesFromTheTemporaryDirectoryAndRemoves) {
  std::string uninstaller = InstallWithUninstaller("uninstall_wizard");
  ASSERT_TRUE(Installed(uninstaller));
  std::string target = WinPath(fs::path(uninstaller).parent_path().string());
  ProcessResult r = RunDriver({"start", WinPath(uninstaller), "follow",
                               "=" + TitleOf("uninstall_wizard") + ": Confirmation", kPageMs, "dump", "click", "1", "wait",
                               "=" + TitleOf("uninstall_wizard") + ": Completed", kPageMs, "dump", "click", "1", "exit", kEndMs});
  // The started uninstaller waited while its copy showed the wizard.
  EXPECT_NE(r.output.find("\nfollowing "), std::string::npos) << r.output;
  std::string confirm = r.output.substr(0, r.output.find("clicked 1"));
  EXPECT_EQ(ControlText(confirm, 1029), "Uninstalling from:");
  EXPECT_EQ(ControlText(confirm, 1006), "This removes Removal Test from your computer.");
  EXPECT_EQ(ControlText(confirm, 1000), target);
  EXPECT_NE(confirm.find("control id=3 class=Button text=\"< Back\" enabled=0"), std::string::npos) << confirm;
  std::string done = r.output.substr(r.output.find("clicked 1"));
  EXPECT_EQ(ListItems(done), (std::vector<std::string>{"Removing from " + target, "Output directory is " + target,
                                                       "Completed"}))
      << r.output;
  EXPECT_NE(done.find("control id=1 class=Button text=\"Close\" enabled=1"), std::string::npos) << done;
  EXPECT_NE(done.find("control id=3 class=Button text=\"< Back\" enabled=0"), std::string::npos) << done;
  EXPECT_EQ(LastExit(r.output), 0) << r.output;
}

TEST(Uninstall, AnOverlongNameIsCutSoThatCompletedStillFitsTheCaption) {
  const std::string product = "Removal uninstall_long_name " + std::string(300, 'L');
  std::string uninstaller = InstallWithUninstaller("uninstall_long_name", "", product);
  ASSERT_TRUE(Installed(uninstaller));
  ProcessResult r = RunDriver({"start", WinPath(uninstaller), "follow", "Removal uninstall_long_name LLLL", kPageMs,
                               "dump", "click", "2", "exit", kEndMs});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.output, m, std::regex("\ntitle \"(Removal uninstall_long_name L+) Uninstall: "
                                                        "Confirmation\"")))
      << r.output;
  // 234 + " Uninstall" + ": Completed" + the terminator fill the 256-byte caption.
  EXPECT_EQ(m[1].length(), 234u);
  EXPECT_EQ(m[1], product.substr(0, 234));
  EXPECT_EQ(LastExit(r.output), 2) << r.output;
}

TEST(Uninstall, CancelOnTheConfirmationPageEndsWithTwo) {
  std::string uninstaller = InstallWithUninstaller("uninstall_cancel");
  ASSERT_TRUE(Installed(uninstaller));
  for (const char* how : {"click", "close"}) {
    SCOPED_TRACE(how);
    // The started uninstaller ends with its copy's result.
    std::vector<std::string> steps = {"start", WinPath(uninstaller), "follow",
                                      TitleOf("uninstall_cancel") + ": Confirmation", kPageMs};
    if (std::string(how) == "click") {
      steps.insert(steps.end(), {"click", "2"});
    } else {
      steps.push_back("close");
    }
    steps.insert(steps.end(), {"exit", kEndMs});
    ProcessResult r = RunDriver(steps);
    EXPECT_EQ(LastExit(r.output), 2) << r.output;
    // Nothing was removed, the uninstaller included.
    EXPECT_TRUE(fs::exists(uninstaller));
  }
}

TEST(Uninstall, TheCommandLineNamesTheDirectoryOnlyAsLowerCaseF) {
  std::string uninstaller = InstallWithUninstaller("uninstall_command_line");
  ASSERT_TRUE(Installed(uninstaller));
  std::string own_dir = WinPath(fs::path(uninstaller).parent_path().string());
  struct Case {
    const char* what;
    const char* arguments;
    bool relaunch;
    std::string shown;
  };
  const Case cases[] = {
      {"f= takes the rest, blanks included", " f=C:\\Some Dir\\With Blanks", false, "C:\\Some Dir\\With Blanks"},
      {"only the first = ends the name", "   f=D:\\x=y", false, "D:\\x=y"},
      {"a capital F= is no directory", " F=C:\\Capital", true, own_dir},
      {"another name is no directory", " g=C:\\Other", true, own_dir},
      {"a text without = is no directory", " C:\\NoEquals", true, own_dir},
      {"an empty f= is no directory", " f=", true, own_dir},
      {"no arguments", "", true, own_dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": \"" + c.arguments + "\"");
    std::string command = "\"" + WinPath(uninstaller) + "\"" + c.arguments;
    std::vector<std::string> steps = {"start", command};
    if (c.relaunch) {
      steps.insert(steps.end(), {"follow", TitleOf("uninstall_command_line") + ": Confirmation", kPageMs});
    } else {
      steps.insert(steps.end(), {"wait", TitleOf("uninstall_command_line") + ": Confirmation", kPageMs});
    }
    steps.insert(steps.end(), {"dump", "click", "2", "exit", kEndMs});
    ProcessResult r = RunDriver(steps);
    EXPECT_EQ(ControlText(r.output, 1000), c.shown) << r.output;
    EXPECT_EQ(r.output.find("following") != std::string::npos, c.relaunch) << r.output;
    EXPECT_EQ(LastExit(r.output), 2) << r.output;
  }
}

TEST(Uninstall, RelaunchFailuresShowTheirBox) {
  {
    // A temporary copy started by hand without a directory.
    std::string uninstaller = InstallWithUninstaller("uninstall_copy_by_hand");
    ASSERT_TRUE(Installed(uninstaller));
    std::string copy = fs::path(uninstaller).parent_path().string() + "/Q~KOVAu_.exe";
    fs::copy_file(uninstaller, copy);
    MessageBoxSeen seen = RunExpectingMessageBox(copy);
    EXPECT_EQ(seen.text, "Error launching uninstaller") << seen.driver_output;
    EXPECT_EQ(seen.title, "  ERROR");
    EXPECT_EQ(seen.exit_code, 14);
  }
  {
    // An uninstaller in the root of a drive: its directory is no install path.
    std::string dir = ScratchDir("uninstall_root_drive");
    std::string uninstaller = InstallWithUninstaller("uninstall_root_source");
    ASSERT_TRUE(Installed(uninstaller));
    fs::copy_file(uninstaller, dir + "/uninst.exe");
    const char* prefix = std::getenv("WINEPREFIX");
    std::string link = std::string(prefix ? prefix : (TopDir() + "/build/wineprefix").c_str()) + "/dosdevices/r:";
    fs::remove(link);
    fs::create_directory_symlink(dir, link);
    MessageBoxSeen seen = RunExpectingMessageBox("R:\\uninst.exe", 20000);
    fs::remove(link);
    EXPECT_EQ(seen.text, "Error launching uninstaller") << seen.driver_output;
    EXPECT_EQ(seen.exit_code, 14);
  }
}

TEST(Uninstall, TwoUninstallsAtOnceRunCopiesInFoldersOfTheirOwn) {
  std::string uninstaller = InstallWithUninstaller("uninstall_two_copies");
  ASSERT_TRUE(Installed(uninstaller));
  // Each started uninstaller waits for its copy; the first copy stays open
  // on its confirmation page (the marker says so) while the second is made.
  std::string marker = fs::path(uninstaller).parent_path().parent_path().string() + "/first-copy-up";
  fs::remove(marker);
  auto first = std::async(std::launch::async, [&] {
    return RunDriver({"start", WinPath(uninstaller), "follow", TitleOf("uninstall_two_copies") + ": Confirmation",
                      kPageMs, "touch", WinPath(marker), "exit", "60000"});
  });
  for (int i = 0; i < 400 && !fs::exists(marker); ++i) usleep(50000);
  ASSERT_TRUE(fs::exists(marker)) << "the first copy's wizard did not open";
  auto second = std::async(std::launch::async, [&] {
    return RunDriver({"start", WinPath(uninstaller), "exit", "60000"});
  });
  for (int i = 0; i < 400 && TempCopies().size() < 2; ++i) usleep(50000);
  // The second run removed no running copy: both are there, each named as a
  // copy knows itself, each in a folder of its own.
  std::vector<std::string> copies = TempCopies();
  std::set<std::string> folders;
  for (const std::string& copy : copies) {
    EXPECT_EQ(copy.substr(copy.find('/')), "/A~KOVAu_.exe") << copy;
    folders.insert(copy.substr(0, copy.find('/')));
  }
  EXPECT_GE(folders.size(), 2u) << testing::PrintToString(copies);
  EXPECT_EQ(folders.size(), copies.size()) << testing::PrintToString(copies);
  // Both wizards are open; cancel them one after the other. Each started
  // uninstaller then ends with its copy's 2.
  for (int i = 0; i < 2; ++i) {
    ProcessResult r = RunDriver({"attach", TitleOf("uninstall_two_copies") + ": Confirmation", kPageMs, "click", "2", "exit",
                                 kEndMs});
    EXPECT_EQ(LastExit(r.output), 2) << r.output;
  }
  EXPECT_EQ(LastExit(first.get().output), 2);
  EXPECT_EQ(LastExit(second.get().output), 2);
  // Copies no longer running are removed by the next uninstall, with their
  // folders; the one it starts remains.
  ProcessResult third = RunDriver({"start", WinPath(uninstaller), "follow",
                                   TitleOf("uninstall_two_copies") + ": Confirmation", kPageMs, "click", "2", "exit", kEndMs});
  EXPECT_EQ(LastExit(third.output), 2) << third.output;
  EXPECT_EQ(TempCopies().size(), 1u) << testing::PrintToString(TempCopies());
}

TEST(Uninstall, LeftoverRemovalFollowsNoLinks) {
  // A link named like an earlier copy's folder, planted in the temporary
  // directory, points at a folder elsewhere holding a file named like a copy;
  // removing leftovers must not reach through it. (A Unix link to a file is
  // left out: Wine deletes such a link's target, whoever deletes it.)
  std::string uninstaller = InstallWithUninstaller("uninstall_links");
  ASSERT_TRUE(Installed(uninstaller));
  const std::string outside = ScratchDir("uninstall_links_outside");
  for (const char* name : {"A~KOVAu_.exe", "keep.txt"}) writer::WriteFile(outside + "/" + name, Bytes{'x'});
  const std::string temp = TempDirs().at(0);
  const std::string folder_link = temp + "/~KOVAu_00000000DEADBEEF";
  fs::remove(folder_link);
  fs::create_directory_symlink(outside, folder_link);
  ProcessResult r = RunDriver({"start", WinPath(uninstaller), "follow",
                               TitleOf("uninstall_links") + ": Confirmation", kPageMs, "click", "2", "exit", kEndMs});
  EXPECT_EQ(LastExit(r.output), 2) << r.output;
  for (const char* name : {"A~KOVAu_.exe", "keep.txt"}) {
    EXPECT_TRUE(fs::exists(outside + "/" + name)) << name << " was removed through a link";
  }
  EXPECT_TRUE(fs::is_symlink(folder_link));
  fs::remove(folder_link);
}

// A product whose names are in Cyrillic, CJK and Greek, in an installer of
// the UTF-8 form, installs its folders and files under those names and its
// uninstaller removes them again; an installer of the ANSI form names its
// Windows-1252 ones (é, ü, ß) exactly as before. Each run's log is written
// in its installer's form.
TEST(Uninstall, ProductNamesOfEitherTextFormInstallAndUninstallExactly) {
  struct Case {
    const char* what;
    int32_t text_form;
    std::string product, folder, first, subfolder, second;  // as stored
    std::string shown_folder, shown_first, shown_subfolder, shown_second;  // in UTF-8, as Wine's Unix side names them
  };
  const Case cases[] = {
      {"UTF-8", kTextFormUtf8, "Тестовый продукт 試験", "Тестовый продукт 試験", "说明.txt", "Ελληνικά", "δοκιμή.txt",
       "Тестовый продукт 試験", "说明.txt", "Ελληνικά", "δοκιμή.txt"},
      {"ANSI", 0, "Caf\xE9 Gr\xFC\xDF" "e", "Caf\xE9", "\xFC" "ber.txt", "Stra\xDF" "e", "\xE9t\xE9.txt", "Café", "über.txt",
       "Straße", "été.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = ScratchDir(std::string("text_form_") + (c.text_form ? "utf8" : "ansi"));
    const std::string target = dir + "/target";
    writer::InstallScript s;
    s.header.text_form = c.text_form;
    s.header.name = s.Text(c.product);
    s.header.caption = s.Text(c.product + " Setup");
    s.header.default_install_dir = s.Text(WinPath(target));
    s.header.silent = 1;
    writer::DataArea data;
    const std::string folder = "$INSTDIR\\" + c.folder;
    const std::string subfolder = folder + "\\" + c.subfolder;
    s.AddSection("Core", {MakeInstruction(OP_SET_OUTPUT_DIR, s.Text(folder)),
                          MakeInstruction(OP_EXTRACT_FILE, 0, s.Text(c.first), data.Add(Bytes{'1'}, writer::BlockKind::kStored), -1, -1),
                          MakeInstruction(OP_SET_OUTPUT_DIR, s.Text(subfolder)),
                          MakeInstruction(OP_EXTRACT_FILE, 0, s.Text(c.second), data.Add(Bytes{'2'}, writer::BlockKind::kStored), -1, -1)});
    writer::UninstallScript u;
    u.header.text_form = c.text_form;
    u.header.name = u.Text(c.product);
    u.header.confirm_text = u.Text("This removes " + c.product + ".");
    u.instructions = {MakeInstruction(OP_DELETE_FILES, u.Text(subfolder + "\\" + c.second), 0),
                      MakeInstruction(OP_REMOVE_DIR, u.Text(subfolder), 0),
                      MakeInstruction(OP_DELETE_FILES, u.Text(folder + "\\" + c.first), 0),
                      MakeInstruction(OP_REMOVE_DIR, u.Text(folder), 0)};
    u.header.body = {0, 4};
    writer::AddUninstaller(s, data, Stub(), writer::StubIcon(Stub()), u, "uninst.exe");
    const std::string setup = dir + "/setup.exe";
    writer::WriteFile(setup, Finish(s, data, DH_CHECKSUM));
    const std::string install_log = dir + "/install.log";
    UnattendedRun install = RunUnattended(Quoted(setup) + " /log=\"" + WinPath(install_log) + "\"");
    EXPECT_EQ(install.exit_code, 0) << install.output;
    const std::string shown = target + "/" + c.shown_folder;
    EXPECT_EQ(Slurp(shown + "/" + c.shown_first), "1");
    EXPECT_EQ(Slurp(shown + "/" + c.shown_subfolder + "/" + c.shown_second), "2");
    // The log names the files in the installer's own text form.
    const std::string log = Slurp(install_log);
    EXPECT_NE(log.find("Extract: " + c.first + "\r\n"), std::string::npos) << log;
    ASSERT_TRUE(Installed(target + "/uninst.exe"));
    UnattendedRun removal = RunUnattended(Quoted(target + "/uninst.exe") + " /silent");
    EXPECT_EQ(removal.exit_code, 0) << removal.output;
    EXPECT_FALSE(fs::exists(shown)) << "the uninstaller left " << shown;
  }
}

}  // namespace
}  // namespace quolvera::e2e
