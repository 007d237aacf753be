// Signing with osslsigncode: the arguments (never a password), the signed
// file's checksum, signature report and uninstaller, and the failures a
// publisher meets (no password variable, a wrong password, no certificate).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "cli_test_support.h"
#include "contents.h"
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

}  // namespace
}  // namespace quolvera::tool
