// Creating a directory with its missing parents, and choosing the install
// directory: a usable one is kept, else the remembered one, else the default.
#include "directories.h"

#include <windows.h>

#include "installer_file.h"
#include "interpreter_state.h"
#include "static_base.h"
#include "text_expansion.h"
#include "text_helpers.h"

namespace quolvera {

namespace {

constexpr wchar_t kSeparator = '\\';

// The remembered directory as read from the registry, later the expanded
// default. Used on the user-interface thread only, while no worker runs.
wchar_t InstallDirectoryWork[kTextSize];

// Where the directory levels of path begin: after D:\ or after
// \\server\share\ (counted from root, the first character that is not a
// space); null for every other path, which then creates nothing.
wchar_t* FirstLevel(wchar_t* root) {
  if (root[0] != 0 && root[1] == ':' && root[2] == kSeparator) return root + 3;
  if (root[0] != kSeparator || root[1] != kSeparator) return nullptr;
  // After the backslashes that end the server name and then the share name.
  int ends = 2;
  for (wchar_t* p = root + 2; *p; ++p) {
    if (*p == kSeparator && --ends == 0) return p + 1;
  }
  return nullptr;
}

// Whether text starts with ".exe", compared without case.
bool StartsWithExe(const wchar_t* text) {
  static const char kExe[] = ".exe";
  for (int i = 0; i < 4; ++i) {
    wchar_t c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<wchar_t>(c - 'A' + 'a');
    if (c != kExe[i]) return false;  // a NUL ends the text with a mismatch
  }
  return true;
}

// The directory a registry value names. A quoted part is taken alone (an
// unclosed quote leaves the whole value); a program path ending in ".exe"
// loses its arguments and then its file name, unless it names a directory.
// The result is a text inside value.
wchar_t* CandidateDirectory(wchar_t* value) {
  wchar_t* candidate = value;
  wchar_t* open = value;
  while (*open && *open != '"') ++open;
  if (*open) {
    wchar_t* close = open + 1;
    while (*close && *close != '"') ++close;
    if (*close) {
      *close = 0;
      candidate = open + 1;
    }
  }
  wchar_t* name = candidate + lstrlenW(candidate);
  while (name > candidate && *name != '.' && *name != kSeparator) --name;
  if (StartsWithExe(name)) {
    name[4] = 0;
    const DWORD attributes = GetFileAttributesW(candidate);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      CutAtLastSeparator(candidate);
    }
  }
  return candidate;
}

// The directories CreateDirectoryTree created, each with its NUL, in the
// order of their creation, so that a child always follows its parent. What
// does not fit is not recorded (and stays after a failed installation). One
// object with its two positions, which each function reaches from one
// register (StaticBase) instead of an absolute address, and a base
// relocation, at every use.
constexpr int32_t kCreatedRecordSize = 64 * 1024;
struct CreatedRecord {
  int32_t CreatedEnd;
  int32_t CreatedTaken;  // where the next TakeCreatedDirectory starts
  wchar_t CreatedDirectories[kCreatedRecordSize];
};
CreatedRecord Created;

// CreateDirectoryW, recording a directory it created.
void CreateLevel(const wchar_t* path) {
  CreatedRecord* const created = StaticBase(&Created);
  if (!CreateDirectoryW(LongPathForm(path, 0), nullptr)) return;
  const int32_t length = lstrlenW(path) + 1;
  if (length > kCreatedRecordSize - created->CreatedEnd) return;
  lstrcpyW(created->CreatedDirectories + created->CreatedEnd, path);
  created->CreatedEnd += length;
}

// The longest directory path CreateDirectoryW creates: MAX_PATH less room
// for an 8.3 name, less the NUL.
constexpr DWORD kLongestDirectory = MAX_PATH - 12 - 1;

bool IsSeparator(wchar_t c) { return c == '\\' || c == '/'; }

}  // namespace

// Out of line: the /dir= switch and OP_GET_MODULE_PATH ask it.
__attribute__((noinline)) bool IsFullPath(const wchar_t* path) {
  return path[0] && (path[1] == ':' ? IsSeparator(path[2]) : IsSeparator(path[0]) && IsSeparator(path[1]));
}

namespace {

// Both texts here are of kTextSize buffers other than the destination.
void CopyText(wchar_t* destination, const wchar_t* text) { lstrcpyW(destination, text); }

// The prefixed forms of LongPathForm: the full path is put 6 characters in,
// where "\\?\" ends 2 characters in and "\\?\UNC" (which takes the place of
// a UNC path's first backslash) ends at 0; 8 more for both and the NUL.
constexpr int kPrefixRoom = 6;
wchar_t LongPathBuffers[2][kTextSize + 2 + kPrefixRoom];

}  // namespace

// Not inlined: the call with three arguments is shorter than CreateFileW's
// seven at each of its places.
__attribute__((noinline)) HANDLE OpenUnshared(const wchar_t* path, DWORD access, DWORD disposition) {
  return CreateFileW(path, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

const wchar_t* LongPathForm(const wchar_t* path, int slot) {
  if (static_cast<DWORD>(lstrlenW(path)) <= kLongestDirectory) return path;
  wchar_t* buffer = LongPathBuffers[slot];
  wchar_t* full = buffer + kPrefixRoom;
  const DWORD room = kTextSize + 2;
  const DWORD length = GetFullPathNameW(path, room, full, nullptr);
  if (length == 0 || length >= room) return path;
  const bool unc = full[0] == kSeparator && full[1] == kSeparator;
  wchar_t* start = unc ? buffer : buffer + 2;
  // "\\?\" is the first four characters of "\\?\UNC".
  CopyBytes(start, L"\\\\?\\UNC", (unc ? 7 : 4) * sizeof(wchar_t));
  return start;
}

// Creates every level from the first below the root, each at the backslash
// that ends it, and the last at the end unless a backslash ended it already.
// Results are ignored: an existing level and one that cannot be created are
// passed over alike. A path too long for a kTextSize buffer creates nothing.
void CreateDirectoryTree(const wchar_t* path) {
  wchar_t work[kTextSize];
  int32_t length = 0;
  for (; path[length]; ++length) {
    if (length == kTextSize - 1) return;
    work[length] = path[length];
  }
  work[length] = 0;
  wchar_t* root = work;
  while (*root == ' ') ++root;
  if (!*root) return;
  wchar_t* level = FirstLevel(root);
  if (!level) return;
  for (wchar_t* p = level; *p; ++p) {
    if (*p != kSeparator) continue;
    *p = 0;  // the texts passed keep the caller's leading spaces
    CreateLevel(work);
    *p = kSeparator;
  }
  if (work[length - 1] != kSeparator) CreateLevel(work);
}

// The record of the installed product notes them all, each once.
void TakeCreatedDirectory(wchar_t* text) {
  CreatedRecord* const created = StaticBase(&Created);
  text[0] = 0;
  if (created->CreatedTaken >= created->CreatedEnd) return;
  lstrcpyW(text, created->CreatedDirectories + created->CreatedTaken);
  created->CreatedTaken += lstrlenW(text) + 1;
}

// RemoveDirectoryW removes only an empty directory; one that holds anything
// (a file, or a directory that stayed) is passed over.
void RemoveCreatedDirectories() {
  CreatedRecord* const created = StaticBase(&Created);
  int32_t end = created->CreatedEnd;
  while (end > 0) {
    int32_t start = end - 1;  // at the NUL of the last entry
    while (start > 0 && created->CreatedDirectories[start - 1]) --start;
    RemoveDirectoryW(LongPathForm(created->CreatedDirectories + start, 0));
    end = start;
  }
  created->CreatedEnd = created->CreatedTaken = 0;
}

// The path must be absolute as given (D:\ or \\, either separator), or
// GetFullPathNameW would take it relative to the current directory. Its full
// form has "." and ".." resolved and the trailing blanks and dots of its last
// level removed, as the system treats every path; it must then be short
// enough to be created, hold none of the characters a name cannot hold (a
// second ':' included), and pass the install-path test.
bool TakeInstallDirSwitch(const wchar_t* path) {
  const bool absolute = IsFullPath(path);
  wchar_t* directory = InstallDirectory();
  const DWORD length = GetFullPathNameW(path, kTextSize, directory, nullptr);
  if (!absolute || length == 0 || length > kLongestDirectory) return false;
  for (const wchar_t* p = directory + (directory[1] == ':' ? 2 : 0); *p; ++p) {
    const wchar_t c = *p;
    if (c < ' ') return false;
    for (const char* bad = "<>:\"|?*"; *bad; ++bad) {
      if (c == static_cast<wchar_t>(*bad)) return false;
    }
  }
  return IsUsableInstallDir(directory);
}

// A valid install directory is never replaced, nor is anything changed while
// no InstallHeader is loaded. The default is expanded with the install
// directory emptied, so a $INSTDIR inside it expands to nothing; the
// default's result is not tested again.
void ResolveInstallDirectory() {
  // Both buffers from registers: their addresses are used several times.
  wchar_t* const directory = StaticBase(InstallDirectory());
  wchar_t* const work = StaticBase(InstallDirectoryWork);
  const InstallHeader* header = InstallHeaderPtr;
  if (IsUsableInstallDir(directory) || !header) return;
  const wchar_t* key = TextAt(header->install_dir_key);
  if (key[0]) {
    const HKEY root = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<uint32_t>(header->install_dir_root)));
    if (ReadRegistryString(root, key, TextAt(header->install_dir_value), work) && work[0]) {
      CopyText(directory, CandidateDirectory(work));
      if (IsUsableInstallDir(directory)) return;
    }
  }
  directory[0] = 0;
  ExpandStringRef(work, header->default_install_dir);
  CopyText(directory, work);
}

}  // namespace quolvera
