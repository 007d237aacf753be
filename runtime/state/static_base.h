// Reaching a static object's members from one register.
#pragma once

namespace quolvera {

// The address of a static object, hidden from the optimiser: a function
// that takes it once reaches the members from a register, with a short
// displacement, instead of writing the absolute address of each member at
// every use, and each absolute address in the code costs the stub a base
// relocation besides. For objects whose members a function touches several
// times; the object's use is unchanged.
template <typename T>
inline T* StaticBase(T* object) {
  __asm__("" : "+r"(object));
  return object;
}

}  // namespace quolvera
