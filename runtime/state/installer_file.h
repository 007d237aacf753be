// state/, the layer above data/: the run's process-wide state (the own file
// and the block and text readers on it, the loaded header and tables, the
// variable slots, the error count, the caption and the parent window). May
// include data/ only.
//
// Process-wide state that start-up establishes for the whole run: the own
// executable, where its installer data begins, the loaded script header, and
// the readers of blocks and texts that go through them.
#pragma once

#include <windows.h>

#include "block_reader.h"
#include "format.h"

namespace quolvera {

extern HINSTANCE ModuleInstance;
extern HANDLE OwnFile;             // open for the whole run; every block read uses it
extern int32_t DataHeaderOffset;   // also the size of the stub proper
extern int32_t data_base;          // DataHeaderOffset + 32; data offsets count from here
extern char EXEDIR[kTextSize];     // own directory, no trailing backslash

// The loaded script header: exactly one of the two header pointers is set.
extern InstallHeader* InstallHeaderPtr;
extern UninstallHeader* UninstallHeaderPtr;
extern Section* SectionTable;
extern const Instruction* InstructionTable;
extern const char* StringBlockBase;
extern int32_t InstructionCount;   // bounds of the loaded tables, checked at load
extern int32_t StringBlockLength;

// The block readers on OwnFile (see block_reader.h for the results).
int32_t ReadBlockToMemory(int32_t data_offset, void* buffer, int32_t size);
int32_t ExtractBlockToFile(int32_t data_offset, HANDLE file);

// The text of the loaded header's StringBlock that ref names; the empty text
// for negative references and those outside the block.
const char* StringAt(StringRef ref);

}  // namespace quolvera
