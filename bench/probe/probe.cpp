// Plain programs that the benchmarks measure the stub against, run under Wine
// like it: the least work each figure could cost.
//
//   probe read FILE            read FILE in 64 KB calls, adler32 over it
//   probe page FILE            the same, then show a window "probe page" until closed
//   probe inflate FILE AT OUT  inflate the zlib block at file offset AT (its
//                              length word first) into OUT, in 64 KB pieces
//   probe unlzma FILE AT OUT   the same for the LZMA stream at AT, with the
//                              LZMA SDK's decoder that the LZMA stub has
#include <windows.h>
#include <zlib.h>

#include <LzmaDec.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD kChunk = 65536;
unsigned char input[kChunk];
unsigned char output[kChunk];

HANDLE OpenForReading(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

int ReadAndSum(const char* path) {
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) return 2;
  uLong sum = 0;
  DWORD got = 0;
  while (ReadFile(file, input, kChunk, &got, nullptr) && got > 0) sum = adler32(sum, input, got);
  CloseHandle(file);
  // Printed so that the sum cannot be left out.
  std::printf("%08lx\n", sum);
  return 0;
}

LRESULT CALLBACK PageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(window, message, wparam, lparam);
}

int ShowPage() {
  WNDCLASSA c = {};
  c.lpfnWndProc = PageProc;
  c.hInstance = GetModuleHandleA(nullptr);
  c.lpszClassName = "ProbePage";
  RegisterClassA(&c);
  CreateWindowA("ProbePage", "probe page", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                c.hInstance, nullptr);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  return 0;
}

int InflateBlock(const char* path, long at, const char* out_path) {
  HANDLE file = OpenForReading(path);
  HANDLE out = CreateFileA(out_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) return 2;
  SetFilePointer(file, at, nullptr, FILE_BEGIN);
  uint32_t length = 0;
  DWORD got = 0;
  if (!ReadFile(file, &length, 4, &got, nullptr) || got != 4) return 2;
  uint32_t left = length & 0x7FFFFFFFu;
  z_stream z = {};
  inflateInit(&z);
  int status = Z_OK;
  while (left > 0 && status != Z_STREAM_END) {
    if (!ReadFile(file, input, left < kChunk ? left : kChunk, &got, nullptr) || got == 0) return 2;
    left -= got;
    z.next_in = input;
    z.avail_in = got;
    do {
      z.next_out = output;
      z.avail_out = kChunk;
      status = inflate(&z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return 3;
      DWORD produced = kChunk - z.avail_out, written = 0;
      if (produced && (!WriteFile(out, output, produced, &written, nullptr) || written != produced)) return 4;
    } while (z.avail_out == 0);
  }
  inflateEnd(&z);
  CloseHandle(out);
  CloseHandle(file);
  return 0;
}

void* SdkAllocate(void*, size_t size) { return std::malloc(size); }
void SdkRelease(void*, void* block) { std::free(block); }
ISzAlloc sdk_allocator = {SdkAllocate, SdkRelease};

int DecodeLzmaBlock(const char* path, long at, const char* out_path) {
  HANDLE file = OpenForReading(path);
  HANDLE out = CreateFileA(out_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) return 2;
  SetFilePointer(file, at, nullptr, FILE_BEGIN);
  uint32_t length = 0;
  unsigned char properties[LZMA_PROPS_SIZE];
  DWORD got = 0;
  if (!ReadFile(file, &length, 4, &got, nullptr) || got != 4) return 2;
  if (!ReadFile(file, properties, LZMA_PROPS_SIZE, &got, nullptr) || got != LZMA_PROPS_SIZE) return 2;
  uint32_t left = (length & 0x3FFFFFFFu) - LZMA_PROPS_SIZE;
  CLzmaDec decoder;
  LzmaDec_Construct(&decoder);
  if (LzmaDec_Allocate(&decoder, properties, LZMA_PROPS_SIZE, &sdk_allocator) != SZ_OK) return 3;
  LzmaDec_Init(&decoder);
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  bool ended = false;
  while (left > 0 && !ended) {
    if (!ReadFile(file, input, left < kChunk ? left : kChunk, &got, nullptr) || got == 0) return 2;
    left -= got;
    SizeT used = 0;
    do {
      SizeT in = got - used, produced = kChunk;
      if (LzmaDec_DecodeToBuf(&decoder, output, &produced, input + used, &in, LZMA_FINISH_ANY, &status) != SZ_OK)
        return 3;
      used += in;
      DWORD written = 0;
      if (produced && (!WriteFile(out, output, produced, &written, nullptr) || written != produced)) return 4;
      if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
        // A chunk's end mark: with payload left, the next chunk goes on on
        // the same dictionary with the state reset, as the stub does (the
        // SDK's LzmaDec_InitDicAndState(decoder, False, True), which its
        // header does not declare).
        ended = used == got && left == 0;
        if (ended) break;
        decoder.needFlush = 1;
        decoder.remainLen = 0;
        decoder.tempBufSize = 0;
        decoder.needInitState = 1;
        if (used == got) break;
        continue;
      }
      if (in == 0 && produced == 0) break;
    } while (true);
  }
  LzmaDec_Free(&decoder, &sdk_allocator);
  CloseHandle(out);
  CloseHandle(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && !std::strcmp(argv[1], "read")) return ReadAndSum(argv[2]);
  if (argc == 3 && !std::strcmp(argv[1], "page")) {
    int r = ReadAndSum(argv[2]);
    return r ? r : ShowPage();
  }
  if (argc == 5 && !std::strcmp(argv[1], "inflate")) return InflateBlock(argv[2], std::atol(argv[3]), argv[4]);
  if (argc == 5 && !std::strcmp(argv[1], "unlzma")) return DecodeLzmaBlock(argv[2], std::atol(argv[3]), argv[4]);
  std::fprintf(stderr, "usage: probe read FILE | page FILE | inflate FILE AT OUT | unlzma FILE AT OUT\n");
  return 1;
}
