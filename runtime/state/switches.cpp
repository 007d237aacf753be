// Reading the command-line switches.
#include "switches.h"

#include <stddef.h>

namespace quolvera {

RunSwitches CommandLineSwitches;

namespace {

bool IsBlank(wchar_t c) { return c == ' ' || c == '\t'; }

wchar_t Lower(wchar_t c) { return c >= 'A' && c <= 'Z' ? static_cast<wchar_t>(c - 'A' + 'a') : c; }

// The text after name (lower case) when text starts with it, compared
// without case; null when it does not.
const wchar_t* AfterName(const wchar_t* text, const char* name) {
  for (; *name; ++text, ++name) {
    if (Lower(*text) != *name) return nullptr;
  }
  return text;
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

// The switches in matching order, one after the other, each ended by a zero.
// A name that ends in '=' takes the value after it (/dir= only where
// take_dir is set); any other is a flag alone.
constexpr const char* kSwitchNames = "/dir=\0/log=\0/lang=\0/silent\0/closeapps";

// What each switch of kSwitchNames sets, in the same order: the flag that
// says it was given, as its place among RunSwitches' leading flags, and for
// one that takes a value, its buffer, counted from log_path on.
struct SwitchRule {
  uint8_t flag;
  uint8_t value;
};
static_assert(offsetof(RunSwitches, close_apps) == 1 && offsetof(RunSwitches, log_given) == 2 &&
                  offsetof(RunSwitches, dir_given) == 3 && offsetof(RunSwitches, language_given) == 4,
              "the flags lead RunSwitches, one byte each");
static_assert(offsetof(RunSwitches, install_dir) == offsetof(RunSwitches, log_path) + sizeof(wchar_t) * kTextSize &&
                  offsetof(RunSwitches, language) == offsetof(RunSwitches, log_path) + 2 * sizeof(wchar_t) * kTextSize,
              "the value buffers follow each other from log_path on");
constexpr uint8_t kDirFlag = offsetof(RunSwitches, dir_given);
const SwitchRule kSwitchRules[] = {{kDirFlag, 1},
                                   {offsetof(RunSwitches, log_given), 0},
                                   {offsetof(RunSwitches, language_given), 2},
                                   {offsetof(RunSwitches, silent), 0},
                                   {offsetof(RunSwitches, close_apps), 0}};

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
    // The first rule whose name starts the token; a name without '=' must be
    // the whole token.
    wchar_t* to = nullptr;
    const wchar_t* value = token;
    const char* name = kSwitchNames;
    for (const SwitchRule& rule : kSwitchRules) {
      const wchar_t* after = AfterName(token, name);
      while (*name++) {
      }
      if (!after) continue;
      const bool takes_value = after[-1] == '=';
      if (takes_value ? !take_dir && rule.flag == kDirFlag : after != end) continue;
      reinterpret_cast<bool*>(s)[rule.flag] = true;
      if (takes_value) {
        to = s->log_path + rule.value * kTextSize;
        value = after;
      }
      break;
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
