// The own executable's installer data as the rest of the stub reads it.
#include "installer_file.h"

#include "file_io.h"
#include "script_header.h"

namespace quolvera {

HINSTANCE ModuleInstance;
HANDLE OwnFile = INVALID_HANDLE_VALUE;
int32_t DataHeaderOffset;
int32_t data_base;
char EXEDIR[kTextSize];

InstallHeader* InstallHeaderPtr;
UninstallHeader* UninstallHeaderPtr;
Section* SectionTable;
const Instruction* InstructionTable;
const char* StringBlockBase;
int32_t InstructionCount;
int32_t StringBlockLength;

namespace {
Win32FileSource OwnFileSource(&OwnFile);
}

int32_t ReadBlockToMemory(int32_t data_offset, void* buffer, int32_t size) {
  BlockSource source = {&OwnFileSource, data_base, HeapAllocator};
  return ReadBlockToMemory(source, data_offset, buffer, size);
}

int32_t ExtractBlockToFile(int32_t data_offset, HANDLE file) {
  BlockSource source = {&OwnFileSource, data_base, HeapAllocator};
  Win32FileSink sink(file);
  return ExtractBlockToFile(source, data_offset, sink);
}

const char* StringAt(StringRef ref) { return StringAt(StringBlockBase, StringBlockLength, ref); }

}  // namespace quolvera
