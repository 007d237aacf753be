// Snapshots of a check's Wine prefix.
#include "snapshot.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host_process.h"

namespace quolvera::tool::check {
namespace {

namespace fs = std::filesystem;

// Records the state of a Wine prefix: its files, its registry and the operations left for the next
// restart. TakeSnapshot walks drive_c, parses the registry files, adds the parent keys they leave
// out, collects pending operations from the Session Manager key, drops the housekeeping keys and
// at last reads wininit.ini. The order matters: pending operations need the parsed registry, and
// wininit.ini is looked up among the files already recorded. Covered applies the rule list to file
// paths and keys alike.
const char* const kSessionManagerKey = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager";

// What Wine changes by itself when a session starts or ends, whatever runs in
// it. Each entry covers the path or key it names and everything below it.
const std::vector<HousekeepingRule> kHousekeeping = {
    {"registry", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Fonts",
     "the font list, rebuilt from the fonts Wine finds at every session start"},
    {"registry", "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", "the same list, kept twice"},
    {"registry", "HKCU\\Software\\Wine\\Fonts", "Wine's font cache"},
    {"registry", "HKLM\\System\\CurrentControlSet\\Control\\Class\\{4D36E968-E325-11CE-BFC1-08002BE10318}",
     "the display adapter, registered again with a new driver date whenever a session opens the display"},
    {"registry", "HKLM\\System\\CurrentControlSet\\Control\\Class\\{4D36E96E-E325-11CE-BFC1-08002BE10318}",
     "the monitor, likewise"},
};

// Comparing by component keeps "Fonts2" from matching a rule for "Fonts", and removes the
// backslashes, which fnmatch would read as escapes.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream in(path);
  std::string part;
  while (std::getline(in, part, '\\')) parts.push_back(part);
  return parts;
}

// A rule matches when its components fit the front of the path, so what lies below is covered and
// its parents are not. The list holds registry rules only, so no file path is covered.
bool Covered(const char* what, const std::string& path) {
  std::vector<std::string> have = Components(path);
  for (const HousekeepingRule& rule : kHousekeeping) {
    if (std::string(rule.what) != what) continue;
    std::vector<std::string> want = Components(rule.pattern);
    if (want.size() > have.size()) continue;
    bool all = true;
    for (size_t i = 0; i < want.size() && all; ++i) {
      all = fnmatch(want[i].c_str(), have[i].c_str(), FNM_CASEFOLD) == 0;
    }
    if (all) return true;
  }
  return false;
}

// "\??\C:\x" as the system writes it, "C:\x" as the report shows it.
std::string WithoutNtPrefix(std::string path) {
  if (path.rfind("\\??\\", 0) == 0) path.erase(0, 4);
  return path;
}

void ReadPendingRenames(const RegTree& registry, std::vector<PendingOperation>& out) {
  for (const auto& [key, values] : registry) {
    // The map compares keys exactly while the stored case may vary, hence a scan instead of a
    // lookup.
    if (LowerAscii(key) != LowerAscii(kSessionManagerKey)) continue;
    for (const auto& [name, value] : values) {
      if (LowerAscii(name) != "pendingfilerenameoperations") continue;
      std::vector<std::string> strings = value.Strings();
      for (size_t i = 0; i < strings.size(); i += 2) {
        std::string target = i + 1 < strings.size() ? strings[i + 1] : "";
        if (!target.empty() && target[0] == '!') target.erase(0, 1);  // replace an existing file
        out.push_back({WithoutNtPrefix(strings[i]), WithoutNtPrefix(target), "PendingFileRenameOperations"});
      }
    }
  }
}

// The [Rename] section of wininit.ini: "target=source" lines, "NUL" as the
// target of a delete.
void ReadWininit(const std::string& text, std::vector<PendingOperation>& out) {
  std::stringstream in(text);
  std::string line;
  bool in_rename = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      in_rename = LowerAscii(line) == "[rename]";
      continue;
    }
    size_t eq = line.find('=');
    if (!in_rename || eq == std::string::npos) continue;
    // Target first, the reverse of the registry's pairs: "NUL=C:\a.tmp" is a delete of "C:\a.tmp".
    std::string target = line.substr(0, eq), source = line.substr(eq + 1);
    if (LowerAscii(target) == "nul") target.clear();
    out.push_back({source, target, "wininit.ini"});
  }
}

}  // namespace

std::string PendingOperation::Describe() const {
  return target.empty() ? "delete " + source : "rename " + source + " to " + target;
}

const std::vector<HousekeepingRule>& HousekeepingRules() { return kHousekeeping; }

bool RestartOnSnapshot(Snapshot& snapshot) {
  for (const PendingOperation& p : snapshot.pending) {
    if (!p.target.empty() || p.via != "PendingFileRenameOperations") return false;
  }
  for (const PendingOperation& p : snapshot.pending) {
    std::string path = LowerAscii(p.source);
    auto found = snapshot.files.end();
    bool has_children = false;
    for (auto it = snapshot.files.begin(); it != snapshot.files.end(); ++it) {
      std::string lower = LowerAscii(it->first);
      if (lower == path) found = it;
      has_children = has_children || lower.rfind(path + "\\", 0) == 0;
    }
    if (found == snapshot.files.end()) continue;
    if (found->second.kind == FileEntry::Kind::kDirectory && has_children) continue;
    snapshot.files.erase(found);
  }
  for (auto& [key, values] : snapshot.registry) {
    if (LowerAscii(key) != LowerAscii(kSessionManagerKey)) continue;
    for (auto v = values.begin(); v != values.end();) {
      v = LowerAscii(v->first) == "pendingfilerenameoperations" ? values.erase(v) : std::next(v);
    }
  }
  snapshot.pending.clear();
  return true;
}

std::string WindowsPathOf(const std::string& relative) {
  std::string out = "C:";
  for (char c : relative) out += c == '/' ? '\\' : c;
  // Index 2 is just behind "C:", so "Windows/a" and "/Windows/a" both give "C:\Windows\a", and ""
  // gives "C:\".
  if (relative.empty() || relative[0] != '/') out.insert(2, "\\");
  return out;
}

std::string LinuxPathOf(const std::string& prefix_dir, const std::string& windows_path) {
  std::string rest = windows_path.size() > 2 && (windows_path[1] == ':') ? windows_path.substr(2) : windows_path;
  for (char& c : rest) c = c == '\\' ? '/' : c;
  return prefix_dir + "/drive_c" + rest;
}

SessionWrites WrittenBetween(const Snapshot& before, const Snapshot& after) {
  // Keys written: a new last-write time, or there in one snapshot only.
  std::set<std::string> touched;
  for (const auto& [key, time] : after.key_times) {
    auto was = before.key_times.find(key);
    if (was == before.key_times.end() || was->second != time) touched.insert(key);
  }
  for (const auto& [key, time] : before.key_times) {
    if (!after.key_times.count(key)) touched.insert(key);
  }
  auto values_of = [](const Snapshot& s, const std::string& key) {
    auto it = s.registry.find(key);
    return it == s.registry.end() ? RegKeyValues{} : it->second;
  };
  SessionWrites writes;
  const std::string enum_key = "hklm\\system\\currentcontrolset\\enum\\";
  std::set<std::string> devices;
  for (const std::string& key : touched) {
    std::set<std::string>& names = writes[LowerAscii(key)];
    RegKeyValues was = values_of(before, key), now = values_of(after, key);
    // A key's time also moves when a subkey comes or goes, a volatile one
    // too: of its values, those that changed count as written.
    for (const RegKeyValues* side : {&was, &now}) {
      for (const auto& [name, value] : *side) {
        auto a = was.find(name), b = now.find(name);
        if (a == was.end() || b == now.end() || !(a->second == b->second)) names.insert(LowerAscii(name));
      }
    }
    // A device instance (Enum\ENUMERATOR\DEVICE\INSTANCE) that the session
    // registers again is the session's as a whole: Wine makes it anew now
    // and then, with new ids in it.
    std::string lower = LowerAscii(key);
    if (lower.rfind(enum_key, 0) == 0) {
      size_t end = enum_key.size();
      for (int level = 0; level < 3 && end != std::string::npos; ++level) end = lower.find('\\', end + 1);
      if (end != std::string::npos || std::count(lower.begin() + enum_key.size(), lower.end(), '\\') == 2) {
        devices.insert(lower.substr(0, end));
      }
    }
  }
  for (const Snapshot* side : {&before, &after}) {
    for (const auto& [key, values] : side->registry) {
      std::string lower = LowerAscii(key);
      for (const std::string& device : devices) {
        if (lower != device && lower.rfind(device + "\\", 0) != 0) continue;
        std::set<std::string>& names = writes[lower];
        for (const auto& [name, value] : values) names.insert(LowerAscii(name));
      }
    }
  }
  return writes;
}

void Merge(SessionWrites& into, const SessionWrites& more) {
  for (const auto& [key, names] : more) into[key].insert(names.begin(), names.end());
}

// One key a line: the key, then its values' names, each after a tab (the
// default value's name is empty).
void SaveSessionWrites(const std::string& path, const SessionWrites& writes) {
  std::string text;
  for (const auto& [key, names] : writes) {
    text += key;
    for (const std::string& name : names) {
      if (name.find_first_of("\t\n") == std::string::npos) text += "\t" + name;
    }
    text += "\n";
  }
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

SessionWrites LoadSessionWrites(const std::string& path) {
  SessionWrites writes;
  std::stringstream in(ReadWholeFile(path));
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    std::set<std::string>& names = writes[line.substr(0, tab)];
    while (tab != std::string::npos) {
      size_t next = line.find('\t', tab + 1);
      names.insert(line.substr(tab + 1, next == std::string::npos ? std::string::npos : next - tab - 1));
      tab = next;
    }
  }
  return writes;
}

Snapshot TakeSnapshot(const std::string& prefix_dir) {
  Snapshot snapshot;
  fs::path drive_c = fs::path(prefix_dir) / "drive_c";
  std::error_code error;
  auto options = fs::directory_options::skip_permission_denied;
  for (auto it = fs::recursive_directory_iterator(drive_c, options, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (error) break;
    std::string relative = "/" + it->path().lexically_relative(drive_c).string();
    std::string windows = WindowsPathOf(relative);
    if (Covered("file", windows)) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    FileEntry entry;
    if (S_ISLNK(st.st_mode)) {
      entry.kind = FileEntry::Kind::kLink;
      entry.link_target = fs::read_symlink(it->path(), error).string();
    } else if (S_ISDIR(st.st_mode)) {
      entry.kind = FileEntry::Kind::kDirectory;
    } else {
      entry.size = static_cast<uint64_t>(st.st_size);
      entry.mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
      entry.ctime_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
      std::string name = it->path().filename().string();
      if (name.size() > 4 && LowerAscii(name.substr(name.size() - 4)) == ".lnk") {
        entry.shortcut = ParseShortcut(ReadWholeFile(it->path().string()));
      }
    }
    snapshot.files[windows] = entry;
  }
  if (error) throw std::runtime_error("cannot read " + drive_c.string() + ": " + error.message());
  SessionWrites session = LoadSessionWrites(prefix_dir + "/" + kSessionWritesFile);

  const std::pair<const char*, const char*> hives[] = {
      {"system.reg", "HKLM"}, {"user.reg", "HKCU"}, {"userdef.reg", "HKU\\.Default"}};
  for (const auto& [file, root] : hives) {
    std::string path = prefix_dir + "/" + file;
    if (!fs::exists(path)) continue;
    try {
      ParseRegistryFile(ReadWholeFile(path), root, snapshot.registry, &snapshot.key_times);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(path + ": " + e.what());
    }
  }
  // A key without values of its own is written only when it has no subkeys
  // either: the others are there as the paths of their subkeys.
  std::vector<std::string> implied;
  for (const auto& [key, values] : snapshot.registry) {
    for (size_t at = key.rfind('\\'); at != std::string::npos && at > 0; at = key.rfind('\\', at - 1)) {
      std::string parent = key.substr(0, at);
      if (parent == "HKU" || snapshot.registry.count(parent)) break;
      implied.push_back(parent);
    }
  }
  for (const std::string& key : implied) snapshot.registry[key];
  ReadPendingRenames(snapshot.registry, snapshot.pending);
  for (auto it = snapshot.registry.begin(); it != snapshot.registry.end();) {
    auto written = session.find(LowerAscii(it->first));
    if (written != session.end() && !it->second.empty()) {
      for (auto v = it->second.begin(); v != it->second.end();) {
        v = written->second.count(LowerAscii(v->first)) ? it->second.erase(v) : std::next(v);
      }
      if (it->second.empty()) {
        it = snapshot.registry.erase(it);
        continue;
      }
    } else if (written != session.end()) {
      it = snapshot.registry.erase(it);
      continue;
    }
    it = Covered("registry", it->first) ? snapshot.registry.erase(it) : std::next(it);
  }
  for (const auto& [path, entry] : snapshot.files) {
    if (LowerAscii(path) == "c:\\windows\\wininit.ini" && entry.kind == FileEntry::Kind::kFile) {
      ReadWininit(ReadWholeFile(LinuxPathOf(prefix_dir, path)), snapshot.pending);
    }
  }
  return snapshot;
}

}  // namespace quolvera::tool::check
