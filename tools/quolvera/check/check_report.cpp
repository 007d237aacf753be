// Comparing snapshots and writing a check's report.
#include "check_report.h"

#include <cstdio>

namespace quolvera::tool::check {
namespace {

// Compares two snapshots entry by entry and writes a finished CheckReport as plain text or JSON.
// Compare sorts the differences into the added, removed and changed sets of a Changes; TextReport
// prints those sets through Summary and ListSet, JsonReport through SetJson. A kind of entry added
// to EntrySet therefore needs handling in Compare, in all three of those helpers and in
// EntrySet::empty. The `changed` flag passed down to the helpers makes them write the old state
// too, which Compare fills in for changed entries only. Nothing is shared between calls: the text
// helpers append to the caller's string.
bool IsShortcut(const FileItem& f) { return f.entry.shortcut.has_value(); }

// Sorts by the kind of `entry`: for an added or changed path that is its state afterwards, for a
// removed one its last known state. `before` stays a default FileEntry unless the caller passes
// the old one.
void AddFile(EntrySet& set, const std::string& path, const FileEntry& entry, const FileEntry& before = {}) {
  FileItem item{path, entry, before};
  switch (entry.kind) {
    case FileEntry::Kind::kDirectory:
      set.folders.push_back(item);
      break;
    case FileEntry::Kind::kLink:
      set.links.push_back(item);
      break;
    case FileEntry::Kind::kFile:
      set.files.push_back(item);
      break;
  }
}

// Rounds to one decimal, so 12.34 gives "12.3" and a run of 0.04 s reads "0.0".
std::string Fixed(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// A key as the report shows it: as stored, or in a 64-bit prefix as programs
// name it, with the view it is in.
std::string KeyText(const std::string& key, bool views) {
  if (!views) return key;
  ViewedKey viewed = InRegistryView(key);
  return viewed.key + " [" + std::to_string(viewed.bits) + "-bit view]";
}

std::string ValueText(const ValueItem& v, bool views) {
  return KeyText(v.key, views) + "  " + (v.name.empty() ? "(default)" : v.name) + " = " + v.value.Display();
}

// The lines of an entry set, each after `indent`; with `views`, each key
// with its registry view.
void ListSet(std::string& out, const EntrySet& set, const std::string& indent, bool views, bool changed = false) {
  for (const FileItem& f : set.folders) out += indent + "folder    " + f.path + "\n";
  for (const FileItem& f : set.files) {
    out += indent + "file      " + f.path + "  " + std::to_string(f.entry.size) + " bytes";
    if (changed) out += " (was " + std::to_string(f.before.size) + " bytes)";
    out += "\n";
    if (IsShortcut(f)) {
      const ShortcutInfo& s = *f.entry.shortcut;
      out += indent + "shortcut  " + f.path + " -> " + s.target + (s.arguments.empty() ? "" : " " + s.arguments) + "\n";
    }
  }
  for (const FileItem& f : set.links) out += indent + "link      " + f.path + " -> " + f.entry.link_target + "\n";
  for (const std::string& k : set.keys) out += indent + "key       " + KeyText(k, views) + "\n";
  for (const ValueItem& v : set.values) {
    out += indent + "value     " + ValueText(v, views) + (changed ? " (was " + v.before.Display() + ")" : "") + "\n";
  }
  for (const PendingOperation& p : set.pending) out += indent + "restart   " + p.Describe() + " (" + p.via + ")\n";
}

// Counts an entry set in one line, leaving out kinds with a count of zero. Two files of 100 and 50
// bytes, one of them a shortcut, and one key give "2 files (150 bytes), 1 shortcut, 1 key": the
// shortcut is counted among the files as well.
std::string Summary(const EntrySet& set) {
  uint64_t bytes = 0;
  size_t shortcuts = 0;
  for (const FileItem& f : set.files) bytes += f.entry.size, shortcuts += IsShortcut(f);
  std::vector<std::string> parts;
  auto part = [&](size_t n, const char* one, const char* many) {
    if (n) parts.push_back(std::to_string(n) + " " + (n == 1 ? one : many));
  };
  part(set.files.size(), "file", "files");
  // Must stay right after the files part, as it extends the last element. The condition matches
  // the one in `part`, so back() is not called on an empty vector.
  if (!set.files.empty()) parts.back() += " (" + std::to_string(bytes) + " bytes)";
  part(set.folders.size(), "folder", "folders");
  part(set.links.size(), "link", "links");
  part(shortcuts, "shortcut", "shortcuts");
  part(set.keys.size(), "key", "keys");
  part(set.values.size(), "value", "values");
  part(set.pending.size(), "restart-time operation", "restart-time operations");
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out.empty() ? "nothing" : out;
}

// Serves files and links: a file gets its size, a link its target. `changed` needs a filled-in
// `before`.
Json FileJson(const FileItem& f, bool changed) {
  Json j = Json::Object().Set("path", f.path);
  if (f.entry.kind == FileEntry::Kind::kFile) j.Set("size", f.entry.size);
  if (changed) j.Set("size_before", f.before.size);
  if (f.entry.kind == FileEntry::Kind::kLink) j.Set("link_target", f.entry.link_target);
  return j;
}

// A key in JSON: its path as stored, and in a 64-bit prefix the view it is
// in and its path as programs name it.
void SetKeyJson(Json& j, const std::string& key, bool views) {
  j.Set("key", key);
  if (!views) return;
  ViewedKey viewed = InRegistryView(key);
  j.Set("view", std::to_string(viewed.bits) + "-bit").Set("key_in_view", viewed.key);
}

Json ValueJson(const ValueItem& v, bool views, bool changed) {
  Json j = Json::Object();
  SetKeyJson(j, v.key, views);
  j.Set("name", v.name).Set("type", v.value.TypeName());
  j.Set("data", v.value.Display());
  if (changed) j.Set("before", v.before.Display());
  return j;
}

// An operation without a target deletes its source at restart; "target" is then still written, as
// an empty string.
Json PendingJson(const PendingOperation& p) {
  return Json::Object()
      .Set("operation", p.target.empty() ? "delete" : "rename")
      .Set("source", p.source)
      .Set("target", p.target)
      .Set("via", p.via);
}

Json SetJson(const EntrySet& set, bool views, bool changed = false) {
  Json files = Json::Array(), folders = Json::Array(), links = Json::Array(), keys = Json::Array(),
       values = Json::Array(), shortcuts = Json::Array(), pending = Json::Array();
  for (const FileItem& f : set.files) {
    files.Push(FileJson(f, changed));
    if (IsShortcut(f)) {
      const ShortcutInfo& s = *f.entry.shortcut;
      shortcuts.Push(Json::Object()
                         .Set("path", f.path)
                         .Set("target", s.target)
                         .Set("arguments", s.arguments)
                         .Set("working_dir", s.working_dir)
                         .Set("icon", s.icon)
                         .Set("icon_index", s.icon_index)
                         .Set("show_command", s.show_command));
    }
  }
  for (const FileItem& f : set.folders) folders.Push(f.path);
  for (const FileItem& f : set.links) links.Push(FileJson(f, false));
  for (const std::string& k : set.keys) {
    if (views) {
      Json key = Json::Object();
      SetKeyJson(key, k, views);
      keys.Push(std::move(key));
    } else {
      keys.Push(k);
    }
  }
  for (const ValueItem& v : set.values) values.Push(ValueJson(v, views, changed));
  for (const PendingOperation& p : set.pending) pending.Push(PendingJson(p));
  return Json::Object()
      .Set("files", files)
      .Set("folders", folders)
      .Set("links", links)
      .Set("shortcuts", shortcuts)
      .Set("keys", keys)
      .Set("values", values)
      .Set("restart_operations", pending);
}

Json ChangesJson(const Changes& c, bool views) {
  return Json::Object()
      .Set("added", SetJson(c.added, views))
      .Set("removed", SetJson(c.removed, views))
      .Set("changed", SetJson(c.changed, views, true));
}

Json LeftRunningJson(const RunOutcome& o) {
  Json list = Json::Array();
  for (const std::string& p : o.left_running) list.Push(p.substr(p.find(' ') + 1));
  return list;
}

Json RunJson(const RunReport& run) {
  const RunOutcome& o = run.outcome;
  Json windows = Json::Array();
  for (const WindowSeen& w : o.windows) {
    windows.Push(
        Json::Object().Set("title", w.title).Set("text", w.text).Set("answer", w.answer).Set("screen", w.screen));
  }
  return Json::Object()
      .Set("command", run.command)
      .Set("exit_code", o.exit_known ? Json(o.exit_code) : Json())
      .Set("duration_ms", Json(static_cast<int64_t>(o.seconds * 1000)))
      .Set("timed_out", o.timed_out)
      .Set("problem", o.problem)
      .Set("windows", windows)
      .Set("install_type", o.install_type.empty() ? Json() : Json(o.install_type))
      .Set("left_running", LeftRunningJson(o));
}

void RunText(std::string& out, const char* what, const RunReport& run) {
  const RunOutcome& o = run.outcome;
  out += std::string(what) + ": " + run.command + "\n  ";
  if (!o.started)
    out += "not started";
  else if (o.exit_known)
    out += "exit code " + std::to_string(o.exit_code);
  else
    out += "exit code unknown";
  out += " after " + Fixed(o.seconds) + " s";
  if (!o.problem.empty()) out += ": " + o.problem;
  out += "\n";
  for (const WindowSeen& w : o.windows) {
    out += "  window    \"" + w.title + "\"";
    if (!w.text.empty()) out += " \"" + w.text + "\"";
    if (!w.answer.empty()) out += " -> " + w.answer;
    if (!w.screen.empty()) out += " [" + w.screen + "]";
    out += "\n";
  }
  if (!o.install_type.empty()) out += "  install type \"" + o.install_type + "\" chosen\n";
  for (const std::string& p : o.left_running)
    out += "  running   " + p.substr(p.find(' ') + 1) + " (still, after the installer ended)\n";
}

const char* ResultOf(const DeploymentCheck& c) { return !c.run ? "not run" : c.passed ? "passed" : "failed"; }

std::string EntryText(const UninstallEntry& e, bool views) {
  std::string out = KeyText(e.key, views);
  if (e.Has("DisplayVersion")) out += "  DisplayVersion = " + e.Display("DisplayVersion");
  return out;
}

}  // namespace

std::string UninstallEntry::Text(const std::string& name) const {
  for (const auto& [n, v] : values) {
    if (LowerAscii(n) == LowerAscii(name)) return v.data;
  }
  return "";
}

std::string UninstallEntry::Display(const std::string& name) const {
  for (const auto& [n, v] : values) {
    if (LowerAscii(n) == LowerAscii(name)) return v.Display();
  }
  return "";
}

bool UninstallEntry::Has(const std::string& name) const {
  for (const auto& [n, v] : values) {
    if (LowerAscii(n) == LowerAscii(name)) return true;
  }
  return false;
}

// Walks `after` to find what is new or different, then `before` to find only what is gone, so no
// path lands in two sets. With a and b before, and a modified b and c after, the first walk gives
// changed b and added c, the second removed a.
Changes Compare(const Snapshot& before, const Snapshot& after) {
  Changes c;
  for (const auto& [path, entry] : after.files) {
    auto old = before.files.find(path);
    if (old == before.files.end())
      AddFile(c.added, path, entry);
    else if (!old->second.SameAs(entry))
      AddFile(c.changed, path, entry, old->second);
  }
  for (const auto& [path, entry] : before.files) {
    if (!after.files.count(path)) AddFile(c.removed, path, entry);
  }
  for (const auto& [key, values] : after.registry) {
    auto old = before.registry.find(key);
    // A new key is listed itself and, since `was` stays null below, so is each of its values.
    if (old == before.registry.end()) c.added.keys.push_back(key);
    for (const auto& [name, value] : values) {
      // Null both for a value of a new key and for a new value in an old key. Otherwise it points
      // into `before`, which outlives the loop.
      const RegValue* was = nullptr;
      if (old != before.registry.end()) {
        auto v = old->second.find(name);
        if (v != old->second.end()) was = &v->second;
      }
      if (!was)
        c.added.values.push_back({key, name, value, {}});
      else if (!(*was == value))
        c.changed.values.push_back({key, name, value, *was});
    }
  }
  // Mirrors the walk above: a vanished key is listed together with all its values. Differing
  // values were recorded there already and are passed over here.
  for (const auto& [key, values] : before.registry) {
    auto now = after.registry.find(key);
    if (now == after.registry.end()) c.removed.keys.push_back(key);
    for (const auto& [name, value] : values) {
      if (now == after.registry.end() || !now->second.count(name)) c.removed.values.push_back({key, name, value, {}});
    }
  }
  // Pending operations have no key to look up, so they are matched by equality. One whose target
  // changed shows up as one removed and one added. Repeats are not counted: the same operation
  // once before and twice after is no difference.
  auto contains = [](const std::vector<PendingOperation>& list, const PendingOperation& p) {
    for (const PendingOperation& q : list) {
      if (q == p) return true;
    }
    return false;
  };
  for (const PendingOperation& p : after.pending) {
    if (!contains(before.pending, p)) c.added.pending.push_back(p);
  }
  for (const PendingOperation& p : before.pending) {
    if (!contains(after.pending, p)) c.removed.pending.push_back(p);
  }
  return c;
}

// The enumerators' numbers are the exit codes themselves, so renumbering Verdict changes what
// callers of the tool and readers of "exit_code" see.
int ExitCodeOf(Verdict verdict) { return static_cast<int>(verdict); }

// These words appear in the text report and as the JSON "verdict", so changing one changes the
// output format.
const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kClean:
      return "clean";
    case Verdict::kLeftovers:
      return "leftovers";
    case Verdict::kFailed:
      return "failed";
    case Verdict::kCouldNotRun:
      return "could-not-run";
  }
  // Reached only by a number that is none of the enumerators.
  return "?";
}

std::string TextReport(const CheckReport& r) {
  std::string out = "quolvera check " + r.installer + " (" + (r.wizard ? "wizard" : "silent") + ")\n";
  if (!r.upgrade_from.empty()) out += "upgrade from " + r.upgrade_from + "\n";
  if (r.prepare_seconds > 0) {
    if (r.template_dir.empty())
      out += "prefix: made fresh";
    else
      out += std::string("prefix: copy of ") + (r.template_made ? "the template made now" : "the cached template");
    out += std::string(r.win64 ? ", 64-bit Windows" : ", 32-bit Windows") + ", ready in " + Fixed(r.prepare_seconds) +
           " s\n";
  }
  for (const std::string& s : r.staged) out += "staged    " + s + "\n";
  if (r.old_install) {
    RunText(out, "old version's install", *r.old_install);
    out += "  added " + Summary(r.old_install_changes.added) + "\n";
  }
  bool upgrade = r.old_install.has_value();
  if (r.install) {
    RunText(out, upgrade ? "upgrade" : "install", *r.install);
    out += "  added " + Summary(r.install_changes.added) + "\n";
    ListSet(out, r.install_changes.added, "    ", r.win64);
    if (upgrade || !r.install_changes.changed.empty()) {
      out += "  changed " + Summary(r.install_changes.changed) + "\n";
      ListSet(out, r.install_changes.changed, "    ", r.win64, true);
    }
    if (upgrade || !r.install_changes.removed.empty()) {
      out += "  removed " + Summary(r.install_changes.removed) + "\n";
      ListSet(out, r.install_changes.removed, "    ", r.win64);
    }
    if (upgrade) {
      out += "  kept from the old version, not written: " + Summary(r.kept_from_old) + "\n";
      ListSet(out, r.kept_from_old, "    ", r.win64);
    }
    if (upgrade || !r.entries.empty()) {
      out += "Add/Remove Programs: " + std::to_string(r.entries.size()) +
             (r.entries.size() == 1 ? " entry" : " entries") + "\n";
      for (const UninstallEntry& e : r.entries) out += "  entry     " + EntryText(e, r.win64) + "\n";
    }
  }
  if (!r.uninstaller.empty()) out += "uninstaller: " + r.uninstaller + " (" + r.uninstaller_found_by + ")\n";
  if (r.uninstall) {
    RunText(out, "uninstall", *r.uninstall);
    for (const PendingOperation& p : r.uninstall_pending) {
      out += "  restart   " + p.Describe() + " (" + p.via + ")" +
             (r.restart_simulated ? ", done by a simulated restart" : "") + "\n";
    }
  }
  if (r.install && r.verdict != Verdict::kCouldNotRun) {
    EntrySet left = r.final_changes.added;
    out +=
        "leftovers: " + (left.empty() && r.final_changes.changed.empty() ? std::string("none") : Summary(left)) + "\n";
    ListSet(out, left, "  ", r.win64);
    if (!r.final_changes.changed.empty()) {
      out += "changed and not restored: " + Summary(r.final_changes.changed) + "\n";
      ListSet(out, r.final_changes.changed, "  ", r.win64, true);
    }
    out += "removed though not installed: " +
           (r.final_changes.removed.empty() ? std::string("none") : Summary(r.final_changes.removed)) + "\n";
    ListSet(out, r.final_changes.removed, "  ", r.win64);
  }
  for (const std::string& n : r.notes) out += "note: " + n + "\n";
  for (const std::string& p : r.problems) out += "problem: " + p + "\n";
  if (!r.screens_dir.empty()) out += "pages saved in " + r.screens_dir + "\n";
  out += std::string("verdict: ") + VerdictName(r.verdict) + " (exit code " + std::to_string(ExitCodeOf(r.verdict)) +
         ") after " + Fixed(r.total_seconds) + " s\n";
  if (!r.deployment.empty()) {
    size_t passed = 0, run = 0;
    for (const DeploymentCheck& c : r.deployment) passed += c.run && c.passed, run += c.run;
    out += "deployment checks: " + std::to_string(passed) + " of " + std::to_string(run) + " passed\n";
    for (const DeploymentCheck& c : r.deployment) {
      std::string result = ResultOf(c);
      out += "  " + result + std::string(9 - result.size(), ' ') + "[" + c.name + "] " + c.evidence + "\n";
    }
  }
  return out;
}

Json JsonReport(const CheckReport& r) {
  Json problems = Json::Array(), notes = Json::Array(), staged = Json::Array(), pending = Json::Array();
  for (const std::string& p : r.problems) problems.Push(p);
  for (const std::string& n : r.notes) notes.Push(n);
  for (const std::string& s : r.staged) staged.Push(s);
  for (const PendingOperation& p : r.uninstall_pending) pending.Push(PendingJson(p));
  Json j = Json::Object()
               .Set("schema", "quolvera-check/1")
               .Set("installer", r.installer)
               .Set("mode", r.wizard ? "wizard" : "silent")
               .Set("verdict", VerdictName(r.verdict))
               .Set("exit_code", ExitCodeOf(r.verdict))
               .Set("problems", problems)
               .Set("notes", notes)
               .Set("prefix", Json::Object()
                                  .Set("template", r.template_dir.empty() ? Json() : Json(r.template_dir))
                                  .Set("template_made", r.template_made)
                                  .Set("arch", r.win64 ? "x64" : "x86")
                                  .Set("prepare_ms", Json(static_cast<int64_t>(r.prepare_seconds * 1000))))
               .Set("staged", staged);
  if (r.install) {
    Json install = RunJson(*r.install);
    install.Set("changes", ChangesJson(r.install_changes, r.win64));
    j.Set("install", install);
  } else {
    j.Set("install", Json());
  }
  j.Set("uninstaller", r.uninstaller.empty()
                           ? Json()
                           : Json::Object().Set("path", r.uninstaller).Set("found_by", r.uninstaller_found_by));
  if (r.uninstall) {
    Json uninstall = RunJson(*r.uninstall);
    uninstall.Set("restart_operations", pending).Set("restart_simulated", r.restart_simulated);
    j.Set("uninstall", uninstall);
  } else {
    j.Set("uninstall", Json());
  }
  j.Set("leftovers", SetJson(r.final_changes.added, r.win64));
  j.Set("not_restored", SetJson(r.final_changes.changed, r.win64, true));
  j.Set("removed_not_installed", SetJson(r.final_changes.removed, r.win64));
  j.Set("screens_dir", r.screens_dir.empty() ? Json() : Json(r.screens_dir));
  j.Set("total_ms", Json(static_cast<int64_t>(r.total_seconds * 1000)));
  j.Set("args", r.args);
  j.Set("install_type", r.install_type.empty() ? Json() : Json(r.install_type));
  j.Set("product_version", r.product_version);
  j.Set("upgrade_from", r.upgrade_from.empty() ? Json() : Json(r.upgrade_from));
  if (r.old_install) {
    Json old = RunJson(*r.old_install);
    old.Set("changes", ChangesJson(r.old_install_changes, r.win64));
    j.Set("old_install", old);
  } else {
    j.Set("old_install", Json());
  }
  Json entries = Json::Array();
  for (const UninstallEntry& e : r.entries) {
    Json entry = Json::Object();
    SetKeyJson(entry, e.key, r.win64);
    for (const char* name : {"DisplayName", "Publisher", "DisplayVersion", "UninstallString", "QuietUninstallString"}) {
      entry.Set(name, e.Has(name) ? Json(e.Text(name)) : Json());
    }
    entries.Push(entry);
  }
  j.Set("entries", entries);
  j.Set("kept_from_old", SetJson(r.kept_from_old, r.win64));
  Json checks = Json::Array();
  for (const DeploymentCheck& c : r.deployment) {
    checks.Push(Json::Object().Set("check", c.name).Set("result", ResultOf(c)).Set("evidence", c.evidence));
  }
  j.Set("deployment_checks", checks);
  return j;
}

}  // namespace quolvera::tool::check
