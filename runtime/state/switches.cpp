// Reading the command-line switches.
#include "switches.h"

namespace quolvera {

RunSwitches CommandLineSwitches;

namespace {

bool IsBlank(wchar_t c) { return c == ' ' || c == '\t'; }

wchar_t Lower(wchar_t c) { return c >= 'A' && c <= 'Z' ? static_cast<wchar_t>(c - 'A' + 'a') : c; }

// Whether text starts with name (lower case), compared without case.
bool StartsWithName(const wchar_t* text, const char* name) {
  for (; *name; ++text, ++name) {
    if (Lower(*text) != *name) return false;
  }
  return true;
}

// The closing double quote after text, or its NUL when there is none.
const wchar_t* ClosingQuote(const wchar_t* text) {
  while (*text && *text != '"') ++text;
  return text;
}

// Copies the value from value to end into a 1024-character buffer; one that does
// not fit leaves the buffer empty, so that an earlier switch's value is not
// taken instead.
void TakeValue(wchar_t* to, const wchar_t* value, const wchar_t* end) {
  to[0] = 0;
  const int32_t count = static_cast<int32_t>(end - value);
  if (count >= kTextSize) return;
  for (int32_t i = 0; i < count; ++i) to[i] = value[i];
  to[count] = 0;
}

}  // namespace

const wchar_t* SkipProgramName(const wchar_t* p) {
  if (*p == '"') {
    p = ClosingQuote(p + 1);
    if (*p) ++p;
  } else {
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  return p;
}

// A switch is a word up to the next blank, or, when it begins with a double
// quote, the text inside the quotes ("/dir=C:\a b"). The value of an
// unquoted /log= or /dir= may itself be quoted (/dir="C:\a b"); otherwise an
// unquoted /log= ends at the next blank and an unquoted /dir= takes the rest
// of the line. Parsing goes on after a closing quote.
void ParseSwitches(const wchar_t* p, bool take_dir, RunSwitches* s) {
  while (*p) {
    while (IsBlank(*p)) ++p;
    const wchar_t* token = p;
    const wchar_t* end;
    const bool quoted = *p == '"';
    if (quoted) {
      end = ClosingQuote(++token);
      p = *end ? end + 1 : end;
    } else {
      while (*p && !IsBlank(*p)) ++p;
      end = p;
    }
    if (end == token) continue;  // an empty pair of quotes, or the line's end
    wchar_t* to = nullptr;
    const wchar_t* value = token + 5;
    if (take_dir && StartsWithName(token, "/dir=")) {
      s->dir_given = true;
      to = s->install_dir;
    } else if (StartsWithName(token, "/log=")) {
      s->log_given = true;
      to = s->log_path;
    } else if (StartsWithName(token, "/lang=")) {
      to = s->language;
      ++value;
    } else if (end - token == 7 && StartsWithName(token, "/silent")) {
      s->silent = true;
    } else if (end - token == 10 && StartsWithName(token, "/closeapps")) {
      s->close_apps = true;
    }
    if (!to) continue;
    if (!quoted && *value == '"') {
      end = ClosingQuote(++value);
      p = *end ? end + 1 : end;
    } else if (!quoted && to == s->install_dir) {
      while (*p) ++p;  // the rest of the line, blanks included
      end = p;
    }
    TakeValue(to, value, end);
  }
}

}  // namespace quolvera
