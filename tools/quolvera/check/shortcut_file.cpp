// The shell link reader (layout in shortcut_file.h).
#include "shortcut_file.h"

#include "codepage.h"

namespace quolvera::tool::check {
namespace {

// Decodes the bytes of a shell link into its target, texts and display settings, or returns
// nothing when a part it needs is cut off. ParseShortcut checks the header, then moves one offset
// through the optional parts in the order the file stores them, so the size of each part decides
// where the next begins. The number reads of Reader check no bounds, hence the Has calls before
// them. PathFromIdList supplies a target for links without a local base path.
constexpr uint32_t kHeaderSize = 0x4C;
constexpr unsigned char kLinkClassId[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr uint32_t kHasIdList = 0x01;
constexpr uint32_t kHasLinkInfo = 0x02;
constexpr uint32_t kHasName = 0x04;
constexpr uint32_t kHasRelativePath = 0x08;
constexpr uint32_t kHasWorkingDir = 0x10;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kHasIconLocation = 0x40;
constexpr uint32_t kIsUnicode = 0x80;

class Reader {
 public:
  // Only a reference is kept, so the bytes must outlive the Reader.
  explicit Reader(const std::string& bytes) : b_(bytes) {}
  // Compares n with the bytes left instead of adding at + n, which could wrap around.
  bool Has(size_t at, size_t n) const { return at <= b_.size() && n <= b_.size() - at; }
  uint32_t U8(size_t at) const { return static_cast<unsigned char>(b_[at]); }
  uint32_t U16(size_t at) const { return U8(at) | U8(at + 1) << 8; }
  uint32_t U32(size_t at) const { return U16(at) | U16(at + 2) << 16; }
  // An ANSI text ending in NUL (or at `limit`).
  std::string Ansi(size_t at, size_t limit) const {
    std::string out;
    while (at < limit && at < b_.size() && b_[at] != '\0') out += b_[at++];
    return AnsiToUtf8(out);
  }
  const std::string& bytes() const { return b_; }

 private:
  const std::string& b_;
};

// The path that an id list of a file below a drive spells: the drive item
// ("C:\"), then one item per folder and file whose type has the file-system bit
// (0x30), its name from offset 14 on.
std::string PathFromIdList(const Reader& r, size_t at, size_t end) {
  // Stays empty until a drive item is met, and folders before it are skipped. The items "C:\",
  // "Apps" and "a.exe" give "C:\Apps\a.exe".
  std::string path;
  while (r.Has(at, 2)) {
    // The size counts its own two bytes. Zero ends the list; any other size moves the offset on,
    // so the loop comes to an end.
    uint32_t size = r.U16(at);
    if (size == 0 || !r.Has(at, size) || at + size > end) break;
    uint32_t type = size > 2 ? r.U8(at + 2) : 0;
    if ((type & 0x70) == 0x20 && size > 3) {
      path = r.Ansi(at + 3, at + size);  // "C:\"
    } else if ((type & 0x70) == 0x30 && size > 14 && !path.empty()) {
      if (path.back() != '\\') path += '\\';
      path += r.Ansi(at + 14, at + size);
    }
    at += size;
  }
  return path;
}

}  // namespace

std::optional<ShortcutInfo> ParseShortcut(const std::string& bytes) {
  Reader r(bytes);
  if (!r.Has(0, kHeaderSize) || r.U32(0) != kHeaderSize) return std::nullopt;
  for (size_t i = 0; i < 16; ++i) {
    if (r.U8(4 + i) != kLinkClassId[i]) return std::nullopt;
  }
  ShortcutInfo info;
  uint32_t flags = r.U32(0x14);
  info.icon_index = static_cast<int32_t>(r.U32(0x38));
  info.show_command = static_cast<int32_t>(r.U32(0x3C));
  info.hotkey = static_cast<uint16_t>(r.U16(0x40));
  size_t at = kHeaderSize;
  std::string id_path;
  if (flags & kHasIdList) {
    if (!r.Has(at, 2)) return std::nullopt;
    uint32_t size = r.U16(at);
    if (!r.Has(at + 2, size)) return std::nullopt;
    id_path = PathFromIdList(r, at + 2, at + 2 + size);
    // The list's size leaves out its own two bytes, unlike LinkInfo's below: a list of 0x14 bytes
    // at 0x4C ends at 0x62.
    at += 2 + size;
  }
  if (flags & kHasLinkInfo) {
    if (!r.Has(at, 28)) return std::nullopt;
    uint32_t size = r.U32(at);
    if (size < 28 || !r.Has(at, size)) return std::nullopt;
    uint32_t info_flags = r.U32(at + 8);
    uint32_t base = r.U32(at + 16), suffix = r.U32(at + 24);
    if ((info_flags & 1) && base > 0 && base < size) {
      info.target = r.Ansi(at + base, at + size);
      // The base path may be only the front part: "C:\Apps\" and the suffix "a.exe" are joined.
      if (suffix > 0 && suffix < size) info.target += r.Ansi(at + suffix, at + size);
    }
    at += size;
  }
  std::string relative;
  // fields and bits run in parallel, in the order the texts have in the file; a change to one
  // alone would put texts into the wrong members.
  std::string* fields[] = {&info.description, &relative, &info.working_dir, &info.arguments, &info.icon};
  uint32_t bits[] = {kHasName, kHasRelativePath, kHasWorkingDir, kHasArguments, kHasIconLocation};
  for (int i = 0; i < 5; ++i) {
    if (!(flags & bits[i])) continue;
    if (!r.Has(at, 2)) return std::nullopt;
    uint32_t count = r.U16(at);
    at += 2;
    if (flags & kIsUnicode) {
      // The count is in characters, so 5 of them take 10 bytes here.
      if (!r.Has(at, 2 * size_t{count})) return std::nullopt;
      std::u16string wide;
      for (uint32_t k = 0; k < count; ++k) wide += static_cast<char16_t>(r.U16(at + 2 * k));
      *fields[i] = Utf16ToUtf8(wide);
      at += 2 * size_t{count};
    } else {
      if (!r.Has(at, count)) return std::nullopt;
      *fields[i] = AnsiToUtf8(bytes.substr(at, count));
      at += count;
    }
  }
  // Wine counts the terminating NUL of each text.
  for (std::string* f : fields) {
    while (!f->empty() && f->back() == '\0') f->pop_back();
  }
  // Has to wait until the texts are read, since the relative path is one of them.
  if (info.target.empty()) info.target = id_path.empty() ? relative : id_path;
  return info;
}

}  // namespace quolvera::tool::check
