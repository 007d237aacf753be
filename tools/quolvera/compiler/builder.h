// `quolvera build`: a manifest and a stub in, an installer out. The output
// depends on nothing but the manifest, the files it names (their bytes and
// times) and the stub, so building twice gives the same bytes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "compress.h"
#include "errors.h"
#include "installer_writer.h"
#include "manifest.h"

namespace quolvera::tool {

struct BuildOptions {
  std::optional<writer::Compression> compression;  // overrides the manifest's [build] compression
  std::optional<bool> silent;                      // overrides [wizard] silent
  int zopfli_iterations = 15;
  int jobs = 0;          // compression threads; 0: one per processor
  bool progress = true;  // a progress bar on a terminal for large payloads
  // OriginalFilename in the version information; not the output's name, so
  // that the bytes do not depend on where they are written.
  std::string original_filename = "setup.exe";
};

struct BuildStats {
  size_t files = 0;          // extract_file instructions
  uint64_t file_bytes = 0;   // what they install
  size_t blocks = 0;         // distinct file and registry blocks
  size_t stored_blocks = 0;  // of those, kept uncompressed
  uint64_t block_bytes = 0;  // their size in the installer
  size_t instructions = 0;
  size_t header_length = 0;  // the decompressed script header
  size_t stub_size = 0;      // padded
  writer::Compression compression = writer::Compression::kLibdeflate;
};

struct BuildResult {
  writer::Bytes installer;
  BuildStats stats;
  bool signed_uninstaller = false;  // it carries the uninstaller signed (signed_build.h)
  std::vector<Warning> warnings;    // found while building (a language's fallbacks)
};

BuildResult BuildInstaller(const Manifest& manifest, const writer::Bytes& stub, const BuildOptions& options);

}  // namespace quolvera::tool
