// The calls of lazy_calls.h: here every system function but the binder's own
// is reached through a thunk of the generated lazy imports.
#include "lazy_calls.h"

#include <objbase.h>
#include <shlobj.h>

namespace quolvera::test {
namespace {

const GUID kGuid = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

std::string Number(UINT_PTR value) { return std::to_string(value); }

std::string GuidText(int(WINAPI* from_guid)(REFGUID, LPOLESTR, int)) {
  WCHAR text[64] = {};
  int length = from_guid(kGuid, text, 64);
  std::string out = std::to_string(length) + " ";
  for (const WCHAR* c = text; *c; ++c) out += static_cast<char>(*c);
  return out;
}

std::string Malloc(HRESULT(WINAPI* get)(IMalloc**)) {
  IMalloc* allocator = nullptr;
  HRESULT result = get(&allocator);
  return Number(static_cast<UINT_PTR>(result)) + " " + Number(reinterpret_cast<UINT_PTR>(allocator));
}

template <typename F>
F As(FARPROC function) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(function));
}

}  // namespace

const LazyCall kLazyCalls[6] = {
    {"user32", "CharUpperA",
     [] { return Number(reinterpret_cast<UINT_PTR>(CharUpperA(reinterpret_cast<LPSTR>('q')))); },
     [](FARPROC f) {
       return Number(reinterpret_cast<UINT_PTR>(As<LPSTR(WINAPI*)(LPSTR)>(f)(reinterpret_cast<LPSTR>('q'))));
     }},
    {"gdi32", "GetStockObject", [] { return Number(reinterpret_cast<UINT_PTR>(GetStockObject(GRAY_BRUSH))); },
     [](FARPROC f) { return Number(reinterpret_cast<UINT_PTR>(As<HGDIOBJ(WINAPI*)(int)>(f)(GRAY_BRUSH))); }},
    {"shell32", "SHGetMalloc", [] { return Malloc(SHGetMalloc); },
     [](FARPROC f) { return Malloc(As<HRESULT(WINAPI*)(IMalloc**)>(f)); }},
    {"ole32", "StringFromGUID2", [] { return GuidText(StringFromGUID2); },
     [](FARPROC f) { return GuidText(As<int(WINAPI*)(REFGUID, LPOLESTR, int)>(f)); }},
    {"kernel32", "MulDiv", [] { return Number(static_cast<UINT_PTR>(MulDiv(7, 6, 4))); },
     [](FARPROC f) { return Number(static_cast<UINT_PTR>(As<int(WINAPI*)(int, int, int)>(f)(7, 6, 4))); }},
    {"advapi32", "GetSidLengthRequired", [] { return Number(GetSidLengthRequired(5)); },
     [](FARPROC f) { return Number(As<DWORD(WINAPI*)(UCHAR)>(f)(5)); }},
};

}  // namespace quolvera::test
