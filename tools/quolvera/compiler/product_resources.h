// The stub as the product's own program: its version information, icon and
// application manifest written into its resources. The result is what every
// installer and uninstaller of the product is made of.
#pragma once

#include <string>
#include <vector>

#include "installer_writer.h"
#include "manifest.h"

namespace quolvera::tool {

// The VS_VERSIONINFO resource of the product, or nothing without a version.
std::vector<uint8_t> VersionInfoResource(const Manifest& m, const std::string& original_filename);

// The application manifest (UTF-8 XML).
std::string ApplicationManifest(const Manifest& m);

// The stub with the product's resources. Throws a UserError naming the stub
// when its layout does not allow the rewrite.
writer::Bytes StubForProduct(const Manifest& m, const writer::Bytes& stub, const std::string& original_filename);

}  // namespace quolvera::tool
