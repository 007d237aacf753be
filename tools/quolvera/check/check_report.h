// What a check found: the differences between snapshots, the runs, the
// verdict, and the two ways of writing it (a short text, JSON whose schema
// docs/check.md documents; "schema": "quolvera-check/1").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "program_run.h"
#include "snapshot.h"

namespace quolvera::tool::check {

struct FileItem {
  std::string path;
  FileEntry entry;
  FileEntry before;  // for a changed file
};

struct ValueItem {
  std::string key, name;
  RegValue value;
  RegValue before;  // for a changed value
};

// Entries of one kind of difference (added, removed or changed).
struct EntrySet {
  std::vector<FileItem> files, folders, links;
  std::vector<std::string> keys;
  std::vector<ValueItem> values;
  std::vector<PendingOperation> pending;
  bool empty() const {
    return files.empty() && folders.empty() && links.empty() && keys.empty() && values.empty() && pending.empty();
  }
};

struct Changes {
  EntrySet added, removed, changed;  // changed: files and values only
  bool empty() const { return added.empty() && removed.empty() && changed.empty(); }
};

// What is in `after` and not in `before`, the reverse, and what differs.
Changes Compare(const Snapshot& before, const Snapshot& after);

struct RunReport {
  std::string command;
  RunOutcome outcome;
};

enum class Verdict { kClean = 0, kLeftovers = 1, kFailed = 2, kCouldNotRun = 3 };

// One of the checks that software catalogues run on an installer before they
// take it; they do not change the verdict.
struct DeploymentCheck {
  std::string name;  // "silent install", "Add/Remove Programs entry", ...
  bool run = true;   // false: the scenario did not allow it (the wizard was driven)
  bool passed = false;
  std::string evidence;  // what was seen
};

// An Add/Remove Programs entry: a key right below ...\CurrentVersion\Uninstall.
struct UninstallEntry {
  std::string key;
  RegKeyValues values;
  std::string Text(const std::string& name) const;  // the value's data, "" when absent
  bool Has(const std::string& name) const;
  std::string Display(const std::string& name) const;  // as the report shows data, "" when absent
};

struct CheckReport {
  std::string installer;
  bool wizard = false;
  std::string args;             // --args
  std::string install_type;     // --type
  std::string upgrade_from;     // --upgrade-from: the older installer
  std::string product_version;  // the installer's ProductVersion, "" when it states none
  Verdict verdict = Verdict::kCouldNotRun;
  std::vector<std::string> problems, notes;
  std::string template_dir;  // "" for a fresh prefix
  bool win64 = false;        // the prefix is 64-bit Windows: registry keys are shown with their view
  bool template_made = false;
  double prepare_seconds = 0, total_seconds = 0;
  std::vector<std::string> staged;
  std::optional<RunReport> old_install;  // --upgrade-from
  Changes old_install_changes;           // what the old version's install did
  std::optional<RunReport> install, uninstall;
  Changes install_changes;  // what the install did; with --upgrade-from, what the upgrade did to the old version
  std::vector<UninstallEntry> entries;  // Add/Remove Programs entries after the install (not there at the start)
  std::string uninstaller, uninstaller_found_by;
  std::vector<PendingOperation> uninstall_pending;  // waiting for a restart after the uninstall
  bool restart_simulated = false;
  Changes final_changes;   // the end against the start: leftovers (added, changed) and damage (removed)
  EntrySet kept_from_old;  // --upgrade-from: files of the old version that the upgrade left as they were
  std::string screens_dir;
  std::vector<DeploymentCheck> deployment;
};

int ExitCodeOf(Verdict verdict);
const char* VerdictName(Verdict verdict);
std::string TextReport(const CheckReport& report);
Json JsonReport(const CheckReport& report);

}  // namespace quolvera::tool::check
