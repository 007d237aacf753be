// The temporary copy of an uninstaller and the removal of earlier ones.
//
// The copy runs with the uninstaller's rights, often an administrator's, from
// the user's temporary directory, where any program of that user can write.
// So nothing there is trusted or reused:
//   - the folder is new (created and opened in one step, failing when the
//     name exists) and has an unpredictable name; for an elevated process it
//     is owned by and open only to the administrators and the system;
//   - the copy is a new file in it (never replacing one), written through its
//     own handle, then checked byte for byte through a read handle that
//     shares reading only; from creation on, some handle without delete
//     sharing is always open, so the file cannot be renamed or replaced;
//   - the caller keeps the handles until the started copy has opened itself.
// Earlier copies are found by the folder prefix; a folder or file that is a
// link is left alone.
#include "temp_copy.h"

#include <sddl.h>
#include <winternl.h>

#include "file_io.h"
#include "installer_file.h"
#include "static_base.h"
#include "system_libraries.h"

namespace quolvera {
namespace {

const char kFolderPrefix[] = "~KOVAu_";
const wchar_t kCopyName[] = L"\\A~KOVAu_.exe";
constexpr int kCopyNameSize = sizeof kCopyName / sizeof(wchar_t);  // characters, the NUL included
const wchar_t* const kCopyNameEnd = kCopyName + 2;  // the copy's name without its first letter
constexpr int kCopyNameEndLength = kCopyNameSize - 3;
constexpr int kRandomDigits = 16;
constexpr int kFolderPrefixLength = sizeof kFolderPrefix - 1;
constexpr int kFolderNameLength = kFolderPrefixLength + kRandomDigits;
constexpr int kCreateAttempts = 26;
constexpr DWORD kCopyChunk = 4096;

// Full access for the system and the administrators only, not inherited from
// the temporary directory: a non-elevated process of the same user has none.
// The owner is named so that a policy making the creator the owner cannot
// hand the folder to the user; a token that cannot name that owner gets the
// same access without it.
// The access alone is the same text without the owner's part in front.
// (A pointer to a literal: an array of 32 bytes or more would be placed at
// a 32-byte boundary, with up to 31 bytes of padding.)
const char* const kElevatedFolderSecurity = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
const char* const kElevatedFolderAccess = kElevatedFolderSecurity + 4;  // "D:P(A;..."

using RandomFunction = BOOLEAN(WINAPI*)(PVOID, ULONG);
using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                              PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
constexpr ULONG kFileCreate = 2;                                       // FILE_CREATE: fail when the name exists
constexpr ULONG kDirectoryFile = 0x01;                                 // FILE_DIRECTORY_FILE
constexpr ULONG kSynchronousIo = 0x20;                                 // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kCaseInsensitive = 0x40;                               // OBJ_CASE_INSENSITIVE
constexpr NTSTATUS kInvalidOwner = static_cast<NTSTATUS>(0xC000005A);  // STATUS_INVALID_OWNER

// Two rounds of an integer hash. Not inlined: the loop below is unrolled, and
// one copy of the rounds is smaller.
__attribute__((noinline)) uint32_t HashRounds(uint32_t x) {
  x = (x ^ (x >> 16)) * 0x45D9F3Bu;
  return (x ^ (x >> 16)) * 0x45D9F3Bu;
}

// Eight random bytes: the system's generator (advapi32's RtlGenRandom), or
// where it is missing a mix of clock and process values. The name need not
// be secret for safety (an existing name is never used); it only keeps other
// programs from taking the names in advance. advapi32 is loaded here from
// the system folder: it is bound lazily, so it need not be loaded yet.
void RandomBytes(uint32_t out[2], int attempt) {
  auto generate = reinterpret_cast<RandomFunction>(
      reinterpret_cast<void*>(GetProcAddress(LoadSystemLibrary(Widened("advapi32.dll")), "SystemFunction036")));
  if (generate && generate(out, 2 * sizeof(uint32_t))) return;
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  uint32_t x = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ counter.LowPart ^ static_cast<uint32_t>(attempt);
  for (int i = 0; i < 2; ++i) {
    x ^= counter.HighPart + GetCurrentThreadId() + 0x9E3779B9u * static_cast<uint32_t>(i + 1);
    x = HashRounds(x);
    out[i] = x ^ (x >> 16);
  }
}

// True when the process runs with the administrators' rights. The SID is
// made in a buffer of its own, so nothing is allocated or freed.
bool IsElevated() {
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) return false;
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  return member != FALSE;
}

// Creates the folder and opens it in one step; the handle does not share
// deleting. INVALID_HANDLE_VALUE when the name exists or creation fails; a
// status of its own for an owner the token may not set.
HANDLE CreateFolder(const wchar_t* folder, PSECURITY_DESCRIPTOR security, NTSTATUS* result) {
  auto create = reinterpret_cast<NtCreateFileFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtCreateFile")));
  if (!create) return INVALID_HANDLE_VALUE;
  // The system's own name of the path: \??\C:\... or \??\UNC\server\...
  // The prefix is written with UNC, which the converted path overwrites
  // unless it is a UNC path.
  WCHAR name[kTextSize + 8];
  WidenAscii(name, "\\??\\UNC");
  int start = 4;
  const wchar_t* rest = folder;
  if (folder[0] == '\\' && folder[1] == '\\') {
    start += 3;
    rest = folder + 1;
  }
  lstrcpynW(name + start, rest, kTextSize);
  const int length = lstrlenW(name + start) + 1;  // with the NUL
  if (length <= 1) return INVALID_HANDLE_VALUE;
  UNICODE_STRING unicode_name;
  unicode_name.Buffer = name;
  unicode_name.Length = static_cast<USHORT>((start + length - 1) * sizeof(WCHAR));
  unicode_name.MaximumLength = unicode_name.Length;
  OBJECT_ATTRIBUTES attributes = {sizeof attributes, nullptr, &unicode_name, kCaseInsensitive, security, nullptr};
  IO_STATUS_BLOCK status;
  HANDLE handle;
  *result = create(&handle, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                   FILE_SHARE_READ | FILE_SHARE_WRITE, kFileCreate, kDirectoryFile | kSynchronousIo, nullptr, 0);
  return *result < 0 ? INVALID_HANDLE_VALUE : handle;
}

// Writes the running executable into file (write) or compares the file with
// it (!write). True when every byte was written or is the same.
bool CopyOrCompare(HANDLE file, bool write) {
  static uint8_t own[kCopyChunk];
  static uint8_t other[kCopyChunk];
  HANDLE const own_file = OwnFile;
  DWORD remaining = GetFileSize(own_file, nullptr);
  if (remaining == INVALID_FILE_SIZE || SetFilePointer(own_file, 0, nullptr, FILE_BEGIN) != 0) return false;
  if (!write && GetFileSize(file, nullptr) != remaining) return false;
  while (remaining > 0) {
    const DWORD chunk = remaining < kCopyChunk ? remaining : kCopyChunk;
    if (!ReadExactly(own_file, own, chunk)) return false;
    if (write) {
      if (!WriteExactly(file, own, chunk)) return false;
    } else {
      if (!ReadExactly(file, other, chunk)) return false;
      for (DWORD i = 0; i < chunk; ++i) {
        if (own[i] != other[i]) return false;
      }
    }
    remaining -= chunk;
  }
  return true;
}

// The copy's file through a handle of its own. Not inlined: it is opened three
// times, and the call with four arguments is shorter than one with seven.
__attribute__((noinline)) HANDLE OpenCopyFile(const wchar_t* path, DWORD access, DWORD sharing, DWORD disposition) {
  return CreateFileW(path, access, sharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Writes the copy into the held folder and returns it open for reading only,
// checked against the running executable; INVALID_HANDLE_VALUE on failure.
HANDLE WriteCopy(const wchar_t* path) {
  HANDLE writer = OpenCopyFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
  if (writer == INVALID_HANDLE_VALUE) return writer;
  const bool written = CopyOrCompare(writer, true);
  // The bridge handle shares writing only with the writer's handle that is
  // still open; neither shares deleting, so the name stays this file's.
  HANDLE bridge = written ? OpenCopyFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING)
                          : INVALID_HANDLE_VALUE;
  CloseHandle(writer);
  if (bridge == INVALID_HANDLE_VALUE) return bridge;
  // Opens only when no other program holds the file open for writing; what
  // it reads can then no longer change.
  HANDLE reader = OpenCopyFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  CloseHandle(bridge);
  if (reader != INVALID_HANDLE_VALUE && !CopyOrCompare(reader, false)) {
    CloseHandle(reader);
    reader = INVALID_HANDLE_VALUE;
  }
  return reader;
}

bool IsHexDigit(wchar_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Whether a name of kFolderNameLength characters is "~KOVAu_" and 16
// upper-case hex digits.
bool IsCopyFolderName(const wchar_t* name) {
  for (int i = 0; i < kFolderNameLength; ++i) {
    if (i < kFolderPrefixLength ? name[i] != kFolderPrefix[i] : !IsHexDigit(name[i])) return false;
  }
  return true;
}

// A letter and "~KOVAu_.exe": a copy made directly in the temporary directory.
bool IsLooseCopyName(const wchar_t* name) {
  return name[0] >= 'A' && name[0] <= 'Z' && lstrcmpiW(name + 1, kCopyNameEnd) == 0;
}

// Removes the copy in folder and then the folder when it is empty. The folder
// is held open, not shared for deleting, while its copy is removed, so it
// cannot be swapped for a link in between; a folder that is a link is not
// entered.
void RemoveCopyFolder(wchar_t* folder, int length) {
  HANDLE handle = CreateFileW(folder, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // The copy, and the uninstaller it moved beside itself when its
    // instructions deleted it (left there when the copy was ended early;
    // the restart-time delete of it comes too late for the folder's).
    lstrcpyW(folder + length, kCopyName);
    wchar_t* const extension = folder + length + kCopyNameSize - 4;
    for (const char* name = "exe\0old\0"; *name; name += 4) {
      WidenAscii(extension, name);
      const DWORD attributes = GetFileAttributesW(folder);
      if (attributes != INVALID_FILE_ATTRIBUTES &&
          !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        DeleteFileW(folder);  // fails while that copy or uninstaller still runs
      }
    }
    folder[length] = 0;
  }
  CloseHandle(handle);
  RemoveDirectoryW(folder);  // only when empty
}

}  // namespace

int32_t CreateTempCopy(const wchar_t* temp_dir, TempCopy* copy) {
  const int dir_length = lstrlenW(temp_dir);
  if (dir_length + kFolderNameLength + kCopyNameSize >= kTextSize) return -1;
  PSECURITY_DESCRIPTOR security = nullptr;
  const bool elevated = IsElevated();
  if (elevated && !ConvertStringSecurityDescriptorToSecurityDescriptorW(Widened(kElevatedFolderSecurity), SDDL_REVISION_1,
                                                                        &security, nullptr)) {
    return -1;
  }
  int32_t result = -1;
  for (int attempt = 0; attempt < kCreateAttempts && result != 0; ++attempt) {
    uint32_t random[2];
    RandomBytes(random, attempt);
    wsprintfW(copy->folder, Widened("%s%hs%08X%08X"), temp_dir, kFolderPrefix, random[0], random[1]);
    NTSTATUS status = 0;
    copy->folder_handle = CreateFolder(copy->folder, security, &status);
    if (status == kInvalidOwner && elevated) {
      LocalFree(security);
      security = nullptr;
      if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Widened(kElevatedFolderAccess), SDDL_REVISION_1, &security,
                                                                nullptr)) {
        return -1;
      }
      copy->folder_handle = CreateFolder(copy->folder, security, &status);
    }
    if (copy->folder_handle == INVALID_HANDLE_VALUE) continue;  // the name exists: draw another
    lstrcpyW(copy->path, copy->folder);
    lstrcatW(copy->path, kCopyName);
    copy->file = WriteCopy(copy->path);
    if (copy->file != INVALID_HANDLE_VALUE) {
      result = 0;
    } else {
      // Only this attempt's own folder is cleared.
      DeleteFileW(copy->path);
      CloseHandle(copy->folder_handle);
      RemoveDirectoryW(copy->folder);
    }
  }
  if (security) LocalFree(security);
  return result;
}

bool EndsWithCopyName(const wchar_t* path) {
  const int length = lstrlenW(path);
  return length >= kCopyNameEndLength && lstrcmpiW(path + length - kCopyNameEndLength, kCopyNameEnd) == 0;
}

void ReleaseTempCopy(TempCopy* copy) {
  CloseHandle(copy->file);
  CloseHandle(copy->folder_handle);
}

// A cluttered or hostile temporary directory (tens of thousands of folders
// named like copies) must not make every uninstall slow, so a run lists at
// most kLeftoverListing entries of the prefix and removes the
// kLeftoverRemovals oldest of them by last write (a folder is written when
// its copy is made), told apart in units of 2^32 * 100 ns, about 7 minutes;
// the next runs take the next ones, and every copy is still deleted at the
// next restart.
constexpr int kLeftoverListing = 2048;
constexpr int kLeftoverRemovals = 16;

int RemoveLeftoverCopies(const wchar_t* temp_dir) {
  static wchar_t path_storage[kTextSize];  // out of the frame, which holds the names
  wchar_t* path = StaticBase(path_storage);
  const int dir_length = lstrlenW(temp_dir);
  if (dir_length + kFolderNameLength + kCopyNameSize >= kTextSize) return 0;
  lstrcpyW(path, temp_dir);
  WidenAscii(path + dir_length, "*~KOVAu_*");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  // The oldest entries so far, in no order.
  DWORD written[kLeftoverRemovals];
  wchar_t names[kLeftoverRemovals][kFolderNameLength + 1];
  int count = 0;
  int listed = 0;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    const int name_length = lstrlenW(found.cFileName);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? name_length != kFolderNameLength ||
                                                               !IsCopyFolderName(found.cFileName)
                                                         : name_length > kFolderNameLength ||
                                                               !IsLooseCopyName(found.cFileName)) {
      continue;
    }
    const DWORD time = found.ftLastWriteTime.dwHighDateTime;
    int slot = count;
    if (count < kLeftoverRemovals) {
      ++count;
    } else {
      // Full: the newest kept one makes room, if it is newer.
      slot = 0;
      for (int i = 1; i < kLeftoverRemovals; ++i) {
        if (written[i] > written[slot]) slot = i;
      }
      if (written[slot] <= time) continue;
    }
    written[slot] = time;
    lstrcpyW(names[slot], found.cFileName);
  } while (++listed < kLeftoverListing && FindNextFileW(search, &found));
  FindClose(search);
  for (int i = 0; i < count; ++i) {
    lstrcpyW(path + dir_length, names[i]);
    // Only folder names are this long; what was a folder when listed and is
    // a file now is no copy folder, and RemoveCopyFolder leaves it alone.
    if (lstrlenW(names[i]) == kFolderNameLength) {
      RemoveCopyFolder(path, dir_length + kFolderNameLength);
    } else {
      DeleteFileW(path);  // a copy of an earlier version, or one still running
    }
  }
  return count;
}

}  // namespace quolvera
