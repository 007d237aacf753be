// The own executable's installer data as the rest of the stub reads it.
#include "installer_file.h"

#include "file_io.h"
#include "script_header.h"

namespace quolvera {

HINSTANCE ModuleInstance;
HANDLE OwnFile = INVALID_HANDLE_VALUE;
int32_t DataHeaderOffset;
int32_t data_base;
wchar_t EXEDIR[kTextSize];

InstallHeader* InstallHeaderPtr;
UninstallHeader* UninstallHeaderPtr;
Section* SectionTable;
const Instruction* InstructionTable;
const char* StringBlockBase;
UINT TextCodePage = CP_ACP;
int32_t InstructionCount;
int32_t StringBlockLength;

namespace {

// Both readers on OwnFile, through one source made where it is used (a
// global one would be initialised data, which takes room in the file). Not
// inlined: one copy of the source is smaller than one per reader.
__attribute__((noinline)) int32_t ReadOwnBlock(int32_t data_offset, void* buffer, int32_t size, HANDLE file,
                                               bool to_file) {
  Win32FileSource own_file(&OwnFile);
  BlockSource source = {&own_file, data_base, HeapAllocator};
  if (to_file) {
    Win32FileSink sink(file);
    return ExtractBlockToFile(source, data_offset, sink);
  }
  return ReadBlockToMemory(source, data_offset, buffer, size);
}

}  // namespace

int32_t ReadBlockToMemory(int32_t data_offset, void* buffer, int32_t size) {
  return ReadOwnBlock(data_offset, buffer, size, nullptr, false);
}

int32_t ExtractBlockToFile(int32_t data_offset, HANDLE file) {
  return ReadOwnBlock(data_offset, nullptr, 0, file, true);
}

const char* StringAt(StringRef ref) { return StringAt(StringBlockBase, StringBlockLength, ref); }

int TextToWide(wchar_t* output, const char* text, int capacity) {
  int length = lstrlenA(text);
  if (length > capacity - 1) length = capacity - 1;
  // An empty input fails the conversion, whose 0 then makes the empty text.
  length = MultiByteToWideChar(TextCodePage, 0, text, length, output, capacity - 1);
  output[length] = 0;
  return length;
}

wchar_t* WidenAscii(wchar_t* output, const char* ascii) {
  wchar_t* write = output;
  while ((*write++ = static_cast<unsigned char>(*ascii++)) != 0) {
  }
  return output;
}

namespace {
wchar_t* NextTextBuffer() {
  static wchar_t buffers[4][kDetailLineSize];
  static unsigned turn;
  return buffers[++turn % 4];
}
}  // namespace

const wchar_t* TextAt(StringRef ref) {
  wchar_t* output = NextTextBuffer();
  TextToWide(output, StringAt(ref), kDetailLineSize);
  return output;
}

const wchar_t* Widened(const char* ascii) { return WidenAscii(NextTextBuffer(), ascii); }

}  // namespace quolvera
