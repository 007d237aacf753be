// Reading a manifest file into a Manifest: TOML syntax, every table's keys and
// value types, the files its patterns name, and its raw steps. The first
// problem found is thrown as a ManifestError naming file, line and column.
#pragma once

#include <string>

#include "manifest.h"
#include "manifest_vars.h"

namespace quolvera::tool {

// defines are the command line's `--define NAME=VALUE` (manifest_vars.h).
Manifest ReadManifest(const std::string& path, const Defines& defines = {});

// The same for a manifest held in memory; relative paths in it start at base_dir.
Manifest ReadManifestText(const std::string& text, const std::string& name, const std::string& base_dir,
                          const Defines& defines = {});

}  // namespace quolvera::tool
