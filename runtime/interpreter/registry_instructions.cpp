// The instructions that write, delete and read registry values and keys and
// INI entries. None of them adds a detail line or aborts on a failure: their
// only report is ErrorCount. A variable parameter outside the VariableTable
// aborts like an invalid opcode.
#include "dispatch.h"

#include "directories.h"
#include "file_io.h"
#include <shlobj.h>
#include "installer_file.h"
#include "interpreter_state.h"
#include "platform.h"
#include "text_expansion.h"
#include "text_helpers.h"

namespace quolvera {
namespace {

// Value kinds of OP_WRITE_REG_VALUE (parameter 4).
constexpr int32_t kValueString = 1;  // REG_SZ: the expanded text and its NUL
constexpr int32_t kValueDword = 2;   // REG_DWORD: parameter 3 itself
constexpr int32_t kValueBytes = 3;   // REG_BINARY: a data block, at most kTextSize bytes

// Parameter 2 of OP_DELETE_REG that deletes the key rather than a value.
constexpr int32_t kDeleteKey = -1;

// The predefined root handles run from HKEY_CLASSES_ROOT (0x80000000) to
// HKEY_DYN_DATA (0x80000006).
constexpr uint32_t kFirstRootKey = 0x80000000u;
constexpr uint32_t kRootKeyCount = 7;

// Windows nests keys at most this deep. Wine has no such limit, and every
// level of DeleteRegistryKeyTree holds a name buffer on the stack, so a
// deeper tree is refused rather than followed.
constexpr int kMaxKeyDepth = 512;

// The default of OP_READ_INI's read: a missing entry reads as this text.
const wchar_t kIniSentinel[] = L"!kovaer";
// FF FE: the first bytes of an INI file held in UTF-16LE.
const char kUtf16ByteOrderMark[] = {'\xFF', '\xFE'};
constexpr int32_t kIniReadSize = kTextSize - 1;

// Only the predefined root handles reach the registry: any other value might
// happen to be a key handle the process holds open for its own use. Null for
// every other value, which counts as a key that cannot be opened.
HKEY RootKey(int32_t value) {
  uint32_t handle = static_cast<uint32_t>(value);
  if (handle - kFirstRootKey >= kRootKeyCount) return nullptr;
  return reinterpret_cast<HKEY>(static_cast<UINT_PTR>(handle));
}

// Deletes the key name under parent with all its subkeys, which may lie
// levels deep below it; a key with subkeys deeper than that is kept (with
// levels 0, any key that has subkeys). Values do not count. 0 on success. A
// subkey that cannot be deleted ends the walk; the key's own deletion is
// still tried and decides the result. Every key is opened, and deleted, in
// the run's registry view.
LONG DeleteRegistryKeyTree(HKEY parent, const wchar_t* name, int levels) {
  HKEY key;
  LONG status = OpenRegistryKey(parent, name, MAXIMUM_ALLOWED, &key);
  if (status != ERROR_SUCCESS) return status;
  wchar_t subkey[kTextSize];
  while (RegEnumKeyW(key, 0, subkey, kTextSize) == ERROR_SUCCESS) {
    if (levels <= 0) {
      RegCloseKey(key);
      return 1;
    }
    if (DeleteRegistryKeyTree(key, subkey, levels - 1) != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  return RegDeleteKeyExW(parent, name, RegistryView, 0);
}

// The sentinel and nothing else: compared character by character, its NUL
// included, so that neither case nor a longer text passes for it. All eight
// are read, which the slot's size allows.
bool IsIniSentinel(const wchar_t* text) {
  bool same = true;
  for (int i = 0; i < static_cast<int>(sizeof kIniSentinel / sizeof *kIniSentinel); ++i)
    same &= text[i] == kIniSentinel[i];
  return same;
}

// A variable may be longer than a text buffer (PATH often is): it is read
// whole, up to the most the system takes for one, and edited into a buffer
// with room for one more part and its separator.
constexpr int kEnvironmentValueSize = 32767;  // characters, without the NUL
wchar_t EnvironmentValue[kEnvironmentValueSize + 1];
wchar_t EnvironmentEdited[kEnvironmentValueSize + kTextSize + 2];

// How long the programs that listen for a change of the environment are
// waited for, each; a hung one is not waited for at all.
constexpr UINT kBroadcastMs = 5000;

wchar_t* Append(wchar_t* out, const wchar_t* text) {
  while (*text) *out++ = *text++;
  return out;
}

}  // namespace

namespace op {

// The part is compared with each part of the list as Windows compares
// names, case ignored. Appending and prepending a part already there change
// nothing and pass over the next instruction (the builder's statement that
// this product added the part); removing takes out the first equal part with
// one separator and leaves everything else of the value as it is, and an
// empty result deletes the value. The value keeps its type (REG_EXPAND_SZ
// stays); a new one is REG_EXPAND_SZ.
int32_t ChangeEnvironment(const int32_t* p) {
  const wchar_t* part = WorkBuffers[2];
  HKEY root = RootKey(p[0]);
  HKEY key;
  if (!root || RegCreateKeyW(root, WorkBuffers[0], &key) != ERROR_SUCCESS) return CountFailure();
  // The buffers' addresses from registers: each is used several times.
  wchar_t* const value = StaticBase(EnvironmentValue);
  wchar_t* const edited = StaticBase(EnvironmentEdited);
  DWORD type = REG_EXPAND_SZ;
  DWORD size = kEnvironmentValueSize * sizeof(wchar_t);
  const LONG read = RegQueryValueExW(key, WorkBuffers[1], nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  int32_t result = 0;
  if (read == ERROR_FILE_NOT_FOUND) {
    size = 0;
  } else if (read != ERROR_SUCCESS || type - REG_SZ > REG_EXPAND_SZ - REG_SZ) {
    // Too long, or not a text: left alone.
    RegCloseKey(key);
    return CountFailure();
  }
  value[size / sizeof(wchar_t)] = 0;
  // The part of the list equal to ours: from found up to its end (a ';' or
  // the NUL), or none.
  wchar_t* found = nullptr;
  wchar_t* end = value;
  for (wchar_t* start = value; *start && !found; start = *end ? end + 1 : end) {
    end = start;
    while (*end && *end != ';') ++end;
    const wchar_t separator = *end;
    *end = 0;
    if (lstrcmpiW(start, part) == 0) found = start;
    *end = separator;
  }
  wchar_t* out = edited;
  const int32_t action = p[4];
  if (action == kEnvironmentRemove) {
    if (!found) goto done;
    // With the separator after it, or before it when it is the last part.
    wchar_t* from = found;
    if (*end) {
      ++end;
    } else if (from > value) {
      --from;
    }
    *from = 0;
    out = Append(Append(out, value), end);
  } else if (found && action != kEnvironmentSet) {
    result = 1;
    goto done;
  } else {
    if (action == kEnvironmentAppend) {
      out = Append(out, value);
      if (out > edited && out[-1] != ';') *out++ = ';';
    }
    out = Append(out, part);
    if (action == kEnvironmentPrepend && *value) {
      *out++ = ';';
      out = Append(out, value);
    }
  }
  *out = 0;
  if (out == edited) {
    RegDeleteValueW(key, WorkBuffers[1]);
  } else if (RegSetValueExW(key, WorkBuffers[1], 0, type, reinterpret_cast<const BYTE*>(edited),
                            static_cast<DWORD>(out - edited + 1) * sizeof(wchar_t)) != ERROR_SUCCESS) {
    ++ErrorCount;
  }
  // Programs that keep an environment of their own (the desktop shell) read
  // it again; new processes get it anyway.
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                      SMTO_ABORTIFHUNG, kBroadcastMs, nullptr);
done:
  RegCloseKey(key);
  return result;
}

int32_t WriteRegValue(const int32_t* p) {
  wchar_t* path = WorkBuffers[0];
  wchar_t* name = WorkBuffers[1];  // empty: the key's default value
  HKEY root = RootKey(p[0]);
  HKEY key;
  if (!root || RegCreateKeyExW(root, path, 0, nullptr, 0, MAXIMUM_ALLOWED | RegistryView, nullptr, &key, nullptr) !=
                   ERROR_SUCCESS) {
    return CountFailure();
  }
  const BYTE* data = reinterpret_cast<const BYTE*>(WorkBuffers[2]);
  DWORD type = REG_BINARY;
  int32_t size = -1;  // nothing to write
  switch (p[4]) {
    case kValueString:
      ExpandStringRef(WorkBuffers[2], p[3]);
      type = REG_SZ;
      size = (lstrlenW(WorkBuffers[2]) + 1) * sizeof(wchar_t);
      break;
    case kValueDword:
      type = REG_DWORD;
      data = reinterpret_cast<const BYTE*>(&p[3]);  // little-endian, as the registry stores it
      size = sizeof(DWORD);
      break;
    case kValueBytes:
      size = ReadBlockToMemory(p[3], WorkBuffers[2], kTextSize);  // negative: unreadable, nothing written
      break;
  }
  const bool written = size >= 0 && RegSetValueExW(key, name, 0, type, data, static_cast<DWORD>(size)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written ? 0 : CountFailure();
}

int32_t DeleteReg(const int32_t* p) {
  wchar_t* path = WorkBuffers[0];
  HKEY root = RootKey(p[0]);
  if (!root) return CountFailure();
  if (p[2] != kDeleteKey) {
    // Any other negative reference expands to the empty name: the default value.
    HKEY key;
    if (OpenRegistryKey(root, path, MAXIMUM_ALLOWED, &key) != ERROR_SUCCESS) return CountFailure();
    ExpandStringRef(WorkBuffers[1], p[2]);
    const bool deleted = RegDeleteValueW(key, WorkBuffers[1]) == ERROR_SUCCESS;
    RegCloseKey(key);
    return deleted ? 0 : CountFailure();
  }
  // An empty path opens the root itself: its "tree" would be everything under
  // the root. A key to delete must lie below it.
  if (path[0] != 0 && DeleteRegistryKeyTree(root, path, p[3] ? 0 : kMaxKeyDepth) == ERROR_SUCCESS) return 0;
  return CountFailure();
}

int32_t WriteIni(const int32_t* p) {
  // A negative reference expands to the empty text, which is not passed.
  wchar_t* key = p[1] >= 0 ? WorkBuffers[1] : nullptr;    // none: the whole section goes
  wchar_t* value = p[2] >= 0 ? WorkBuffers[2] : nullptr;  // none: the key goes
  // The profile functions write a new file in the ANSI code page, with '?'
  // for what it lacks. For an entry with such a character, a file that is
  // not there yet is made first as UTF-16LE with its byte-order mark, which
  // they then keep; a file that exists keeps its form (CREATE_NEW fails).
  // A name without a backslash is one of the Windows directory to them, so
  // it is left alone here.
  bool ansi = true;
  for (int i = 0; i < 3; ++i) ansi &= TextToAnsi(WorkBuffers[i], nullptr, 0);
  if (key && value && !ansi && LastSeparator(WorkBuffers[3])) {
    HANDLE file = OpenUnshared(WorkBuffers[3], GENERIC_WRITE, CREATE_NEW);
    if (file != INVALID_HANDLE_VALUE) {
      WriteExactly(file, kUtf16ByteOrderMark, sizeof kUtf16ByteOrderMark);
      CloseHandle(file);
    }
  }
  if (!WritePrivateProfileStringW(WorkBuffers[0], key, value, WorkBuffers[3])) ++ErrorCount;
  return 0;
}

int32_t ReadRegString(const int32_t* p, wchar_t* slot) {
  wchar_t* path = WorkBuffers[0];
  wchar_t* name = WorkBuffers[1];
  slot[0] = 0;
  HKEY root = RootKey(p[1]);
  // A value of another type or length leaves whatever the registry copied
  // into the slot, terminated or not: empty it again.
  if (!root || !ReadRegistryString(root, path, name, slot)) {
    slot[0] = 0;
    ++ErrorCount;
  }
  return 0;
}

int32_t ReadIni(const int32_t*, wchar_t* slot) {
  wchar_t* section = WorkBuffers[0];
  wchar_t* key = WorkBuffers[1];
  wchar_t* file = WorkBuffers[2];
  GetPrivateProfileStringW(section, key, kIniSentinel, slot, kIniReadSize, file);
  if (IsIniSentinel(slot)) {
    slot[0] = 0;
    ++ErrorCount;
  }
  return 0;
}

// File types and protocols are registry values the script writes: the
// shell is told that they changed, so that it reads them anew.
int32_t NotifyAssociations(const int32_t*) {
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return 0;
}

}  // namespace op

}  // namespace quolvera
