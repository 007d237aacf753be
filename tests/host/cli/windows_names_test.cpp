// The names Windows cannot hold, and names compared as one Windows folder
// compares them.
#include "windows_names.h"

#include <gtest/gtest.h>

#include "codepage.h"

namespace quolvera::tool {
namespace {

// expected: a part of the message, or nullptr for no problem.
void ExpectProblem(const std::optional<std::string>& problem, const char* expected) {
  if (!expected) {
    EXPECT_FALSE(problem) << *problem;
  } else if (!problem) {
    ADD_FAILURE() << "no problem found";
  } else {
    EXPECT_NE(problem->find(expected), std::string::npos) << *problem;
  }
}

struct NameCase {
  const char* name;
  const char* problem;  // a part of the message; nullptr: a good name
};

TEST(WindowsNameProblem, KnownAnswers) {
  const NameCase cases[] = {
      {"readme.txt", nullptr},
      {"\xE8\xAF\xB4\xE6\x98\x8E.txt", nullptr},                                      // 说明.txt
      {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC", nullptr},  // Ελληνικά
      {".hidden", nullptr},
      {" leading blank", nullptr},
      {"CONFIG.SYS", nullptr},  // CON only as the whole stem
      {"console", nullptr},
      {"COM10", nullptr},
      {"LPT0", nullptr},
      {"COM\xE2\x81\xB4", nullptr},  // COM⁴: only ¹ ² ³ count as digits
      {"nul", "'nul' names a device on Windows"},
      {"NUL.txt", "'NUL' names a device"},
      {"Aux.tar.gz", "'Aux' names a device"},
      {"con .log", "'con' names a device"},  // blanks before the extension are dropped
      {"PRN", "'PRN' names a device"},
      {"com1", "'com1' names a device"},
      {"LPT9.dat", "'LPT9' names a device"},
      {"COM\xC2\xB9", "names a device"},      // COM¹
      {"lpt\xC2\xB3.txt", "names a device"},  // lpt³.txt
      {"name.", "Windows drops a final '.' or blank"},
      {"name ", "Windows drops a final '.' or blank"},
      {"a<b", "the character '<' is not allowed"},
      {"a>b", "the character '>' is not allowed"},
      {"a:b", "the character ':' is not allowed"},
      {"say \"hi\"", "the character '\"' is not allowed"},
      {"a|b", "the character '|' is not allowed"},
      {"what?", "the character '?' is not allowed"},
      {"*.txt", "the character '*' is not allowed"},
      {"a\\b", "the character '\\' is not allowed"},
      {"tab\there", "the control character U+0009"},
      {"bell\x07", "the control character U+0007"},
      {"caf\xE9", "not valid UTF-8"},  // Windows-1252, not UTF-8
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectProblem(WindowsNameProblem(c.name), c.problem);
  }
}

// 255 UTF-16 units: a CJK character is one unit (three UTF-8 bytes), a
// character beyond the BMP two.
TEST(WindowsNameProblem, NamesAreCountedInUtf16Units) {
  std::string cjk;
  for (int i = 0; i < 255; ++i) cjk += "\xE8\xAF\xB4";
  EXPECT_FALSE(WindowsNameProblem(cjk));
  EXPECT_NE(WindowsNameProblem(cjk + "x").value_or("").find("256 UTF-16 units long"), std::string::npos);
  std::string wide;
  for (int i = 0; i < 127; ++i) wide += "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair
  EXPECT_FALSE(WindowsNameProblem(wide + "x"));
  EXPECT_TRUE(WindowsNameProblem(wide + "xy"));
}

TEST(WindowsPathProblem, ChecksEveryComponentAndWhatTheTextWritesAroundExpansions) {
  struct PathCase {
    const char* path;
    PathRules rules;
    const char* problem;
  };
  const PathCase cases[] = {
      {"$INSTDIR", {}, nullptr},
      {"$PROGRAMFILES\\Caf\xC3\xA9 Software\\bin", {}, nullptr},
      {"C:\\Program Files\\App", {}, nullptr},
      {"\\\\server\\share\\app", {}, nullptr},
      {"$INSTDIR\\..\\shared/./x", {}, nullptr},
      {"$INSTDIR\\log$0", {}, nullptr},  // ends in what the installer expands
      {"$INSTDIR\\$0.", {}, "Windows drops a final '.'"},
      {"$INSTDIR\\price$$", {}, nullptr},  // $$ is a '$'
      {"$INSTDIR\\nul$0", {}, nullptr},    // not the whole name
      {"$INSTDIR\\$1:x", {}, "the character ':' is not allowed"},
      {"$INSTDIR\\NUL\\x", {}, "\"NUL\": 'NUL' names a device"},
      {"$INSTDIR\\data.\\x", {}, "\"data.\": Windows drops a final '.'"},
      {"$SMPROGRAMS\\Demo: Pro.lnk", {}, "the character ':'"},
      {"$INSTDIR\\C:", {}, "the character ':'"},  // a drive only at the start
      {"$INSTDIR\\*.tmp", {}, "the character '*'"},
      {"$INSTDIR\\*.tmp", {.wildcards = true}, nullptr},
      {"$INSTDIR\\log?.txt", {.wildcards = true}, nullptr},
      {"$INSTDIR\\a|*.txt", {.wildcards = true}, "the character '|'"},
      {"$INSTDIR\\x", {.expanded = false}, nullptr},
      {"$INSTDIR\\prn.txt", {.expanded = false}, "names a device"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    ExpectProblem(WindowsPathProblem(c.path, c.rules), c.problem);
  }

}

TEST(NameKey, NamesOneWindowsFolderCannotTellApart) {
  struct Pair {
    const char* a;
    const char* b;
    bool same_case_key;  // one file on Windows
    bool same_name_key;  // refused side by side
  };
  const Pair pairs[] = {
      {"readme.txt", "README.TXT", true, true},
      {"\xC3\x84rger", "\xC3\xA4rger", true, true},            // Ärger, ärger
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true, true},  // été, ÉTÉ
      {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", true, true},  // Σοφία
      {"\xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9",
       "\xD0\xB4\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9", true, true},  // Дмитрий, дмитрий
      {"caf\xC3\xA9", "cafe\xCC\x81", false, true},                              // é composed and decomposed
      {"CAF\xC3\x89", "cafe\xCC\x81", false, true},                              // and in another case
      {"\xE2\x84\xAB", "\xC3\x85", false, true},                                 // ANGSTROM SIGN, Å
      {"\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", false, true},     // 한 and its jamo
      {"stra\xC3\x9F"
       "e",
       "STRASSE", false, false},                 // ß has no one-letter upper case
      {"\xEF\xAC\x81le", "file", false, false},  // the ligature ﬁ is no canonical form
      {"a.txt", "b.txt", false, false},
      {"\xC4\xB1", "I", true, true},  // dotless i: folded as Unicode folds it, the safe side
      {"\xE8\xAF\xB4\xE6\x98\x8E", "\xE8\xAF\xB4\xE6\x98\x8E", true, true},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(std::string(p.a) + " / " + p.b);
    EXPECT_EQ(CaseKey(p.a) == CaseKey(p.b), p.same_case_key);
    EXPECT_EQ(NameKey(p.a) == NameKey(p.b), p.same_name_key);
  }
  EXPECT_NE(NameClash("a", "A").find("differ only in case, which on Windows is one name"), std::string::npos);
  EXPECT_NE(NameClash("caf\xC3\xA9", "cafe\xCC\x81").find("Unicode normalization"), std::string::npos);
}

}  // namespace
}  // namespace quolvera::tool
