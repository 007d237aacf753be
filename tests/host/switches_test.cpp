// The command-line switches: a table of command lines and what each yields.
#include "switches.h"

#include <gtest/gtest.h>

#include <string>

namespace quolvera {
namespace {

// The switches are read from the stub's UTF-16 command line; the cases are ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; *text; ++text) narrow += static_cast<char>(*text);
  return narrow;
}


TEST(Switches, TableOfCommandLines) {
  struct Case {
    const char* arguments;
    bool take_dir;
    bool silent;
    const char* log;
    const char* dir;
    bool log_given = false;
    bool dir_given = false;
  };
  const std::string long_path = "C:\\" + std::string(1030, 'x');
  const std::string fitting_path = "C:\\" + std::string(1020, 'y');
  const std::string overlong_dir = "/silent /dir=" + long_path;
  const std::string fitting_dir = "/dir=" + fitting_path;
  const std::string overlong_log = "/log=" + long_path + " /silent";
  const std::string log_then_overlong_log = "/log=C:\\first.log /log=" + long_path;
  const std::string quoted_overlong_dir = "/dir=\"" + long_path + "\" /silent";
  const std::string whole_quoted_overlong_log = "\"/log=" + long_path + "\" /silent";
  const std::string limit_log = "/log=" + std::string(1023, 'z');
  const std::string over_limit_log = "/log=" + std::string(1024, 'z');
  const std::string limit_value = std::string(1023, 'z');
  const Case cases[] = {
      {"", true, false, "", ""},
      {"/silent", true, true, "", ""},
      {"/SILENT", true, true, "", ""},
      {"/SiLeNt", true, true, "", ""},
      {"/silently", true, false, "", ""},
      {"x/silent", true, false, "", ""},
      {"silent", true, false, "", ""},
      {"  \t/silent  ", true, true, "", ""},
      {"\"/silent\"", true, true, "", ""},
      {"/log=C:\\a.log", true, false, "C:\\a.log", "", true},
      {"/LOG=C:\\a.log /silent", true, true, "C:\\a.log", "", true},
      {"/log=\"C:\\my logs\\a.log\" /silent", true, true, "C:\\my logs\\a.log", "", true},
      {"\"/log=C:\\a b.log\" /silent", true, true, "C:\\a b.log", "", true},
      {"/silent \"/LOG=C:\\a b.log\"", true, true, "C:\\a b.log", "", true},
      {"/log=\"C:\\unclosed quote", true, false, "C:\\unclosed quote", "", true},
      {"\"/log=C:\\unclosed quote", true, false, "C:\\unclosed quote", "", true},
      {"/log=", true, false, "", "", true},
      {"\"/log=\"", true, false, "", "", true},
      {"/dir=C:\\Program Files\\My App", true, false, "", "C:\\Program Files\\My App", false, true},
      {"/silent /DIR=C:\\Program Files\\My App  ", true, true, "", "C:\\Program Files\\My App  ", false, true},
      {"/dir=C:\\x /silent /log=y", true, false, "", "C:\\x /silent /log=y", false, true},  // the rest is the path
      {"/dir=\"C:\\Program Files\\Tools\" /silent", true, true, "", "C:\\Program Files\\Tools", false, true},
      {"\"/dir=C:\\d q\" /silent /log=C:\\l.log", true, true, "C:\\l.log", "C:\\d q", true, true},
      {"/silent \"/DIR=C:\\d q\"", true, true, "", "C:\\d q", false, true},
      {"/dir=\"C:\\unclosed", true, false, "", "C:\\unclosed", false, true},
      {"/dir=\"\" /silent", true, true, "", "", false, true},
      {"/dir=", true, false, "", "", false, true},
      {"/dir=C:\\x", false, false, "", ""},  // an uninstaller takes none
      {"\"/dir=C:\\x\" /silent", false, true, "", ""},
      {"/log=a /log=b", true, false, "b", "", true},
      {"f=C:\\dir /silent", true, true, "", ""},
      {"other text /silent more", true, true, "", ""},
      {"\"\" /silent", true, true, "", ""},
      {"\"other text\" /silent", true, true, "", ""},
      {overlong_dir.c_str(), true, true, "", "", false, true},
      {quoted_overlong_dir.c_str(), true, true, "", "", false, true},
      {fitting_dir.c_str(), true, false, "", fitting_path.c_str(), false, true},
      {overlong_log.c_str(), true, true, "", "", true},
      {whole_quoted_overlong_log.c_str(), true, true, "", "", true},
      {log_then_overlong_log.c_str(), true, false, "", "", true},  // not the earlier value
      {limit_log.c_str(), true, false, limit_value.c_str(), "", true},
      {over_limit_log.c_str(), true, false, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arguments).substr(0, 60));
    RunSwitches s{};
    ParseSwitches(Wide(c.arguments).c_str(), c.take_dir, &s);
    EXPECT_EQ(s.silent, c.silent);
    EXPECT_EQ(Narrow(s.log_path), c.log);
    EXPECT_EQ(Narrow(s.install_dir), c.dir);
    EXPECT_EQ(s.log_given, c.log_given);
    EXPECT_EQ(s.dir_given, c.dir_given);
  }
}

TEST(Switches, LangTakesACodeAsLogAndDirTakeTheirs) {
  struct Case {
    const char* arguments;
    const char* language;
  } cases[] = {
      {"/lang=de", "de"},
      {"/LANG=pt-BR /silent", "pt-BR"},
      {"\"/lang=zh-TW\" /log=C:\\a.log", "zh-TW"},
      {"/lang=\"ja\"", "ja"},
      {"/language=de", ""},
      {"/lang=", ""},
      {"/lang=de /lang=fr", "fr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    RunSwitches s = {};
    ParseSwitches(Wide(c.arguments).c_str(), true, &s);
    EXPECT_EQ(Narrow(s.language), c.language);
  }
}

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
  for (const Case& c : cases) {
    const std::wstring command_line = Wide(c.command_line);
    EXPECT_EQ(Narrow(SkipProgramName(command_line.c_str())), c.rest) << c.command_line;
  }
}

}  // namespace
}  // namespace quolvera
