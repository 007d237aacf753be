// .ico files: a 6-byte header, 16-byte directory entries, then the images.
#include "icon_file.h"

#include <algorithm>

#include "format.h"

namespace quolvera::tool {
namespace {

// Splits an icon file into separate images, checking every offset against the file's length before
// bytes are copied. Parsing stops at the first problem and returns it as text, so images gathered
// so far count only while that text is empty. The finished images can then be searched for one of
// the fixed small format.
constexpr size_t kFileHeader = 6;
constexpr size_t kDirEntry = 16;
constexpr size_t kBitmapInfoSize = 40;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t U16(std::span<const uint8_t> b, size_t at) { return b[at] | b[at + 1] << 8; }
// The top byte is widened to unsigned first; shifted as an int, 0x80 and above would reach the
// sign bit.
uint32_t U32(std::span<const uint8_t> b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

bool IconImage::IsSmallSixteenColour() const {
  std::span<const uint8_t> d(data);
  // The length test must come first, since the reads rely on it. Height is 64 because an icon
  // bitmap counts its mask too; 40 + 64 + 512 + 128 bytes make 744.
  return d.size() == static_cast<size_t>(kIconImageSize) && U32(d, 0) == kBitmapInfoSize && U32(d, 4) == 32 &&
         U32(d, 8) == 64 && U16(d, 14) == 4;
}

std::optional<size_t> IconFile::SmallSixteenColour() const {
  for (size_t i = 0; i < images.size(); ++i) {
    if (images[i].IsSmallSixteenColour()) return i;
  }
  return std::nullopt;
}

IconRead ParseIconFile(std::span<const uint8_t> bytes) {
  IconRead out;
  if (bytes.size() < kFileHeader || U16(bytes, 0) != 0 || U16(bytes, 2) != 1) {
    out.problem = "is not an .ico file";
    return out;
  }
  size_t count = U16(bytes, 4);
  if (count == 0) out.problem = "holds no images";
  for (size_t i = 0; i < count && out.problem.empty(); ++i) {
    size_t entry = kFileHeader + kDirEntry * i;
    if (entry + kDirEntry > bytes.size()) {
      out.problem = "is cut short in its list of images";
      break;
    }
    uint32_t size = U32(bytes, entry + 8), offset = U32(bytes, entry + 12);
    // Subtracting avoids the 32-bit wrap that offset + size could have.
    if (size == 0 || offset > bytes.size() || size > bytes.size() - offset) {
      out.problem = "has image " + std::to_string(i + 1) + " outside the file";
      break;
    }
    IconImage image;
    image.width = bytes[entry];
    image.height = bytes[entry + 1];
    image.colours = bytes[entry + 2];
    image.planes = static_cast<uint16_t>(U16(bytes, entry + 4));
    image.bit_count = static_cast<uint16_t>(U16(bytes, entry + 6));
    image.data.assign(bytes.begin() + offset, bytes.begin() + offset + size);
    std::span<const uint8_t> d(image.data);
    bool png =
        d.size() >= sizeof kPngSignature && std::equal(std::begin(kPngSignature), std::end(kPngSignature), d.begin());
    bool bitmap = d.size() >= kBitmapInfoSize && U32(d, 0) == kBitmapInfoSize;
    if (!png && !bitmap) {
      out.problem = "has image " + std::to_string(i + 1) + " that is neither a bitmap nor a PNG";
      break;
    }
    // Zero in the directory entry means unstated, so the bitmap's own header supplies the depth.
    if (bitmap && image.bit_count == 0) image.bit_count = static_cast<uint16_t>(U16(d, 14));
    if (bitmap && image.planes == 0) image.planes = 1;
    out.icon.images.push_back(std::move(image));
  }
  return out;
}

}  // namespace quolvera::tool
