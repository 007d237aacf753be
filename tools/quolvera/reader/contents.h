// What an installer holds beyond its script header: the files its
// instructions extract (with the output directory each one lands in), and the
// uninstaller it carries.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "installer_image.h"

namespace quolvera::tool {

struct InstalledFile {
  int32_t instruction = 0;
  std::string output_dir;  // as stored, $-names unexpanded (ANSI)
  std::string name;        // the stored file name (ANSI)
  std::string path;        // output_dir\name
  int32_t block = -1;
  int32_t overwrite = 0;
  bool has_time = false;
  uint64_t filetime = 0;
};

// Every extract_file in table order. The output directory is followed the way
// the instructions set it (set_output_dir, set_var of $OUTDIR), in table
// order; jumps are not followed.
std::vector<InstalledFile> FilesOf(const InstallerImage& image);

// The uninstaller an installer would write: the stub part with the icon block's
// image in place, followed by the uninstaller data block. Nothing when the
// installer writes none; throws InstallerError when its blocks are unusable.
std::unique_ptr<InstallerImage> UninstallerOf(const InstallerImage& installer);

// Data offset of the UninstallerData block: the one right behind the icon block.
int32_t UninstallerDataOffset(const InstallerImage& installer);

}  // namespace quolvera::tool
