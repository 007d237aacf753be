// A signed build: the installer and the uninstaller it installs, both signed;
// and an unsigned one whose uninstaller has an icon of its own.
//
// The stub writes the uninstaller on the user's machine from its own bytes,
// so however the installer was signed, that file would carry no signature.
// A signed build therefore makes the uninstaller here too, byte for byte as
// the stub will write it (UninstallerOf), signs it with the same signer, and
// carries it in the installer: the success hook begins by writing it over the
// one the stub wrote ("try": if it cannot be replaced, the unsigned one
// stays, which works the same). The stub is not changed.
//
//   build 1 -> uninstaller U (as the stub writes it) -> sign U -> U'
//   build 2 = build 1 + success hook [set_output_dir $INSTDIR, extract_file U']
//   check: build 2's uninstaller is U again -> sign build 2
#pragma once

#include <string>

#include "builder.h"
#include "manifest.h"

namespace quolvera::tool {

// The success hook's first steps in a signed build (verify finds the carried
// uninstaller by them).
constexpr int kCarriedUninstallerSteps = 2;

// Builds and signs the installer, and, when the manifest has an uninstaller,
// the uninstaller it carries. work_path names the temporary files (the output's path).
BuildResult BuildSignedInstaller(const Manifest& manifest, const writer::Bytes& stub, const BuildOptions& options,
                                 const SignSettings& signing, const std::string& work_path);

// An unsigned build. An uninstaller with an icon file of its own
// ([uninstaller] icon with more than the 744-byte image) is carried the same
// way: the stub writes its uninstaller from its own bytes, whose icons are
// the product's, so the build makes the uninstaller as the stub of a product
// with the uninstaller's icon writes it and carries that one.
BuildResult BuildInstallerAndUninstaller(const Manifest& manifest, const writer::Bytes& stub,
                                         const BuildOptions& options);

}  // namespace quolvera::tool
