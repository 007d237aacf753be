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

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "check_report.h"
#include "exit_codes.h"
#include "installer_image.h"
#include "product_info.h"
#include "wine_session.h"

namespace quolvera::tool::check {
namespace {

namespace fs = std::filesystem;

// A run that ended well: completely, or with a file left to the next restart.
bool EndedWell(const RunOutcome& o) {
  return o.exit_known && (o.exit_code == kExitSuccess || o.exit_code == kExitRestartRequired);
}

constexpr double kSessionEndSeconds = 30;
constexpr double kRestartSeconds = 60;
// Kept in lower case because it is searched for inside a lower-cased key. As a substring it
// matches whatever root precedes it, and the trailing backslash demands a subkey below it.
constexpr const char* kUninstallKey = "\\software\\microsoft\\windows\\currentversion\\uninstall\\";

// Where a key names an Add/Remove Programs entry or lies below one, in
// either registry view.
size_t UninstallKeyAt(const std::string& key) { return LowerAscii(InRegistryView(key).key).find(kUninstallKey); }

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

void FindUninstaller(const CheckSession& session, const Snapshot& after, const Changes& install, CheckReport& r) {
  std::vector<ValueItem> values = install.added.values;
  values.insert(values.end(), install.changed.values.begin(), install.changed.values.end());
  for (const ValueItem& v : values) {
    if (UninstallKeyAt(v.key) == std::string::npos || LowerAscii(v.name) != "uninstallstring") continue;
    std::string program = ProgramOf(v.value.data);
    const FileEntry* file = FindFile(after, program);
    if (file && file->kind == FileEntry::Kind::kFile && IsUninstallerFile(LinuxPathOf(session.prefix_dir(), program))) {
      r.uninstaller = program;
      r.uninstaller_found_by = "registered as " + v.key + "\\UninstallString";
      return;
    }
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

Verdict Decide(CheckReport& r, const Changes& since_start) {
  const RunOutcome& install = r.install->outcome;
  if (!install.problem.empty())
    r.problems.push_back("the install " + install.problem);
  else if (install.exit_known && !EndedWell(install)) {
    r.problems.push_back("the installer ended with exit code " + std::to_string(install.exit_code));
  } else if (!install.exit_known) {
    r.problems.push_back("the installer's exit code is unknown");
  }
  if (!r.problems.empty()) return Verdict::kFailed;
  if (r.uninstall) {
    const RunOutcome& u = r.uninstall->outcome;
    if (!u.problem.empty())
      r.problems.push_back("the uninstall " + u.problem);
    else if (u.exit_known && !EndedWell(u)) {
      r.problems.push_back("the uninstaller ended with exit code " + std::to_string(u.exit_code));
    }
    if (!r.problems.empty()) return Verdict::kFailed;
  } else if (!since_start.added.empty() || !since_start.changed.empty()) {
    r.problems.push_back("the install wrote no uninstaller and registered none");
  }
  bool left = !r.final_changes.added.empty() || !r.final_changes.changed.empty();
  if (left) r.problems.push_back("the uninstall left things behind");
  if (!r.final_changes.removed.empty()) r.problems.push_back("the uninstall removed things the install did not create");
  return left || !r.final_changes.removed.empty() ? Verdict::kLeftovers : Verdict::kClean;
}

// Progress lines on stderr: "quolvera check: 12.3 s: installing".
class Progress {
 public:
  Progress(std::ostream& err, bool quiet, double start) : err_(err), quiet_(quiet), start_(start) {}
  void Say(const std::string& what) const {
    if (quiet_) return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", Now() - start_);
    err_ << "quolvera check: " << seconds << " s: " << what << std::endl;
  }

 private:
  std::ostream& err_;
  bool quiet_;
  double start_;
};

std::string Outcome(const RunOutcome& o) {
  if (!o.problem.empty()) return o.problem;
  return o.exit_known ? "exit code " + std::to_string(o.exit_code) : "exit code unknown";
}

std::unique_ptr<InstallerImage> LoadInstaller(const std::string& path) {
  if (!fs::is_regular_file(path)) throw CheckUnavailable("cannot read " + path);
  std::unique_ptr<InstallerImage> image;
  try {
    image = InstallerImage::Load(ReadBytes(path));
  } catch (const std::exception& e) {
    throw CheckUnavailable(path + " is not an installer the runtime would start: " + e.what());
  }
  if (image->is_uninstaller()) throw CheckUnavailable(path + " is an uninstaller, not an installer");
  return image;
}

// The Add/Remove Programs entries that `after` has and `before` had not.
std::vector<UninstallEntry> NewEntries(const Snapshot& before, const Snapshot& after) {
  std::vector<UninstallEntry> entries;
  for (const auto& [key, values] : after.registry) {
    // The 32-bit view's entries of a 64-bit prefix are named as programs name them.
    std::string lower = LowerAscii(InRegistryView(key).key);
    size_t at = lower.find(kUninstallKey);
    if (at == std::string::npos || lower.find('\\', at + std::strlen(kUninstallKey)) != std::string::npos) continue;
    if (at + std::strlen(kUninstallKey) == lower.size() || before.registry.count(key)) continue;
    entries.push_back({key, values});
  }
  return entries;
}

bool Silent(const RunOutcome& o) { return o.windows.empty() && o.problem.empty(); }

void DeploymentChecks(const CheckOptions& options, CheckReport& r) {
  const RunOutcome& install = r.install->outcome;
  DeploymentCheck silent;
  silent.name = "silent install";
  if (options.wizard) {
    silent.run = false;
    silent.evidence = "not run: the wizard was driven";
  } else {
    silent.passed = Silent(install) && EndedWell(install);
    silent.evidence = r.install->command + ": " + Outcome(install) +
                      (install.windows.empty() ? ", no window" : "");
  }
  r.deployment.push_back(silent);

  DeploymentCheck entry;
  entry.name = "Add/Remove Programs entry";
  if (r.entries.empty()) {
    entry.evidence = "no key was added below HKLM or HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  } else {
    const UninstallEntry& e = r.entries.front();
    std::vector<std::string> missing, seen;
    for (const char* name : {"DisplayName", "Publisher", "DisplayVersion", "QuietUninstallString"}) {
      if (!e.Has(name) || e.Text(name).empty())
        missing.push_back(name);
      else
        seen.push_back(std::string(name) + " = " + e.Display(name));
    }
    std::string version_problem;
    if (r.product_version.empty()) {
      version_problem = "the installer states no ProductVersion to compare DisplayVersion with";
    } else if (e.Has("DisplayVersion") && e.Text("DisplayVersion") != r.product_version) {
      version_problem = "DisplayVersion is not the installer's ProductVersion \"" + r.product_version + "\"";
    }
    entry.passed = missing.empty() && version_problem.empty();
    entry.evidence = e.key;
    for (const std::string& v : seen) entry.evidence += ", " + v;
    if (!missing.empty()) {
      entry.evidence += "; no ";
      for (size_t i = 0; i < missing.size(); ++i) entry.evidence += (i ? ", no " : "") + missing[i];
    }
    if (!version_problem.empty()) entry.evidence += "; " + version_problem;
    if (r.entries.size() > 1) entry.evidence += "; and " + std::to_string(r.entries.size() - 1) + " more entries";
  }
  r.deployment.push_back(entry);

  DeploymentCheck uninstall;
  uninstall.name = "silent uninstall";
  if (options.wizard) {
    uninstall.run = false;
    uninstall.evidence = "not run: the wizard was driven";
  } else if (!r.uninstall) {
    uninstall.evidence =
        r.uninstaller.empty() ? "no uninstaller was registered or written" : "not run: the install failed";
  } else {
    const RunOutcome& u = r.uninstall->outcome;
    bool left = !r.final_changes.empty();
    uninstall.passed = Silent(u) && EndedWell(u) && !left;
    uninstall.evidence = r.uninstall->command + ": " + Outcome(u);
    if (!u.windows.empty()) uninstall.evidence += ", showed \"" + u.windows.front().title + "\"";
    if (u.windows.empty() && u.problem.empty()) uninstall.evidence += ", no window";
    uninstall.evidence += left ? ", left things behind (above)" : ", left nothing";
  }
  r.deployment.push_back(uninstall);

  DeploymentCheck running;
  running.name = "no program left running";
  running.passed = install.left_running.empty() && install.problem.empty();
  if (!install.problem.empty()) {
    running.evidence = "the install " + install.problem;
  } else if (install.left_running.empty()) {
    running.evidence = "every program had ended when the installer had";
  } else {
    running.evidence = "still running after the installer ended:";
    for (const std::string& p : install.left_running) running.evidence += " " + p.substr(p.find(' ') + 1);
  }
  r.deployment.push_back(running);

  if (!options.upgrade_from.empty()) {
    DeploymentCheck upgrade;
    upgrade.name = "one entry after the upgrade";
    std::vector<std::string> keys;
    for (const UninstallEntry& e : r.entries) {
      keys.push_back(e.key + " (DisplayVersion \"" + e.Text("DisplayVersion") + "\")");
    }
    upgrade.passed = r.entries.size() == 1 && !r.product_version.empty() &&
                     r.entries.front().Text("DisplayVersion") == r.product_version;
    upgrade.evidence = std::to_string(r.entries.size()) + (r.entries.size() == 1 ? " entry" : " entries");
    for (size_t i = 0; i < keys.size(); ++i) upgrade.evidence += (i ? ", " : ": ") + keys[i];
    upgrade.evidence += "; the new version is \"" + r.product_version + "\"";
    r.deployment.push_back(upgrade);
    DeploymentCheck replaced;
    replaced.name = "the upgrade wrote every file of the old version";
    replaced.passed = r.kept_from_old.files.empty();
    replaced.evidence = replaced.passed ? "none was kept as it was" : "kept as they were:";
    for (const FileItem& f : r.kept_from_old.files) replaced.evidence += " " + f.path;
    r.deployment.push_back(replaced);
  }
}

// The files of the old version's install that are still there after the
// upgrade, not written again: ones the new version dropped, or chose not to
// replace.
EntrySet KeptFromOld(const Changes& old_install, const Snapshot& old_state, const Snapshot& upgraded) {
  EntrySet kept;
  for (const FileItem& f : old_install.added.files) {
    auto was = old_state.files.find(f.path);
    auto now = upgraded.files.find(f.path);
    if (was == old_state.files.end() || now == upgraded.files.end()) continue;
    if (now->second.SameAs(was->second) && now->second.ctime_ns == was->second.ctime_ns) {
      kept.files.push_back({f.path, now->second, {}});
    }
  }
  return kept;
}

void Check(const CheckOptions& options_given, CheckReport& r, std::ostream& err) {
  double start = Now();
  CheckOptions options = options_given;
  if (!options.install_type.empty()) options.wizard = true;  // a type is chosen in the wizard
  Progress progress(err, options.quiet, start);
  std::unique_ptr<InstallerImage> image = LoadInstaller(options.installer);
  if (!options.upgrade_from.empty()) LoadInstaller(options.upgrade_from);
  for (const auto& [key, text] : ReadProductInfo(image->file()).texts) {
    if (key == "ProductVersion") r.product_version = text;
  }
  WineTools tools = LocateWineTools(!options.screens_dir.empty());
  // A 64-bit product is checked in 64-bit Windows, unless told otherwise.
  tools.win64 = options.arch.empty() ? (image->platform() & PLATFORM_MACHINE) != PLATFORM_X86 : options.arch == "x64";
  r.win64 = tools.win64;
  if (!options.fresh_prefix) {
    r.template_dir = EnsureTemplate(tools, &r.template_made, [&] {
      progress.Say("making the template prefix for " + tools.wine_version + " (once per Wine version)");
    });
    if (r.template_made) progress.Say("template made");
  } else {
    progress.Say("making a fresh prefix");
  }
  CheckSession session(tools, r.template_dir, options.keep);
  if (options.keep) err << "quolvera check: keeping " << session.run_dir() << "\n";
  std::string name = fs::path(options.installer).filename().string();
  std::string old_name = "old-" + fs::path(options.upgrade_from).filename().string();
  fs::copy_file(options.installer, session.media_dir() + "/" + name);
  if (!options.upgrade_from.empty()) fs::copy_file(options.upgrade_from, session.media_dir() + "/" + old_name);
  fs::copy_file(tools.driver, session.media_dir() + "/quolvera-driver.exe");
  for (const std::string& s : options.stages) Stage(session, s, r);
  session.StartDisplay();
  r.prepare_seconds = Now() - start;

  int screen_counter = 0;
  if (!options.screens_dir.empty()) {
    fs::create_directories(options.screens_dir);
    r.screens_dir = fs::absolute(options.screens_dir).lexically_normal().string();
  }
  Snapshot before = TakeSnapshot(session.prefix_dir());
  auto install_request = [&](const std::string& file, const std::string& type) {
    std::string command = "\"" + std::string(CheckSession::kMediaDrive) + "\\" + file + "\"" +
                          (options.wizard ? "" : " /silent") + (options.args.empty() ? "" : " " + options.args);
    RunRequest request;
    request.command_line = command;
    request.policy = options.wizard ? WindowPolicy::kDrive : WindowPolicy::kRefuse;
    request.timeout = options.timeout;
    request.screens_dir = r.screens_dir;
    request.screen_label = "install";
    request.screen_counter = &screen_counter;
    request.wait_for_every_program = false;
    request.install_type = type;
    return request;
  };
  auto run_install = [&](const RunRequest& request, const char* what) {
    progress.Say(std::string(what) + ": " + request.command_line);
    RunReport run{request.command_line, RunInPrefix(session, request)};
    progress.Say(std::string(what) + " ended: " + Outcome(run.outcome));
    double end_seconds = run.outcome.left_running.empty() ? kSessionEndSeconds : 1;
    if (!session.EndSession(end_seconds))
      r.notes.push_back(std::string("programs of the ") + what + " were still running and were ended");
    return run;
  };
  Snapshot start_of_install = before;
  if (!options.upgrade_from.empty()) {
    // The old version as the machine had it, then the new one over it.
    r.old_install = run_install(install_request(old_name, ""), "old version's install");
    start_of_install = TakeSnapshot(session.prefix_dir());
    r.old_install_changes = Compare(before, start_of_install);
    const RunOutcome& o = r.old_install->outcome;
    if (!o.problem.empty() || !EndedWell(o)) {
      r.problems.push_back("the old version's install " + (o.problem.empty() ? "ended with " + Outcome(o) : o.problem));
      r.verdict = Verdict::kFailed;
      r.total_seconds = Now() - start;
      return;
    }
  }
  r.install = run_install(install_request(name, options.install_type), "install");
  Snapshot installed = TakeSnapshot(session.prefix_dir());
  r.install_changes = Compare(start_of_install, installed);
  Changes since_start = Compare(before, installed);
  r.entries = NewEntries(before, installed);
  if (r.old_install) r.kept_from_old = KeptFromOld(r.old_install_changes, start_of_install, installed);
  const RunOutcome& io = r.install->outcome;
  bool install_ok = io.problem.empty() && EndedWell(io);
  Snapshot last = installed;
  if (install_ok) FindUninstaller(session, installed, since_start, r);
  if (install_ok && !r.uninstaller.empty()) {
    // Silently as a deployment tool does it: the registered quiet command.
    std::string command = "\"" + r.uninstaller + "\"" + (options.wizard ? "" : " /silent");
    for (const UninstallEntry& e : r.entries) {
      if (!options.wizard && ProgramOf(e.Text("UninstallString")) == r.uninstaller && e.Has("QuietUninstallString")) {
        command = e.Text("QuietUninstallString");
      }
    }
    RunRequest uninstall;
    uninstall.command_line = command;
    uninstall.timeout = options.timeout;
    uninstall.screens_dir = r.screens_dir;
    uninstall.screen_label = "uninstall";
    uninstall.screen_counter = &screen_counter;
    progress.Say("uninstall: " + command);
    r.uninstall = RunReport{uninstall.command_line, RunInPrefix(session, uninstall)};
    progress.Say("uninstall ended: " + Outcome(r.uninstall->outcome));
    if (!options.wizard && !r.uninstall->outcome.windows.empty()) {
      r.notes.push_back(
          "the uninstaller showed its wizard although started with /silent; it was driven with its default choices");
    }
    if (!session.EndSession(kSessionEndSeconds)) {
      r.notes.push_back("programs of the uninstall were still running and were ended");
    }
    last = TakeSnapshot(session.prefix_dir());
    r.uninstall_pending = Compare(installed, last).added.pending;
    if (!last.pending.empty()) {
      // Deletes are done on the snapshot as a restart would do them; for
      // anything else a new Wine session carries out what waits.
      r.restart_simulated = true;
      if (!RestartOnSnapshot(last)) {
        progress.Say("restart, for what waits for it");
        session.RunWine({"wineboot", "-r"}, kRestartSeconds, "restart");
        session.EndSession(kSessionEndSeconds);
        last = TakeSnapshot(session.prefix_dir());
      }
    }
  }
  for (const std::optional<RunReport>* run : {&r.old_install, &r.install, &r.uninstall}) {
    if (!*run || r.screens_dir.empty()) continue;
    for (const WindowSeen& w : (*run)->outcome.windows) {
      if (w.screen.empty()) r.notes.push_back("no picture could be taken of \"" + w.title + "\"");
    }
  }
  r.final_changes = Compare(before, last);
  r.verdict = Decide(r, since_start);
  DeploymentChecks(options, r);
  r.total_seconds = Now() - start;
  progress.Say(std::string("done: ") + VerdictName(r.verdict));
}

}  // namespace

int RunCheck(const CheckOptions& options, std::ostream& out, std::ostream& err) {
  CheckReport report;
  report.installer = options.installer;
  report.wizard = options.wizard || !options.install_type.empty();
  report.args = options.args;
  report.install_type = options.install_type;
  report.upgrade_from = options.upgrade_from;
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
  if (report.total_seconds == 0) report.total_seconds = Now() - start;
  if (options.json) {
    out << JsonReport(report).Dump();
  } else {
    out << TextReport(report);
  }
  if (options.json && report.verdict == Verdict::kCouldNotRun) {
    for (const std::string& p : report.problems) err << "quolvera check: " << p << "\n";
  }
  return ExitCodeOf(report.verdict);
}

}  // namespace quolvera::tool::check
