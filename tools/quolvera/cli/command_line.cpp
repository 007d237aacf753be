// The commands and their options. Errors are caught here, by type, and
// become a message on stderr and an exit code.
#include "command_line.h"


#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "builder.h"
#include "check_command.h"
#include "check_report.h"
#include "extract.h"
#include "languages.h"
#include "inspect.h"
#include "installer_image.h"
#include "manifest_reader.h"
#include "product_info.h"
#include "signed_build.h"
#include "signer.h"
#include "tool_files.h"
#include "verify.h"
#include "winget.h"

#ifndef QUOLVERA_VERSION
// Has to be a string literal, because --version joins it to "quolvera " at compile time.
#define QUOLVERA_VERSION "0.0.0"
#endif

namespace quolvera::tool {
namespace {

namespace fs = std::filesystem;

// The stub shipped with the tool (tool_files.h says where it looks): the
// LZMA stub for LZMA installers.
std::string DefaultStubPath(bool lzma) {
  const char* name = lzma ? kLzmaStubName : kStubName;
  std::string found = FindToolFile(name);
  if (found.empty()) {
    throw UserError(std::string("no ") + name + " beside the tool or in its share/quolvera folder (quolvera "
                    "--version says where it looked); name one with --stub");
  }
  return found;
}

// Reads the whole file into memory in binary mode. `what` only serves the message, as in "cannot
// read the stub x.exe". The UserError becomes an exit code in RunCommandLine.
writer::Bytes ReadInput(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UserError(std::string("cannot read the ") + what + " " + path);
  return writer::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Written beside the target and renamed over it, so that a failed build never
// leaves half an installer under the wanted name.
void WriteOutput(const std::string& path, const writer::Bytes& bytes) {
  std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::remove(temporary.c_str());
      throw UserError("cannot write " + path);
    }
  }
  // std::filesystem's rename replaces an existing file on Windows too.
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    std::remove(temporary.c_str());
    throw UserError("cannot write " + path + ": " + ec.message());
  }
}

struct BuildArgs {
  std::string manifest;
  std::string output = "setup.exe";
  std::string stub;
  std::string compression;
  bool silent = false;
  int jobs = 0;
  int zopfli_iterations = 15;
  bool no_progress = false;
  bool quiet = false;
  bool sign = false;
  bool no_sign = false;
  std::vector<std::string> defines;  // NAME=VALUE
  SignSettings signing;  // given on the command line; over the manifest's [sign]
  std::string sign_command;  // the publisher's signer as one line, over the manifest's [sign]
};

// The signing settings of a build: the manifest's [sign] table with what the
// command line gives over it; nothing when the build is not signed.
std::optional<SignSettings> SigningOf(const BuildArgs& args, const Manifest& manifest) {
  if (args.no_sign) return std::nullopt;
  const SignSettings& c = args.signing;
  const bool given = !c.certificate.empty() || !c.key.empty() || !c.pkcs12.empty();
  if (!args.sign && !given && args.sign_command.empty() && !manifest.sign) return std::nullopt;
  if (!args.sign_command.empty()) {
    if (given || !c.password_env.empty() || !c.password_file.empty() || !c.timestamp_url.empty() ||
        !c.description.empty() || !c.url.empty()) {
      throw UserError("--sign-command signs with your own signer; its settings go into the command, not into "
                      "osslsigncode's options");
    }
    SignSettings s;
    s.command = SplitSignCommand(args.sign_command);
    if (!SignCommandNamesFile(s.command)) {
      throw UserError("--sign-command names the installer to sign with an argument holding {file}");
    }
    return s;
  }
  SignSettings s = manifest.sign.value_or(SignSettings{});
  if (given) {
    s.command.clear();
    s.certificate = c.certificate;
    s.key = c.key;
    s.pkcs12 = c.pkcs12;
  }
  if (!s.command.empty()) return s;
  if (!c.password_env.empty() || !c.password_file.empty()) {
    s.password_env = c.password_env;
    s.password_file = c.password_file;
  }
  for (auto [from, to] : {std::pair{&c.timestamp_url, &s.timestamp_url}, {&c.description, &s.description},
                          {&c.url, &s.url}}) {
    if (!from->empty()) *to = *from;
  }
  if (s.pkcs12.empty() && (s.certificate.empty() || s.key.empty())) {
    throw UserError("signing needs a certificate and a key (--certificate and --key, or --pkcs12), or a [sign] "
                    "table in the manifest");
  }
  if (!s.pkcs12.empty() && (!s.certificate.empty() || !s.key.empty())) {
    throw UserError("give either a PKCS#12 file or a certificate and a key, not both");
  }
  return s;
}

int RunBuild(const BuildArgs& args, std::ostream& out, std::ostream& err) {
  auto start = std::chrono::steady_clock::now();
  Defines defines;
  for (const std::string& d : args.defines) {
    auto [name, value] = ParseDefine(d);
    defines.insert_or_assign(name, value);  // the last of one name counts
  }
  Manifest manifest = ReadManifest(args.manifest, defines);
  for (const Warning& w : manifest.warnings) err << w.pos.ToString() << ": warning: " << w.message << "\n";
  BuildOptions options;
  if (!args.compression.empty()) options.compression = writer::ParseCompression(args.compression);
  // An LZMA installer is built on the LZMA stub, any other on the zlib stub.
  const bool lzma = options.compression.value_or(manifest.compression.value_or(writer::Compression::kLibdeflate)) ==
                    writer::Compression::kLzma;
  writer::Bytes stub = ReadInput(args.stub.empty() ? DefaultStubPath(lzma) : args.stub, "stub");
  if (args.silent) options.silent = true;
  options.jobs = args.jobs;
  options.zopfli_iterations = args.zopfli_iterations;
  options.progress = !args.no_progress && !args.quiet;
  std::optional<SignSettings> signing = SigningOf(args, manifest);
  BuildResult result = signing ? BuildSignedInstaller(manifest, stub, options, *signing, args.output)
                               : BuildInstallerAndUninstaller(manifest, stub, options);
  for (const Warning& w : result.warnings) err << w.pos.ToString() << ": warning: " << w.message << "\n";
  WriteOutput(args.output, result.installer);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!args.quiet) {
    const BuildStats& s = result.stats;
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s: %zu bytes: stub %zu, %zu files of %llu bytes in %zu blocks of %llu bytes (%zu stored), "
                  "%zu instructions, %s%s, %.2f s\n",
                  args.output.c_str(), result.installer.size(), s.stub_size, s.files,
                  static_cast<unsigned long long>(s.file_bytes), s.blocks,
                  static_cast<unsigned long long>(s.block_bytes), s.stored_blocks, s.instructions,
                  std::string(writer::CompressionName(s.compression)).c_str(),
                  !signing ? "" : result.signed_uninstaller ? ", signed, with a signed uninstaller" : ", signed", seconds);
    out << line;
  }
  return kExitOk;
}

// Both forms are made from the same loaded image. An installer that cannot be read or loaded ends
// in an exception, which RunCommandLine turns into a message and an exit code.
int RunInspect(const std::string& path, bool json, std::ostream& out) {
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(ReadInput(path, "installer"));
  out << (json ? InspectJson(*image, path).Dump() : InspectText(*image, path));
  return kExitOk;
}

int RunVerify(const std::string& path, bool quiet, std::ostream& out, std::ostream& err) {
  VerifyReport report = VerifyInstaller(ReadInput(path, "installer"));
  // All problems are listed, each on its own line on stderr, and the notes are left out. --quiet
  // has no effect on this branch.
  if (!report.ok()) {
    for (const std::string& p : report.problems) err << path << ": verification failed: " << p << "\n";
    return kExitUserError;
  }
  if (!quiet) {
    for (const std::string& n : report.notes) out << path << ": " << n << "\n";
    out << path << ": ok\n";
  }
  return kExitOk;
}

int RunExtract(const std::string& path, const std::string& directory, bool quiet, bool texts, std::ostream& out,
               std::ostream& err) {
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(ReadInput(path, "installer"));
  if (texts) {
    // Each language's texts as DIRECTORY/texts/CODE.txt.
    for (const LanguageFacts& l : LanguagesOf(*image)) {
      const std::string target = (fs::path(directory) / "texts" / (l.code + ".txt")).string();
      std::error_code ec;
      fs::create_directories(fs::path(target).parent_path(), ec);
      const std::string file = LanguageTextFile(l);
      WriteOutput(target, writer::Bytes(file.begin(), file.end()));
      if (!quiet) out << target << "\n";
    }
  }
  ExtractReport report = ExtractFiles(*image, directory);
  if (!quiet) {
    for (const std::string& w : report.written) out << directory << "/" << w << "\n";
    out << report.written.size() << " files, " << report.bytes << " bytes written below " << directory << "\n";
    out << "signature: " << SignatureText(image->signature()) << "\n";
  }
  for (const std::string& r : report.refused) err << path << ": refused " << r << "\n";
  const std::string damage = ReadProductInfo(image->file()).damage;
  if (!damage.empty()) err << path << ": warning: the stub's resources cannot be read: " << damage << "\n";
  return report.refused.empty() ? kExitOk : kExitUserError;
}

int RunWinget(const std::string& path, WingetOptions options, const std::string& directory, std::ostream& out) {
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(ReadInput(path, "installer"));
  options.installer_name = fs::path(path).filename().string();
  std::vector<WingetFile> files = WingetManifests(*image, options);
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) throw UserError("cannot create the directory " + directory + ": " + ec.message());
  for (const WingetFile& f : files) {
    std::string target = (fs::path(directory) / f.name).string();
    WriteOutput(target, writer::Bytes(f.text.begin(), f.text.end()));
    out << target << "\n";
  }
  return kExitOk;
}

}  // namespace

int RunCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"Builds Quolvera installers from manifests, examines them and checks them under Wine."};
  app.name("quolvera");
  app.set_version_flag("--version", [] { return VersionText(QUOLVERA_VERSION); },
                       "Show the version and which stub and driver the tool found");
  app.require_subcommand(1);

  BuildArgs build_args;
  CLI::App* build = app.add_subcommand("build", "Build an installer from a manifest (see docs/manifest.md).");
  build->add_option("manifest", build_args.manifest, "The manifest (TOML)")->required();
  build->add_option("-o,--output", build_args.output, "The installer to write")->capture_default_str();
  build->add_option("--stub", build_args.stub, "The stub to build on (default: the one shipped with the tool, see --version)");
  build
      ->add_option("-c,--compression", build_args.compression,
                   "none, zlib, libdeflate, zopfli or lzma (default: the manifest's, else libdeflate)")
      ->check(CLI::IsMember({"none", "zlib", "libdeflate", "zopfli", "lzma"}));
  build->add_option("-D,--define", build_args.defines,
                    "NAME=VALUE: the manifest variable ${NAME}, over [vars] and [product] (repeatable)");
  build->add_flag("--silent", build_args.silent, "Build a silent installer whatever the manifest says");
  build->add_option("-j,--jobs", build_args.jobs, "Compression threads (default: one per processor)")
      ->check(CLI::NonNegativeNumber);
  build->add_option("--zopfli-iterations", build_args.zopfli_iterations, "Iterations of zopfli per block")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  build->add_flag("--no-progress", build_args.no_progress, "No progress bar");
  build->add_flag("-q,--quiet", build_args.quiet, "Print nothing but warnings and errors");
  build->add_flag("--sign", build_args.sign,
                  "Sign the installer (settings: [sign] or the options below; see docs/signing.md)");
  build->add_option("--sign-command", build_args.sign_command,
                    "Signing: your own signer as one command line, {file} for the installer it signs in place");
  build->add_flag("--no-sign", build_args.no_sign, "Do not sign, even when the manifest has a [sign] table");
  SignSettings& sign = build_args.signing;
  build->add_option("--certificate", sign.certificate, "Signing: the publisher's certificate (PEM or DER)");
  build->add_option("--key", sign.key, "Signing: the certificate's private key");
  build->add_option("--pkcs12", sign.pkcs12, "Signing: certificate and key in one PKCS#12 file");
  build->add_option("--password-env", sign.password_env,
                    "Signing: the environment variable that holds the key password");
  build->add_option("--password-file", sign.password_file, "Signing: a file that holds the key password");
  build->add_option("--timestamp-url", sign.timestamp_url, "Signing: an RFC 3161 time-stamping server");
  build->add_option("--description", sign.description, "Signing: the description shown with the signature");
  build->add_option("--url", sign.url, "Signing: the web address shown with the signature");

  std::string inspect_path;
  bool inspect_json = false;
  CLI::App* inspect = app.add_subcommand("inspect", "Show everything an installer holds.");
  inspect->add_option("installer", inspect_path, "The installer (or uninstaller)")->required();
  inspect->add_flag("--json", inspect_json, "Write JSON");

  std::string verify_path;
  bool verify_quiet = false;
  CLI::App* verify = app.add_subcommand("verify", "Check an installer's checksum and structure.");
  verify->add_option("installer", verify_path, "The installer (or uninstaller)")->required();
  verify->add_flag("-q,--quiet", verify_quiet, "Print only problems");

  std::string extract_path, extract_dir;
  bool extract_quiet = false, extract_texts = false;
  CLI::App* extract = app.add_subcommand("extract", "Write an installer's files below a directory.");
  extract->add_option("installer", extract_path, "The installer")->required();
  extract->add_option("-d,--directory", extract_dir, "Where the files go")->required();
  extract->add_flag("-q,--quiet", extract_quiet, "Print only problems");
  extract->add_flag("--texts", extract_texts, "Also write each language's texts as texts/CODE.txt");

  std::string winget_path, winget_dir = ".";
  WingetOptions winget_options;
  CLI::App* winget = app.add_subcommand(
      "winget", "Write the winget manifests (version, default locale, installer) of an installer (see docs/winget.md).");
  winget->add_option("installer", winget_path, "The installer")->required();
  winget->add_option("--url", winget_options.url, "Where the installer is downloaded from (InstallerUrl)")->required();
  winget->add_option("--id", winget_options.id, "PackageIdentifier (default: Publisher.Name of the product)");
  winget->add_option("--locale", winget_options.locale, "The default locale")->capture_default_str();
  winget->add_option("--license", winget_options.license, "License")->capture_default_str();
  winget->add_option("--short-description", winget_options.short_description,
                     "ShortDescription (default: the installer's FileDescription)");
  winget->add_option("-d,--directory", winget_dir, "Where the three files go")->capture_default_str();

  check::CheckOptions check_options;
  CLI::App* check_command =
      app.add_subcommand("check", "Install and uninstall an installer in a throwaway Wine prefix and report what it "
                                  "left behind (see docs/check.md).");
  check_command->add_option("installer", check_options.installer, "The installer")->required();
  check_command->add_flag("--json", check_options.json, "Write the report as JSON");
  check_command->add_flag("--wizard", check_options.wizard,
                          "Drive the wizards with their default choices instead of running silently");
  check_command->add_option("--screens", check_options.screens_dir, "Save a PNG picture of every page in this folder");
  check_command->add_flag("--keep", check_options.keep, "Keep the prefix and the logs (the folder is named on stderr)");
  check_command->add_option("--timeout", check_options.timeout, "Seconds the install and the uninstall may each take")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 3600.0));
  check_command->add_option("--stage", check_options.stages,
                            "HOSTFILE=C:\\PATH: put a file into the prefix before the install (repeatable)");
  check_command->add_flag("--fresh-prefix", check_options.fresh_prefix,
                          "Make a new prefix with wineboot instead of copying the cached template");
  check_command->add_option("--args", check_options.args,
                            "Switches for the installer, after /silent (\"/dir=C:\\Apps\\Tool\", /log=...)");
  check_command->add_option("--upgrade-from", check_options.upgrade_from,
                            "Install this older installer first, then the installer over it (an upgrade)");
  check_command->add_option("--type", check_options.install_type,
                            "Choose this install type on the wizard's components page (implies --wizard)");
  check_command->add_flag("-q,--quiet", check_options.quiet, "No progress lines on stderr");
  check_command->add_option("--arch", check_options.arch,
                            "The Windows of the prefix: x86 (32-bit) or x64 (64-bit); default: the installer's "
                            "architecture")
      ->check(CLI::IsMember({"x86", "x64"}));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e, out, err);
    if (code == 0) return kExitOk;
    // check's own exit codes give 2 to a failed install; its usage errors are
    // "could not run".
    return argc > 1 && std::string(argv[1]) == "check" ? check::ExitCodeOf(check::Verdict::kCouldNotRun)
                                                      : kExitUsage;
  }
  if (*check_command) return check::RunCheck(check_options, out, err);

  try {
    if (*build) return RunBuild(build_args, out, err);
    if (*inspect) return RunInspect(inspect_path, inspect_json, out);
    if (*verify) return RunVerify(verify_path, verify_quiet, out, err);
    if (*extract) return RunExtract(extract_path, extract_dir, extract_quiet, extract_texts, out, err);
    if (*winget) return RunWinget(winget_path, winget_options, winget_dir, out);
  } catch (const ManifestError& e) {
    err << e.pos().ToString() << ": error: " << e.message() << "\n";
    return kExitUserError;
  } catch (const UserError& e) {
    err << "quolvera: error: " << e.what() << "\n";
    return kExitUserError;
  } catch (const std::exception& e) {
    err << "quolvera: internal error: " << e.what() << "\n";
    return kExitUserError;
  }
  return kExitUsage;
}

}  // namespace quolvera::tool
