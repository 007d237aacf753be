// The portable expansion loop with names of the test's own: what the loop
// decides (escapes, variables, final backslashes, the 1023-character bound
// and the fallback to the text as stored), apart from the system's names,
// which the Win32 expansion tests cover.
#include "expansion_loop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quolvera {
namespace {

char Variables[kVariableCount][kTextSize];

// NAME: "C:\Name\" (with a final backslash), LONG: 1000 'L's, GONE: no value.
const char* TestLookup(const char** cursor, char* local) {
  struct Entry {
    const char* name;
    const char* value;
  };
  static const std::string kLong(1000, 'L');
  const Entry entries[] = {{"NAME", "C:\\Name\\"}, {"LONG", kLong.c_str()}, {"GONE", nullptr}};
  for (const Entry& e : entries) {
    size_t n = std::strlen(e.name);
    if (std::strncmp(*cursor, e.name, n) == 0) {
      *cursor += n;
      if (!e.value) return nullptr;
      std::strcpy(local, e.value);
      return local;
    }
  }
  return nullptr;
}

std::string Expand(const std::string& text) {
  char output[kTextSize];
  std::memset(output, '#', sizeof output);
  ExpandTextWith(output, text.c_str(), Variables, TestLookup);
  return output;
}

TEST(ExpansionLoop, ExpandsEscapesVariablesAndNames) {
  std::strcpy(Variables[0], "zero\\");
  std::strcpy(Variables[9], "nine");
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
