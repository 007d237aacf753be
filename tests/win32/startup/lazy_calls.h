// System functions called through lazy thunks of their own: lazy_calls.cpp is
// compiled as the runtime is (without dllimport), and scripts/make-lazy-imports
// makes its thunks as it makes the stub's, so that the stub's binder
// (runtime/startup/lazy_imports.cpp) binds each function on its first call.
#pragma once

#include <windows.h>

#include <string>

namespace quolvera::test {

// One lazily bound function, called once through its thunk and once through
// the address its DLL gives for the name, with the same arguments. Each
// returns the function's result as text, so that a call that reached another
// function or lost an argument shows.
struct LazyCall {
  const char* dll;
  const char* name;
  std::string (*through_thunk)();
  std::string (*through_address)(FARPROC function);
};

// In the order of the DLLs the binder is given (user32 first, advapi32 last),
// one function of each; none of them sets the last-error value when it succeeds.
extern const LazyCall kLazyCalls[6];

}  // namespace quolvera::test
