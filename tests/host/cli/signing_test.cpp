// Signing with osslsigncode: the arguments (never a password), the signed
// file's checksum, signature report and uninstaller, and the failures a
// publisher meets (no password variable, a wrong password, no certificate).
// Signing with the publisher's own signer command: scripts around
// osslsigncode that sign, or damage the file, or fail, and what the tool says.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "cli_test_support.h"
#include "contents.h"
#include "signed_build.h"
#include "signer.h"
#include "signing_fields.h"
#include "verify.h"

namespace quolvera::tool {
namespace {

using writer::Bytes;

// Has no [sign] table, so a build from it is unsigned unless the command line asks for a
// signature. One test appends such a table to this text.
const char kProduct[] = R"(
[product]
name = "Signed"
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "readme.txt"
[uninstaller]
file = "uninstall.exe"
)";

// Encrypts the key made in SetUp. The tests search arguments for this exact text, so it must not
// occur by chance in a path or an option.
const char kPassword[] = "host-test-password";
const char kPasswordVariable[] = "QUOLVERA_HOST_TEST_KEY_PASSWORD";

// Gives each test an unsigned installer, a throwaway certificate with its encrypted key, and
// settings that take the password from an environment variable.
class Signing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("readme.txt", "read me");
    unsigned_ = test::BuildIn(dir_, kProduct).installer;
    // Makes a self-signed certificate valid for two days, so it has to be created anew for each
    // run. Being self-signed, it also serves as its own authority when the signature is checked
    // later.
    test::ProgramResult r =
        test::RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "2", "-subj",
                          "/CN=Quolvera Host Test", "-keyout", dir_ / "key.pem", "-out", dir_ / "cert.pem", "-passout",
                          std::string("pass:") + kPassword});
    // A fatal failure in SetUp keeps the test body from running without a key and certificate.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    settings_.certificate = dir_ / "cert.pem";
    settings_.key = dir_ / "key.pem";
    settings_.password_env = kPasswordVariable;
    // The environment belongs to the whole process, so child processes started by the tests can
    // read the password too. TearDown removes it so that it does not reach other tests.
    setenv(kPasswordVariable, kPassword, 1);
  }
  void TearDown() override { unsetenv(kPasswordVariable); }

  test::ScratchDir dir_;
  Bytes unsigned_;
  SignSettings settings_;
};

// Signing changes the file, yet the installer's own checksum and the uninstaller it produces must
// stay the same. The test loads both versions and compares them.
TEST_F(Signing, TheSignedFileVerifiesWithTheUnsignedChecksumAndUninstaller) {
  Bytes signed_file = SignInstaller(unsigned_, settings_, dir_ / "setup.exe");
  ASSERT_GT(signed_file.size(), unsigned_.size());
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(signed_file);
  std::unique_ptr<InstallerImage> plain = InstallerImage::Load(unsigned_);
  EXPECT_EQ(image->checksum(), plain->checksum());
  EXPECT_FALSE(plain->signature().present);
  ASSERT_TRUE(image->signature().present);
  EXPECT_TRUE(image->signature().after_data);
  EXPECT_TRUE(image->signature().inside_file);
  // The signature has to start at or after the end of the unsigned file, so no installer data is
  // moved or overwritten.
  EXPECT_GE(image->signature().offset, unsigned_.size());

  // Only the two header fields changed before the signature.
  SigningFields f = FindSigningFields(unsigned_.data(), 4096);
  Bytes head(signed_file.begin(), signed_file.begin() + static_cast<std::ptrdiff_t>(unsigned_.size()));
  // Shows first that signing did alter the header; otherwise the comparison after zeroing would
  // prove nothing. Zeroing restores equality only because both fields are zero in the unsigned
  // file.
  EXPECT_NE(head, unsigned_);
  ZeroSigningFields(head.data(), static_cast<int32_t>(head.size()), 0, f);
  EXPECT_EQ(head, unsigned_);

  // The uninstaller it writes is the unsigned installer's, byte for byte.
  EXPECT_EQ(UninstallerOf(*image)->file(), UninstallerOf(*plain)->file());

  VerifyReport report = VerifyInstaller(signed_file);
  EXPECT_TRUE(report.ok());
  // rfind with position 0 tests for a prefix: the note must begin with these words.
  EXPECT_NE(std::find_if(report.notes.begin(), report.notes.end(),
                         [](const std::string& n) { return n.rfind("signed: certificate table of", 0) == 0; }),
            report.notes.end());

  // The external check agrees.
  test::ProgramResult checked =
      test::RunProgram({"/usr/bin/osslsigncode", "verify", "-CAfile", dir_ / "cert.pem", "-in", [&] {
                          // The lambda runs while the argument list is being built, so the file is
                          // on disk before osslsigncode starts.
                          writer::WriteFile(dir_ / "signed.exe", signed_file);
                          return dir_ / "signed.exe";
                        }()});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
}

TEST_F(Signing, ThePasswordIsNeverAnArgument) {
  // Covers both sources of the password. For the file case the variable's name is cleared, so that
  // exactly one source is set.
  for (bool from_file : {false, true}) {
    SignSettings s = settings_;
    if (from_file) {
      s.password_env.clear();
      s.password_file = dir_.Write("password.txt", kPassword);
    }
    // Only the argument list is examined in this loop and nothing is signed, so the address is
    // never contacted.
    s.timestamp_url = "http://timestamp.example";
    std::vector<std::string> args = SignArguments(s, "in.exe", "out.exe");
    for (const std::string& a : args) EXPECT_EQ(a.find(kPassword), std::string::npos) << a;
    // With -readpass osslsigncode reads the password from a file, while -pass would put it on the
    // command line, where other processes could see it.
    EXPECT_NE(std::find(args.begin(), args.end(), "-readpass"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "-ts"), args.end());
    EXPECT_EQ(std::find(args.begin(), args.end(), "-pass"), args.end());
  }
  SignSettings from_file = settings_;
  from_file.password_env.clear();
  from_file.password_file = dir_.Write("password.txt", kPassword);
  // Signs for real with the password file. The settings are a new copy without the timestamp
  // address, so no network is needed.
  EXPECT_TRUE(InstallerImage::Load(SignInstaller(unsigned_, from_file, dir_ / "setup.exe"))->signature().present);
}

TEST_F(Signing, FailuresSayWhatIsWrong) {
  struct Case {
    const char* name;
    // Changes a copy of the working settings, so each case has exactly one fault.
    std::function<void(SignSettings&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"variable not set", [](SignSettings& s) { s.password_env = "QUOLVERA_NO_SUCH_VARIABLE"; },
       "QUOLVERA_NO_SUCH_VARIABLE is not set"},
      {"wrong password", [&](SignSettings& s) { s.password_env = "QUOLVERA_WRONG_PASSWORD"; }, "osslsigncode failed"},
      {"certificate missing", [](SignSettings& s) { s.certificate = "/nonexistent/cert.pem"; }, "osslsigncode failed"},
  };
  // Set before the loop because the wrong password case only names this variable; it must exist,
  // or the case would fail as a variable that is not set.
  setenv("QUOLVERA_WRONG_PASSWORD", "not-the-password", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignSettings s = settings_;
    c.change(s);
    try {
      SignInstaller(unsigned_, s, dir_ / "setup.exe");
      // Reached only when signing did not throw. It records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << "signed";
    } catch (const UserError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // The error may quote what osslsigncode printed, but the password must not appear in it.
      EXPECT_EQ(std::string(e.what()).find("not-the-password"), std::string::npos) << e.what();
    }
  }
  unsetenv("QUOLVERA_WRONG_PASSWORD");
}

TEST_F(Signing, TheBuildCommandSignsFromTheManifestOrTheCommandLine) {
  // The certificate and key are given by bare names and are found beside the manifest, although
  // the tool is not started in that directory by the test.
  dir_.Write("sign.toml", std::string(kProduct) +
                              "[sign]\ncertificate = \"cert.pem\"\nkey = \"key.pem\"\n"
                              "password_env = \"" +
                              kPasswordVariable + "\"\n");
  test::ProgramResult from_manifest =
      test::RunProgram({test::ToolPath(), "build", dir_ / "sign.toml", "-o", dir_ / "a.exe", "--no-progress"});
  ASSERT_EQ(from_manifest.exit_code, 0) << from_manifest.err;
  // This build runs without -q because the summary line is what the test reads.
  EXPECT_NE(from_manifest.out.find(", signed,"), std::string::npos) << from_manifest.out;
  EXPECT_TRUE(InstallerImage::Load(writer::ReadFile(dir_ / "a.exe"))->signature().present);

  // The same manifest with --no-sign gives an unsigned file, so the option wins over the [sign]
  // table.
  test::ProgramResult skipped =
      test::RunProgram({test::ToolPath(), "build", dir_ / "sign.toml", "-o", dir_ / "b.exe", "-q", "--no-sign"});
  ASSERT_EQ(skipped.exit_code, 0) << skipped.err;
  EXPECT_FALSE(InstallerImage::Load(writer::ReadFile(dir_ / "b.exe"))->signature().present);

  dir_.Write("plain.toml", kProduct);
  // The manifest says nothing about signing here; naming the certificate and key is enough,
  // without --sign. The result is then inspected and extracted to show that both commands accept a
  // signed file.
  test::ProgramResult from_options =
      test::RunProgram({test::ToolPath(), "build", dir_ / "plain.toml", "-o", dir_ / "c.exe", "-q", "--certificate",
                        dir_ / "cert.pem", "--key", dir_ / "key.pem", "--password-env", kPasswordVariable});
  ASSERT_EQ(from_options.exit_code, 0) << from_options.err;
  test::ProgramResult inspected = test::RunProgram({test::ToolPath(), "inspect", dir_ / "c.exe"});
  EXPECT_NE(inspected.out.find("  signature           certificate table of "), std::string::npos) << inspected.out;
  test::ProgramResult extracted = test::RunProgram({test::ToolPath(), "extract", dir_ / "c.exe", "-d", dir_ / "out"});
  EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
  EXPECT_NE(extracted.out.find("signature: certificate table of "), std::string::npos) << extracted.out;
  EXPECT_EQ(test::ReadText(dir_ / "out/$INSTDIR/readme.txt"), "read me");

  // Asking for a signature with no certificate or key anywhere must fail and leave no output file,
  // so an unsigned installer cannot be mistaken for a signed one.
  test::ProgramResult nothing =
      test::RunProgram({test::ToolPath(), "build", dir_ / "plain.toml", "-o", dir_ / "d.exe", "-q", "--sign"});
  EXPECT_NE(nothing.exit_code, 0);
  EXPECT_NE(nothing.err.find("signing needs a certificate and a key"), std::string::npos) << nothing.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "d.exe"));
}

// A signed build carries its uninstaller signed: the success hook writes it
// over the one the stub makes. It is the stub's uninstaller byte for byte
// but for the signature, and verify checks it.
TEST_F(Signing, ASignedBuildCarriesItsUninstallerSigned) {
  Manifest manifest = test::ReadManifestIn(dir_, kProduct);
  BuildResult result = BuildSignedInstaller(manifest, test::Stub(), {}, settings_, dir_ / "setup.exe");
  ASSERT_TRUE(result.signed_uninstaller);
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(result.installer);
  ASSERT_TRUE(image->signature().present);
  const ScriptView& v = image->view();
  const InstructionRange hook = v.install->success_hook;
  ASSERT_GE(hook.end - hook.first, kCarriedUninstallerSteps);
  EXPECT_EQ(v.instructions[hook.first].opcode, OP_SET_OUTPUT_DIR);
  const Instruction& extract = v.instructions[hook.first + 1];
  ASSERT_EQ(extract.opcode, OP_EXTRACT_FILE);
  EXPECT_STREQ(image->Text(extract.params[1]), "uninstall.exe");
  EXPECT_EQ(extract.params[0], 2);  // "try": the stub's own stays if it cannot be replaced

  Bytes carried = image->BlockContent(extract.params[2]);
  Bytes written = UninstallerOf(*image)->file();
  ASSERT_GT(carried.size(), written.size());
  EXPECT_TRUE(InstallerImage::Load(carried)->signature().present);
  Bytes head(carried.begin(), carried.begin() + static_cast<std::ptrdiff_t>(written.size()));
  SigningFields f = FindSigningFields(written.data(), 4096);
  ZeroSigningFields(head.data(), static_cast<int32_t>(head.size()), 0, f);
  EXPECT_EQ(head, written);
  // The uninstaller is the one an unsigned build writes.
  EXPECT_EQ(written, UninstallerOf(*InstallerImage::Load(unsigned_))->file());
  std::string carried_path = dir_.Write("carried.exe", std::string(carried.begin(), carried.end()));
  test::ProgramResult checked =
      test::RunProgram({"/usr/bin/osslsigncode", "verify", "-CAfile", dir_ / "cert.pem", "-in", carried_path});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;

  VerifyReport report = VerifyInstaller(result.installer);
  EXPECT_TRUE(report.ok());
  EXPECT_NE(std::find_if(report.notes.begin(), report.notes.end(),
                         [](const std::string& n) {
                           return n.rfind("the carried uninstaller uninstall.exe: signed (certificate table of", 0) ==
                                  0;
                         }),
            report.notes.end());

  // Without an uninstaller there is nothing to carry.
  std::string bare = kProduct;
  bare.erase(bare.find("[uninstaller]"));
  BuildResult plain =
      BuildSignedInstaller(test::ReadManifestIn(dir_, bare), test::Stub(), {}, settings_, dir_ / "bare.exe");
  EXPECT_FALSE(plain.signed_uninstaller);
  EXPECT_TRUE(InstallerImage::Load(plain.installer)->signature().present);
}

// verify checks a carried uninstaller: a file that is no installer is the
// publisher's own, the stub's uninstaller unsigned is refused once the
// installer is signed, and another installer is refused at once.
TEST_F(Signing, VerifyChecksACarriedUninstaller) {
  Bytes written = UninstallerOf(*InstallerImage::Load(unsigned_))->file();
  dir_.Write("unsigned-uninstall.exe", std::string(written.begin(), written.end()));
  writer::WriteFile(dir_ / "other-installer.exe", unsigned_);
  auto carrying = [&](const std::string& source) {
    return test::ReadManifestIn(dir_, std::string(kProduct) +
                                          "[hooks]\nsuccess = [\n  { op = \"set_output_dir\", dir = '$INSTDIR' },\n"
                                          "  { op = \"extract_file\", name = \"uninstall.exe\", source = \"" +
                                          source + "\" },\n]\n");
  };
  auto has_note = [](const VerifyReport& r, const std::string& start) {
    return std::any_of(r.notes.begin(), r.notes.end(), [&](const std::string& n) { return n.rfind(start, 0) == 0; });
  };
  VerifyReport own = VerifyInstaller(BuildInstaller(carrying("readme.txt"), test::Stub(), {}).installer);
  EXPECT_TRUE(own.ok());
  EXPECT_TRUE(has_note(own, "the success hook writes a file of its own over the uninstaller"));

  Bytes with_unsigned = BuildInstaller(carrying("unsigned-uninstall.exe"), test::Stub(), {}).installer;
  VerifyReport before_signing = VerifyInstaller(with_unsigned);
  EXPECT_TRUE(before_signing.ok());
  EXPECT_TRUE(has_note(before_signing, "the carried uninstaller uninstall.exe: not signed"));
  try {
    SignInstaller(with_unsigned, settings_, dir_ / "setup.exe");
    ADD_FAILURE() << "signed";
  } catch (const UserError& e) {
    EXPECT_NE(std::string(e.what()).find("the carried uninstaller uninstall.exe is not signed"), std::string::npos)
        << e.what();
  }

  try {
    BuildInstaller(carrying("other-installer.exe"), test::Stub(), {});
    ADD_FAILURE() << "built";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("the carried uninstaller uninstall.exe is not the uninstaller this installer "
                                         "writes"),
              std::string::npos)
        << e.what();
  }
}

// A signer of the publisher's own: a shell script in the scratch folder that
// gets the installer's path as $1 (from "{file}") and signs it in place with
// osslsigncode, doing `extra` before or after.
class SignerCommand : public Signing {
 protected:
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = dir_.Write(name, "#!/bin/sh\nset -e\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }
  // Signs $1 in place with the test certificate.
  std::string SignInPlace() const {
    return "osslsigncode sign -certs '" + settings_.certificate + "' -key '" + settings_.key +
           "' -pass \"$QUOLVERA_HOST_TEST_KEY_PASSWORD\" -h sha256 -in \"$1\" -out \"$1.out\" >/dev/null\n"
           "mv \"$1.out\" \"$1\"\n";
  }
  SignSettings Command(std::vector<std::string> command) const {
    SignSettings s;
    s.command = std::move(command);
    return s;
  }
};

TEST_F(SignerCommand, AScriptAroundOsslsigncodeSignsLikeTheBuiltInSigner) {
  // The script drops its first argument, a flag as a signing client takes.
  std::string signer = Script("sign.sh", "shift\n" + SignInPlace());
  Bytes by_command = SignInstaller(unsigned_, Command({signer, "--token=unused", "{file}"}), dir_ / "setup.exe");
  Bytes built_in = SignInstaller(unsigned_, settings_, dir_ / "setup.exe");
  ASSERT_GT(by_command.size(), unsigned_.size());
  // The same bytes but for the signature's own time and random parts: the same
  // size and the same installer before it.
  EXPECT_EQ(by_command.size(), built_in.size());
  EXPECT_TRUE(VerifyInstaller(by_command).ok());
  EXPECT_TRUE(InstallerImage::Load(by_command)->signature().present);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "setup.exe.signed"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "setup.exe.unsigned"));
}

TEST_F(SignerCommand, WhatASignerBreaksIsNamed) {
  // The offsets a damaging signer writes at: a byte of the installer data
  // (the file's last byte before signing), a byte of the stub's code, and
  // the padding before the certificate table.
  const size_t last = unsigned_.size() - 1;
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  auto poke = [](size_t offset) {
    return "printf '\\125' | dd of=\"$1\" bs=1 seek=" + std::to_string(offset) + " conv=notrunc 2>/dev/null\n";
  };
  const Case cases[] = {
      {"a data byte damaged", poke(last) + SignInPlace(),
       "changed 1 byte that signing must leave alone, the first at file offset 0x"},
      {"a stub byte damaged", poke(0x400) + SignInPlace(), "in the stub;"},
      {"exits nonzero", "echo 'token expired' >&2\nexit 3\n", "failed (exited with status 3)"},
      {"signs nothing", "true\n", "left the installer unsigned"},
      {"cuts the file", SignInPlace() + "truncate -s 1000 \"$1\"\n", "cut the installer short: 1000 bytes of"},
      {"appends after the certificate", SignInPlace() + "printf 'tail' >> \"$1\"\n",
       "it must start right after the installer's"},
      {"removes the file", "rm \"$1\"\n", "left no signed file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string signer = Script("bad.sh", c.body);
    try {
      SignInstaller(unsigned_, Command({signer, "{file}"}), dir_ / "setup.exe");
      ADD_FAILURE() << "accepted";
    } catch (const UserError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(signer), std::string::npos) << e.what();
    }
  }
  // The data byte's message names its offset and place.
  try {
    SignInstaller(unsigned_, Command({Script("bad.sh", poke(last) + SignInPlace()), "{file}"}), dir_ / "setup.exe");
  } catch (const UserError& e) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "0x%zX in the installer data", last);
    EXPECT_NE(std::string(e.what()).find(offset), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "setup.exe.signed"));
}

TEST_F(SignerCommand, TheCommandsArgumentsNeverReachTheMessages) {
  // A signer that prints its arguments back before failing, as a client with
  // a verbose error might; the token is blanked, the program is named.
  const std::string token = "s3cr3t-token-value";
  std::string signer = Script("echo.sh", "echo \"called with $*\"\nexit 1\n");
  try {
    SignInstaller(unsigned_, Command({signer, "--token", token, "--key-id=" + token, "{file}"}), dir_ / "setup.exe");
    ADD_FAILURE() << "accepted";
  } catch (const UserError& e) {
    std::string message = e.what();
    EXPECT_EQ(message.find(token), std::string::npos) << message;
    EXPECT_NE(message.find("called with"), std::string::npos) << message;
    EXPECT_NE(message.find(signer + " failed"), std::string::npos) << message;
  }
  try {
    SignInstaller(unsigned_, Command({dir_ / "no-such-signer", "{file}"}), dir_ / "setup.exe");
    ADD_FAILURE() << "accepted";
  } catch (const UserError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot run the signer " + dir_ / "no-such-signer"), std::string::npos)
        << e.what();
  }
}

TEST(SignCommandLine, SplitsLikeAShellWithoutItsExpansions) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"signer {file}", {"signer", "{file}"}},
      {"  signer\t--flag   {file} ", {"signer", "--flag", "{file}"}},
      {"'C:\\Program Files\\signer.exe' \"{file}\"", {"C:\\Program Files\\signer.exe", "{file}"}},
      {"s --name=\"a \\\"b\\\" c\" --x='$HOME' {file}", {"s", "--name=a \"b\" c", "--x=$HOME", "{file}"}},
      {"s ''", {"s", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitSignCommand(c.line), c.words) << c.line;
  for (const char* bad : {"", "   ", "s 'open", "s \"open"}) EXPECT_THROW(SplitSignCommand(bad), UserError) << bad;
  EXPECT_EQ(SignCommandFor({"s", "--in={file}", "{file}", "{file}"}, "/t/a.exe"),
            (std::vector<std::string>{"s", "--in=/t/a.exe", "/t/a.exe", "/t/a.exe"}));
}

TEST_F(SignerCommand, TheBuildCommandTakesTheSignerFromTheManifestOrTheCommandLine) {
  Script("tools/sign.sh", SignInPlace());
  dir_.Write("cmd.toml", std::string(kProduct) + "[sign]\ncommand = [\"tools/sign.sh\", \"{file}\"]\n");
  test::ProgramResult from_manifest =
      test::RunProgram({test::ToolPath(), "build", dir_ / "cmd.toml", "-o", dir_ / "a.exe", "--no-progress"});
  ASSERT_EQ(from_manifest.exit_code, 0) << from_manifest.err;
  EXPECT_NE(from_manifest.out.find(", signed,"), std::string::npos) << from_manifest.out;
  EXPECT_TRUE(InstallerImage::Load(writer::ReadFile(dir_ / "a.exe"))->signature().present);

  std::string failing = Script("fail.sh", "exit 7\n");
  dir_.Write("plain.toml", kProduct);
  test::ProgramResult refused =
      test::RunProgram({test::ToolPath(), "build", dir_ / "plain.toml", "-o", dir_ / "b.exe", "-q", "--sign-command",
                        "'" + failing + "' --secret=hunter22 {file}"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("failed (exited with status 7)"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("hunter22"), std::string::npos) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b.exe"));

  // The command line's signer goes over the manifest's.
  test::ProgramResult over = test::RunProgram({test::ToolPath(), "build", dir_ / "cmd.toml", "-o", dir_ / "c.exe", "-q",
                                               "--sign-command", failing + " {file}"});
  EXPECT_NE(over.err.find("failed (exited with status 7)"), std::string::npos) << over.err;

  struct Case {
    std::vector<std::string> extra;
    const char* message;
  };
  const Case cases[] = {
      {{"--sign-command", failing}, "--sign-command names the installer to sign with an argument holding {file}"},
      {{"--sign-command", failing + " {file}", "--certificate", dir_ / "cert.pem"}, "its settings go into the command"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {test::ToolPath(), "build", dir_ / "plain.toml", "-o", dir_ / "d.exe", "-q"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    test::ProgramResult r = test::RunProgram(argv);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace quolvera::tool
