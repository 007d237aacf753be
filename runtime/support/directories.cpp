// Creating a directory with its missing parents, and choosing the install
// directory: a usable one is kept, else the remembered one, else the default.
#include "directories.h"

#include <windows.h>

#include "installer_file.h"
#include "interpreter_state.h"
#include "text_expansion.h"
#include "text_helpers.h"

namespace quolvera {

namespace {

constexpr char kSeparator = '\\';

// The remembered directory as read from the registry, later the expanded
// default. Used on the user-interface thread only, while no worker runs.
char InstallDirectoryWork[kTextSize];

// Where the directory levels of path begin: after D:\ or after
// \\server\share\ (counted from root, the first character that is not a
// space); null for every other path, which then creates nothing.
char* FirstLevel(char* root) {
  if (root[0] != 0 && root[1] == ':' && root[2] == kSeparator) return root + 3;
  if (root[0] != kSeparator || root[1] != kSeparator) return nullptr;
  // After the backslashes that end the server name and then the share name.
  int ends = 2;
  for (char* p = root + 2; *p; ++p) {
    if (*p == kSeparator && --ends == 0) return p + 1;
  }
  return nullptr;
}

// Whether text starts with ".exe", compared without case.
bool StartsWithExe(const char* text) {
  static const char kExe[] = ".exe";
  for (int i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExe[i]) return false;  // a NUL ends the text with a mismatch
  }
  return true;
}

// The directory a registry value names. A quoted part is taken alone (an
// unclosed quote leaves the whole value); a program path ending in ".exe"
// loses its arguments and then its file name, unless it names a directory.
// The result is a text inside value.
char* CandidateDirectory(char* value) {
  char* candidate = value;
  char* open = value;
  while (*open && *open != '"') ++open;
  if (*open) {
    char* close = open + 1;
    while (*close && *close != '"') ++close;
    if (*close) {
      *close = 0;
      candidate = open + 1;
    }
  }
  char* name = candidate + lstrlenA(candidate);
  while (name > candidate && *name != '.' && *name != kSeparator) --name;
  if (StartsWithExe(name)) {
    name[4] = 0;
    const DWORD attributes = GetFileAttributesA(candidate);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      CutAtLastSeparator(candidate);
    }
  }
  return candidate;
}

// Both texts here are of kTextSize buffers other than the destination.
void CopyText(char* destination, const char* text) { lstrcpyA(destination, text); }

}  // namespace

// Creates every level from the first below the root, each at the backslash
// that ends it, and the last at the end unless a backslash ended it already.
// Results are ignored: an existing level and one that cannot be created are
// passed over alike. A path too long for a kTextSize buffer creates nothing.
void CreateDirectoryTree(const char* path) {
  char work[kTextSize];
  int32_t length = 0;
  for (; path[length]; ++length) {
    if (length == kTextSize - 1) return;
    work[length] = path[length];
  }
  work[length] = 0;
  char* root = work;
  while (*root == ' ') ++root;
  if (!*root) return;
  char* level = FirstLevel(root);
  if (!level) return;
  for (char* p = level; *p; ++p) {
    if (*p != kSeparator) continue;
    *p = 0;  // the texts passed keep the caller's leading spaces
    CreateDirectoryA(work, nullptr);
    *p = kSeparator;
  }
  if (work[length - 1] != kSeparator) CreateDirectoryA(work, nullptr);
}

// A valid install directory is never replaced, nor is anything changed while
// no InstallHeader is loaded. The default is expanded with the install
// directory emptied, so a $INSTDIR inside it expands to nothing; the
// default's result is not tested again.
void ResolveInstallDirectory() {
  char* directory = InstallDirectory();
  const InstallHeader* header = InstallHeaderPtr;
  if (IsUsableInstallDir(directory) || !header) return;
  const char* key = StringAt(header->install_dir_key);
  if (key[0]) {
    const HKEY root = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<uint32_t>(header->install_dir_root)));
    char* value = InstallDirectoryWork;
    if (ReadRegistryString(root, key, StringAt(header->install_dir_value), value) && value[0]) {
      CopyText(directory, CandidateDirectory(value));
      if (IsUsableInstallDir(directory)) return;
    }
  }
  directory[0] = 0;
  ExpandStringRef(InstallDirectoryWork, header->default_install_dir);
  CopyText(directory, InstallDirectoryWork);
}

}  // namespace quolvera
