// The product's resources, read back.
#include "product_info.h"

#include "pe_resources.h"
#include "resource_ids.h"

namespace quolvera::tool {
namespace {

// Fills one ProductInfo from a PE file's resources: the first version resource that yields texts,
// the first manifest that gives an execution level, and the stub's own icon group. A version
// resource is a tree of nested blocks, so it is walked by recursion, its UTF-16 texts turned into
// UTF-8 on the way. 16-bit reads past the end give 0, which stops the walk early instead of
// failing.
constexpr int kMaxBlockDepth = 4;
constexpr uint16_t kTextBlock = 1;

// Little-endian: the bytes 34 12 give 0x1234.
uint32_t U16(std::span<const uint8_t> b, size_t at) { return at + 2 <= b.size() ? b[at] | b[at + 1] << 8 : 0; }

// UTF-16 code units from at, up to a zero or the end of count units, as UTF-8.
std::string Utf8Of(std::span<const uint8_t> b, size_t at, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = U16(b, at + 2 * i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
      // A surrogate pair makes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      // The extra step of i consumes the second unit.
      c = 0x10000 + ((c - 0xD800) << 10) + (U16(b, at + 2 * i + 2) - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// One block of a version resource and its children; the texts of the
// string table are its text leaves.
void ReadBlock(std::span<const uint8_t> b, size_t at, size_t end, int depth, ProductInfo& info) {
  size_t length = U16(b, at), value_length = U16(b, at + 2), type = U16(b, at + 4);
  // The six bytes are the three header words; a block must also lie within its parent.
  if (depth > kMaxBlockDepth || length < 6 || at + length > end) return;
  size_t key_end = at + 6;
  while (key_end + 2 <= at + length && U16(b, key_end) != 0) key_end += 2;
  std::string key = Utf8Of(b, at + 6, (key_end - at - 6) / 2);
  // Skips the key's zero and rounds up to 4 bytes: a 15-character key at offset 6 ends at 36, so
  // its value starts at 40.
  size_t value_at = (key_end + 2 + 3) / 4 * 4;
  // Text values are counted in 16-bit units, binary ones in bytes.
  size_t value_bytes = type == kTextBlock ? 2 * value_length : value_length;
  // The root is depth 0, so string entries, below file info and table, are at depth 3.
  if (depth == 3 && type == kTextBlock && value_length) {
    info.texts.emplace_back(key, Utf8Of(b, value_at, value_length));
  }
  size_t child = (value_at + value_bytes + 3) / 4 * 4;
  // The minimum of 6 guarantees progress; a zero length would loop forever.
  while (child + 6 <= at + length && U16(b, child) >= 6) {
    ReadBlock(b, child, at + length, depth + 1, info);
    child = (child + U16(b, child) + 3) / 4 * 4;
  }
}

bool HasPeSignature(std::span<const uint8_t> file) {
  if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return false;
  size_t nt = U16(file, 0x3C) | U16(file, 0x3E) << 16;
  return nt <= file.size() - 4 && file[nt] == 'P' && file[nt + 1] == 'E' && file[nt + 2] == 0 && file[nt + 3] == 0;
}

}  // namespace

ProductInfo ReadProductInfo(std::span<const uint8_t> file) {
  ProductInfo info;
  std::vector<writer::Resource> resources;
  try {
    resources = writer::ReadResources(file);
  } catch (const writer::PeError& e) {
    if (HasPeSignature(file)) info.damage = e.what();
    return info;
  }
  for (const writer::Resource& r : resources) {
    if (r.type == writer::kResourceTypeVersion && info.texts.empty()) {
      ReadBlock(r.data, 0, r.data.size(), 0, info);
    } else if (r.type == writer::kResourceTypeManifest && info.execution_level.empty()) {
      std::string xml(r.data.begin(), r.data.end());
      size_t tag = xml.find("requestedExecutionLevel");
      size_t level = tag == std::string::npos ? tag : xml.find("level=\"", tag);
      if (level != std::string::npos) {
        size_t end = xml.find('"', level + 7);
        if (end != std::string::npos) info.execution_level = xml.substr(level + 7, end - level - 7);
      }
    } else if (r.type == writer::kResourceTypeGroupIcon && r.id == IDI_STUB) {
      size_t count = U16(r.data, 4);
      for (size_t i = 0; i < count && 6 + 14 * (i + 1) <= r.data.size(); ++i) {
        const uint8_t* e = r.data.data() + 6 + 14 * i;
        int width = e[0] ? e[0] : 256, height = e[1] ? e[1] : 256, bits = e[6] | e[7] << 8;
        info.icons.push_back(std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(bits) +
                             "-bit");
      }
    }
  }
  return info;
}

}  // namespace quolvera::tool
