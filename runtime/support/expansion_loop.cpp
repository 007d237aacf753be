// The expansion loop over a text, from left to right.
#include "expansion_loop.h"

#include "text_helpers.h"

namespace quolvera {
namespace {

// Appends text at write unless it would pass limit (the output's last character,
// kept for the NUL); with drop_final_backslash one final backslash is left
// out. Returns the position after it, or null when it does not fit.
wchar_t* Append(wchar_t* write, const wchar_t* limit, const wchar_t* text, bool drop_final_backslash) {
  int32_t length = TextLength(text);
  if (drop_final_backslash && length > 0 && text[length - 1] == '\\') --length;
  if (length > limit - write) return nullptr;
  CopyBytes(write, text, length * sizeof(wchar_t));
  return write + length;
}

}  // namespace

// Any failure, an unusable reference, a name without a value, or a result
// longer than the 1023 characters output can hold, leaves the input text
// itself in output, cut at 1023 characters if it is longer. Nothing is ever
// written past output's kTextSize characters: every replacement is measured
// against the room left, and lookups write into a local buffer.
void ExpandTextWith(wchar_t* output, const wchar_t* text, const wchar_t (*variables)[kTextSize], NameLookup lookup) {
  wchar_t local[kTextSize];
  wchar_t* write = output;
  const wchar_t* const limit = output + kTextSize - 1;
  const wchar_t* read = text;
  for (;;) {
    const wchar_t c = *read;
    if (c == 0) {
      *write = 0;
      return;
    }
    ++read;
    if (c != '$' || *read == '$') {
      if (c == '$') ++read;  // $$ is one literal '$'
      if (write == limit) break;
      *write++ = c;
      continue;
    }
    // A variable keeps its final backslash; only one digit is read.
    const bool variable = *read >= '0' && *read <= '9';
    const wchar_t* replacement = variable ? variables[*read++ - '0'] : lookup(&read, local);
    if (!replacement) break;
    write = Append(write, limit, replacement, !variable);
    if (!write) break;
  }
  int32_t length = TextLength(text);
  if (length > kTextSize - 1) length = kTextSize - 1;
  CopyBytes(output, text, length * sizeof(wchar_t));
  output[length] = 0;
}

}  // namespace quolvera
