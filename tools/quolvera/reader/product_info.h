// What an installer's stub says of the product to Windows, read back from its
// resources for `quolvera inspect`: the version information's texts, the
// execution level its manifest asks for, and the images of its icon.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quolvera::tool {

struct ProductInfo {
  std::vector<std::pair<std::string, std::string>> texts;  // key and text (UTF-8), in stored order
  std::string execution_level;                             // empty: no manifest says
  std::vector<std::string> icons;                          // "32x32 4-bit", in group order
  std::string damage;  // why the resources of a PE image cannot be read; empty when they can
};

// Nothing is found in a file whose resources cannot be read; for a PE image
// the reason is kept in damage (a stub that is no PE image has no resources).
ProductInfo ReadProductInfo(std::span<const uint8_t> file);

}  // namespace quolvera::tool
