// The portable expansion loop with names of the test's own: what the loop
// decides (escapes, variables, final backslashes, the 1023-character bound
// and the fallback to the text as stored), apart from the system's names,
// which the Win32 expansion tests cover.
#include "expansion_loop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace quolvera {
namespace {

wchar_t Variables[kVariableCount][kTextSize];

// NAME: "C:\Name\" (with a final backslash), LONG: 1000 'L's, GONE: no value.
// The stub's texts are UTF-16; the cases are ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; *text; ++text) narrow += static_cast<char>(*text);
  return narrow;
}
void SetVariable(int slot, const std::string& text) { std::wcscpy(Variables[slot], Wide(text).c_str()); }

const wchar_t* TestLookup(const wchar_t** cursor, wchar_t* local) {
  struct Entry {
    const wchar_t* name;
    const wchar_t* value;
  };
  static const std::wstring kLong(1000, L'L');
  const Entry entries[] = {{L"NAME", L"C:\\Name\\"}, {L"LONG", kLong.c_str()}, {L"GONE", nullptr}};
  for (const Entry& e : entries) {
    size_t n = std::wcslen(e.name);
    if (std::wcsncmp(*cursor, e.name, n) == 0) {
      *cursor += n;
      if (!e.value) return nullptr;
      std::wcscpy(local, e.value);
      return local;
    }
  }
  return nullptr;
}

std::string Expand(const std::string& text) {
  wchar_t output[kTextSize];
  std::wmemset(output, L'#', kTextSize);
  ExpandTextWith(output, Wide(text).c_str(), Variables, TestLookup);
  return Narrow(output);
}

TEST(ExpansionLoop, ExpandsEscapesVariablesAndNames) {
  SetVariable(0, "zero\\");
  SetVariable(9, "nine");
  struct Case {
    std::string text;
    std::string expanded;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"cost $$5", "cost $5"},
      {"$$$$", "$$"},
      {"$0x", "zero\\x"},     // a variable keeps its final backslash
      {"$90", "nine0"},       // one digit only
      {"$NAME\\app", "C:\\Name\\app"},  // a name loses its final one
      {"$NAMEx", "C:\\Namex"},
      {"a$GONE", "a$GONE"},   // no value: the text as stored
      {"$name", "$name"},     // names are matched with case
      {"end$", "end$"},       // '$' at the end
      {"$LONG", std::string(1000, 'L')},
      {"$LONG$LONG", "$LONG$LONG"},  // 2000 characters do not fit
      {std::string(1023, 'x'), std::string(1023, 'x')},
      {std::string(1024, 'x'), std::string(1023, 'x')},  // cut to what fits
      {std::string(1022, 'x') + "$0", std::string(1022, 'x') + "$"},  // as stored, cut
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Expand(c.text), c.expanded) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace quolvera
