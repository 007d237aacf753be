// Reading a manifest file into a Manifest: TOML syntax, every table's keys and
// value types, the files its patterns name, and its raw steps. The first
// problem found is thrown as a ManifestError naming file, line and column.
#pragma once

#include <string>

#include "manifest.h"

namespace quolvera::tool {

Manifest ReadManifest(const std::string& path);

// The same for a manifest held in memory; relative paths in it start at base_dir.
Manifest ReadManifestText(const std::string& text, const std::string& name, const std::string& base_dir);

}  // namespace quolvera::tool
