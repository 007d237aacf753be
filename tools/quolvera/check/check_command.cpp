// The steps of a check, in order:
//
//   template (cached) --copy--> prefix, drive Q: = installer + driver, staged files
//   snapshot 1
//   install (silent, or the wizard driven), session ended: snapshot 2
//   install report = snapshot 2 - snapshot 1
//   uninstaller found (registered UninstallString, else a written uninstaller)
//   uninstall, session ended: snapshot 3, its restart-time operations;
//   when there are any, a restart (a new Wine session replays them): snapshot 4
//   leftovers and damage = the last snapshot - snapshot 1
#include "check_command.h"

#include <filesystem>
#include <fstream>

#include "check_report.h"
#include "installer_image.h"
#include "wine_session.h"

namespace quolvera::tool::check {
namespace {

namespace fs = std::filesystem;

constexpr double kSessionEndSeconds = 30;
constexpr double kRestartSeconds = 60;
// Kept in lower case because it is searched for inside a lower-cased key. As a substring it
// matches whatever root precedes it, and the trailing backslash demands a subkey below it.
constexpr const char* kUninstallKey = "\\software\\microsoft\\windows\\currentversion\\uninstall\\";

// A file that cannot be opened gives an empty result, not an exception, so callers have to notice
// that themselves.
writer::Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return writer::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Any exception while loading counts as "no", so one ordinary program among the installed files
// cannot abort the search in FindUninstaller.
bool IsUninstallerFile(const std::string& linux_path) {
  try {
    return InstallerImage::Load(ReadBytes(linux_path))->is_uninstaller();
  } catch (const std::exception&) {
    return false;
  }
}

// Compares without regard to ASCII case, since a registered path may be spelled differently from
// the one on disk. The result points into the snapshot and is valid only as long as that is; null
// means no such path.
const FileEntry* FindFile(const Snapshot& s, const std::string& windows_path) {
  for (const auto& [path, entry] : s.files) {
    if (LowerAscii(path) == LowerAscii(windows_path)) return &entry;
  }
  return nullptr;
}

// The program of an UninstallString: quoted, or up to ".exe".
std::string ProgramOf(const std::string& command) {
  if (!command.empty() && command[0] == '"') return command.substr(1, command.find('"', 1) - 1);
  size_t exe = LowerAscii(command).find(".exe");
  return exe == std::string::npos ? command : command.substr(0, exe + 4);
}

// Expects a successful install. Leaves r.uninstaller empty when neither the registry nor the added
// files yield one, which Check takes as "nothing to run".
void FindUninstaller(const CheckSession& session, const Snapshot& after, const Changes& install, CheckReport& r) {
  std::vector<ValueItem> values = install.added.values;
  // An install that overwrites an existing registration shows up as a changed value, not an added
  // one, so both are searched.
  values.insert(values.end(), install.changed.values.begin(), install.changed.values.end());
  for (const ValueItem& v : values) {
    if (LowerAscii(v.key).find(kUninstallKey) == std::string::npos || LowerAscii(v.name) != "uninstallstring") continue;
    std::string program = ProgramOf(v.value.data);
    const FileEntry* file = FindFile(after, program);
    if (file && file->kind == FileEntry::Kind::kFile && IsUninstallerFile(LinuxPathOf(session.prefix_dir(), program))) {
      r.uninstaller = program;
      r.uninstaller_found_by = "registered as " + v.key + "\\UninstallString";
      return;
    }
    // A registration that fails the test is only noted; the search goes on with the next value and
    // then the added files.
    r.notes.push_back(v.key + "\\UninstallString names " + program + ", which is no uninstaller in the prefix");
  }
  for (const FileItem& f : install.added.files) {
    if (LowerAscii(f.path).ends_with(".exe") && IsUninstallerFile(LinuxPathOf(session.prefix_dir(), f.path))) {
      r.uninstaller = f.path;
      r.uninstaller_found_by = "written by the install";
      return;
    }
  }
}

// Must run before the first snapshot, so that staged files belong to the starting state and are
// not counted as made by the install.
void Stage(const CheckSession& session, const std::string& argument, CheckReport& r) {
  // The first equals sign separates the two, so the Windows path may contain further ones but the
  // host path may not.
  size_t eq = argument.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == argument.size()) {
    throw CheckUnavailable("--stage takes HOSTFILE=WINDOWS_PATH, not " + argument);
  }
  std::string host = argument.substr(0, eq), target = argument.substr(eq + 1);
  // The length is tested first because the next tests read the first three characters. C:\a\..\b
  // is refused, and so is any name that merely begins with two dots, such as C:\a\..b.
  if (target.size() < 3 || (target[0] != 'C' && target[0] != 'c') || target[1] != ':' || target[2] != '\\' ||
      target.find("\\..") != std::string::npos) {
    throw CheckUnavailable("--stage: " + target + " is not a path below C:\\");
  }
  if (!fs::is_regular_file(host)) throw CheckUnavailable("--stage: cannot read " + host);
  std::string linux_path = LinuxPathOf(session.prefix_dir(), target);
  fs::create_directories(fs::path(linux_path).parent_path());
  fs::copy_file(host, linux_path, fs::copy_options::overwrite_existing);
  r.staged.push_back(target + " (from " + host + ")");
}

// Needs r.install to be set and r.problems to be empty on entry, because the early returns take
// any entry there as a failure of the run just examined.
Verdict Decide(CheckReport& r) {
  const RunOutcome& install = r.install->outcome;
  if (!install.problem.empty())
    r.problems.push_back("the install " + install.problem);
  else if (install.exit_known && install.exit_code != 0) {
    r.problems.push_back("the installer ended with exit code " + std::to_string(install.exit_code));
  } else if (!install.exit_known) {
    // An unknown exit code fails the install, whereas for the uninstaller below it is let pass and
    // the comparison of snapshots decides.
    r.problems.push_back("the installer's exit code is unknown");
  }
  if (!r.problems.empty()) return Verdict::kFailed;
  if (r.uninstall) {
    const RunOutcome& u = r.uninstall->outcome;
    if (!u.problem.empty())
      r.problems.push_back("the uninstall " + u.problem);
    else if (u.exit_known && u.exit_code != 0) {
      r.problems.push_back("the uninstaller ended with exit code " + std::to_string(u.exit_code));
    }
    if (!r.problems.empty()) return Verdict::kFailed;
  } else if (!r.install_changes.added.empty() || !r.install_changes.changed.empty()) {
    // Does not return kFailed: without an uninstall the last snapshot is the one after the
    // install, so everything installed counts as left behind and the verdict becomes kLeftovers.
    r.problems.push_back("the install wrote no uninstaller and registered none");
  }
  bool left = !r.final_changes.added.empty() || !r.final_changes.changed.empty();
  if (left) r.problems.push_back("the uninstall left things behind");
  if (!r.final_changes.removed.empty()) r.problems.push_back("the uninstall removed things the install did not create");
  // Removals alone are enough for kLeftovers: with nothing added or changed but one original file
  // gone, the prefix is still not as it was.
  return left || !r.final_changes.removed.empty() ? Verdict::kLeftovers : Verdict::kClean;
}

// Fills the report step by step, so that whatever was gathered before an exception is still there
// for RunCheck to print.
void Check(const CheckOptions& options, CheckReport& r, std::ostream& err) {
  double start = Now();
  std::unique_ptr<InstallerImage> image;
  try {
    image = InstallerImage::Load(ReadBytes(options.installer));
  } catch (const std::exception& e) {
    throw CheckUnavailable(options.installer + " is not an installer the runtime would start: " + e.what());
  }
  if (image->is_uninstaller()) throw CheckUnavailable(options.installer + " is an uninstaller, not an installer");
  if (!fs::is_regular_file(options.installer)) throw CheckUnavailable("cannot read " + options.installer);
  WineTools tools = LocateWineTools(!options.screens_dir.empty());
  if (!options.fresh_prefix) r.template_dir = EnsureTemplate(tools, &r.template_made);
  CheckSession session(tools, r.template_dir, options.keep);
  if (options.keep) err << "quolvera check: keeping " << session.run_dir() << "\n";
  std::string name = fs::path(options.installer).filename().string();
  fs::copy_file(options.installer, session.media_dir() + "/" + name);
  fs::copy_file(tools.driver, session.media_dir() + "/quolvera-driver.exe");
  for (const std::string& s : options.stages) Stage(session, s, r);
  session.StartDisplay();
  r.prepare_seconds = Now() - start;

  // Both runs get a pointer to this one counter, so the uninstall carries on from the value the
  // install left.
  int screen_counter = 0;
  if (!options.screens_dir.empty()) {
    fs::create_directories(options.screens_dir);
    r.screens_dir = fs::absolute(options.screens_dir).lexically_normal().string();
  }
  WindowPolicy install_policy = options.wizard ? WindowPolicy::kDrive : WindowPolicy::kRefuse;
  // Taken after staging and the start of the display, so that what these steps put into the prefix
  // is part of the baseline.
  Snapshot before = TakeSnapshot(session.prefix_dir());

  RunRequest install{
      "\"" + std::string(CheckSession::kMediaDrive) + "\\" + name + "\"" + (options.wizard ? "" : " /silent"),
      install_policy,
      options.timeout,
      r.screens_dir,
      "install",
      &screen_counter};
  r.install = RunReport{install.command_line, RunInPrefix(session, install)};
  // The session has to end before the snapshot, or programs still running could change the prefix
  // while it is being read.
  if (!session.EndSession(kSessionEndSeconds))
    r.notes.push_back("programs of the install were still running and were ended");
  Snapshot installed = TakeSnapshot(session.prefix_dir());
  r.install_changes = Compare(before, installed);
  const RunOutcome& io = r.install->outcome;
  bool install_ok = io.problem.empty() && io.exit_known && io.exit_code == 0;
  // Stands as the final state if no uninstaller is run.
  Snapshot last = installed;
  if (install_ok) FindUninstaller(session, installed, r.install_changes, r);
  if (install_ok && !r.uninstaller.empty()) {
    // Windows are driven even in a silent check, unlike in the install, so an uninstaller that
    // ignores /silent can still finish; the note below records that.
    RunRequest uninstall{"\"" + r.uninstaller + "\"" + (options.wizard ? "" : " /silent"),
                         WindowPolicy::kDrive,
                         options.timeout,
                         r.screens_dir,
                         "uninstall",
                         &screen_counter};
    r.uninstall = RunReport{uninstall.command_line, RunInPrefix(session, uninstall)};
    if (!options.wizard && !r.uninstall->outcome.windows.empty()) {
      r.notes.push_back(
          "the uninstaller showed its wizard although started with /silent; it was driven with its default choices");
    }
    if (!session.EndSession(kSessionEndSeconds)) {
      r.notes.push_back("programs of the uninstall were still running and were ended");
    }
    last = TakeSnapshot(session.prefix_dir());
    // Holds only what the uninstall queued, while the next test looks at all pending operations,
    // so one queued by the install also leads to the restart.
    r.uninstall_pending = Compare(installed, last).added.pending;
    if (!last.pending.empty()) {
      // A new Wine session carries out what waits for a restart.
      session.RunWine({"wineboot", "-r"}, kRestartSeconds, "restart");
      session.EndSession(kSessionEndSeconds);
      last = TakeSnapshot(session.prefix_dir());
      r.restart_simulated = true;
    }
  }
  // Iterates over pointers to avoid copying the reports; the uninstall's is empty when none was
  // run.
  for (const std::optional<RunReport>* run : {&r.install, &r.uninstall}) {
    if (!*run || r.screens_dir.empty()) continue;
    for (const WindowSeen& w : (*run)->outcome.windows) {
      if (w.screen.empty()) r.notes.push_back("no picture could be taken of \"" + w.title + "\"");
    }
  }
  // Compared with the state before the install, not after it, so a complete uninstall leaves no
  // differences.
  r.final_changes = Compare(before, last);
  r.verdict = Decide(r);
  r.total_seconds = Now() - start;
}

}  // namespace

int RunCheck(const CheckOptions& options, std::ostream& out, std::ostream& err) {
  CheckReport report;
  report.installer = options.installer;
  report.wizard = options.wizard;
  double start = Now();
  InterceptSignals();
  try {
    Check(options, report, err);
  } catch (const Interrupted&) {
    report.verdict = Verdict::kCouldNotRun;
    report.problems.push_back("interrupted; the prefix and its programs were removed");
  } catch (const CheckUnavailable& e) {
    report.verdict = Verdict::kCouldNotRun;
    report.problems.push_back(e.what());
  } catch (const std::exception& e) {
    report.verdict = Verdict::kCouldNotRun;
    report.problems.push_back(std::string("internal error: ") + e.what());
  }
  // Check sets the total as its last step, so zero here means an exception cut it short.
  if (report.total_seconds == 0) report.total_seconds = Now() - start;
  if (options.json) {
    out << JsonReport(report).Dump();
  } else {
    out << TextReport(report);
  }
  // Standard output then carries only the JSON, so the reasons are repeated on the error stream
  // for a person to read.
  if (options.json && report.verdict == Verdict::kCouldNotRun) {
    for (const std::string& p : report.problems) err << "quolvera check: " << p << "\n";
  }
  return ExitCodeOf(report.verdict);
}

}  // namespace quolvera::tool::check
