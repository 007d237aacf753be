// The solid blocks of an LZMA installer (docs/lzma.md): the files of each
// group (a component, or the files no component holds) in one LZMA stream,
// in the order the script extracts them, executables through the x86 branch
// converter; each file is reached through a SolidReference block. The
// script's own order is chosen for ratio: a files entry extracts its files
// by extension, then name (SolidOrderKey), so the stub decodes each block
// once, front to back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "installer_writer.h"

namespace quolvera::tool {

struct SolidFile {
  // The file's bytes; with SolidOptions::release_files, emptied once the
  // last block that holds them has taken them in.
  std::vector<uint8_t>* content;
  std::string name;  // the installed name, for messages
};

// The order of files for ratio: the extension of the name's last part, then
// the whole name, both without case.
std::pair<std::string, std::string> SolidOrderKey(const std::string& name);

struct SolidOptions {
  bool solid = true;  // false: one stream per file
  uint32_t dictionary = 32u << 20;
  int jobs = 0;  // 0: one per processor
  bool release_files = false;  // free each file's bytes once its blocks hold them
};

// A file's place: the index of its block and the SolidReference fields.
struct SolidPlace {
  size_t block;
  uint32_t offset;
  uint32_t size_word;  // the size, with SOLID_X86 for a converted executable
};

struct SolidLayout {
  std::vector<writer::Bytes> blocks;              // DataBlocks, in data-area order
  std::vector<std::vector<SolidPlace>> places;    // per group, per file as given
};

// Compresses the groups' files into solid blocks, their chunks on several
// threads; the result does not depend on their number. A block holds at most
// kSolidBlockContent bytes of content, so a very large group takes several.
constexpr uint64_t kSolidBlockContent = 512ull << 20;
SolidLayout BuildSolidBlocks(const std::vector<std::vector<SolidFile>>& groups, const SolidOptions& options);

// The DataBlock of a SolidReference.
writer::Bytes SolidReferenceBlock(int32_t block_offset, const SolidPlace& place);

}  // namespace quolvera::tool
