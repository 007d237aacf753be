// What the instruction groups share: the dispatcher's work buffers, the
// invalid-opcode abort and the code of each opcode.
#pragma once

#include <windows.h>

#include "format.h"
#include "interpreter_state.h"

#include "static_base.h"

namespace quolvera {

// Four text buffers owned by the dispatcher. Each text parameter of one
// instruction is expanded into a buffer of its own; nothing in them survives
// from one instruction to the next.
extern wchar_t WorkBuffers[4][kTextSize];

// WorkBuffers[index] as the opcodes' code takes it: from one register, not
// as an absolute address (and a base relocation) at every use.
inline wchar_t* WorkBuffer(int index) { return StaticBase(WorkBuffers)[index]; }

// Adds the detail line prefix followed by WorkBuffers[0], the text that most
// opcodes report.
void AddFirstTextDetail(int prefix);

// Counts a failure in ErrorCount; the result 0 goes on with the script.
// Always inlined: a call would cost as many bytes as the count itself.
__attribute__((always_inline)) inline int32_t CountFailure() {
  ++ErrorCount;
  return 0;
}

// Shows "Install corrupted: invalid opcode" and returns AbortCode.
int32_t AbortInvalidInstruction();

// The last-write time of path, opened for reading without sharing. False
// when the file cannot be opened (missing, or held open by another program)
// or its time cannot be read.
bool ReadLastWriteTime(const wchar_t* path, FILETIME* time);

// At a file that cannot be written or deleted for a sharing violation: when
// running programs that can be named hold it, what is done with them. The
// first time the user chooses in one box that names them (a silent run
// closes them only with /closeapps, else leaves the files to the next
// restart); that choice stands for every file of the run. IDYES: they have
// been asked to close and waited for; IDNO: the file waits for the restart;
// IDCANCEL: the run stops. 0 when no program that can be named holds it.
int FilesInUseChoice(const wchar_t* path);

// The code of each opcode, given the instruction's parameters; the result is
// that of the instruction. The dispatcher has already expanded the text
// parameters its table names for the opcode into WorkBuffers[0], [1], ...;
// an opcode that sets a variable is given the slot that its parameter 0
// names, which the dispatcher has checked.
namespace op {

// Steering and variables (flow_instructions.cpp).
int32_t Jump(const int32_t* p);                // OP_JUMP
int32_t DetailLine(const int32_t* p);          // OP_ADD_DETAIL_LINE
int32_t Pause(const int32_t* p);               // OP_SLEEP
int32_t Abort(const int32_t* p);               // OP_ABORT
int32_t IfErrors(const int32_t* p);            // OP_IF_ERRORS
int32_t SetVar(const int32_t* p, wchar_t* slot);  // OP_SET_VAR
int32_t CompareText(const int32_t* p);         // OP_COMPARE_TEXT
int32_t CallRange(const int32_t* p);           // OP_CALL_RANGE
// Output directory, directories, files, attributes (file_output_instructions.cpp).
int32_t SetOutputDir(const int32_t* p);   // OP_SET_OUTPUT_DIR
int32_t CreateDir(const int32_t* p);      // OP_CREATE_DIR
int32_t ExtractFile(const int32_t* p);    // OP_EXTRACT_FILE
int32_t SetAttributes(const int32_t* p);  // OP_SET_ATTRIBUTES
// Deleting, removing, copying and renaming files; file existence
// (removal_instructions.cpp).
int32_t DeleteFiles(const int32_t* p);   // OP_DELETE_FILES
int32_t RemoveDir(const int32_t* p);     // OP_REMOVE_DIR
int32_t CopyFiles(const int32_t* p);     // OP_COPY_FILES
int32_t IfFileExists(const int32_t* p);  // OP_IF_FILE_EXISTS
int32_t Rename(const int32_t* p);        // OP_RENAME
// Registry values and keys, INI entries (registry_instructions.cpp).
int32_t WriteRegValue(const int32_t* p);              // OP_WRITE_REG_VALUE
int32_t DeleteReg(const int32_t* p);                  // OP_DELETE_REG
int32_t WriteIni(const int32_t* p);                   // OP_WRITE_INI
int32_t ReadRegString(const int32_t* p, wchar_t* slot);  // OP_READ_REG_STRING
int32_t ReadIni(const int32_t* p, wchar_t* slot);        // OP_READ_INI
int32_t ChangeEnvironment(const int32_t* p);             // OP_CHANGE_ENVIRONMENT
int32_t NotifyAssociations(const int32_t* p);            // OP_NOTIFY_ASSOCIATIONS
// Programs, documents, shortcuts, windows, message boxes, the details view
// (process_instructions.cpp).
int32_t RunProcess(const int32_t* p);                 // OP_RUN_PROCESS
int32_t ShellOpen(const int32_t* p);                  // OP_SHELL_OPEN
int32_t CreateShortcut(const int32_t* p);             // OP_CREATE_SHORTCUT
int32_t FindWindows(const int32_t* p);                // OP_FIND_WINDOW
int32_t ShowMessageBox(const int32_t* p);             // OP_MESSAGE_BOX
int32_t BringToFront(const int32_t* p);               // OP_BRING_TO_FRONT
int32_t HideWindow(const int32_t* p);                 // OP_HIDE_WINDOW
int32_t DetailsView(const int32_t* p);                // OP_SET_DETAILS_VIEW
int32_t GetModulePath(const int32_t* p, wchar_t* slot);  // OP_GET_MODULE_PATH
// Version and file time comparisons (comparison_instructions.cpp).
int32_t CompareVersions(const int32_t* p);   // OP_COMPARE_VERSIONS
int32_t CompareFileTimes(const int32_t* p);  // OP_COMPARE_FILE_TIMES

}  // namespace op

}  // namespace quolvera
