// Version information, icon group and application manifest of the product.
//
//   VS_VERSIONINFO (every block: length, value length, type, UTF-16 key,
//   padding to 4 bytes, value, padding, children)
//     VS_FIXEDFILEINFO            file and product version as four numbers
//     StringFileInfo / 040904B0   the texts, US English, UTF-16
//     VarFileInfo / Translation   0409 04B0
#include "product_resources.h"

#include <algorithm>
#include <cstring>

#include "codepage.h"
#include "errors.h"
#include "pe_resources.h"
#include "resource_ids.h"

namespace quolvera::tool {
namespace {

using writer::Resource;

// The language and code page appear twice in the version resource: as numbers in Translation and
// as hex digits in the key "040904B0" (1200 is 0x04B0). Change them together, or readers that
// follow Translation will not find the texts.
constexpr uint32_t kEnglishUs = 0x0409;
constexpr uint32_t kUnicodeCodePage = 1200;
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kFixedStructVersion = 0x00010000;
constexpr uint32_t kFileFlagsMask = 0x3F;
// The high word stands for Windows NT, the low word for 32-bit Windows.
constexpr uint32_t kOsNtWindows32 = 0x00040004;
constexpr uint32_t kFileTypeApp = 1;
constexpr uint16_t kTextBlock = 1, kBinaryBlock = 0;
constexpr uint32_t kVersionResourceId = 1;
constexpr uint32_t kManifestResourceId = 1;  // the process's own manifest
constexpr uint32_t kUninstallerIconId = 1;   // the 744-byte image the uninstaller writer replaces
constexpr size_t kGroupHeader = 6, kGroupEntry = 14;

// A key (ASCII) or a text as the installer stores it.
std::u16string Utf16(const std::string& stored, TextForm form = TextForm::kAnsi) {
  std::string utf8 = StoredToUtf8(stored, form);
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (n > 1) cp = c & (0x3F >> (n - 1));
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Low byte first, as resources are stored; bits above the lowest 16 are dropped.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// Pads with zeros relative to the start of this vector: 6 becomes 8, and 8 stays. Block appends
// each child at a multiple of 4, so padding worked out inside a child still holds in its parent.
void Align4(std::vector<uint8_t>& out) { out.resize((out.size() + 3) / 4 * 4, 0); }

// One block of the version resource; value_length counts words for a text
// block and bytes for a binary one.
std::vector<uint8_t> Block(const std::string& key, uint16_t type, const std::vector<uint8_t>& value,
                           uint32_t value_length, const std::vector<std::vector<uint8_t>>& children) {
  // The six header bytes are reserved here and filled in at the end, when the total length is
  // known. For "Translation" header, key and terminator take 30 bytes, padded to 32, and its
  // 4-byte value makes the block 36 long.
  std::vector<uint8_t> out(6, 0);
  for (char16_t c : Utf16(key)) Put16(out, c);
  Put16(out, 0);
  Align4(out);
  out.insert(out.end(), value.begin(), value.end());
  // Padding goes before each child and not after the last, so the stored length counts the gaps
  // between children but no trailing padding.
  for (const auto& child : children) {
    Align4(out);
    out.insert(out.end(), child.begin(), child.end());
  }
  // The length covers header, key, value and all children. The high byte of the type needs no
  // write, since both types fit in one byte.
  out[0] = static_cast<uint8_t>(out.size());
  out[1] = static_cast<uint8_t>(out.size() >> 8);
  out[2] = static_cast<uint8_t>(value_length);
  out[3] = static_cast<uint8_t>(value_length >> 8);
  out[4] = static_cast<uint8_t>(type);
  return out;
}

std::vector<uint8_t> TextValue(const std::string& key, const std::string& text, TextForm form) {
  std::vector<uint8_t> value;
  std::u16string wide = Utf16(text, form);
  for (char16_t c : wide) Put16(value, c);
  Put16(value, 0);
  return Block(key, kTextBlock, value, static_cast<uint32_t>(wide.size() + 1), {});
}

std::string DottedVersion(const std::array<uint16_t, 4>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

// The language is not compared, so copies in every language go and a replacement does not end up
// beside an old one. No match leaves the list as it was.
void Remove(std::vector<Resource>& resources, uint32_t type, uint32_t id) {
  resources.erase(std::remove_if(resources.begin(), resources.end(),
                                 [&](const Resource& r) { return r.type == type && r.id == id; }),
                  resources.end());
}

// The pointer leads into the vector and is invalid once resources are added or removed; copy what
// is needed before that. With several languages the first match wins.
const Resource* Find(const std::vector<Resource>& resources, uint32_t type, uint32_t id) {
  for (const Resource& r : resources) {
    if (r.type == type && r.id == id) return &r;
  }
  return nullptr;
}

// One image of an icon group, in the order of the resource. The reserved byte after colours is not
// kept; WriteGroup writes it as 0.
struct GroupEntry {
  uint8_t width, height, colours;
  uint16_t planes, bit_count;
  uint32_t size;
  uint16_t id;
};

std::vector<GroupEntry> ReadGroup(const std::vector<uint8_t>& group) {
  std::vector<GroupEntry> out;
  if (group.size() < kGroupHeader) return out;
  // The stored count is not relied on alone: reading stops at the last entry that fits. A group of
  // 34 bytes yields two entries (6 + 2 * 14) even if it claims three.
  size_t count = group[4] | group[5] << 8;
  for (size_t i = 0; i < count && kGroupHeader + kGroupEntry * (i + 1) <= group.size(); ++i) {
    const uint8_t* e = group.data() + kGroupHeader + kGroupEntry * i;
    out.push_back({e[0], e[1], e[2], static_cast<uint16_t>(e[4] | e[5] << 8), static_cast<uint16_t>(e[6] | e[7] << 8),
                   static_cast<uint32_t>(e[8] | e[9] << 8 | e[10] << 16 | e[11] << 24),
                   static_cast<uint16_t>(e[12] | e[13] << 8)});
  }
  return out;
}

// The inverse of ReadGroup. The header is a reserved 0, type 1 for icons, and the number of
// entries.
std::vector<uint8_t> WriteGroup(const std::vector<GroupEntry>& entries) {
  std::vector<uint8_t> out;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(entries.size()));
  for (const GroupEntry& e : entries) {
    out.push_back(e.width);
    out.push_back(e.height);
    out.push_back(e.colours);
    out.push_back(0);
    Put16(out, e.planes);
    Put16(out, e.bit_count);
    Put32(out, e.size);
    Put16(out, e.id);
  }
  return out;
}

// Replaces the stub's icon group with the product's images. Icon 1 stays a
// 744-byte 32 x 32 16-colour image, as the uninstaller writer needs: the
// product's own when it has one, else the stub's, kept in the group.
void SetProductIcon(std::vector<Resource>& resources, const IconFile& icon) {
  const Resource* group = Find(resources, writer::kResourceTypeGroupIcon, IDI_STUB);
  const Resource* own = Find(resources, writer::kResourceTypeIcon, kUninstallerIconId);
  // Both are required even when the product brings its own small image, because their languages
  // are reused for the new resources.
  if (!group || !own) throw UserError("the stub has no icon group with icon 1");
  uint32_t group_language = group->language, icon_language = own->language;
  std::vector<GroupEntry> old_entries = ReadGroup(group->data);
  // The languages, the old entries and icon 1 are all copied before the first Remove, which leaves
  // group and own dangling.
  Resource kept = *own;
  for (const GroupEntry& e : old_entries) Remove(resources, writer::kResourceTypeIcon, e.id);
  // Icon 1 goes even if the group does not list it, so that its id is free for the new image or
  // for the kept copy.
  Remove(resources, writer::kResourceTypeIcon, kUninstallerIconId);
  Remove(resources, writer::kResourceTypeGroupIcon, IDI_STUB);

  std::optional<size_t> small = icon.SmallSixteenColour();
  std::vector<GroupEntry> entries;
  // Numbering starts at 2 so that id 1 stays reserved in both cases, whether the product has a
  // small image or the stub's is put back.
  uint16_t next_id = kUninstallerIconId + 1;
  // Skips ids still held by icons outside the replaced group: if such an icon has id 2, the first
  // new image gets 3.
  auto free_id = [&] {
    while (Find(resources, writer::kResourceTypeIcon, next_id)) ++next_id;
    return next_id++;
  };
  for (size_t i = 0; i < icon.images.size(); ++i) {
    const IconImage& image = icon.images[i];
    // With three images of which the second is the small one, the ids are 2, 1, 3. The group keeps
    // the order of the icon file.
    uint16_t id = small && *small == i ? kUninstallerIconId : free_id();
    resources.push_back(Resource{writer::kResourceTypeIcon, id, icon_language, image.data});
    entries.push_back({image.width, image.height, image.colours, image.planes, image.bit_count,
                       static_cast<uint32_t>(image.data.size()), id});
  }
  if (!small) {
    resources.push_back(kept);
    // The values describe the kept image: 32 x 32, 16 colours, one plane, 4 bits per pixel. Its
    // 744 bytes are a 40-byte header, a 64-byte palette, 512 bytes of pixels and a 128-byte mask.
    entries.push_back({32, 32, 16, 1, 4, static_cast<uint32_t>(kept.data.size()), kUninstallerIconId});
  }
  // The group keeps its id and language, so code that loads IDI_STUB finds the new images.
  resources.push_back(Resource{writer::kResourceTypeGroupIcon, IDI_STUB, group_language, WriteGroup(entries)});
}

}  // namespace

std::vector<uint8_t> VersionInfoResource(const Manifest& m, const std::string& original_filename) {
  if (!m.product.version) return {};
  const auto& v = *m.product.version;
  uint32_t ms = static_cast<uint32_t>(v[0]) << 16 | v[1], ls = static_cast<uint32_t>(v[2]) << 16 | v[3];
  std::vector<uint8_t> fixed;
  for (uint32_t word : {kFixedSignature, kFixedStructVersion, ms, ls, ms, ls, kFileFlagsMask, 0u, kOsNtWindows32,
                        kFileTypeApp, 0u, 0u, 0u}) {
    Put32(fixed, word);
  }
  std::vector<std::vector<uint8_t>> texts;
  auto text = [&](const char* key, const std::string& value) {
    if (!value.empty()) texts.push_back(TextValue(key, value, m.text_form));
  };
  text("CompanyName", m.product.publisher);
  text("FileDescription", m.product.description.empty() ? m.caption : m.product.description);
  text("FileVersion", DottedVersion(v));
  text("LegalCopyright", m.product.copyright);
  text("OriginalFilename", original_filename);
  text("ProductName", m.name);
  text("ProductVersion", m.product.version_text);
  std::vector<uint8_t> table = Block("040904B0", kTextBlock, {}, 0, texts);
  std::vector<uint8_t> strings = Block("StringFileInfo", kTextBlock, {}, 0, {table});
  std::vector<uint8_t> translation;
  Put16(translation, kEnglishUs);
  Put16(translation, kUnicodeCodePage);
  std::vector<uint8_t> var = Block("Translation", kBinaryBlock, translation, 4, {});
  std::vector<uint8_t> vars = Block("VarFileInfo", kTextBlock, {}, 0, {var});
  return Block("VS_VERSION_INFO", kBinaryBlock, fixed, static_cast<uint32_t>(fixed.size()), {strings, vars});
}

// No assembly identity of its own (a wrong one would keep the program from
// starting); the texts in it are all fixed. System DPI awareness: the dialogs
// are laid out in dialog units when they are created, but the check pictures
// are fixed bitmaps and nothing answers a change of DPI while a window is
// open, so per-monitor awareness would leave them at the wrong size. No
// long-path awareness: the folder browser, shortcuts and shell copies the
// runtime uses stop at 260 characters whatever the manifest says.
std::string ApplicationManifest(const Manifest& m) {
  const char* level = m.product.scope == Product::Scope::kUser ? "asInvoker" : "requireAdministrator";
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
             "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
             "  <dependency>\n"
             "    <dependentAssembly>\n"
             "      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"\n"
             "                        processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" "
             "language=\"*\"/>\n"
             "    </dependentAssembly>\n"
             "  </dependency>\n"
             "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
             "    <security>\n"
             "      <requestedPrivileges>\n"
             "        <requestedExecutionLevel level=\"") +
         level +
         "\" uiAccess=\"false\"/>\n"
         "      </requestedPrivileges>\n"
         "    </security>\n"
         "  </trustInfo>\n"
         "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">\n"
         "    <application>\n"
         "      <supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>\n"  // Windows 7
         "      <supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>\n"  // Windows 8
         "      <supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>\n"  // Windows 8.1
         "      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\n"  // Windows 10 and 11
         "    </application>\n"
         "  </compatibility>\n"
         "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
         "    <windowsSettings>\n"
         "      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>\n"
         "      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>\n"
         "    </windowsSettings>\n"
         "  </application>\n"
         "</assembly>\n";
}

// Works on a list of all the stub's resources and writes it back in one go; the stub passed in is
// not changed. A PeError from reading or writing reaches the user as a UserError.
writer::Bytes StubForProduct(const Manifest& m, const writer::Bytes& stub, const std::string& original_filename) {
  try {
    std::vector<Resource> resources = writer::ReadResources(stub);
    if (m.product.icon) SetProductIcon(resources, *m.product.icon);
    // Removed before it is known whether there is a replacement, so a product without a version
    // does not carry the stub's version information.
    Remove(resources, writer::kResourceTypeVersion, kVersionResourceId);
    std::vector<uint8_t> version = VersionInfoResource(m, original_filename);
    if (!version.empty()) {
      resources.push_back(Resource{writer::kResourceTypeVersion, kVersionResourceId, kEnglishUs, version});
    }
    // The manifest, unlike the icon and the version, is replaced for every product, since the
    // execution level depends on its scope.
    Remove(resources, writer::kResourceTypeManifest, kManifestResourceId);
    std::string xml = ApplicationManifest(m);
    resources.push_back(Resource{writer::kResourceTypeManifest, kManifestResourceId, kEnglishUs,
                                 std::vector<uint8_t>(xml.begin(), xml.end())});
    return writer::ReplaceResources(stub, std::move(resources));
  } catch (const writer::PeError& e) {
    throw UserError(std::string("the stub's resources cannot be rewritten: ") + e.what());
  }
}

}  // namespace quolvera::tool
