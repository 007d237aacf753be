// The few C library functions that the compiler's own code and the decoder
// call: the stub links no C library, so that it imports nothing but system
// DLLs. The copies use the processor's string instructions, which are fast
// for the stored blocks and 32 KB of history that the decoder moves as well
// as for short runs.
#include <stddef.h>

extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
  void* result = to;
  asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
  return result;
}

void* memmove(void* to, const void* from, size_t count) {
  if (to <= from || static_cast<const char*>(to) >= static_cast<const char*>(from) + count) {
    return memcpy(to, from, count);
  }
  // Overlapping with the target above the source: copy backwards.
  void* result = to;
  char* last_to = static_cast<char*>(to) + count - 1;
  const char* last_from = static_cast<const char*>(from) + count - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(last_to), "+S"(last_from), "+c"(count) : : "memory");
  return result;
}

void* memset(void* to, int value, size_t count) {
  void* result = to;
  asm volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
  return result;
}

size_t strlen(const char* text) {
  const char* end = text;
  while (*end) ++end;
  return static_cast<size_t>(end - text);
}

}  // extern "C"
