// The resource section of a PE32 image, read as a flat list and written back.
//
//   resource section, as written here:
//     root directory        one entry per type, ascending
//     type directories      one entry per id, ascending
//     id directories        one entry per language, ascending
//     data entries          16 bytes each, in the same order
//     data                  each resource's bytes, 8-byte aligned
#include "pe_resources.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace quolvera::writer {
namespace {

// Turns the resource tree of a PE32 image into a flat list of resources, and builds a new image
// from such a list. Both directions start by parsing the headers into a PeLayout, which rejects
// unsuitable input, and by locating the section that begins with the resource directory. Reading
// then walks the tree over a zero-extended copy of that section. Rewriting checks the image first,
// sorts the list, lays out a fresh section at the old address, moves the relocations behind it and
// finally patches the headers in the output copy. Failed checks throw PeError, so a caller
// receives a complete result or none.
constexpr uint16_t kMzMagic = 0x5A4D;
constexpr uint32_t kPeMagic = 0x00004550;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kDirectoryHeaderSize = 16;
constexpr size_t kDirectoryEntrySize = 8;
constexpr size_t kDataEntrySize = 16;
// Set in the second word of a directory entry when the remaining 31 bits are the section offset of
// another directory; clear when they lead to a data entry.
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr uint32_t kInitializedData = 0x00000040u;
constexpr size_t kResourceDataAlignment = 8;
constexpr int kMaxDepth = 3;

// Data directory entries the rewrite knows about.
constexpr int kResourceDirectory = 2;
constexpr int kCertificateDirectory = 4;
constexpr int kRelocationDirectory = 5;

// Offsets inside the optional header of a PE32 image.
constexpr size_t kOptSizeOfInitializedData = 8;
constexpr size_t kOptSectionAlignment = 32;
constexpr size_t kOptFileAlignment = 36;
constexpr size_t kOptSizeOfImage = 56;
constexpr size_t kOptCheckSum = 64;
constexpr size_t kOptDirectoryCount = 92;
constexpr size_t kOptDirectories = 96;

// Reads are little-endian and bounds-checked, so a truncated image ends in a PeError wherever the
// parsing happens to be.
uint32_t Get16(std::span<const uint8_t> b, size_t at) {
  if (at + 2 > b.size()) throw PeError("the PE image is cut short");
  return b[at] | b[at + 1] << 8;
}

uint32_t Get32(std::span<const uint8_t> b, size_t at) {
  if (at + 4 > b.size()) throw PeError("the PE image is cut short");
  // The top byte is widened before its shift because a promoted int would be shifted into its sign
  // bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Unlike the getters, the two writers do not check bounds: the buffer must already reach past the
// field.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Rounds up in 64 bits so the addition cannot wrap before the range check. With value 0x1234 and
// alignment 0x200, (0x1234 + 0x1FF) / 0x200 is 0xA, giving 0x1400. The alignment must not be zero.
uint32_t AlignUp(uint64_t value, uint32_t alignment) {
  uint64_t aligned = (value + alignment - 1) / alignment * alignment;
  if (aligned > UINT32_MAX) throw PeError("the PE image would grow past 4 GB");
  return static_cast<uint32_t>(aligned);
}

// One section header, decoded. These values are a snapshot of the input: patching the output does
// not change them, while header_at stays valid there because the headers do not move.
struct Section {
  size_t header_at;  // file offset of its header
  uint32_t virtual_size, virtual_address, raw_size, raw_at, characteristics;
  // Uses the larger size, matching the length SectionBytes produces. At address 0x1000 with
  // virtual size 0x300 and raw size 0x400 the end is 0x1400.
  uint32_t VirtualEnd() const { return virtual_address + std::max(virtual_size, raw_size); }
};

std::string SectionName(std::span<const uint8_t> pe, const Section& s) {
  std::string name;
  for (size_t at = s.header_at; at < s.header_at + 8 && at < pe.size() && pe[at]; ++at) {
    name += static_cast<char>(pe[at]);
  }
  return name;
}

// The headers of a PE32 image, checked for what the rewrite needs.
struct PeLayout {
  size_t nt = 0, optional = 0;
  uint32_t directory_count = 0, section_alignment = 0, file_alignment = 0;
  std::vector<Section> sections;  // in header order

  explicit PeLayout(std::span<const uint8_t> pe) {
    if (Get16(pe, 0) != kMzMagic) throw PeError("not a PE image (no MZ header)");
    nt = Get32(pe, 0x3C);
    if (Get32(pe, nt) != kPeMagic) throw PeError("not a PE image (no PE signature)");
    uint32_t count = Get16(pe, nt + 6);
    uint32_t optional_size = Get16(pe, nt + 20);
    optional = nt + 24;
    if (Get16(pe, optional) != kPe32Magic) throw PeError("not a PE32 image");
    directory_count = Get32(pe, optional + kOptDirectoryCount);
    if (directory_count <= kRelocationDirectory || kOptDirectories + 8 * directory_count > optional_size) {
      throw PeError("the PE image's data directory is too short");
    }
    section_alignment = Get32(pe, optional + kOptSectionAlignment);
    file_alignment = Get32(pe, optional + kOptFileAlignment);
    if (file_alignment == 0 || section_alignment < file_alignment || (file_alignment & (file_alignment - 1))) {
      throw PeError("the PE image has unusable section or file alignments");
    }
    size_t table = optional + optional_size;
    for (uint32_t i = 0; i < count; ++i) {
      size_t at = table + kSectionHeaderSize * i;
      sections.push_back(Section{at, Get32(pe, at + 8), Get32(pe, at + 12), Get32(pe, at + 16), Get32(pe, at + 20),
                                 Get32(pe, at + 36)});
      // Raw data lies in the file; only trailing zeros of the last section,
      // less than one file alignment unit, may have been cut.
      const Section& s = sections.back();
      if (s.raw_size && static_cast<uint64_t>(s.raw_at) + s.raw_size >= pe.size() + uint64_t{file_alignment}) {
        throw PeError("the PE image's section " + SectionName(pe, s) + " has raw data past the end of the file");
      }
    }
  }

  uint32_t DirectoryRva(std::span<const uint8_t> pe, int index) const {
    return Get32(pe, optional + kOptDirectories + 8 * index);
  }
  uint32_t DirectorySize(std::span<const uint8_t> pe, int index) const {
    return Get32(pe, optional + kOptDirectories + 8 * index + 4);
  }
  // File offset of the entry itself, for patching: the address word comes first and the size word
  // 4 bytes later. The resource entry, index 2, lies 96 + 16 = 112 bytes into the optional header.
  size_t DirectoryAt(int index) const { return optional + kOptDirectories + 8 * static_cast<size_t>(index); }

  // The section whose address range holds rva, or -1.
  int SectionOf(uint32_t rva) const {
    for (size_t i = 0; i < sections.size(); ++i) {
      const Section& s = sections[i];
      if (rva >= s.virtual_address && rva < s.VirtualEnd()) return static_cast<int>(i);
    }
    return -1;
  }
};

// The bytes of one section as loaded: raw data, then zeros up to its virtual
// size. The sections read here (resources, relocations) hold data the file
// carries, so one that claims to load more than the whole file is damaged,
// and is refused before anything is allocated for it.
std::vector<uint8_t> SectionBytes(std::span<const uint8_t> pe, const Section& s) {
  const uint32_t loaded = std::max(s.virtual_size, s.raw_size);
  if (loaded > pe.size()) {
    throw PeError("the PE image's section " + SectionName(pe, s) + " claims " + std::to_string(loaded) +
                  " bytes, more than the whole file holds (" + std::to_string(pe.size()) + ")");
  }
  std::vector<uint8_t> out(loaded, 0);
  size_t available = s.raw_at < pe.size() ? std::min<size_t>(s.raw_size, pe.size() - s.raw_at) : 0;
  std::memcpy(out.data(), pe.data() + s.raw_at, std::min(available, out.size()));
  return out;
}

// Walks the three-level tree depth first. Directory and data entry positions are offsets from the
// section start, but a data entry gives its data as an image address, which is why the section's
// own address is needed too.
class TreeReader {
 public:
  TreeReader(std::span<const uint8_t> bytes, uint32_t base_rva) : bytes_(bytes), base_rva_(base_rva) {}

  // ids is shared by the whole recursion: each level overwrites its own slot, so at the deepest
  // level it holds type, id and language of the current leaf.
  void Walk(uint32_t dir, int depth, uint32_t ids[kMaxDepth], std::vector<Resource>& out) {
    // The level check below already bounds the depth; this count bounds the total work when many
    // entries point to the same directories.
    if (++visited_ > kMaxVisits) throw PeError("the resource directory loops");
    uint32_t named = Get16(bytes_, dir + 12), numbered = Get16(bytes_, dir + 14);
    if (named) throw PeError("the resource directory has named entries, which the tool does not rewrite");
    for (uint32_t i = 0; i < numbered; ++i) {
      size_t entry = dir + kDirectoryHeaderSize + kDirectoryEntrySize * i;
      ids[depth] = Get32(bytes_, entry);
      uint32_t target = Get32(bytes_, entry + 4);
      bool subdirectory = (target & kSubdirectoryBit) != 0;
      // Depths 0 and 1 must lead to subdirectories and depth 2 to a data entry; any other shape is
      // refused, which also keeps depth inside ids.
      if (subdirectory != (depth < kMaxDepth - 1)) throw PeError("the resource directory is not three levels deep");
      if (subdirectory) {
        Walk(target & ~kSubdirectoryBit, depth + 1, ids, out);
        continue;
      }
      uint32_t rva = Get32(bytes_, target), size = Get32(bytes_, target + 4);
      // The order matters: the first two tests ensure that neither subtraction wraps below zero
      // before the size is compared with the room left.
      if (rva < base_rva_ || rva - base_rva_ > bytes_.size() || size > bytes_.size() - (rva - base_rva_)) {
        throw PeError("a resource's data lies outside the resource section");
      }
      const uint8_t* data = bytes_.data() + (rva - base_rva_);
      // Copies the bytes, since the section buffer being walked is a local of ReadResources and is
      // gone when the list is returned.
      out.push_back(Resource{ids[0], ids[1], ids[2], std::vector<uint8_t>(data, data + size)});
    }
  }

 private:
  static constexpr int kMaxVisits = 65536;
  std::span<const uint8_t> bytes_;
  uint32_t base_rva_;
  int visited_ = 0;
};

// section points into the PeLayout that was searched, so that layout must outlive this value.
struct ResourceSection {
  const Section* section;
  int index;
};

// The directory must sit exactly at the section's start because Walk begins at offset 0 and
// BuildSection puts the new root there.
ResourceSection FindResourceSection(std::span<const uint8_t> pe, const PeLayout& layout) {
  uint32_t rva = layout.DirectoryRva(pe, kResourceDirectory);
  if (rva == 0) throw PeError("the PE image has no resources");
  int index = layout.SectionOf(rva);
  if (index < 0 || layout.sections[index].virtual_address != rva) {
    throw PeError("the resource directory does not start a section of its own");
  }
  return {&layout.sections[index], index};
}

// Expects resources sorted by type, id and language without duplicates: grouping compares each
// resource with the previous group alone, so unsorted input would give repeated directory entries.
// All offsets are relative to the section; base_rva enters just the data addresses.
std::vector<uint8_t> BuildSection(const std::vector<Resource>& resources, uint32_t base_rva) {
  // Group sizes first: how many types, ids per type, languages per id.
  struct Type {
    uint32_t type;
    std::vector<std::vector<const Resource*>> ids;  // each: the languages of one id
  };
  std::vector<Type> types;
  for (const Resource& r : resources) {
    if (types.empty() || types.back().type != r.type) types.push_back({r.type, {}});
    auto& ids = types.back().ids;
    if (ids.empty() || ids.back().front()->id != r.id) ids.emplace_back();
    ids.back().push_back(&r);
  }
  // Directory sizes are summed in advance so that the data entries' position is known before
  // anything is written. A single resource needs three directories of 16 + 8 bytes, so its data
  // entry is at 72 and its data at 88.
  size_t directories = kDirectoryHeaderSize + kDirectoryEntrySize * types.size();
  for (const Type& t : types) {
    directories += kDirectoryHeaderSize + kDirectoryEntrySize * t.ids.size();
    for (const auto& languages : t.ids) directories += kDirectoryHeaderSize + kDirectoryEntrySize * languages.size();
  }
  size_t data_entries = directories;
  size_t data_at = data_entries + kDataEntrySize * resources.size();
  std::vector<uint8_t> out(data_at, 0);
  // Writes the count of numeric entries at +14; the named count at +12 stays zero, as Walk
  // requires.
  auto put_dir = [&](size_t at, size_t count) { Put16(out, at + 14, static_cast<uint32_t>(count)); };

  size_t next_dir = kDirectoryHeaderSize + kDirectoryEntrySize * types.size();
  size_t next_data_entry = data_entries;
  put_dir(0, types.size());
  for (size_t t = 0; t < types.size(); ++t) {
    // Space is handed out as the loop goes: a type's directory is followed by the directories of
    // its ids, and then comes the next type's directory.
    size_t type_dir = next_dir;
    next_dir += kDirectoryHeaderSize + kDirectoryEntrySize * types[t].ids.size();
    Put32(out, kDirectoryHeaderSize + kDirectoryEntrySize * t, types[t].type);
    Put32(out, kDirectoryHeaderSize + kDirectoryEntrySize * t + 4, static_cast<uint32_t>(type_dir) | kSubdirectoryBit);
    put_dir(type_dir, types[t].ids.size());
    for (size_t i = 0; i < types[t].ids.size(); ++i) {
      const auto& languages = types[t].ids[i];
      size_t id_dir = next_dir;
      next_dir += kDirectoryHeaderSize + kDirectoryEntrySize * languages.size();
      size_t entry = type_dir + kDirectoryHeaderSize + kDirectoryEntrySize * i;
      Put32(out, entry, languages.front()->id);
      Put32(out, entry + 4, static_cast<uint32_t>(id_dir) | kSubdirectoryBit);
      put_dir(id_dir, languages.size());
      for (size_t l = 0; l < languages.size(); ++l) {
        size_t language_entry = id_dir + kDirectoryHeaderSize + kDirectoryEntrySize * l;
        Put32(out, language_entry, languages[l]->language);
        Put32(out, language_entry + 4, static_cast<uint32_t>(next_data_entry));
        // Data is appended at the current end, while the entries written above lie in the part
        // sized beforehand. With base_rva 0x5000 and data at offset 88, the entry stores 0x5058.
        size_t aligned = AlignUp(out.size(), kResourceDataAlignment);
        const std::vector<uint8_t>& data = languages[l]->data;
        Put32(out, next_data_entry, base_rva + static_cast<uint32_t>(aligned));
        Put32(out, next_data_entry + 4, static_cast<uint32_t>(data.size()));
        next_data_entry += kDataEntrySize;
        out.resize(aligned, 0);
        out.insert(out.end(), data.begin(), data.end());
      }
    }
  }
  return out;
}

}  // namespace

std::vector<Resource> ReadResources(std::span<const uint8_t> pe) {
  PeLayout layout(pe);
  ResourceSection rsrc = FindResourceSection(pe, layout);
  std::vector<uint8_t> bytes = SectionBytes(pe, *rsrc.section);
  std::vector<Resource> out;
  uint32_t ids[kMaxDepth] = {};
  TreeReader(bytes, rsrc.section->virtual_address).Walk(0, 0, ids, out);
  return out;
}

// Parses the headers in full just for this offset, so an image that PeLayout rejects throws here
// as well.
size_t CheckSumFieldOffset(std::span<const uint8_t> pe) { return PeLayout(pe).optional + kOptCheckSum; }

// Works in three stages: refuse images whose layout the move would break, build the new section,
// then assemble and patch a separate output. The list is taken by value, so sorting leaves the
// caller's copy alone.
std::vector<uint8_t> ReplaceResources(std::span<const uint8_t> pe, std::vector<Resource> resources) {
  PeLayout layout(pe);
  ResourceSection rsrc = FindResourceSection(pe, layout);
  if (layout.directory_count > kCertificateDirectory &&
      (layout.DirectoryRva(pe, kCertificateDirectory) || layout.DirectorySize(pe, kCertificateDirectory))) {
    throw PeError("the PE image is signed; give it its resources before signing");
  }
  // This header word is the symbol table's file offset, which would go stale once the bytes at the
  // end of the image move.
  if (Get32(pe, layout.nt + 12) != 0) throw PeError("the PE image has a COFF symbol table; strip it first");

  // The sections after the resource section, by address: only the base
  // relocations may follow, and they move up behind the new resources.
  const Section& resource = *rsrc.section;
  std::vector<int> later;
  // Compares addresses rather than header positions, since the header order is not checked.
  for (size_t i = 0; i < layout.sections.size(); ++i) {
    if (layout.sections[i].virtual_address > resource.virtual_address) later.push_back(static_cast<int>(i));
  }
  uint32_t reloc_rva = layout.DirectoryRva(pe, kRelocationDirectory);
  uint32_t reloc_size = layout.DirectorySize(pe, kRelocationDirectory);
  const Section* reloc = nullptr;
  if (!later.empty()) {
    const Section& s = layout.sections[later.front()];
    if (later.size() != 1 || reloc_rva != s.virtual_address || reloc_size > s.virtual_size) {
      throw PeError(
          "the resource section is not the last section of the PE image (only the base relocations may follow it)");
    }
    reloc = &s;
  }
  // Raw data in address order, ending with these sections; nothing behind them but zeros.
  uint32_t raw_end = 0;
  // Sections without raw data are skipped because their file position carries no meaning.
  for (const Section& s : layout.sections) {
    if (s.raw_size) raw_end = std::max(raw_end, s.raw_at + s.raw_size);
  }
  const Section& last_raw = reloc ? *reloc : resource;
  // The resource bytes, then the relocation bytes if present, must be adjacent and reach the end
  // of the raw data, because everything from resource.raw_at onward is replaced.
  if (resource.raw_size == 0 || last_raw.raw_at + last_raw.raw_size != raw_end ||
      (reloc && reloc->raw_at != resource.raw_at + resource.raw_size)) {
    throw PeError("the resource section's bytes are not at the end of the PE image");
  }
  // Trailing zeros are accepted but not carried over to the output.
  for (size_t at = raw_end; at < pe.size(); ++at) {
    if (pe[at] != 0) throw PeError("the PE image has bytes after its last section (an installer already, or signed?)");
  }
  for (uint32_t d = 0; d < layout.directory_count; ++d) {
    if (d == kResourceDirectory || d == kRelocationDirectory || d == kCertificateDirectory) continue;
    uint32_t rva = layout.DirectoryRva(pe, static_cast<int>(d)), size = layout.DirectorySize(pe, static_cast<int>(d));
    // Adding in 64 bits keeps a large size from wrapping past the test. A directory that ends
    // exactly where the resource section starts is allowed.
    if (rva && size && static_cast<uint64_t>(rva) + size > resource.virtual_address) {
      throw PeError("data directory " + std::to_string(d) + " points into the resource section or behind it");
    }
  }

  std::sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
    return std::tie(a.type, a.id, a.language) < std::tie(b.type, b.id, b.language);
  });
  // Sorting has placed equal keys side by side, so comparing neighbours finds every duplicate.
  for (size_t i = 1; i < resources.size(); ++i) {
    const Resource& a = resources[i - 1];
    const Resource& b = resources[i];
    if (a.type == b.type && a.id == b.id && a.language == b.language) {
      throw PeError("resource " + std::to_string(a.type) + "/" + std::to_string(a.id) + " is given twice");
    }
  }
  std::vector<uint8_t> section = BuildSection(resources, resource.virtual_address);
  uint32_t section_size = static_cast<uint32_t>(section.size());
  uint32_t raw_size = AlignUp(section_size, layout.file_alignment);

  std::vector<uint8_t> reloc_bytes;
  if (reloc) reloc_bytes = SectionBytes(pe, *reloc);

  // Keeps the headers and everything stored before the resource section; the header fields are
  // patched in this copy afterwards.
  std::vector<uint8_t> out(pe.begin(), pe.begin() + std::min<size_t>(resource.raw_at, pe.size()));
  out.resize(resource.raw_at, 0);
  out.insert(out.end(), section.begin(), section.end());
  out.resize(static_cast<size_t>(resource.raw_at) + raw_size, 0);
  // The virtual size is the exact length and the raw size the padded one: 0x1234 bytes with a file
  // alignment of 0x200 are stored as 0x1400.
  Put32(out, resource.header_at + 8, section_size);
  Put32(out, resource.header_at + 16, raw_size);
  uint32_t image_end = resource.virtual_address + section_size;
  if (reloc) {
    // The relocations start at the next section boundary: a resource section at 0x5000 with 0x1234
    // bytes ends at 0x6234, so with alignment 0x1000 they go to 0x7000. Their content needs no
    // change, as it names the pages to fix up and not its own address.
    uint32_t va = AlignUp(image_end, layout.section_alignment);
    uint32_t at = static_cast<uint32_t>(out.size());
    // Restores the original raw length, dropping any zeros SectionBytes added for the virtual
    // size, because the header's raw size is left as it was.
    reloc_bytes.resize(reloc->raw_size, 0);
    out.insert(out.end(), reloc_bytes.begin(), reloc_bytes.end());
    Put32(out, reloc->header_at + 12, va);
    Put32(out, reloc->header_at + 20, at);
    Put32(out, layout.DirectoryAt(kRelocationDirectory), va);
    image_end = va + std::max(reloc->virtual_size, reloc->raw_size);
  }
  // The address word stays, since the section has not moved.
  Put32(out, layout.DirectoryAt(kResourceDirectory) + 4, section_size);
  Put32(out, layout.optional + kOptSizeOfImage, AlignUp(image_end, layout.section_alignment));
  uint32_t initialized = 0;
  // Parses the patched output again because layout still holds the old raw sizes; this has to come
  // after the section headers are updated.
  PeLayout written(out);
  for (const Section& s : written.sections) {
    if (s.characteristics & kInitializedData) initialized += s.raw_size;
  }
  Put32(out, layout.optional + kOptSizeOfInitializedData, initialized);
  Put32(out, layout.optional + kOptCheckSum, 0);
  return out;
}

}  // namespace quolvera::writer
