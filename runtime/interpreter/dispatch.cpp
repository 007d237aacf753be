// The range runner and the dispatcher.
#include "dispatch.h"

#include <commctrl.h>

#include "installer_file.h"
#include "interpreter.h"
#include "interpreter_state.h"
#include "reporting.h"
#include "text_expansion.h"

namespace quolvera {

char WorkBuffers[4][kTextSize];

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

bool BreathDue() {
  const DWORD now = GetTickCount();
  if (now - LastBreath < kBreathMs) return false;
  LastBreath = now;
  return true;
}

void SendSteps(HWND progress, int32_t* steps) {
  SendMessageA(progress, PBM_DELTAPOS, static_cast<WPARAM>(*steps), 0);
  *steps = 0;
}

// A range that runs something must lie inside the loaded instruction table.
bool RangeInsideTable(InstructionRange range) {
  return range.first >= range.end || (range.first >= 0 && range.end <= InstructionCount);
}

}  // namespace

int32_t AbortInvalidInstruction() {
  ReportMessageBox("Install corrupted: invalid opcode", MB_ICONERROR | MB_OK);
  return AbortCode;
}

// One call in place of an expansion per text at every instruction.
void ExpandParams(const int32_t* p, int first, int count) {
  for (int i = 0; i < count; ++i) ExpandStringRef(WorkBuffers[i], p[first + i]);
}

bool ReadLastWriteTime(const char* path, FILETIME* time) {
  HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool read = GetFileTime(file, nullptr, nullptr, time) != 0;
  CloseHandle(file);
  return read;
}

char* VariableSlot(int32_t parameter) {
  if (parameter < 0 || parameter >= kVariableCount) return nullptr;
  return VariableTable[parameter];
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
    if (progress) {
      const int64_t sum = static_cast<int64_t>(unsent) + r + 1;
      if (sum != static_cast<int32_t>(sum)) SendSteps(progress, &unsent);
      unsent = static_cast<int32_t>(static_cast<uint32_t>(unsent) + static_cast<uint32_t>(r) + 1u);
      if (BreathDue()) SendSteps(progress, &unsent);
    } else if (WorkerDepth && BreathDue()) {
      Sleep(0);
    }
  }
  // Steps already run count, also those before an aborting instruction.
  if (progress && unsent) SendSteps(progress, &unsent);
  if (progress) --WorkerDepth;
  --CallDepth;
  return result;
}

int32_t RunInstruction(const Instruction* table, int32_t index) {
  const Instruction& instruction = table[index];
  const int32_t* p = instruction.params;
  // Each opcode's code is found by its distance from the first label. A table
  // of 16-bit distances needs no base relocation per entry, as a table of
  // addresses would, nor a chain of comparisons, as a switch does in a build
  // without jump tables.
#define QUOLVERA_CODE_OF(label) \
  static_cast<int16_t>(static_cast<const char*>(&&label) - static_cast<const char*>(&&invalid))
  static const int16_t kCodeOf[kLastOpcode + 1] = {
      QUOLVERA_CODE_OF(invalid),             // 0
      QUOLVERA_CODE_OF(jump),                // OP_JUMP
      QUOLVERA_CODE_OF(detail_line),         // OP_ADD_DETAIL_LINE
      QUOLVERA_CODE_OF(set_output_dir),      // OP_SET_OUTPUT_DIR
      QUOLVERA_CODE_OF(create_dir),          // OP_CREATE_DIR
      QUOLVERA_CODE_OF(extract_file),        // OP_EXTRACT_FILE
      QUOLVERA_CODE_OF(run_process),         // OP_RUN_PROCESS
      QUOLVERA_CODE_OF(shell_open),          // OP_SHELL_OPEN
      QUOLVERA_CODE_OF(invalid),             // 8
      QUOLVERA_CODE_OF(invalid),             // 9
      QUOLVERA_CODE_OF(write_reg_value),     // OP_WRITE_REG_VALUE
      QUOLVERA_CODE_OF(delete_reg),          // OP_DELETE_REG
      QUOLVERA_CODE_OF(write_ini),           // OP_WRITE_INI
      QUOLVERA_CODE_OF(create_shortcut),     // OP_CREATE_SHORTCUT
      QUOLVERA_CODE_OF(delete_files),        // OP_DELETE_FILES
      QUOLVERA_CODE_OF(find_window),         // OP_FIND_WINDOW
      QUOLVERA_CODE_OF(message_box),         // OP_MESSAGE_BOX
      QUOLVERA_CODE_OF(remove_dir),          // OP_REMOVE_DIR
      QUOLVERA_CODE_OF(copy_files),          // OP_COPY_FILES
      QUOLVERA_CODE_OF(sleep),               // OP_SLEEP
      QUOLVERA_CODE_OF(bring_to_front),      // OP_BRING_TO_FRONT
      QUOLVERA_CODE_OF(hide_window),         // OP_HIDE_WINDOW
      QUOLVERA_CODE_OF(if_file_exists),      // OP_IF_FILE_EXISTS
      QUOLVERA_CODE_OF(rename),              // OP_RENAME
      QUOLVERA_CODE_OF(set_attributes),      // OP_SET_ATTRIBUTES
      QUOLVERA_CODE_OF(abort),               // OP_ABORT
      QUOLVERA_CODE_OF(set_details_view),    // OP_SET_DETAILS_VIEW
      QUOLVERA_CODE_OF(if_errors),           // OP_IF_ERRORS
      QUOLVERA_CODE_OF(set_var),             // OP_SET_VAR
      QUOLVERA_CODE_OF(read_reg_string),     // OP_READ_REG_STRING
      QUOLVERA_CODE_OF(read_ini),            // OP_READ_INI
      QUOLVERA_CODE_OF(compare_text),        // OP_COMPARE_TEXT
      QUOLVERA_CODE_OF(call_range),          // OP_CALL_RANGE
      QUOLVERA_CODE_OF(get_module_path),     // OP_GET_MODULE_PATH
      QUOLVERA_CODE_OF(compare_versions),    // OP_COMPARE_VERSIONS
      QUOLVERA_CODE_OF(compare_file_times),  // OP_COMPARE_FILE_TIMES
  };
#undef QUOLVERA_CODE_OF
  // Negative values too are above the last opcode when compared unsigned.
  const uint32_t opcode = static_cast<uint32_t>(instruction.opcode);
  if (opcode > kLastOpcode) goto invalid;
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
  return op::SetVar(p);
read_reg_string:
  return op::ReadRegString(p);
read_ini:
  return op::ReadIni(p);
compare_text:
  return op::CompareText(p);
call_range:
  return op::CallRange(p);
get_module_path:
  return op::GetModulePath(p);
compare_versions:
  return op::CompareVersions(p);
compare_file_times:
  return op::CompareFileTimes(p);
}

}  // namespace quolvera
