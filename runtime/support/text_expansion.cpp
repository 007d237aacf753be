// $-name expansion of script texts, and the registry string reader that the
// expansion, the registry instructions and the install directory share.
#include "text_expansion.h"

#include "expansion_loop.h"
#include "installer_file.h"
#include "interpreter_state.h"
#include "platform.h"
#include "static_base.h"
#include "text_helpers.h"

namespace quolvera {

namespace {

// The longer texts are pointers to literals: an array of 32 bytes or more
// would be placed at a 32-byte boundary, with up to 31 bytes of padding.
// All are ASCII, widened where they are used (Widened): half the bytes.
const char* const kShellFoldersKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char* const kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const char kDefaultProgramFiles[] = "C:\\Program Files";
constexpr const char* kQuickLaunchTail = "\\Microsoft\\Internet Explorer\\Quick Launch";
constexpr int32_t kQuickLaunchTailSize = __builtin_strlen(kQuickLaunchTail) + 1;

// Worked in by the $QUICKLAUNCH rule only; emptied after every expansion, so
// nothing in it outlives the expansion that filled it.
wchar_t ExpansionScratch[kTextSize];

// The names in matching order. None is a prefix of another, so the order
// only decides how soon a name is found. The shell folders come last.
// COMMONFILES, the _X86 and _X64 ends of it and of PROGRAMFILES, and the
// USER_ and ALLUSERS_ starts of the shell folders' names are names only in
// an installer with a platform word: in any other they stay unknown (or
// plain text after $PROGRAMFILES), as they always were.
enum Name {
  kProgramFiles,
  kCommonFiles,
  kHwndParent,
  kLangId,
  kExeDir,
  kInstDir,
  kOutDir,
  kWinDir,
  kSysDir,
  kTemp,
  kQuickLaunch,
  kDesktop,
  kStartMenu,
  kSmPrograms,
  kSmStartup,
  kNameCount
};

// One after the other, each ended by a zero (no table of pointers).
// ASCII, compared with the UTF-16 text character by character.
const char* const kNames =
    "PROGRAMFILES\0COMMONFILES\0HWNDPARENT\0LANGID\0EXEDIR\0INSTDIR\0OUTDIR\0WINDIR\0SYSDIR\0TEMP\0QUICKLAUNCH\0"
    "DESKTOP\0STARTMENU\0SMPROGRAMS\0SMSTARTUP";

// The shell folder value names of kDesktop .. kSmStartup are their names
// in kNames, those of kSmPrograms and kSmStartup without their "SM", and
// "Start Menu" for kStartMenu; registry value names are compared without
// case, so these find Desktop, Programs and Startup as well, and after
// kAllUsersValue the machine's "Common Desktop", "Common Start Menu",
// "Common Programs", "Common Startup".
const char kStartMenuValue[] = "Start Menu";
constexpr int kShellFolderValueSize = sizeof kStartMenuValue;  // the longest, with its NUL
const char kAllUsersValue[] = "Common ";
const char kAppDataFolder[] = "AppData";

// The value names of the two Program Files names, in the view each end names.
const char* const kProgramFilesValues[] = {"ProgramFilesDir", "CommonFilesDir"};

// A system directory call's result as a text: the empty text when the call
// fails or would need more room than the buffer has.
const wchar_t* SystemText(UINT result, wchar_t* buffer) {
  if (result == 0 || result >= static_cast<UINT>(kTextSize)) buffer[0] = 0;
  return buffer;
}

const wchar_t* TempDirectory(wchar_t* buffer) { return SystemText(GetTempPathW(kTextSize, buffer), buffer); }

// A shell folder that counts as available: read as REG_SZ and not empty.
// The all-users folders are the machine's values of the same key. The key
// is one in both registry views, read in the native one.
const wchar_t* AvailableShellFolder(const char* value_name, wchar_t* buffer, bool all_users = false) {
  wchar_t name[sizeof kAllUsersValue + kShellFolderValueSize];
  WidenAscii(all_users ? WidenAscii(name, kAllUsersValue) + sizeof kAllUsersValue - 1 : name, value_name);
  // HKEY_CURRENT_USER is 0x80000001, HKEY_LOCAL_MACHINE 0x80000002.
  const HKEY root = reinterpret_cast<HKEY>(static_cast<UINT_PTR>(0x80000001u + all_users));
  return ReadRegistryStringIn(KEY_WOW64_64KEY, root, Widened(kShellFoldersKey), name, buffer) && buffer[0] ? buffer
                                                                                                           : nullptr;
}

// The quick launch folder under AppData, in ExpansionScratch; null when it
// does not exist. The buffer's address comes from a register: it is used
// several times.
const wchar_t* QuickLaunchDirectory() {
  wchar_t* const folder = StaticBase(ExpansionScratch);
  if (!AvailableShellFolder(kAppDataFolder, folder)) return nullptr;
  const int32_t length = lstrlenW(folder);
  // An AppData path too long to take the tail cannot name an existing
  // directory that fits our buffers; it counts as no directory.
  if (length + kQuickLaunchTailSize > kTextSize) return nullptr;
  WidenAscii(folder + length, kQuickLaunchTail);
  const DWORD attributes = GetFileAttributesW(folder);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? folder : nullptr;
}

// The replacement of the name at *cursor, moving the cursor past it; null
// when no name matches or its shell folder is not available. local is a
// kTextSize buffer for replacements that are not texts of their own.
const wchar_t* NameReplacement(const wchar_t** cursor, wchar_t* local) {
  // The product's own shortcut folders, unless the name says whose.
  const bool platform_names = ProductPlatform != 0;
  bool all_users = (ProductPlatform & PLATFORM_ALL_USERS) != 0;
  bool whose_named = false;
  if (platform_names) {
    if (MatchNamePrefix(cursor, "USER_")) {
      whose_named = true;
      all_users = false;
    } else if (MatchNamePrefix(cursor, "ALLUSERS_")) {
      whose_named = all_users = true;
    }
  }
  int name = 0;
  const char* candidate = kNames;
  for (; name < kNameCount && !MatchNamePrefix(cursor, candidate); ++name) {
    candidate += TextLength(candidate) + 1;
  }
  if (name >= kDesktop) {
    // An unknown or lower-case name, or '$' at the end: no replacement.
    if (name >= kNameCount) return nullptr;
    const char* value = name == kStartMenu ? kStartMenuValue : name > kStartMenu ? candidate + 2 : candidate;
    return AvailableShellFolder(value, local, all_users);
  }
  if (whose_named) return nullptr;  // USER_ and ALLUSERS_ name shell folders only
  switch (name) {
    case kCommonFiles:
      if (!platform_names) return nullptr;
      [[fallthrough]];
    case kProgramFiles: {
      // The 64-bit system's own folder and the 32-bit programs' one; on a
      // 32-bit system, whose registry has one view, both are its only one.
      REGSAM view = RegistryView;
      if (platform_names) {
        if (MatchNamePrefix(cursor, "_X64")) {
          view = KEY_WOW64_64KEY;
        } else if (MatchNamePrefix(cursor, "_X86")) {
          view = KEY_WOW64_32KEY;
        }
      }
      if (ReadRegistryStringIn(view, HKEY_LOCAL_MACHINE, Widened(kCurrentVersionKey),
                               Widened(kProgramFilesValues[name]), local)) {
        return local;
      }
      return name == kProgramFiles ? Widened(kDefaultProgramFiles) : nullptr;
    }
    case kHwndParent:
    case kLangId:
      wsprintfW(local, L"%u",
                name == kLangId ? ChosenLangId : static_cast<unsigned>(reinterpret_cast<UINT_PTR>(ParentWindow)));
      return local;
    case kExeDir:
      return EXEDIR;
    case kInstDir:
      return InstallDirectory();
    case kOutDir:
      return OutputDirectory();
    case kWinDir:
    case kSysDir:
      return SystemText((name == kWinDir ? GetWindowsDirectoryW : GetSystemDirectoryW)(local, kTextSize), local);
    case kQuickLaunch:
      if (const wchar_t* folder = QuickLaunchDirectory()) return folder;
      // Without one, the temporary directory stands for it.
      [[fallthrough]];
    case kTemp:
      return TempDirectory(local);
  }
  return nullptr;
}

}  // namespace

bool ReadRegistryString(HKEY root, const wchar_t* key, const wchar_t* value_name, wchar_t* output) {
  return ReadRegistryStringIn(RegistryView, root, key, value_name, output);
}

bool ReadRegistryStringIn(REGSAM view, HKEY root, const wchar_t* key, const wchar_t* value_name, wchar_t* output) {
  HKEY opened;
  if (RegOpenKeyExW(root, key, 0, KEY_READ | view, &opened) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = kTextSize * sizeof(wchar_t);
  const LONG status = RegQueryValueExW(opened, value_name, nullptr, &type, reinterpret_cast<BYTE*>(output), &size);
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS || type != REG_SZ) return false;
  // A value may be stored without its NUL; terminate it here, and refuse a
  // full-size one that leaves no room for the NUL. An odd byte count ends
  // with half a character, which is left out.
  size /= sizeof(wchar_t);
  if (size == 0 || output[size - 1] != 0) {
    if (size >= static_cast<DWORD>(kTextSize)) return false;
    output[size] = 0;
  }
  return true;
}

bool ReadShellFolder(const char* value_name, wchar_t* output) {
  return ReadRegistryString(HKEY_CURRENT_USER, Widened(kShellFoldersKey), Widened(value_name), output);
}

bool MatchNamePrefix(const wchar_t** cursor, const char* name) {
  const wchar_t* text = *cursor;
  for (; *name; ++name, ++text) {
    if (*text != *name) return false;  // the text's NUL mismatches too
  }
  *cursor = text;
  return true;
}

// The loop itself is portable (expansion_loop.cpp); the names are looked up
// here, in the system.
void ExpandText(wchar_t* output, const wchar_t* text) {
  ExpandTextWith(output, text, VariableTable, NameReplacement);
  ExpansionScratch[0] = 0;
}

// The stored text is taken to UTF-16 first; a text longer than the expansion
// can hold is cut there, as the expansion would cut it.
void ExpandStringRef(wchar_t* output, StringRef ref) {
  static wchar_t stored[kTextSize];
  TextToWide(stored, StringAt(ref), kTextSize);
  ExpandText(output, stored);
}

}  // namespace quolvera
