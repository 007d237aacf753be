// The command-line switches: a table of command lines and what each yields.
#include "switches.h"

#include <gtest/gtest.h>

#include <string>

namespace quolvera {
namespace {

// Switch names match in either case, but only as whole words: "/silently" and "x/silent" set
// nothing. Unknown text is passed over, and a later /log replaces an earlier one. An accepted /dir
// takes everything after it, including trailing spaces and what looks like further switches, so it
// has to come last.
TEST(Switches, TableOfCommandLines) {
  struct Case {
    const char* arguments;
    bool take_dir;
    bool silent;
    const char* log;
    const char* dir;
  };
  // The limit is 1023 characters. The fitting path has 3 + 1020 = 1023 and is kept whole; the long
  // one has 1033 and is dropped, not cut. Switches before or after a dropped value still count.
  // These strings must outlive the table, which holds pointers into them.
  const std::string long_path = "C:\\" + std::string(1030, 'x');
  const std::string fitting_path = "C:\\" + std::string(1020, 'y');
  const std::string overlong_dir = "/silent /dir=" + long_path;
  const std::string fitting_dir = "/dir=" + fitting_path;
  const std::string overlong_log = "/log=" + long_path + " /silent";
  const Case cases[] = {
      {"", true, false, "", ""},
      {"/silent", true, true, "", ""},
      {"/SILENT", true, true, "", ""},
      {"/SiLeNt", true, true, "", ""},
      {"/silently", true, false, "", ""},
      {"x/silent", true, false, "", ""},
      {"silent", true, false, "", ""},
      {"  \t/silent  ", true, true, "", ""},
      {"/log=C:\\a.log", true, false, "C:\\a.log", ""},
      {"/LOG=C:\\a.log /silent", true, true, "C:\\a.log", ""},
      {"/log=\"C:\\my logs\\a.log\" /silent", true, true, "C:\\my logs\\a.log", ""},
      {"/log=\"C:\\unclosed quote", true, false, "C:\\unclosed quote", ""},
      {"/log=", true, false, "", ""},
      {"/dir=C:\\Program Files\\My App", true, false, "", "C:\\Program Files\\My App"},
      {"/silent /DIR=C:\\Program Files\\My App  ", true, true, "", "C:\\Program Files\\My App  "},
      {"/dir=C:\\x /silent /log=y", true, false, "", "C:\\x /silent /log=y"},  // the rest is the path
      {"/dir=\"C:\\quoted\"", true, false, "", "\"C:\\quoted\""},              // no quoting rules
      {"/dir=C:\\x", false, false, "", ""},                                    // an uninstaller takes none
      {"/log=a /log=b", true, false, "b", ""},
      {"f=C:\\dir /silent", true, true, "", ""},
      {"other text /silent more", true, true, "", ""},
      {overlong_dir.c_str(), true, true, "", ""},
      {fitting_dir.c_str(), true, false, "", fitting_path.c_str()},
      {overlong_log.c_str(), true, true, "", ""},
  };
  for (const Case& c : cases) {
    // Some command lines exceed a thousand characters, so the trace shows just the first 60.
    SCOPED_TRACE(std::string(c.arguments).substr(0, 60));
    // Starts zeroed, so a switch that is not given reads as false or as an empty text.
    RunSwitches s{};
    ParseSwitches(c.arguments, c.take_dir, &s);
    EXPECT_EQ(s.silent, c.silent);
    EXPECT_STREQ(s.log_path, c.log);
    EXPECT_STREQ(s.install_dir, c.dir);
  }
}

// A quoted name ends at its closing quote even when no space follows; an unquoted one ends at the
// first space. Spaces before the rest are skipped, and the rest is returned unchanged. An unclosed
// quote takes the whole line and leaves nothing.
TEST(Switches, ProgramNameIsPassedOver) {
  struct Case {
    const char* command_line;
    const char* rest;
  };
  const Case cases[] = {
      {"\"C:\\Program Files\\setup.exe\" /silent", "/silent"},
      {"C:\\setup.exe   /silent /dir=C:\\a b", "/silent /dir=C:\\a b"},
      {"setup.exe", ""},
      {"\"C:\\unclosed", ""},
      {"\"C:\\a b.exe\"/silent", "/silent"},
  };
  for (const Case& c : cases) EXPECT_STREQ(SkipProgramName(c.command_line), c.rest) << c.command_line;
}

}  // namespace
}  // namespace quolvera
