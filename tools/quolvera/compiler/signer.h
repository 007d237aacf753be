// Signing a built installer: with osslsigncode (the built-in signer) or with
// the publisher's own signer command. Signing writes two fields of the stub's
// PE header and appends the signature after the installer data; the stub's
// checksum ignores both, so the signed file verifies and installs like the
// unsigned one. Whatever signed it, the result is checked to be exactly that.
#pragma once

#include <string>

#include "installer_writer.h"
#include "manifest.h"

namespace quolvera::tool {

// The osslsigncode arguments for signing input into output (without the
// program name). The key password never appears in them: it is read from
// stdin ("-readpass /dev/stdin") or from the password file.
std::vector<std::string> SignArguments(const SignSettings& settings, const std::string& input,
                                       const std::string& output);

// A signer command given as one line (--sign-command): words split at blanks,
// '...' taken as it is, "..." with \" and \\ inside. Throws UserError on an
// unclosed quote or an empty line.
std::vector<std::string> SplitSignCommand(const std::string& line);

// The command with every "{file}" replaced by the installer's path.
std::vector<std::string> SignCommandFor(const std::vector<std::string>& command, const std::string& file);

// Signs the installer bytes; returns the signed file. Throws UserError when
// the signer is missing or fails (with its messages, from which the command's
// arguments are blanked out), when the password variable is not set, or when
// CheckSignedInstaller refuses the result.
writer::Bytes SignInstaller(const writer::Bytes& installer, const SignSettings& settings, const std::string& work_path);

// Checks what a signer returned against the unsigned installer: the same bytes
// but for the PE CheckSum and the certificate-table entry, then zero padding
// to 8 bytes and the certificate table up to the file's end; and still an
// installer that verifies. Throws UserError naming what `signer` broke.
void CheckSignedInstaller(const writer::Bytes& unsigned_file, const writer::Bytes& signed_file,
                          const std::string& signer);

}  // namespace quolvera::tool
