// What a check compares: the file tree below drive_c, the registry as the
// prefix's .reg files hold it after the Wine session ended, and the
// operations waiting for the next restart. Wine's own housekeeping is left
// out: what an empty session of the prefix writes by itself, measured when
// the prefix is made (SessionWrites), and a short fixed list
// (kHousekeeping in snapshot.cpp); both documented in docs/check.md.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "registry_file.h"
#include "shortcut_file.h"

namespace quolvera::tool::check {

struct FileEntry {
  enum class Kind { kFile, kDirectory, kLink };
  Kind kind = Kind::kFile;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;  // the inode's change time: moves whenever the file is written, whatever time it is given
  std::string link_target;               // kLink: where the Unix symbolic link points
  std::optional<ShortcutInfo> shortcut;  // a .lnk file that parses as a shell link

  // Equal when neither the kind, the size, the last-write time nor a link's
  // target differ (a file written again with its old content and time is
  // the same).
  bool SameAs(const FileEntry& other) const {
    return kind == other.kind && size == other.size && mtime_ns == other.mtime_ns && link_target == other.link_target;
  }
};

// A rename or delete waiting for the next restart.
struct PendingOperation {
  std::string source;
  std::string target;  // "" = delete the source
  std::string via;     // "PendingFileRenameOperations" or "wininit.ini"
  bool operator==(const PendingOperation&) const = default;
  std::string Describe() const;  // "delete C:\x" or "rename C:\a to C:\b"
};

struct Snapshot {
  std::map<std::string, FileEntry> files;  // by Windows path, "C:\Program Files\Product\app.exe"
  RegTree registry;                        // "HKLM\Software\...", "HKCU\...", "HKU\.Default\..."
  RegKeyTimes key_times;                   // of the keys in `registry`
  std::vector<PendingOperation> pending;
};

// The registry keys that a session writes by itself, with the names of their
// values, lower-cased. Wine registers the display adapter and the monitor
// again whenever a session opens the display; such a registration usually
// writes the same data again, but now and then (when two of the session's
// processes update the devices at once) it makes them anew, with a new
// adapter id (LUID) and VideoID. Which keys it touches is seen in the keys'
// last-write times, also when the data come out the same.
using SessionWrites = std::map<std::string, std::set<std::string>>;

// The keys whose last-write time differs between two snapshots of one prefix,
// or that only one of them has, with all their values' names.
SessionWrites WrittenBetween(const Snapshot& before, const Snapshot& after);
void Merge(SessionWrites& into, const SessionWrites& more);

// Where a prefix keeps the writes measured when it was made; a file beside
// its drive_c, so never part of a snapshot.
constexpr const char* kSessionWritesFile = ".quolvera-session-writes";
void SaveSessionWrites(const std::string& path, const SessionWrites& writes);
SessionWrites LoadSessionWrites(const std::string& path);  // empty when there is no file

// Reads the prefix (no Wine session may run in it: the .reg files are only
// up to date after the session ended). The values recorded in its
// kSessionWritesFile are left out, and so is a key they name once none of its
// values are left: so a value that an installer adds to such a key, under a
// name the session does not write, still counts.
Snapshot TakeSnapshot(const std::string& prefix_dir);

// What a restart does with the snapshot's waiting operations, done on the
// snapshot itself: each delete, in order, of a file, or of a folder that is
// empty by then, and the PendingFileRenameOperations value gone. False, and
// the snapshot unchanged, when a rename or a wininit.ini entry waits: then a
// real restart of Wine has to carry them out.
bool RestartOnSnapshot(Snapshot& snapshot);

// The Windows path of a Linux path below the prefix's drive_c, and back.
std::string WindowsPathOf(const std::string& relative_to_drive_c);
std::string LinuxPathOf(const std::string& prefix_dir, const std::string& windows_path);

// The documented housekeeping filter, for docs and --json.
struct HousekeepingRule {
  const char* what;     // "file" or "registry"
  const char* pattern;  // a Windows path or key, "*" matching within one component
  const char* why;
};
const std::vector<HousekeepingRule>& HousekeepingRules();

}  // namespace quolvera::tool::check
