// Reads and rewrites the resources of a PE32 image: the tool gives the stub
// the product's version information, icon and application manifest before it
// appends the installer data. Host only.
//
// What the rewrite assumes of the image, and refuses with a PeError when it
// does not hold (nothing is ever written half-way):
//   - a PE32 image without a certificate table, a COFF symbol table or bytes
//     after its last section (sign and append only after the build);
//   - the resource directory starts its own section, and that section is the
//     last one, or is followed only by the base relocation section, which is
//     moved up behind the new resource section;
//   - no other data directory points into those sections;
//   - the resource tree uses numeric ids only, three levels deep.
// The new resource section keeps its address; SizeOfImage, SizeOfInitializedData,
// the resource and relocation directory entries and the section headers are
// updated, and the optional header's CheckSum field is left zero.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quolvera::writer {

class PeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Resource {
  uint32_t type = 0;
  uint32_t id = 0;
  uint32_t language = 0;
  std::vector<uint8_t> data;
};

constexpr uint32_t kResourceTypeIcon = 3;
constexpr uint32_t kResourceTypeGroupIcon = 14;
constexpr uint32_t kResourceTypeVersion = 16;
constexpr uint32_t kResourceTypeManifest = 24;

// Every resource of the image, in directory order (type, id, language).
std::vector<Resource> ReadResources(std::span<const uint8_t> pe);

// The image with its resource section rebuilt from resources (sorted here).
std::vector<uint8_t> ReplaceResources(std::span<const uint8_t> pe, std::vector<Resource> resources);

// The file offset of the optional header's CheckSum field.
size_t CheckSumFieldOffset(std::span<const uint8_t> pe);

}  // namespace quolvera::writer
