// Runs the signer on a built installer and checks what comes back.
#include "signer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "child_process.h"
#include "errors.h"
#include "installer_image.h"
#include "signing_fields.h"
#include "verify.h"

namespace quolvera::tool {
namespace {

const char kBuiltInSigner[] = "osslsigncode";
const char kFilePlaceholder[] = "{file}";
constexpr size_t kCertificateAlignment = 8;

std::string Hex(size_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zX", value);
  return text;
}

// The signer's messages with every argument of its command blanked out but
// the program and the installer's path: a token or a password given as an
// argument must not reach our output even when the signer prints it back.
std::string Redacted(std::string output, const std::vector<std::string>& argv, const std::string& file) {
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& secret = argv[i];
    if (secret.size() < 3 || secret == file) continue;
    for (size_t at; (at = output.find(secret)) != std::string::npos;) output.replace(at, secret.size(), "***");
  }
  return output;
}

// Runs one signer command; throws with its own message when it cannot be
// started or does not end with status 0. Only the program's name is shown,
// never its arguments. The publisher's command may carry a token, so its
// arguments are blanked out of the messages; osslsigncode's never hold the
// password, and its messages name the files it could not read.
void RunSigner(const std::vector<std::string>& argv, const std::string& input, const std::string& file,
               bool publishers_command) {
  ChildResult run = RunChild(argv, input);
  const std::string& program = argv[0];
  if (!run.started) {
    throw UserError("cannot run the signer " + program + " (" + run.start_error + ")" +
                    (publishers_command ? ""
                                        : "; install it (Debian package osslsigncode) or sign in a second step, see "
                                          "docs/signing.md"));
  }
  if (run.ok()) return;
  std::string what = run.exited ? "exited with status " + std::to_string(run.exit_code)
                                : "was ended by signal " + std::to_string(run.exit_code);
  std::string output = publishers_command ? Redacted(run.output, argv, file) : run.output;
  throw UserError(program + " failed (" + what + "); the installer was not written" +
                  (output.empty()       ? std::string()
                   : publishers_command ? "; its messages (arguments blanked out):\n" + output
                                        : "; its messages:\n" + output));
}

// Where a changed byte lies, for the message.
std::string PlaceOf(size_t offset, const SigningFields& fields, int32_t data_start) {
  if (fields.checksum_at >= 0 && offset < static_cast<size_t>(fields.certificate_at) + kPeCertificateEntrySize) {
    return "the stub's PE header";
  }
  return offset < static_cast<size_t>(data_start) ? "the stub" : "the installer data";
}

}  // namespace

std::vector<std::string> SignArguments(const SignSettings& s, const std::string& input, const std::string& output) {
  std::vector<std::string> args = {"sign"};
  if (!s.pkcs12.empty()) {
    args.insert(args.end(), {"-pkcs12", s.pkcs12});
  } else {
    args.insert(args.end(), {"-certs", s.certificate, "-key", s.key});
  }
  if (!s.password_file.empty()) args.insert(args.end(), {"-readpass", s.password_file});
  // Through a pipe on stdin; /dev/stdin rather than "-", which older versions
  // of osslsigncode take for a file name. Windows has no such name.
  if (!s.password_env.empty()) {
#ifdef _WIN32
    throw UserError("on Windows osslsigncode cannot read the key password from a pipe: give it in a file "
                    "(--password-file or 'password_file'), or sign with your own signer (--sign-command, see "
                    "docs/signing.md)");
#endif
    args.insert(args.end(), {"-readpass", "/dev/stdin"});
  }
  args.insert(args.end(), {"-h", "sha256"});
  if (!s.description.empty()) args.insert(args.end(), {"-n", s.description});
  if (!s.url.empty()) args.insert(args.end(), {"-i", s.url});
  if (!s.timestamp_url.empty()) args.insert(args.end(), {"-ts", s.timestamp_url});
  args.insert(args.end(), {"-in", input, "-out", output});
  return args;
}

std::vector<std::string> SplitSignCommand(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c != '\'' && c != '"') {
      word += c;
      continue;
    }
    size_t end = i + 1;
    for (; end < line.size() && line[end] != c; ++end) {
      if (c == '"' && line[end] == '\\' && end + 1 < line.size() && (line[end + 1] == '"' || line[end + 1] == '\\')) {
        ++end;
      }
      word += line[end];
    }
    if (end == line.size()) throw UserError(std::string("the signer command has an unclosed ") + c);
    i = end;
  }
  if (in_word) words.push_back(std::move(word));
  if (words.empty()) throw UserError("the signer command is empty");
  return words;
}

std::vector<std::string> SignCommandFor(const std::vector<std::string>& command, const std::string& file) {
  std::vector<std::string> argv = command;
  for (size_t i = 1; i < argv.size(); ++i) {
    for (size_t at = 0; (at = argv[i].find(kFilePlaceholder, at)) != std::string::npos; at += file.size()) {
      argv[i].replace(at, sizeof kFilePlaceholder - 1, file);
    }
  }
  return argv;
}

void CheckSignedInstaller(const writer::Bytes& unsigned_file, const writer::Bytes& signed_file,
                          const std::string& signer) {
  const std::string who = "the signer " + signer;
  if (signed_file.size() < unsigned_file.size()) {
    throw UserError(who + " cut the installer short: " + std::to_string(signed_file.size()) + " bytes of " +
                    std::to_string(unsigned_file.size()));
  }
  std::unique_ptr<InstallerImage> plain = InstallerImage::Load(unsigned_file);
  const SigningFields fields = FindSigningFields(unsigned_file.data(), plain->data_header_offset());
  writer::Bytes before = unsigned_file;
  writer::Bytes after(signed_file.begin(), signed_file.begin() + static_cast<std::ptrdiff_t>(unsigned_file.size()));
  ZeroSigningFields(before.data(), static_cast<int32_t>(before.size()), 0, fields);
  ZeroSigningFields(after.data(), static_cast<int32_t>(after.size()), 0, fields);
  size_t changed = 0, first = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i] && changed++ == 0) first = i;
  }
  if (changed > 0) {
    throw UserError(who + " changed " + std::to_string(changed) + " byte" + (changed == 1 ? "" : "s") +
                    " that signing must leave alone, the first at file offset " + Hex(first) + " in " +
                    PlaceOf(first, fields, plain->data_base()) +
                    "; a signer may write only the PE CheckSum and the certificate-table entry and append the "
                    "certificate table");
  }
  uint32_t offset = 0, size = 0;
  if (!ReadCertificateEntry(signed_file.data(), plain->data_header_offset(), &offset, &size)) {
    throw UserError(who + " left the installer unsigned (its certificate-table entry is empty)");
  }
  const size_t end = static_cast<size_t>(offset) + size;
  if (offset < unsigned_file.size() || offset - unsigned_file.size() >= kCertificateAlignment ||
      end != signed_file.size()) {
    throw UserError(who + " wrote a certificate table at file offset " + Hex(offset) + " of " + std::to_string(size) +
                    " bytes; it must start right after the installer's " + std::to_string(unsigned_file.size()) +
                    " bytes (padded to 8) and end the file of " + std::to_string(signed_file.size()) + " bytes");
  }
  for (size_t i = unsigned_file.size(); i < offset; ++i) {
    if (signed_file[i] != 0) throw UserError(who + " wrote a byte other than zero into the padding at " + Hex(i));
  }
  VerifyReport report = VerifyInstaller(signed_file);
  if (!report.ok()) throw UserError(who + " broke the installer: " + report.problems.front());
}

writer::Bytes SignInstaller(const writer::Bytes& installer, const SignSettings& settings,
                            const std::string& work_path) {
  const std::string unsigned_path = work_path + ".unsigned";
  const std::string signed_path = work_path + ".signed";
  writer::WriteFile(unsigned_path, installer);
  std::filesystem::remove(signed_path);
  std::string signer;
  try {
    if (!settings.command.empty()) {
      // The publisher's signer signs a copy in place.
      std::filesystem::rename(unsigned_path, signed_path);
      signer = settings.command[0];
      RunSigner(SignCommandFor(settings.command, signed_path), "", signed_path, true);
    } else {
      std::string password;
      if (!settings.password_env.empty()) {
        const char* value = std::getenv(settings.password_env.c_str());
        if (!value) throw UserError("the key password variable " + settings.password_env + " is not set");
        password = std::string(value) + "\n";
      }
      std::vector<std::string> argv = SignArguments(settings, unsigned_path, signed_path);
      argv.insert(argv.begin(), kBuiltInSigner);
      signer = kBuiltInSigner;
      try {
        RunSigner(argv, password, signed_path, false);
      } catch (...) {
        std::fill(password.begin(), password.end(), '\0');
        throw;
      }
      std::fill(password.begin(), password.end(), '\0');
    }
  } catch (...) {
    std::filesystem::remove(unsigned_path);
    std::filesystem::remove(signed_path);
    throw;
  }
  std::filesystem::remove(unsigned_path);
  std::error_code ec;
  writer::Bytes signed_file;
  if (std::filesystem::is_regular_file(signed_path, ec)) signed_file = writer::ReadFile(signed_path);
  std::filesystem::remove(signed_path, ec);
  if (signed_file.empty()) throw UserError("the signer " + signer + " left no signed file");
  CheckSignedInstaller(installer, signed_file, signer);
  return signed_file;
}

}  // namespace quolvera::tool
