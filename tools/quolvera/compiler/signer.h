// Signing a built installer with osslsigncode. Signing writes two fields of
// the stub's PE header and appends the signature after the installer data;
// the stub's checksum ignores both, so the signed file verifies and installs
// like the unsigned one.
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

// Signs the installer bytes; returns the signed file. Throws UserError when
// osslsigncode is missing or fails (with its messages), when the password
// variable is not set, or when the signed file would not start.
writer::Bytes SignInstaller(const writer::Bytes& installer, const SignSettings& settings, const std::string& work_path);

}  // namespace quolvera::tool
