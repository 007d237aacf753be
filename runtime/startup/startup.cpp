// The process entry: opens the own executable, finds and verifies the installer
// data, loads the script header, runs the user interface and ends the process.
//
// One result variable (StartupExitCode) is set where a failure happens, to the
// exit code of its own that tells a deployment tool what went wrong
// (exit_codes.h) and names its text; every later step is skipped, the cleanup
// always runs, and the error box is shown once at the end, unless the run was
// started with /silent: then the text goes to the run log only.
#include <windows.h>
#include <zlib.h>

#include "directories.h"
#include "exit_codes.h"
#include "file_io.h"
#include "installer_file.h"
#include "interpreter.h"
#include "interpreter_state.h"
#include "platform.h"
#include "resource_ids.h"
#include "run_log.h"
#include "script_header.h"
#include "signing_fields.h"
#include "static_base.h"
#include "switches.h"
#include "system_libraries.h"
#include "temp_copy.h"
#include "text_helpers.h"
#include "uninstall_handover.h"
#include "uninstaller_relaunch.h"
#include "user_interface.h"

namespace quolvera {
namespace {

// The failure texts of start-up, one after the other, in the order of their
// exit codes from kExitCantOpenSelf on; kExitNoData shows the read error's.
// kExitWrongMachine has one per machine: the x64 product's at its place, the
// ARM64 product's at the place of kExitUninstallAborted, which is no
// start-up failure.
// (A pointer to a literal: an array of 32 bytes or more would be placed at a
// 32-byte boundary, with up to 31 bytes of padding.)
constexpr const char* kFailureTexts =
    "Can't open self\0Error reading data from installer\0Installer too small\0Installer CRC invalid\0"
    "Error launching uninstaller\0Can't open log file\0Invalid /dir= install directory\0"
    "This installer needs Windows on ARM64\0This installer needs 64-bit Windows (x64)";
constexpr uint8_t FailureTextAt(int index) {
  int at = 0;
  for (; index > 0; --index) at += static_cast<int>(__builtin_strlen(kFailureTexts + at)) + 1;
  return static_cast<uint8_t>(at);
}
static_assert(kExitReadError == kExitCantOpenSelf + 1 && kExitTooSmall == kExitCantOpenSelf + 2 &&
                  kExitCrcInvalid == kExitCantOpenSelf + 3 && kExitLaunchFailed == kExitCantOpenSelf + 4 &&
                  kExitNoData == kExitCantOpenSelf + 5 && kExitLogFailed == kExitCantOpenSelf + 6 &&
                  kExitBadInstallDir == kExitCantOpenSelf + 7 && kExitWrongMachine == kExitCantOpenSelf + 9,
              L"the start-up failures have consecutive exit codes");
// Where the text of each exit code from kExitCantOpenSelf on begins.
const uint8_t kFailureTextAt[] = {FailureTextAt(0), FailureTextAt(1), FailureTextAt(2), FailureTextAt(3),
                                  FailureTextAt(4), FailureTextAt(1), FailureTextAt(5), FailureTextAt(6),
                                  FailureTextAt(7), FailureTextAt(8)};

constexpr DWORD kVerificationDelayMs = 1000;  // no window for a fast start
constexpr UINT kVerificationTimer = 1;
constexpr UINT kVerificationPeriodMs = 250;
constexpr DWORD kPumpIntervalMs = 10;      // how often the scan serves the window
constexpr int32_t kScanChunk = 64 * 1024;  // bytes per read of the scan; whole units
static_assert(kScanChunk % kUnitSize == 0, "the scan reads whole units");

// Start-up's own state in one object, which the functions that touch several
// of its members reach from one register (StaticBase): each absolute address
// in the code costs the stub a base relocation. The scan's buffer comes last,
// so that the other members are a byte's displacement away.
struct StartupState {
  int32_t FileSize;
  int32_t ReadPosition;  // file offset of the next unit the scan reads
  bool ChecksumPresent;
  bool SilentSeen;
  HWND VerificationWindow;
  SigningFields OwnSigningFields;  // where signing writes into the own header
  int StartupExitCode;             // 0 until a start-up failure
  int ExitCode;
  uint8_t chunk[kScanChunk];  // the scan's reads
};
StartupState Startup;

// Sets the start-up failure once: the first one found is the one reported.
void Fail(int exit_code) {
  StartupState* const startup = StaticBase(&Startup);
  if (!startup->StartupExitCode) startup->StartupExitCode = exit_code;
}

void CopyText(wchar_t* to, const wchar_t* from, int capacity) { lstrcpynW(to, from, capacity); }

INT_PTR CALLBACK VerificationDialogProc(HWND window, UINT message, WPARAM, LPARAM) {
  StartupState* const startup = StaticBase(&Startup);
  if (message == WM_INITDIALOG) SetTimer(window, kVerificationTimer, kVerificationPeriodMs, nullptr);
  if (message == WM_INITDIALOG || message == WM_TIMER) {
    int32_t hundredth = startup->FileSize / 100;
    int percent = hundredth > 0 ? startup->ReadPosition / hundredth : 100;
    wchar_t text[64];
    wsprintfW(text, Widened("verifying installer: %d%%"), percent);
    SetWindowTextW(window, text);
    SetDlgItemTextW(window, IDC_VERIFY_TEXT, text);
  }
  return FALSE;
}

void DestroyVerificationWindow() {
  StartupState* const startup = StaticBase(&Startup);
  if (startup->VerificationWindow) {
    DestroyWindow(startup->VerificationWindow);
    startup->VerificationWindow = nullptr;
  }
}

// The header's memory, also after a failed load: LoadScriptView sets it
// first. A view that was never loaded holds none.
void ReleaseHeader() {
  HeapAllocator.release(const_cast<uint8_t*>(LoadedScript.memory));  // nothing for none
  LoadedScript = ScriptView();
}

// Reads the DataHeader at the current position again and loads the script
// header block into one fixed block of memory, checked against its own size
// and laid out in LoadedScript; after a failure ReleaseHeader releases it.
int32_t LoadScriptHeader() {
  uint8_t bytes[sizeof(DataHeader)];
  if (!ReadExactly(OwnFile, bytes, sizeof bytes)) return -1;
  if (!CheckDataHeader(bytes)) return -1;
  DataHeader header;
  CopyMemory(&header, bytes, sizeof header);
  if (header.header_length <= 0) return -1;

  void* memory = HeapAllocator.allocate(static_cast<uint32_t>(header.header_length));
  if (!memory) return -1;
  LoadedScript.memory = static_cast<const uint8_t*>(memory);
  const bool uninstall = (header.flags & DH_UNINSTALL) != 0;
  if (ReadBlockToMemory(header.header_offset, memory, header.header_length) != header.header_length ||
      LoadScriptView(memory, header.header_length, uninstall, StaticBase(&LoadedScript)) != 0) {
    return -1;
  }
  // The text form's word and the platform word follow each other, at the
  // same place for both headers' readers: words 24 and 25 of an
  // InstallHeader, words 5 and 6 of an UninstallHeader.
  const int32_t* words = uninstall ? &UninstallHeaderPtr->text_form : &InstallHeaderPtr->text_form;
  TextCodePage = words[0] == kTextFormUtf8 ? CP_UTF8 : CP_ACP;
  ProductPlatform = TaggedPlatform(words[1]);
  return 0;
}

// The system's own machine (IMAGE_FILE_MACHINE_...) for this 32-bit
// process: the 64-bit one that runs it beside its native programs, or 0 on
// a 32-bit system. A system without IsWow64Process2 (before Windows 10)
// knows no 64-bit Windows but x64.
USHORT NativeMachine() {
  using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  // What GetCurrentProcess returns.
  HANDLE const self = reinterpret_cast<HANDLE>(-1);
  auto is_wow64_process2 = reinterpret_cast<IsWow64Process2Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process2")));
  USHORT process;
  USHORT native = 0;
  BOOL wow64;
  if (is_wow64_process2 && is_wow64_process2(self, &process, &native)) return native;
  return IsWow64Process(self, &wow64) && wow64 ? IMAGE_FILE_MACHINE_AMD64 : 0;
}

// A 64-bit product runs only where the system runs its programs, and then
// in the system's own registry view and file system; refused before
// anything is written.
void TakeProductMachine() {
  StartupState* const startup = StaticBase(&Startup);
  const int32_t machine = ProductPlatform & PLATFORM_MACHINE;
  if (machine == PLATFORM_X86) return;
  const USHORT native = NativeMachine();
  // Every Windows 11 on ARM64 runs x64 programs; Windows 10 on ARM64,
  // which did not, is no longer serviced.
  const bool runs =
      native == IMAGE_FILE_MACHINE_ARM64 || (machine == PLATFORM_X64 && native == IMAGE_FILE_MACHINE_AMD64);
  if (runs) {
    RegistryView = KEY_WOW64_64KEY;
    return;
  }
  Fail(kExitWrongMachine);
  // A silent installer's refusal is as quiet as its run would have been:
  // the log has it, no box waits for an answer.
  if (startup->SilentSeen || (InstallHeaderPtr && InstallHeaderPtr->silent)) CommandLineSwitches.silent = true;
}

// The checksum sees the own header's CheckSum field and certificate-table entry
// as zero, so that signing the file does not break it. The header is read from
// the mapped image of the running file, which holds it byte for byte; its
// first page is always mapped.
constexpr int32_t kMappedHeaderSize = 4096;
void FindOwnSigningFields() {
  StartupState* const startup = StaticBase(&Startup);
  startup->OwnSigningFields = FindSigningFields(reinterpret_cast<const uint8_t*>(ModuleInstance), kMappedHeaderSize);
}

// Zeroes the two signing fields in a buffer that holds the file's bytes from
// file_offset on, before the buffer goes into the checksum.
void MaskSigningFields(uint8_t* buffer, DWORD length, int32_t file_offset) {
  StartupState* const startup = StaticBase(&Startup);
  ZeroSigningFields(buffer, static_cast<int32_t>(length), file_offset, startup->OwnSigningFields);
}

// Reads up to `size` bytes at the current position, going on after short
// reads; returns how many were read (fewer only at the end or on an error).
int32_t ReadUpTo(uint8_t* buffer, int32_t size) {
  int32_t total = 0;
  while (total < size) {
    DWORD got;  // read only after a successful call, which sets it
    if (!ReadFile(OwnFile, buffer + total, static_cast<DWORD>(size - total), &got, nullptr) || got == 0) break;
    total += static_cast<int32_t>(got);
  }
  return total;
}

// Keeps the verification window alive during the checksum pass: at most one
// message per unit read, and in practice only every kPumpIntervalMs, so that
// serving the window costs the scan nothing measurable.
void ServeVerificationWindow(DWORD start_tick, DWORD* last_served, int32_t units) {
  StartupState* const startup = StaticBase(&Startup);
  const DWORD now = GetTickCount();
  if (now - *last_served < kPumpIntervalMs) return;
  *last_served = now;
  if (startup->VerificationWindow) {
    MSG message;
    for (int32_t i = 0; i < units && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
      DispatchMessageW(&message);
    }
  } else if (now - start_tick > kVerificationDelayMs) {
    LoadUserInterfaceLibraries();
    startup->VerificationWindow =
        CreateDialogParamW(ModuleInstance, MAKEINTRESOURCEW(IDD_VERIFY), nullptr, VerificationDialogProc, 0);
  }
}

// Reads the file from the start in chunks of whole units, looking for the
// DataHeader only at each unit's first byte and feeding every byte up to the
// end of the scan to the checksum. The scan ends after the unit holding the
// DataHeader, or with DH_CHECKSUM exactly before the checksum word (and never
// before the end of that unit), which is then checked.
void ScanOwnFile(DWORD start_tick) {
  StartupState* const startup = StaticBase(&Startup);
  int32_t scan_end = startup->FileSize;
  bool found = false;
  DWORD last_served = start_tick;
  uint32_t checksum = 0;
  while (startup->ReadPosition < scan_end) {
    const int32_t want = scan_end - startup->ReadPosition < kScanChunk ? scan_end - startup->ReadPosition : kScanChunk;
    // A read that yields nothing before the end would never finish the scan.
    if (ReadUpTo(startup->chunk, want) != want) {
      Fail(kExitReadError);
      DestroyVerificationWindow();
      return;
    }
    for (int32_t unit = found ? want : 0; unit < want; unit += kUnitSize) {
      const int32_t total_length =
          want - unit >= static_cast<int32_t>(sizeof(DataHeader)) ? CheckDataHeader(startup->chunk + unit) : 0;
      if (!total_length) continue;
      found = true;
      DataHeaderOffset = startup->ReadPosition + unit;
      const int32_t remaining = startup->FileSize - DataHeaderOffset;
      if (remaining < total_length) {
        Fail(kExitTooSmall);
        return;
      }
      const int32_t flags = reinterpret_cast<const DataHeader*>(startup->chunk + unit)->flags;
      if (flags & DH_SILENT) startup->SilentSeen = true;
      // The unit holding the DataHeader is always read whole.
      scan_end = DataHeaderOffset + (remaining < kUnitSize ? remaining : kUnitSize);
      if (flags & DH_CHECKSUM) {
        startup->ChecksumPresent = true;
        if (DataHeaderOffset + total_length - 4 > scan_end) scan_end = DataHeaderOffset + total_length - 4;
      }
      break;
    }
    const int32_t used = scan_end - startup->ReadPosition < want ? scan_end - startup->ReadPosition : want;
    MaskSigningFields(startup->chunk, static_cast<DWORD>(used), startup->ReadPosition);
    checksum = adler32(checksum, startup->chunk, static_cast<uInt>(used));
    startup->ReadPosition += used;
    if (startup->ChecksumPresent && !startup->SilentSeen && !CommandLineSwitches.silent) {
      // used is positive: the scan's end lies past the read position.
      ServeVerificationWindow(start_tick, &last_served,
                              static_cast<int32_t>(static_cast<uint32_t>(used) / kUnitSize) + 1);
    }
  }
  DestroyVerificationWindow();

  if (!found) {
    // No installer data at all (the bare stub, or data that is not on a unit
    // boundary): there is nothing that could be started.
    Fail(kExitNoData);
    return;
  }
  if (startup->ChecksumPresent) {
    uint32_t stored;
    SetFilePointer(OwnFile, scan_end, nullptr, FILE_BEGIN);
    if (!ReadExactly(OwnFile, &stored, sizeof stored) || stored != checksum) {
      Fail(kExitCrcInvalid);
      return;
    }
  }
  SetFilePointer(OwnFile, DataHeaderOffset, nullptr, FILE_BEGIN);
  data_base = DataHeaderOffset + static_cast<int32_t>(sizeof(DataHeader));
  if (LoadScriptHeader() != 0) Fail(kExitReadError);
}

// The switches of the command line, and those an uninstaller handed over to
// its copy. A command line that starts with f= is an uninstaller's directory
// parameter, whose value is the whole rest of the line: it holds no switches;
// only there, in a temporary copy, is a hand-over looked for, which brings
// the launcher's switches and its open log. Returns the arguments, for an
// uninstaller's directory parameter.
const wchar_t* ReadSwitches(const wchar_t* own_path) {
  const wchar_t* arguments = SkipProgramName(GetCommandLineW());
  if (!(arguments[0] == 'f' && arguments[1] == '=')) {
    ParseSwitches(arguments, true, StaticBase(&CommandLineSwitches));
  } else if (EndsWithCopyName(own_path)) {
    RunLog = ReadHandOver(own_path);
  }
  if (!OpenRunLog()) Fail(kExitLogFailed);
  return arguments;
}

int RunStartup() {
  StartupState* const startup = StaticBase(&Startup);
  const DWORD start_tick = GetTickCount();
  CopyText(Caption, FooterText, kCaptionSize);
  lstrcatW(Caption, L" ERROR");

  ModuleInstance = GetModuleHandleA(nullptr);  // the A function is imported for others
  FindOwnSigningFields();
  wchar_t own_path[kTextSize];
  const DWORD length = GetModuleFileNameW(nullptr, own_path, kTextSize);
  own_path[length < kTextSize ? length : kTextSize - 1] = 0;
  const wchar_t* arguments = ReadSwitches(own_path);
  wchar_t* const exe_dir = StaticBase(EXEDIR);
  CopyText(exe_dir, own_path, kTextSize);
  wchar_t* last_backslash = LastSeparator(exe_dir);
  *(last_backslash ? last_backslash : exe_dir) = 0;  // no directory at all: empty

  OwnFile = CreateFileW(own_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // An uninstaller's copy: its launcher may now let go of the copy's file.
  ReportCopyReady();
  if (OwnFile == INVALID_HANDLE_VALUE) {
    Fail(kExitCantOpenSelf);
  } else {
    startup->FileSize = static_cast<int32_t>(GetFileSize(OwnFile, nullptr));
    ScanOwnFile(start_tick);
  }

  if (!startup->StartupExitCode) TakeProductMachine();
  bool run_interface = !startup->StartupExitCode;
  if (run_interface) {
    // An uninstaller started by hand speaks the language its installer ran
    // in, which the installer wrote into FILE.ini beside it: not into the
    // uninstaller itself, which may be the signed one the installer
    // carries, that nothing may change.
    if (UninstallHeaderPtr && !PreferredLangId && LanguageCount) {
      const int end = lstrlenW(own_path);
      AppendWide(own_path, kTextSize, L".ini");
      PreferredLangId = static_cast<int32_t>(GetPrivateProfileIntW(L"Language", L"Language", 0, own_path));
      own_path[end] = 0;
    }
    if (!ChooseLanguage()) WriteLogLine("Unknown language, ignored: /lang=", CommandLineSwitches.language);
  }
  if (run_interface && UninstallHeaderPtr) {
    const OwnExecutable own = {own_path, length, exe_dir};
    UninstallerStart start = StartUninstaller(arguments, own, &startup->ExitCode);
    if (start == UninstallerStart::kFailed) Fail(kExitLaunchFailed);
    run_interface = start == UninstallerStart::kRunWizard;
  }
  if (run_interface) {
    if (InstallHeaderPtr && InstallHeaderPtr->silent == 0 && (startup->SilentSeen || CommandLineSwitches.silent)) {
      InstallHeaderPtr->silent = 1;
    }
    // A /dir= path that cannot be an install directory ends the run before
    // anything is written; no other directory is taken in its place.
    if (InstallHeaderPtr && CommandLineSwitches.dir_given && !TakeInstallDirSwitch(CommandLineSwitches.install_dir)) {
      Fail(kExitBadInstallDir);
    } else {
      startup->ExitCode = StartUserInterface();
    }
    FinishFilesInUse();
  }
  ReleaseHeader();

  if (OwnFile != INVALID_HANDLE_VALUE) CloseHandle(OwnFile);
  if (startup->StartupExitCode) {
    startup->ExitCode = startup->StartupExitCode;
    // ASCII, widened here: half the bytes of UTF-16 literals.
    wchar_t text[64];
    int text_index = startup->StartupExitCode - kExitCantOpenSelf;
    if (startup->StartupExitCode == kExitWrongMachine && (ProductPlatform & PLATFORM_MACHINE) != PLATFORM_X64)
      --text_index;
    WidenAscii(text, kFailureTexts + kFailureTextAt[text_index]);
    WriteLogLine("Error: ", text);
    if (!CommandLineSwitches.silent) {
      LoadUserInterfaceLibraries();
      MessageBoxW(nullptr, text, Caption, MB_ICONERROR | MB_OK);
    }
  }
  wchar_t code[16];
  wsprintfW(code, L"%d", startup->ExitCode);
  WriteLogLine("Exit code: ", code);
  CloseRunLog();
  FinishHandOver(startup->ExitCode);
  return startup->ExitCode;
}

}  // namespace
}  // namespace quolvera

// The stub has no C runtime start-up code: nothing needs constructing, and the
// process ends through ExitProcess.
// The DLL search is restricted before anything else can load a DLL (the
// lazily bound system functions load theirs on their first call).
extern "C" void WinMainCRTStartup() {
  quolvera::RestrictDllSearch();
  ExitProcess(static_cast<UINT>(quolvera::RunStartup()));
}

// Referenced by the vtables of abstract classes; never called.
extern "C" void __cxa_pure_virtual() { ExitProcess(1); }
