// The real binary: conventional flags, exit codes 0/1/2, messages on stderr,
// and the four commands end to end on a built installer.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_test_support.h"

namespace quolvera::tool {
namespace {

using test::RunProgram;
using test::ToolPath;

std::string StubPath() { return std::string(QUOLVERA_BIN_DIR) + "/quolvera-stub.exe"; }

TEST(ToolBinary, HelpVersionAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* out;  // a part of stdout ("" for nothing)
    const char* err;  // a part of stderr ("" for nothing)
  };
  const Case cases[] = {
      {{"--help"}, 0, "build", ""},
      {{"-h"}, 0, "inspect", ""},
      {{"build", "--help"}, 0, "--compression", ""},
      {{"inspect", "--help"}, 0, "--json", ""},
      {{"verify", "--help"}, 0, "installer", ""},
      {{"extract", "--help"}, 0, "--directory", ""},
      {{"--version"}, 0, "quolvera 0.1.0", ""},
      {{}, 2, "", "subcommand"},
      {{"frobnicate"}, 2, "", "subcommand"},
      {{"build"}, 2, "", "manifest"},
      {{"build", "m.toml", "--no-such-flag"}, 2, "", "--no-such-flag"},
      {{"build", "m.toml", "-c", "xz"}, 2, "", "xz"},
      {{"extract", "setup.exe"}, 2, "", "--directory"},
      {{"inspect", "/nonexistent/setup.exe"},
       1,
       "",
       "quolvera: error: cannot read the installer /nonexistent/setup.exe"},
      {{"build", "/nonexistent/m.toml"}, 1, "", "quolvera: error: cannot read the manifest /nonexistent/m.toml"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {ToolPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    test::ProgramResult r = RunProgram(argv);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (*c.out) {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (*c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    if (c.exit_code != 0) {
      EXPECT_EQ(r.out, "");  // errors go to stderr only
    }
  }
}

// Each test gets its own scratch directory with a manifest and the small tree it installs, so
// builds from different tests cannot see each other's outputs.
class BinaryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    test::SetFileTime(dir_.Write("files/a.txt", "alpha\n"), 1714564800);
    // With the 6 bytes of a.txt this makes 6 + 10000 = 10006 bytes, the total that the build
    // summary must report.
    test::SetFileTime(dir_.Write("files/sub/b.txt", std::string(10000, 'b')), 1714564800);
    manifest_ = dir_.Write("product.toml", R"(
[product]
name = "Bin"
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "files"
  recursive = true
[uninstaller]
)");
  }
  // The arguments are taken by value so that the program path can be inserted in front without
  // touching the caller's list.
  test::ProgramResult Tool(std::vector<std::string> args) {
    args.insert(args.begin(), ToolPath());
    return RunProgram(args);
  }
  test::ScratchDir dir_;
  std::string manifest_;
};

TEST_F(BinaryCommands, BuildTwiceVerifyInspectExtract) {
  std::string one = dir_ / "one.exe", two = dir_ / "two.exe";
  test::ProgramResult built = Tool({"build", manifest_, "-o", one, "--stub", StubPath()});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  EXPECT_NE(built.out.find("2 files of 10006 bytes"), std::string::npos) << built.out;
  // The second build differs in output name, job count and quietness, none of which may leak into
  // the installer's bytes.
  ASSERT_EQ(Tool({"build", manifest_, "-o", two, "--stub", StubPath(), "-j", "1", "-q"}).exit_code, 0);
  EXPECT_EQ(test::ReadText(one), test::ReadText(two));
  // No ".part" file may be left beside the output once a build has succeeded.
  EXPECT_FALSE(std::filesystem::exists(one + ".part"));

  test::ProgramResult verified = Tool({"verify", one});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_NE(verified.out.find(one + ": ok"), std::string::npos);

  test::ProgramResult inspected = Tool({"inspect", one});
  EXPECT_EQ(inspected.exit_code, 0);
  // The manifest tree uses forward slashes on the host, while the instruction holds the Windows
  // form with a backslash.
  EXPECT_NE(inspected.out.find("extract_file overwrite=always name=\"sub\\b.txt\""), std::string::npos);
  test::ProgramResult json = Tool({"inspect", "--json", one});
  EXPECT_EQ(json.exit_code, 0);
  // rfind with position 0 can match only at the very start, so this is a prefix test: nothing may
  // be printed ahead of the JSON.
  EXPECT_EQ(json.out.rfind("{\n  \"file\": ", 0), 0u);

  std::string out = dir_ / "extracted";
  test::ProgramResult extracted = Tool({"extract", one, "-d", out});
  EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
  // Extraction does not expand variables: $INSTDIR becomes a directory of that literal name under
  // the output directory.
  EXPECT_EQ(test::ReadText(out + "/$INSTDIR/a.txt"), "alpha\n");
  EXPECT_EQ(test::ReadText(out + "/$INSTDIR/sub/b.txt"), std::string(10000, 'b'));
}

TEST_F(BinaryCommands, VerifyFailsWithTheReasonAndExitCodeOne) {
  std::string setup = dir_ / "setup.exe";
  ASSERT_EQ(Tool({"build", manifest_, "-o", setup, "--stub", StubPath(), "-q"}).exit_code, 0);
  writer::Bytes bytes = writer::ReadFile(setup);
  // Flipping one bit of the last byte changes the stored checksum but leaves all the data it
  // covers intact, so the mismatch is the only possible reason for failure.
  bytes[bytes.size() - 1] ^= 1;  // the checksum word
  writer::WriteFile(setup, bytes);
  test::ProgramResult r = Tool({"verify", setup});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(setup + ": verification failed: checksum mismatch"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Installer CRC invalid"), std::string::npos) << r.err;
  // A file that is no installer at all.
  test::ProgramResult stub = Tool({"verify", StubPath()});
  EXPECT_EQ(stub.exit_code, 1);
  EXPECT_NE(stub.err.find("no installer data"), std::string::npos);
  test::ProgramResult inspect = Tool({"inspect", StubPath()});
  EXPECT_EQ(inspect.exit_code, 1);
  EXPECT_NE(inspect.err.find("quolvera: error: no installer data"), std::string::npos);
}

TEST_F(BinaryCommands, WarningsGoToStderrAndTheBuildGoesOn) {
  std::string m = dir_.Write("warn.toml", "[product]\nname = \"W\"\n[wizard]\ninstall_dir = '$PROGRAMFILE\\W'\n");
  test::ProgramResult r = Tool({"build", m, "-o", dir_ / "w.exe", "--stub", StubPath(), "-q"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  // The whole of stderr is compared, so a second warning would fail the test too; -q silences the
  // summary but not warnings.
  EXPECT_EQ(r.err, m + ":4:15: warning: unknown name $PROGRAMFILE (write $$ for a '$' of its own): the installer "
                       "will use this text unexpanded\n");
}

TEST_F(BinaryCommands, AMissingStubIsAUserError) {
  // The command line itself is valid, so the absent stub gives exit code 1, not the 2 of a usage
  // error.
  test::ProgramResult r = Tool({"build", manifest_, "-o", dir_ / "x.exe", "--stub", dir_ / "none.exe"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot read the stub"), std::string::npos);
}

}  // namespace
}  // namespace quolvera::tool
