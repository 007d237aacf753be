// Reading the command-line switches.
#include "switches.h"

namespace quolvera {

RunSwitches CommandLineSwitches;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether text starts with name (lower case), compared without case.
bool StartsWithName(const char* text, const char* name) {
  for (; *name; ++text, ++name) {
    if (Lower(*text) != *name) return false;
  }
  return true;
}

int32_t Length(const char* text) {
  int32_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Copies count bytes of value into a 1024-byte buffer; nothing when it does not fit.
void TakeValue(char* to, const char* value, int32_t count) {
  if (count >= kTextSize) return;
  for (int32_t i = 0; i < count; ++i) to[i] = value[i];
  to[count] = 0;
}

}  // namespace

const char* SkipProgramName(const char* p) {
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  return p;
}

void ParseSwitches(const char* p, bool take_dir, RunSwitches* s) {
  while (*p) {
    while (IsBlank(*p)) ++p;
    const char* token = p;
    while (*p && !IsBlank(*p)) ++p;
    const int32_t length = static_cast<int32_t>(p - token);
    if (length == 0) break;
    if (take_dir && StartsWithName(token, "/dir=")) {
      // The rest of the line, blanks included.
      TakeValue(s->install_dir, token + 5, Length(token + 5));
      return;
    }
    if (length == 7 && StartsWithName(token, "/silent")) {
      s->silent = true;
    } else if (StartsWithName(token, "/log=")) {
      const char* value = token + 5;
      if (*value == '"') {
        ++value;
        p = value;
        while (*p && *p != '"') ++p;
        TakeValue(s->log_path, value, static_cast<int32_t>(p - value));
        if (*p) ++p;
      } else {
        TakeValue(s->log_path, value, static_cast<int32_t>(p - value));
      }
    }
  }
}

}  // namespace quolvera
