// The range runner and the dispatcher.
#include "dispatch.h"

#include <commctrl.h>

#include "directories.h"
#include "installer_file.h"
#include "interpreter.h"
#include "interpreter_state.h"
#include "platform.h"
#include "reporting.h"
#include "text_expansion.h"

namespace quolvera {

wchar_t WorkBuffers[4][kTextSize];

namespace {

// OP_CALL_RANGE runs a range inside a range; nesting deeper than this is a
// script that calls itself without end.
constexpr int kMaxCallDepth = 64;
int CallDepth;

// While a range with a progress window runs (the install worker beside the
// wizard), its steps go to the window together, once per kBreathMs of running
// instructions and at the range's end: each such synchronous message hands
// the processor to the wizard's thread, which paints and answers meanwhile.
// A range called inside it, which has no window of its own, gives the
// processor away as often. Ranges outside a worker (hooks, silent installs)
// run on the only busy thread and never pause. Nothing pauses after every
// instruction: on Windows a pause of a millisecond waits for the next timer
// tick, up to 15.6 ms.
constexpr DWORD kBreathMs = 10;
int WorkerDepth;  // ranges with a progress window now running, with the calls inside them
DWORD LastBreath;

// An opcode's text parameters in a byte, in two fields of three bits: the
// first one above the shift, how many below it; and above them the flag of
// an opcode whose parameter 0 names the variable it sets.
constexpr int kTextsFirstShift = 3;
constexpr int kTextsFieldMask = (1 << kTextsFirstShift) - 1;
constexpr int kNamesVariable = 0x80;
constexpr int kNativeFiles = 0x40;

bool BreathDue() {
  const DWORD now = GetTickCount();
  if (now - LastBreath < kBreathMs) return false;
  LastBreath = now;
  return true;
}

void SendSteps(HWND progress, int32_t* steps) {
  SendMessageW(progress, PBM_DELTAPOS, static_cast<WPARAM>(*steps), 0);
  *steps = 0;
}

// A range that runs something must lie inside the loaded instruction table.
bool RangeInsideTable(InstructionRange range) {
  return range.first >= range.end || (range.first >= 0 && range.end <= InstructionCount);
}

// Expands count text parameters, p[first] and those after it, into
// WorkBuffers[0], [1], ... in that order. Out of line: the dispatcher's
// registers stay for the opcodes' code inlined beside it.
__attribute__((noinline)) void ExpandParams(const int32_t* p, int first, int count) {
  for (int i = 0; i < count; ++i) ExpandStringRef(WorkBuffers[i], p[first + i]);
}

// A variable parameter names a slot of the VariableTable, or nothing (null)
// when it is outside 0-11.
wchar_t* VariableSlot(int32_t parameter) {
  if (parameter < 0 || parameter >= kVariableCount) return nullptr;
  return VariableTable[parameter];
}

}  // namespace

// Out of line: a call with the prefix alone is shorter than the two
// arguments it stands for at each of its places.
__attribute__((noinline)) void AddFirstTextDetail(int prefix) { AddDetailLine(prefix, WorkBuffers[0]); }

int32_t AbortInvalidInstruction() {
  ReportMessageBox(OwnText(kTextInvalidOpcode), MB_ICONERROR | MB_OK);
  return AbortCode;
}

bool ReadLastWriteTime(const wchar_t* path, FILETIME* time) {
  HANDLE file = OpenUnshared(path, GENERIC_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool read = GetFileTime(file, nullptr, nullptr, time) != 0;
  CloseHandle(file);
  return read;
}

int32_t RunInstructionRange(const Instruction* table, InstructionRange range, HWND progress) {
  if (!RangeInsideTable(range)) return AbortInvalidInstruction();
  if (CallDepth >= kMaxCallDepth) return AbortInvalidInstruction();
  ++CallDepth;
  if (progress) ++WorkerDepth;
  int32_t result = 0;
  int32_t position = range.first;
  // Steps not yet sent to the progress window. The sum is sent before it
  // could leave a message's 32 bits, so it always holds in them, but for the
  // step of 2^31 that the largest jump makes; that jump ends the range, and
  // the message carries the same 32 bits.
  int32_t unsent = 0;
  while (position < range.end) {
    const int32_t r = RunInstruction(table, position);
    LeaveNativeFiles();
    if (r == AbortCode) {
      result = AbortCode;
      break;
    }
    // The step r + 1 may be any value from -2^31 + 1 to 2^31. Position lies
    // in 0 .. end - 1, so end - position - 1 and the new position inside the
    // range cannot overflow; it is never below first.
    if (r >= range.end - position - 1) {
      position = range.end;
    } else {
      position += r + 1;
      if (position < range.first) position = range.first;
    }
    // unsent + r + 1 is unsent - ~r, a 32-bit subtraction whose overflow
    // says that the exact sum leaves 32 bits (~r is -r - 1 for every r).
    // Without a window the sum is kept but never sent.
    int32_t sum;
    if (progress && __builtin_sub_overflow(unsent, ~r, &sum)) SendSteps(progress, &unsent);
    unsent = static_cast<int32_t>(static_cast<uint32_t>(unsent) + static_cast<uint32_t>(r) + 1u);
    // A range with a window counts in WorkerDepth itself: one check of the
    // clock serves both kinds of range.
    if (WorkerDepth && BreathDue()) {
      if (progress) {
        SendSteps(progress, &unsent);
      } else {
        Sleep(0);
      }
    }
  }
  // Steps already run count, also those before an aborting instruction.
  if (progress && unsent) SendSteps(progress, &unsent);
  if (progress) --WorkerDepth;
  --CallDepth;
  return result;
}

namespace {

// Each opcode's code is found by its distance from the first label. A table
// of 16-bit distances needs no base relocation per entry, as a table of
// addresses would, nor a chain of comparisons, as a switch does in a build
// without jump tables. Beside its label, an opcode names the text
// parameters that are expanded before its code runs: the first and how
// many, into WorkBuffers[0], [1], ... A text that only some cases of an
// opcode use is expanded by its code. Last, whether it works on files by
// the file functions alone: in a 64-bit product those run on the native
// file system. Not so the opcodes that go through the shell or COM, nor
// OP_COMPARE_VERSIONS, which may load version.dll (the stub's 32-bit DLLs
// come from the 32-bit system folder), nor the range a call runs, whose
// own instructions decide for themselves.
#define QUOLVERA_OPCODES(OP)                                   \
  OP(invalid, 0, 0, 0, 0)            /* 0 */                   \
  OP(jump, 0, 0, 0, 0)               /* OP_JUMP */             \
  OP(detail_line, 0, 1, 0, 0)        /* OP_ADD_DETAIL_LINE */  \
  OP(set_output_dir, 0, 1, 0, 1)     /* OP_SET_OUTPUT_DIR */   \
  OP(create_dir, 0, 1, 0, 1)         /* OP_CREATE_DIR */       \
  OP(extract_file, 0, 0, 0, 1)       /* OP_EXTRACT_FILE */     \
  OP(run_process, 0, 1, 0, 1)        /* OP_RUN_PROCESS */      \
  OP(shell_open, 0, 3, 0, 0)         /* OP_SHELL_OPEN */       \
  OP(invalid, 0, 0, 0, 0)            /* 8 */                   \
  OP(invalid, 0, 0, 0, 0)            /* 9 */                   \
  OP(write_reg_value, 1, 2, 0, 0)    /* OP_WRITE_REG_VALUE */  \
  OP(delete_reg, 1, 1, 0, 0)         /* OP_DELETE_REG */       \
  OP(write_ini, 0, 4, 0, 1)          /* OP_WRITE_INI */        \
  OP(create_shortcut, 0, 4, 0, 0)    /* OP_CREATE_SHORTCUT */  \
  OP(delete_files, 0, 1, 0, 1)       /* OP_DELETE_FILES */     \
  OP(find_window, 0, 0, 0, 0)        /* OP_FIND_WINDOW */      \
  OP(message_box, 1, 1, 0, 0)        /* OP_MESSAGE_BOX */      \
  OP(remove_dir, 0, 1, 0, 1)         /* OP_REMOVE_DIR */       \
  OP(copy_files, 0, 2, 0, 0)         /* OP_COPY_FILES */       \
  OP(sleep, 0, 0, 0, 0)              /* OP_SLEEP */            \
  OP(bring_to_front, 0, 0, 0, 0)     /* OP_BRING_TO_FRONT */   \
  OP(hide_window, 0, 0, 0, 0)        /* OP_HIDE_WINDOW */      \
  OP(if_file_exists, 0, 1, 0, 1)     /* OP_IF_FILE_EXISTS */   \
  OP(rename, 0, 2, 0, 1)             /* OP_RENAME */           \
  OP(set_attributes, 0, 1, 0, 1)     /* OP_SET_ATTRIBUTES */   \
  OP(abort, 0, 0, 0, 0)              /* OP_ABORT */            \
  OP(set_details_view, 0, 0, 0, 0)   /* OP_SET_DETAILS_VIEW */ \
  OP(if_errors, 0, 0, 0, 0)          /* OP_IF_ERRORS */        \
  OP(set_var, 1, 1, 1, 0)            /* OP_SET_VAR */          \
  OP(read_reg_string, 2, 2, 1, 0)    /* OP_READ_REG_STRING */  \
  OP(read_ini, 1, 3, 1, 1)           /* OP_READ_INI */         \
  OP(compare_text, 0, 2, 0, 0)       /* OP_COMPARE_TEXT */     \
  OP(call_range, 0, 0, 0, 0)         /* OP_CALL_RANGE */       \
  OP(get_module_path, 1, 1, 1, 0)    /* OP_GET_MODULE_PATH */  \
  OP(compare_versions, 0, 0, 0, 0)   /* OP_COMPARE_VERSIONS */ \
  OP(compare_file_times, 0, 0, 0, 1) /* OP_COMPARE_FILE_TIMES */ \
  OP(change_environment, 1, 3, 0, 0) /* OP_CHANGE_ENVIRONMENT */ \
  OP(notify_associations, 0, 0, 0, 0) /* OP_NOTIFY_ASSOCIATIONS */
#define QUOLVERA_TEXTS_OF(label, first, count, variable, files) \
  static_cast<uint8_t>((files)*kNativeFiles | (variable)*kNamesVariable | (first) << kTextsFirstShift | (count)),
const uint8_t kTextsOf[kLastOpcode + 1] = {QUOLVERA_OPCODES(QUOLVERA_TEXTS_OF)};
#undef QUOLVERA_TEXTS_OF

}  // namespace

// An instruction that works on files leaves the native file system to the
// range that ran it (RunInstructionRange), which turns it off after each.
int32_t RunInstruction(const Instruction* table, int32_t index) {
  const Instruction& instruction = table[index];
  const int32_t* p = instruction.params;
#define QUOLVERA_CODE_OF(label, first, count, variable, files) \
  static_cast<int16_t>(static_cast<const char*>(&&label) - static_cast<const char*>(&&invalid)),
  static const int16_t kCodeOf[kLastOpcode + 1] = {QUOLVERA_OPCODES(QUOLVERA_CODE_OF)};
#undef QUOLVERA_CODE_OF
  // Negative values too are above the last opcode when compared unsigned.
  const uint32_t opcode = static_cast<uint32_t>(instruction.opcode);
  wchar_t* slot = nullptr;
  if (opcode > kLastOpcode) goto invalid;
  // A variable parameter outside the VariableTable is an invalid
  // instruction; it is checked before anything else is done.
  if (kTextsOf[opcode] & kNamesVariable) {
    slot = VariableSlot(p[0]);
    if (!slot) goto invalid;
  }
  ExpandParams(p, kTextsOf[opcode] >> kTextsFirstShift & kTextsFieldMask, kTextsOf[opcode] & kTextsFieldMask);
  if (kTextsOf[opcode] & kNativeFiles) EnterNativeFiles();
  goto*(static_cast<const char*>(&&invalid) + kCodeOf[opcode]);
invalid:
  return AbortInvalidInstruction();
jump:
  return op::Jump(p);
detail_line:
  return op::DetailLine(p);
set_output_dir:
  return op::SetOutputDir(p);
create_dir:
  return op::CreateDir(p);
extract_file:
  return op::ExtractFile(p);
run_process:
  return op::RunProcess(p);
shell_open:
  return op::ShellOpen(p);
write_reg_value:
  return op::WriteRegValue(p);
delete_reg:
  return op::DeleteReg(p);
write_ini:
  return op::WriteIni(p);
create_shortcut:
  return op::CreateShortcut(p);
delete_files:
  return op::DeleteFiles(p);
find_window:
  return op::FindWindows(p);
message_box:
  return op::ShowMessageBox(p);
remove_dir:
  return op::RemoveDir(p);
copy_files:
  return op::CopyFiles(p);
sleep:
  return op::Pause(p);
bring_to_front:
  return op::BringToFront(p);
hide_window:
  return op::HideWindow(p);
if_file_exists:
  return op::IfFileExists(p);
rename:
  return op::Rename(p);
set_attributes:
  return op::SetAttributes(p);
abort:
  return op::Abort(p);
set_details_view:
  return op::DetailsView(p);
if_errors:
  return op::IfErrors(p);
set_var:
  return op::SetVar(p, slot);
read_reg_string:
  return op::ReadRegString(p, slot);
read_ini:
  return op::ReadIni(p, slot);
compare_text:
  return op::CompareText(p);
call_range:
  return op::CallRange(p);
get_module_path:
  return op::GetModulePath(p, slot);
compare_versions:
  return op::CompareVersions(p);
compare_file_times:
  return op::CompareFileTimes(p);
change_environment:
  return op::ChangeEnvironment(p);
notify_associations:
  return op::NotifyAssociations(p);
}
#undef QUOLVERA_OPCODES

}  // namespace quolvera
