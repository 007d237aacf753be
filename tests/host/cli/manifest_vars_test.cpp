// Manifest variables: what `${name}` expands to from [vars], --define and
// [product], where each kind of text takes them, the `$${` escape and the
// installer's own `$`-names left alone; and every error at the line and column
// of the reference itself.
#include <gtest/gtest.h>

#include <functional>

#include "cli_test_support.h"
#include "json.h"

namespace quolvera::tool {
namespace {

struct ExpansionCase {
  const char* name;
  const char* manifest;
  Defines defines;
  std::function<std::string(const Manifest&)> field;
  const char* expected;
};

std::string Caption(const Manifest& m) { return m.caption; }
std::string VersionText(const Manifest& m) { return m.product.version_text; }
std::string Version(const Manifest& m) {
  if (!m.product.version) return "none";
  const auto& v = *m.product.version;
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

#define kDemo "[product]\nname = \"Demo\"\nversion = \"1.2\"\npublisher = \"Acme\"\n"

const ExpansionCase kExpansions[] = {
    {"a [vars] entry",
     kDemo "caption = \"${name} ${edition} Setup\"\n[vars]\nedition = \"Pro\"\n",
     {},
     Caption,
     "Demo Pro Setup"},
    {"the product's version",
     kDemo "description = \"Demo ${version}\"\n",
     {},
     [](const Manifest& m) { return m.product.description; },
     "Demo 1.2"},
    {"the product's publisher",
     kDemo "copyright = \"(c) ${publisher}\"\n",
     {},
     [](const Manifest& m) { return m.product.copyright; },
     "(c) Acme"},
    {"a define wins over [vars]",
     kDemo "caption = \"${edition}\"\n[vars]\nedition = \"Pro\"\n",
     {{"edition", "Team"}},
     Caption,
     "Team"},
    {"a define of version is the version",
     kDemo "caption = \"${name} ${version}\"\n",
     {{"version", "2.0.1"}},
     [](const Manifest& m) { return Caption(m) + " / " + VersionText(m) + " / " + Version(m); },
     "Demo 2.0.1 / 2.0.1 / 2.0.1.0"},
    {"a define of version gives a manifest without one its version",
     "[product]\nname = \"Demo\"\n",
     {{"version", "3.1"}},
     Version,
     "3.1.0.0"},
    {"a define of the name is the name",
     kDemo "caption = \"${name} Setup\"\n",
     {{"name", "Demo Lite"}},
     [](const Manifest& m) { return m.name + " / " + Caption(m); },
     "Demo Lite / Demo Lite Setup"},
    {"a define is taken as it is",
     kDemo "caption = \"${edition}\"\n",
     {{"edition", "${name} $${x}"}},
     Caption,
     "${name} $${x}"},
    {"$${ is a literal ${, $$ stays for the installer",
     kDemo "caption = \"$${name} costs $$5\"\n",
     {},
     Caption,
     "${name} costs $$5"},
    {"$$${ is a $ and a literal ${", kDemo "caption = \"$$${name}\"\n", {}, Caption, "$${name}"},
    {"the installer's $-names are left alone",
     kDemo "[wizard]\ninstall_dir = '$PROGRAMFILES\\${publisher}\\${name}'\n",
     {},
     [](const Manifest& m) { return m.wizard.install_dir; },
     "$PROGRAMFILES\\Acme\\Demo"},
    {"variables of variables",
     kDemo "caption = \"${full}\"\n[vars]\nfull = \"${short}-x\"\nshort = \"${version}\"\n",
     {},
     Caption,
     "1.2-x"},
    {"a [product] text of a [vars] entry",
     "[product]\nname = \"Demo ${edition}\"\n[vars]\nedition = \"Pro\"\n",
     {},
     [](const Manifest& m) { return m.name + " / " + Caption(m); },
     "Demo Pro / Demo Pro Setup"},
    {"a path on the build machine",
     kDemo "[[component]]\nname = \"C\"\n[[component.files]]\nsource = \"files/${edition}.txt\"\n"
           "[vars]\nedition = \"pro\"\n",
     {},
     [](const Manifest& m) { return std::get<FilesEntry>(m.components[0].entries[0].entry).files[0].name; },
     "pro.txt"},
    {"an array of names and a step's text",
     kDemo "[[component]]\nname = \"C ${edition}\"\nsteps = [ { op = \"add_detail_line\", text = \"v${version}\" } ]\n"
           "[vars]\nedition = \"Pro\"\n",
     {},
     [](const Manifest& m) {
       return m.components[0].name + " / " + std::get<script::Step>(m.components[0].entries[0].entry).params[0].text;
     },
     "C Pro / v1.2"},
    {"a multi-line text",
     kDemo "[wizard]\nlicense_text = \"\"\"\nThe ${name}\nlicense\"\"\"\n",
     {},
     [](const Manifest& m) { return m.wizard.license_text; },
     "The Demo\r\nlicense"},
};

TEST(ManifestVars, ExpandFromVarsDefinesAndTheProduct) {
  test::ScratchDir dir;
  dir.Write("files/pro.txt", "pro");
  for (const ExpansionCase& c : kExpansions) {
    SCOPED_TRACE(c.name);
    try {
      Manifest m = ReadManifestText(c.manifest, "test.toml", dir.path(), c.defines);
      EXPECT_EQ(c.field(m), c.expected);
    } catch (const ManifestError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

struct VarError {
  const char* name;
  const char* manifest;
  Defines defines;
  int line, column;
  const char* message;  // a part of the message
};

const VarError kErrors[] = {
    {"unknown variable",
     kDemo "caption = \"x ${nope}\"\n",
     {},
     5,
     14,
     "define it in [vars] or with --define nope=VALUE; known: name, publisher, version"},
    {"a near miss is named", kDemo "caption = \"${verison}\"\n", {}, 5, 12, "(did you mean ${version}?)"},
    {"the second reference of a text", kDemo "caption = \"${name} ${nope}\"\n", {}, 5, 20, "unknown variable ${nope}"},
    {"after an escape", kDemo "caption = \"$${nope} ${nope}\"\n", {}, 5, 21, "unknown variable ${nope}"},
    {"in a literal string", kDemo "[wizard]\ninstall_dir = '$INSTDIR\\${dir}'\n", {}, 6, 25, "unknown variable ${dir}"},
    {"characters are counted, not bytes",
     kDemo "caption = \"\xC3\xA9t\xC3\xA9 ${nope}\"\n",
     {},
     5,
     16,
     "unknown variable ${nope}"},
    {"on the second line of a multi-line text",
     kDemo "[wizard]\nlicense_text = \"\"\"\nline one\ntwo ${nope}\"\"\"\n",
     {},
     8,
     5,
     "unknown variable ${nope}"},
    {"in a step of an inline table",
     kDemo "[hooks]\ninit = [ { op = \"add_detail_line\", text = \"${nope}\" } ]\n",
     {},
     6,
     44,
     "unknown variable ${nope}"},
    {"no closing brace", kDemo "caption = \"${name\"\n", {}, 5, 12, "'${' without a closing '}'; write $${ for"},
    {"a blank in the name", kDemo "caption = \"${a b}\"\n", {}, 5, 12, "'${a b}' names no variable"},
    {"an empty name", kDemo "caption = \"${}\"\n", {}, 5, 12, "'${}' names no variable"},
    {"a variable of itself",
     kDemo "caption = \"${a}\"\n[vars]\na = \"${b}\"\nb = \"x${a}\"\n",
     {},
     8,
     7,
     "${a} refers to itself: a -> b -> a"},
    {"unknown inside a [vars] entry",
     kDemo "caption = \"${a}\"\n[vars]\na = \"${b}\"\n",
     {},
     7,
     6,
     "unknown variable ${b}"},
    {"[vars] must not set the product's own",
     kDemo "[vars]\nversion = \"2\"\n",
     {},
     6,
     1,
     "'version' is [product]'s own: set it there, or with --define version=VALUE"},
    {"[vars] takes texts only", kDemo "[vars]\nbuild = 7\n", {}, 6, 9, "[vars] build must be a string, not an integer"},
    {"[vars] is a table", "vars = \"x\"\n" kDemo, {}, 1, 8, "'vars' must be a table"},
    {"a [vars] name that no reference can name",
     kDemo "[vars]\n\"a b\" = \"x\"\n",
     {},
     6,
     1,
     "'a b' is no variable name"},
    {"a defined version that is no version", kDemo, {{"version", "2.x"}}, 3, 11, "'version': \"2.x\" is no version"},
};

TEST(ManifestVars, ErrorsNameTheReferencesLineAndColumn) {
  test::ScratchDir dir;
  for (const VarError& c : kErrors) {
    SCOPED_TRACE(c.name);
    try {
      ReadManifestText(c.manifest, "test.toml", dir.path(), c.defines);
      ADD_FAILURE() << "no error";
    } catch (const ManifestError& e) {
      EXPECT_EQ(e.pos().file, "test.toml");
      EXPECT_EQ(e.pos().line, c.line) << e.what();
      EXPECT_EQ(e.pos().column, c.column) << e.what();
      EXPECT_NE(e.message().find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(ManifestVars, ADefineThatNothingUsesIsAWarning) {
  test::ScratchDir dir;
  Manifest m = ReadManifestText(kDemo "caption = \"${edition}\"\n", "test.toml", dir.path(),
                                {{"edition", "Pro"}, {"editon", "Team"}});
  ASSERT_EQ(m.warnings.size(), 1u);
  EXPECT_EQ(m.warnings[0].pos.ToString(), "test.toml");
  EXPECT_EQ(m.warnings[0].message, "--define editon is used nowhere: no ${editon} in the manifest");
  // One of the product's own counts as used: it sets the key.
  EXPECT_TRUE(ReadManifestText(kDemo, "test.toml", dir.path(), {{"version", "2.0"}}).warnings.empty());
}

// The real binary: -D/--define, the last of a name counts, a malformed one is
// an error before anything is read, and the caption inspect shows is the defined one.
TEST(ManifestVars, TheToolTakesDefines) {
  test::ScratchDir dir;
  std::string manifest = dir.Write("demo.toml", kDemo "caption = \"${name} ${version} Setup\"\n");
  std::string output = dir / "setup.exe";
  const std::string stub = std::string(QUOLVERA_BIN_DIR) + "/quolvera-stub.exe";
  test::ProgramResult built = test::RunProgram({test::ToolPath(), "build", manifest, "-q", "-o", output, "--stub", stub,
                                                "-D", "version=1.9", "--define", "version=2.0.1", "-D", "unused=1"});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  EXPECT_EQ(built.err, manifest + ": warning: --define unused is used nowhere: no ${unused} in the manifest\n");
  test::ProgramResult shown = test::RunProgram({test::ToolPath(), "inspect", "--json", output});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("\"caption\": \"Demo 2.0.1 Setup\""), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\"ProductVersion\": \"2.0.1\""), std::string::npos) << shown.out;

  test::ProgramResult bad =
      test::RunProgram({test::ToolPath(), "build", manifest, "-o", output, "--stub", stub, "-D", "a b=1"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "quolvera: error: --define a b=1: write NAME=VALUE, NAME of letters, digits, '_' and '-'\n");
}

}  // namespace
}  // namespace quolvera::tool
