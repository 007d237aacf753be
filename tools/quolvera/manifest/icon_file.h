// An .ico file as the manifest names it: its images, each as the bytes an
// icon resource holds, with the fields its group entry repeats.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quolvera::tool {

struct IconImage {
  uint8_t width = 0, height = 0, colours = 0;  // 0 width or height: 256
  uint16_t planes = 0, bit_count = 0;
  std::vector<uint8_t> data;  // a bitmap (info header, colours, masks) or a PNG

  // The one kind of image that fits the uninstaller's icon slot: 32 x 32,
  // 16 colours, 744 bytes.
  bool IsSmallSixteenColour() const;
};

struct IconFile {
  std::vector<IconImage> images;  // in file order
  std::optional<size_t> SmallSixteenColour() const;
};

// Reads an .ico file's bytes; a problem is returned as its text.
struct IconRead {
  IconFile icon;
  std::string problem;
};
IconRead ParseIconFile(std::span<const uint8_t> bytes);

}  // namespace quolvera::tool
