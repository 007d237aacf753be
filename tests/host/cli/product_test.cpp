// The product as the tool writes it: the resource rewrite of PE images (the
// real stub and hand-made layouts it must refuse), the version information,
// icon group and manifest read back from a built installer, and the
// generated registration, upgrade and uninstall steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "cli_test_support.h"
#include "contents.h"
#include "disassembler.h"
#include "inspect.h"
#include "json.h"
#include "pe_resources.h"

namespace quolvera::tool {
namespace {

using test::BuildIn;
using test::ScratchDir;
using writer::Bytes;
using writer::PeError;
using writer::Resource;

// Little-endian, like the PE, version and icon structures read below. The index is not checked
// against the size, so the caller has to know that at + 1 lies within the bytes.
uint32_t U16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t U32(const Bytes& b, size_t at) {
  // The top byte is cast before the shift because a promoted int would have its sign bit set by
  // values of 0x80 and above, such as the 0x80 in a registry root.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void Set32(Bytes& b, size_t at, uint32_t v) {
  // Least significant byte first: 0x1234 is stored as 34 12 00 00.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// What makes a PE32 image loadable, as far as the rewrite can change it.
// Returns the first problem, or "".
std::string LayoutProblem(const Bytes& pe) {
  // Offset 0x3C holds the position of the PE signature. The optional header follows 4 signature
  // bytes and 20 COFF header bytes, hence the 24.
  size_t nt = U32(pe, 0x3C), opt = nt + 24;
  uint32_t count = U16(pe, nt + 6), section_alignment = U32(pe, opt + 32), file_alignment = U32(pe, opt + 36);
  // The section table starts where the optional header ends, and that size comes from the image
  // itself rather than from an assumed 224.
  size_t table = opt + U16(pe, nt + 20);
  uint32_t next_va = 0, raw_end = 0, initialized = 0;
  // In PE32 the data directories start 96 bytes into the optional header, 8 bytes each (address,
  // then size). Resources are number 2, at +16, and base relocations number 5, at +40.
  uint32_t resource_rva = U32(pe, opt + 96 + 16), resource_size = U32(pe, opt + 96 + 20);
  uint32_t reloc_rva = U32(pe, opt + 96 + 40), reloc_size = U32(pe, opt + 96 + 44);
  // An image without relocations passes that check from the start. Resources get no such
  // exemption, so an image without them is reported as a problem.
  bool resource_found = false, reloc_found = reloc_rva == 0;
  for (uint32_t i = 0; i < count; ++i) {
    size_t s = table + 40 * i;
    uint32_t vsize = U32(pe, s + 8), va = U32(pe, s + 12), raw_size = U32(pe, s + 16), raw_at = U32(pe, s + 20);
    // next_va starts at 0, so the first section may lie at any aligned address. Later ones must
    // start at or behind the rounded end of the one before; gaps are caught only at the end of the
    // image, by SizeOfImage.
    if (va % section_alignment || va < next_va) return "section " + std::to_string(i) + " overlaps or is unaligned";
    if (raw_size % file_alignment || raw_at % file_alignment) return "section " + std::to_string(i) + " raw unaligned";
    // Sections without raw data are left out here and do not move raw_end, so their file offset is
    // not compared with anything.
    if (raw_size && raw_at < raw_end) return "section " + std::to_string(i) + " raw data overlaps";
    // The larger of the virtual and raw sizes, rounded up to the section alignment. A section at
    // 0x2000 with 16 virtual and 0x200 raw bytes takes one step of 0x1000, so the next may start
    // at 0x3000.
    next_va = va + (std::max(vsize, raw_size) + section_alignment - 1) / section_alignment * section_alignment;
    if (raw_size) raw_end = raw_at + raw_size;
    // Summed from the raw sizes, which are already padded to the file alignment, so the header
    // field has to be counted the same way.
    if (U32(pe, s + 36) & 0x40) initialized += raw_size;
    // The directory must begin exactly at the section's address and cover exactly its virtual
    // size, so a stale size left by a rewrite shows up here.
    if (va == resource_rva) resource_found = resource_size == vsize;
    // The base relocations may share a section (the stub keeps them at the end of .data).
    if (reloc_rva >= va && reloc_rva - va <= vsize) reloc_found = reloc_size <= vsize - (reloc_rva - va);
  }
  // The totals can only be compared after the loop, once next_va, initialized and raw_end have
  // taken in the last section.
  if (U32(pe, opt + 56) != next_va) return "SizeOfImage is not the end of the last section";
  if (U32(pe, opt + 8) != initialized) return "SizeOfInitializedData does not add up";
  if (U32(pe, opt + 64) != 0) return "CheckSum is not zero";
  if (!resource_found) return "the resource directory does not match its section";
  if (!reloc_found) return "the relocation directory does not match its section";
  // This holds for the bare PE image only. Anything appended behind the last section has to be cut
  // off before calling.
  if (pe.size() != raw_end) return "the file does not end with its last section";
  return "";
}

// A hand-made PE32 image: headers, then sections of 0x200 raw bytes each at
// 0x1000 steps. Each section is named and says whether the resource or the
// relocation directory starts it.
struct FakeSection {
  const char* name;
  Bytes data;
  bool resources = false, relocations = false;
};

// Section i gets the address 0x1000 * (i + 1) and the file offset 0x400 + 0x200 * i. The tests
// rely on this: a second section is at 0x2000 in memory and at 0x600 in the file. Names may have
// at most 8 characters and data at most 0x200 bytes, since the padding below would cut off more.
Bytes FakePe(const std::vector<FakeSection>& sections) {
  Bytes pe(0x400, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  // The signature goes to 0x40, which puts the COFF header at 0x44 and the optional header at
  // 0x58. The refusal test writes to fields by these fixed offsets.
  Set32(pe, 0x3C, 0x40);
  Set32(pe, 0x40, 0x00004550);
  pe[0x44] = 0x4C;
  pe[0x45] = 0x01;
  pe[0x46] = static_cast<uint8_t>(sections.size());
  pe[0x54] = 224;  // SizeOfOptionalHeader
  size_t opt = 0x58;
  pe[opt] = 0x0B;
  pe[opt + 1] = 0x01;
  Set32(pe, opt + 32, 0x1000);
  Set32(pe, opt + 36, 0x200);
  Set32(pe, opt + 60, 0x400);
  Set32(pe, opt + 64, 0x1234);  // a checksum the rewrite clears
  // 16 directories of 8 bytes fill the 128 bytes that the 224-byte optional header has left after
  // its first 96.
  Set32(pe, opt + 92, 16);
  // The table starts at 0x138 and takes 40 bytes per section, so a handful of sections fits easily
  // into the 0x400 bytes of headers.
  size_t table = opt + 224;
  uint32_t initialized = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    size_t s = table + 40 * i;
    const FakeSection& f = sections[i];
    std::memcpy(pe.data() + s, f.name, std::strlen(f.name));
    uint32_t va = 0x1000 * static_cast<uint32_t>(i + 1);
    Set32(pe, s + 8, static_cast<uint32_t>(f.data.size()));
    Set32(pe, s + 12, va);
    Set32(pe, s + 16, 0x200);
    // The image grows by one section per round, so its size before the insert below is this
    // section's file offset.
    Set32(pe, s + 20, static_cast<uint32_t>(pe.size()));
    Set32(pe, s + 36, 0x40);
    initialized += 0x200;
    if (f.resources) {
      Set32(pe, opt + 96 + 16, va);
      Set32(pe, opt + 96 + 20, static_cast<uint32_t>(f.data.size()));
    }
    if (f.relocations) {
      Set32(pe, opt + 96 + 40, va);
      Set32(pe, opt + 96 + 44, static_cast<uint32_t>(f.data.size()));
    }
    Bytes raw = f.data;
    // Only the file copy is padded. The virtual size above stays the real data size, which is what
    // the directory size must equal.
    raw.resize(0x200, 0);
    pe.insert(pe.end(), raw.begin(), raw.end());
  }
  Set32(pe, opt + 8, initialized);
  // One step of 0x1000 for the headers and one per section: 0x3000 for two sections.
  Set32(pe, opt + 56, 0x1000 * static_cast<uint32_t>(sections.size() + 1));
  return pe;
}

// A resource directory header that counts no entries: enough to mark a section as the resource
// section without holding any resource.
const Bytes kEmptyDirectory(16, 0);
const Bytes kCode(64, 0xC3);
// The rewrite has to carry these bytes along unchanged; the layout test compares them after the
// section has moved.
const Bytes kRelocations = {0x00, 0x10, 0, 0, 10, 0, 0, 0, 0x04, 0x30, 0, 0};

// The list is not in directory order (type 24 comes before 3), and type 16 with id 1 occurs in two
// languages. Expected values therefore go through Sorted, and a reader that ignored the language
// would lose an entry.
const std::vector<Resource> kSample = {
    {24, 1, 0x409, {'<', 'a', '/', '>'}}, {3, 1, 0x409, Bytes(744, 7)},  {3, 2, 0x409, Bytes(5000, 9)},
    {14, 103, 0x409, {0, 0, 1, 0, 0}},    {16, 1, 0x409, Bytes(333, 1)}, {16, 1, 0x407, Bytes(3, 2)},
};

// ReadResources results are compared without being sorted themselves, so the tests also require it
// to return entries by type, then id, then language: 16/1/0x407 comes before 16/1/0x409.
std::vector<Resource> Sorted(std::vector<Resource> r) {
  std::sort(r.begin(), r.end(), [](const Resource& a, const Resource& b) {
    return std::tie(a.type, a.id, a.language) < std::tie(b.type, b.id, b.language);
  });
  return r;
}

// Compares position by position, so both lists must already be in the same order.
bool Same(const std::vector<Resource>& a, const std::vector<Resource>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].id != b[i].id || a[i].language != b[i].language || a[i].data != b[i].data)
      return false;
  }
  return true;
}

TEST(PeResources, TheStubsResourcesReadBackAsWritten) {
  const Bytes& stub = test::Stub();
  std::vector<Resource> own = writer::ReadResources(stub);
  ASSERT_FALSE(own.empty());
  // Putting the stub's own resources back must give a valid image with the same entries. Equality
  // with the stub's bytes is not asked for.
  Bytes same = writer::ReplaceResources(stub, own);
  EXPECT_EQ(LayoutProblem(same), "");
  EXPECT_TRUE(Same(writer::ReadResources(same), Sorted(own)));
  // Everything in front of the resource section is the stub's, but for the
  // header fields the rewrite owns.
  Bytes grown = writer::ReplaceResources(stub, kSample);
  EXPECT_EQ(LayoutProblem(grown), "") << "the rewritten stub is a valid PE";
  EXPECT_TRUE(Same(writer::ReadResources(grown), Sorted(kSample)));
  // LayoutProblem finds the checksum by its own offset arithmetic; this line ties
  // CheckSumFieldOffset to a zeroed field as well.
  EXPECT_EQ(U32(grown, writer::CheckSumFieldOffset(grown)), 0u);
  EXPECT_EQ(writer::ReplaceResources(stub, kSample), grown) << "deterministic";
  // Resource data is 8-byte aligned, and the 744-byte icon lies where the
  // directory says.
  std::optional<writer::ResourceLocation> icon = writer::FindResource(grown, writer::kResourceIcon, 1);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->size, 744);
  // The offset counts from the start of the file, not from the resource section. The expected
  // bytes are the 3/1 entry of kSample, 744 sevens.
  EXPECT_EQ(Bytes(grown.begin() + icon->file_offset, grown.begin() + icon->file_offset + 744), Bytes(744, 7));
}

TEST(PeResources, LayoutsTheRewriteTakes) {
  struct Case {
    const char* name;
    std::vector<FakeSection> sections;
    bool trim;  // the file ends before its last section's raw size (trailing zeros cut)
  };
  const Case cases[] = {
      {"resources last", {{".text", kCode}, {".rsrc", kEmptyDirectory, true}}, false},
      {"relocations after the resources",
       {{".text", kCode}, {".rsrc", kEmptyDirectory, true}, {".reloc", kRelocations, false, true}},
       false},
      {"trailing zeros cut", {{".text", kCode}, {".rsrc", kEmptyDirectory, true}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pe = FakePe(c.sections);
    // The last section has 0x200 raw bytes. Cutting 0x1F0 leaves 16, exactly the empty directory,
    // while the section header still claims 0x200. The rewrite has to accept this and write a file
    // that ends where its headers say.
    if (c.trim) pe.erase(pe.begin() + static_cast<std::ptrdiff_t>(pe.size() - 0x1F0), pe.end());
    Bytes out = writer::ReplaceResources(pe, kSample);
    EXPECT_EQ(LayoutProblem(out), "");
    EXPECT_TRUE(Same(writer::ReadResources(out), Sorted(kSample)));
    // FakePe puts the first section's data at 0x400, and kCode is 64 bytes long, so it ends at
    // 0x440.
    EXPECT_EQ(Bytes(out.begin() + 0x400, out.begin() + 0x440), kCode) << "the code stays where it was";
    // Only the relocation case has three sections.
    if (c.sections.size() == 3) {
      // The relocations moved up behind the grown resources, unchanged.
      size_t nt = U32(out, 0x3C), opt = nt + 24, reloc = opt + 224 + 80;
      uint32_t va = U32(out, reloc + 12), raw = U32(out, reloc + 20);
      // The relocations started at 0x3000. The sample holds more than 6000 bytes of data, so
      // resources starting at 0x2000 no longer fit into one step of 0x1000 and the section behind
      // them has to move.
      EXPECT_GT(va, 0x3000u);
      // The relocation directory must follow the section to its new address; otherwise the loader
      // would read relocations out of the resources.
      EXPECT_EQ(U32(out, opt + 96 + 40), va);
      EXPECT_EQ(Bytes(out.begin() + raw, out.begin() + raw + kRelocations.size()), kRelocations);
    }
  }
}

TEST(PeResources, LayoutsTheRewriteRefuses) {
  Bytes named = kEmptyDirectory;
  named.resize(24, 0);
  // Offset 12 of a resource directory counts the named entries. The 24 bytes are the 16-byte
  // header and room for one 8-byte entry.
  named[12] = 1;  // one named entry
  struct Case {
    const char* name;
    Bytes pe;
    const char* message;
    bool reading = false;  // refused when its resources are read (the rewrite does not read them)
  };
  Bytes signed_pe = FakePe({{".text", kCode}, {".rsrc", kEmptyDirectory, true}});
  // Directory 4 is the certificate table, whose address is a file offset. 0x800 is where this file
  // ends (0x400 of headers and two sections of 0x200), and no bytes are added there, so the
  // directory entry alone must cause the refusal.
  Set32(signed_pe, 0x58 + 96 + 32, 0x800);
  Set32(signed_pe, 0x58 + 96 + 36, 0x100);
  Bytes appended = FakePe({{".text", kCode}, {".rsrc", kEmptyDirectory, true}});
  // A single byte behind the last section is already too much.
  appended.push_back(1);
  Bytes symbols = FakePe({{".text", kCode}, {".rsrc", kEmptyDirectory, true}});
  // The COFF header starts at 0x44, and its symbol table pointer lies 8 bytes in, at 0x4C.
  Set32(symbols, 0x4C, 0x600);
  Bytes debug = FakePe({{".text", kCode}, {".rsrc", kEmptyDirectory, true}});
  // Directory 6 lies at 6 * 8 = 48. The resources are the second section and start at 0x2000, so
  // 0x2008 falls among them.
  Set32(debug, 0x58 + 96 + 48, 0x2008);  // the debug directory inside the resources
  Set32(debug, 0x58 + 96 + 52, 28);
  Bytes inside = FakePe({{".text", kCode}, {".rsrc", kEmptyDirectory, true}});
  // Four bytes past the section's start, so the directory no longer coincides with the address of
  // a section.
  Set32(inside, 0x58 + 96 + 16, 0x2004);
  Bytes not_pe = FakePe({{".text", kCode}, {".rsrc", kEmptyDirectory, true}});
  not_pe[0x40] = 'X';
  const Case cases[] = {
      {"data after the resources", FakePe({{".rsrc", kEmptyDirectory, true}, {".data", kCode}}),
       "the resource section is not the last section"},
      {"two sections after the resources",
       FakePe({{".rsrc", kEmptyDirectory, true}, {".reloc", kRelocations, false, true}, {".data", kCode}}),
       "the resource section is not the last section"},
      {"signed", signed_pe, "the PE image is signed"},
      {"bytes appended", appended, "bytes after its last section"},
      {"symbol table", symbols, "COFF symbol table"},
      {"another directory in the resources", debug, "data directory 6 points into the resource section"},
      {"resources inside a section", inside, "does not start a section of its own"},
      {"named resources", FakePe({{".text", kCode}, {".rsrc", named, true}}), "named entries", true},
      {"no resources", FakePe({{".text", kCode}}), "has no resources"},
      {"not a PE", not_pe, "no PE signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      if (c.reading) {
        writer::ReadResources(c.pe);
      } else {
        writer::ReplaceResources(c.pe, kSample);
      }
      // Reached only if nothing was thrown. It records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const PeError& e) {
      // Only part of the text is compared, so the rest of the message may change. The match still
      // matters: a layout refused for a different reason than the one under test fails here.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// The texts of a VS_VERSIONINFO resource by key, and its fixed part's words.
struct VersionInfo {
  // The root block's value as 32-bit words, so word i is the field at byte offset 4 * i.
  std::vector<uint32_t> fixed;
  std::map<std::string, std::string> texts;  // UTF-8
  uint32_t translation = 0;
};

// Turns UTF-16 into UTF-8 one unit at a time and stops at a zero unit, so a counted terminator
// does not end up in the text. U+00FC gives 0xC0 | 3 and 0x80 | 0x3C, the bytes C3 BC.
std::string Narrow(const Bytes& b, size_t at, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = U16(b, at + 2 * i);
    if (c == 0) break;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Each block is a header of three 16-bit words (length, value length, type), a zero-terminated
// key, padding, the value, padding, and then child blocks of the same form. The function calls
// itself for the children and collects into info. It returns void because the ASSERT macros need
// that, and a failed one leaves only the current call.
void ReadBlock(const Bytes& b, size_t at, VersionInfo& info, int depth) {
  // The root is depth 0 and the single texts are at depth 3, so the limit leaves one level to
  // spare and still stops a runaway nesting.
  ASSERT_LT(depth, 5);
  size_t length = U16(b, at), value_length = U16(b, at + 2), type = U16(b, at + 4);
  ASSERT_LE(at + length, b.size());
  size_t key_at = at + 6, key_end = key_at;
  while (U16(b, key_end) != 0) key_end += 2;
  std::string key = Narrow(b, key_at, (key_end - key_at) / 2);
  // Skips the key's terminator and rounds up to a multiple of 4. For the root, the 15-character
  // key ends at 36, and (36 + 5) / 4 * 4 gives 40. Offsets are rounded from the start of the whole
  // resource.
  size_t value_at = (key_end + 2 + 3) / 4 * 4;
  // The value length counts 16-bit units in text blocks (type 1) and bytes in binary ones.
  size_t value_bytes = type == 1 ? 2 * value_length : value_length;
  if (key == "VS_VERSION_INFO") {
    for (size_t i = 0; i < value_length / 4; ++i) info.fixed.push_back(U32(b, value_at + 4 * i));
  } else if (key == "Translation") {
    info.translation = U32(b, value_at);
  } else if (type == 1 && value_length) {
    // Empty texts leave no entry, and a key that occurs twice keeps the later text.
    info.texts[key] = Narrow(b, value_at, value_length);
  }
  size_t child = (value_at + value_bytes + 3) / 4 * 4;
  // Fewer than 6 bytes cannot hold a block header, so what is left then is padding.
  while (child + 6 <= at + length) {
    ReadBlock(b, child, info, depth + 1);
    // A block's length does not include the padding behind it, so the next sibling starts at the
    // rounded-up end.
    child = (child + U16(b, child) + 3) / 4 * 4;
  }
}

// Returns the first match in whatever language. The pointer refers into the vector passed in, so
// that vector has to outlive it; with a temporary, only a test for null in the same expression is
// possible.
const Resource* FindIn(const std::vector<Resource>& all, uint32_t type, uint32_t id) {
  for (const Resource& r : all) {
    if (r.type == type && r.id == id) return &r;
  }
  return nullptr;
}

// An .ico file of the given images: (width, bits, bytes of the image).
std::string IcoFile(const std::vector<std::pair<int, int>>& images) {
  // The length is given because the literal contains zero bytes, which would otherwise end the
  // string at once.
  std::string header("\0\0\1\0", 4);
  header += static_cast<char>(images.size());
  header += '\0';
  std::string entries, data;
  // Image data starts behind the 6-byte header and one 16-byte entry per image: at 54 for three
  // images.
  size_t offset = 6 + 16 * images.size();
  for (auto [width, bits] : images) {
    // 744 bytes are a 32x32 image with 4 bits: 40 header, 64 palette, 512 pixel and 128 mask
    // bytes, so the 4-bit form is only right for that width. With 32 bits the same width takes 40
    // + 4096 + 128 = 4264. The bytes are filled with the bit count, by which a test later
    // recognises the image.
    std::string image(bits == 4 ? 744 : 40 + width * width * 4 + width * width / 8, static_cast<char>(bits));
    // The height is doubled because an icon's bitmap header counts the colour rows and the mask
    // rows together.
    const uint32_t info[] = {40, static_cast<uint32_t>(width), static_cast<uint32_t>(2 * width)};
    std::memcpy(image.data(), info, sizeof info);
    image[12] = 1;
    image[13] = 0;
    image[14] = static_cast<char>(bits);
    image[15] = 0;
    char entry[16] = {static_cast<char>(width),
                      static_cast<char>(width),
                      static_cast<char>(bits == 4 ? 16 : 0),
                      0,
                      1,
                      0,
                      static_cast<char>(bits),
                      0};
    // The offset has to be taken before this image is appended to data; at that moment data.size()
    // is the sum of the images before it.
    uint32_t size = static_cast<uint32_t>(image.size()), at = static_cast<uint32_t>(offset + data.size());
    std::memcpy(entry + 8, &size, 4);
    std::memcpy(entry + 12, &at, 4);
    entries.append(entry, 16);
    data += image;
  }
  return header + entries + data;
}

// The shared fixture: manifests built by the tests refer to the files written here by their
// relative names. A new fixture object, and with it a new directory object, is made for every
// test, while several builds within one test share it.
class ProductBuild : public ::testing::Test {
 protected:
  // The file sizes matter. The registration test derives its EstimatedSize values from 5000, 2048
  // and 4096 bytes. full.ico contains a 32x32 image with 4 bits and deep.ico does not, which
  // decides whose picture ends up as icon 1.
  void SetUp() override {
    dir_.Write("files/app.txt", std::string(5000, 'a'));
    dir_.Write("extra/one.txt", std::string(2048, '1'));
    dir_.Write("extra/two.txt", std::string(4096, '2'));
    dir_.Write("full.ico", IcoFile({{16, 32}, {32, 4}, {48, 32}}));
    dir_.Write("deep.ico", IcoFile({{32, 32}}));
  }
  std::unique_ptr<InstallerImage> Load(const BuildResult& r) { return InstallerImage::Load(r.installer); }
  std::vector<std::string> Listing(const InstallerImage& image, InstructionRange range) {
    std::vector<std::string> out;
    // The end of a range is exclusive, and each instruction becomes one line of text.
    for (int32_t i = range.first; i < range.end; ++i) out.push_back(FormatInstruction(Disassemble(image, i, nullptr)));
    return out;
  }
  ScratchDir dir_;
};

TEST_F(ProductBuild, VersionInformationHoldsTheProductsTexts) {
  BuildOptions options;
  options.original_filename = "tool-2.1-setup.exe";
  BuildResult r = BuildIn(dir_, R"([product]
name = "Tool"
version = "2.1.0.7"
publisher = "M\u00fcller & S\u00f6hne"
copyright = "\u00a9 2026"
[[component]]
name = "Core"
)",
                          options);
  // The installer continues behind the PE image, so only the first stub_size bytes are checked;
  // the whole file would fail the end-of-file check.
  EXPECT_EQ(LayoutProblem(Bytes(r.installer.begin(), r.installer.begin() + r.stats.stub_size)), "");
  std::vector<Resource> all = writer::ReadResources(r.installer);
  const Resource* version = FindIn(all, writer::kResourceTypeVersion, 1);
  ASSERT_TRUE(version);
  VersionInfo info;
  ReadBlock(version->data, 0, info, 0);
  // 13 words are the 52 bytes of the fixed part. The check has to stop the test, as the lines
  // below index into the vector.
  ASSERT_EQ(info.fixed.size(), 13u);
  EXPECT_EQ(info.fixed[0], 0xFEEF04BDu);
  EXPECT_EQ(info.fixed[2], 0x00020001u);  // file version 2.1
  EXPECT_EQ(info.fixed[3], 0x00000007u);  // .0.7
  EXPECT_EQ(info.fixed[4], 0x00020001u);  // product version
  EXPECT_EQ(info.fixed[5], 0x00000007u);
  EXPECT_EQ(info.fixed[9], 1u);  // an application
  // Two 16-bit words read as one: the language 0x0409 comes first and so forms the low half, the
  // code page 0x04B0 the high half.
  EXPECT_EQ(info.translation, 0x04B00409u);
  const std::map<std::string, std::string> texts = {
      {"CompanyName", "M\u00fcller & S\u00f6hne"},
      {"FileDescription", "Tool Setup"},
      {"FileVersion", "2.1.0.7"},
      {"LegalCopyright", "\u00a9 2026"},
      {"OriginalFilename", "tool-2.1-setup.exe"},
      {"ProductName", "Tool"},
      {"ProductVersion", "2.1.0.7"},
  };
  // The whole map is compared, so an unexpected additional text fails as well as a missing one.
  EXPECT_EQ(info.texts, texts);
  // Without a version there is no version information.
  BuildResult plain = BuildIn(dir_, "[product]\nname = \"Tool\"\n");
  EXPECT_FALSE(FindIn(writer::ReadResources(plain.installer), writer::kResourceTypeVersion, 1));
}

TEST_F(ProductBuild, InspectShowsWhatTheStubSaysOfTheProduct) {
  auto image = Load(BuildIn(dir_, R"([product]
name = "Tool"
version = "4.2"
publisher = "Pub"
icon = "full.ico"
scope = "user"
)"));
  std::string text = InspectText(*image, "setup.exe");
  for (const char* line :
       {"  CompanyName         \"Pub\"\n", "  ProductVersion      \"4.2\"\n", "  FileVersion         \"4.2.0.0\"\n",
        "  execution level     asInvoker\n", "  icon                16x16 32-bit, 32x32 4-bit, 48x48 32-bit\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  Json json = InspectJson(*image, "setup.exe");
  const Json* product = json.Find("product");
  ASSERT_TRUE(product);
  EXPECT_EQ(product->Find("version_info")->Find("ProductName")->str(), "Tool");
  EXPECT_EQ(product->Find("execution_level")->str(), "asInvoker");
  EXPECT_EQ(product->Find("icons")->items().size(), 3u);
  // A stub without version information shows none.
  std::string plain = InspectText(*Load(BuildIn(dir_, "[product]\nname = \"Tool\"\n")), "setup.exe");
  EXPECT_EQ(plain.find("ProductVersion"), std::string::npos);
  // This manifest names no scope, so the line also pins the default: an installer for the machine,
  // which needs an administrator.
  EXPECT_NE(plain.find("  execution level     requireAdministrator\n"), std::string::npos);
}

TEST_F(ProductBuild, ManifestFollowsTheScope) {
  for (const char* scope : {"machine", "user"}) {
    SCOPED_TRACE(scope);
    BuildResult r = BuildIn(dir_, std::string("[product]\nname = \"Tool\"\nscope = \"") + scope + "\"\n");
    std::vector<Resource> all = writer::ReadResources(r.installer);
    const Resource* manifest = FindIn(all, writer::kResourceTypeManifest, 1);
    ASSERT_TRUE(manifest);
    std::string xml(manifest->data.begin(), manifest->data.end());
    std::string level = std::string(scope) == "user" ? "asInvoker" : "requireAdministrator";
    EXPECT_NE(xml.find("requestedExecutionLevel level=\"" + level + "\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    // Per-monitor awareness (v2 where the system has it, else v1).
    EXPECT_NE(xml.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"),
              std::string::npos);
    EXPECT_NE(xml.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, "
                       "PerMonitor</dpiAwareness>"),
              std::string::npos);
    EXPECT_EQ(xml.find("longPathAware"), std::string::npos);
  }
}

TEST_F(ProductBuild, ProductIconFillsTheGroupAndTheUninstallerSlot) {
  struct Case {
    const char* name;
    const char* icon;
    // deep.ico has a single image but the group must list two, while icon 1 is then still the
    // stub's. full.ico brings three, and the group lists just those.
    size_t images;         // in the group
    bool own_small_image;  // icon 1 is the product's
  };
  const Case cases[] = {
      {"with a 16-colour image", "full.ico", 3, true},
      {"without one", "deep.ico", 2, false},
  };
  std::vector<Resource> stub = writer::ReadResources(test::Stub());
  const Resource* stub_icon = FindIn(stub, writer::kResourceTypeIcon, 1);
  ASSERT_TRUE(stub_icon);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildResult r =
        BuildIn(dir_, std::string("[product]\nname = \"Tool\"\nicon = \"") + c.icon + "\"\n[uninstaller]\n");
    std::vector<Resource> all = writer::ReadResources(r.installer);
    const Resource* group = FindIn(all, writer::kResourceTypeGroupIcon, 103);
    ASSERT_TRUE(group);
    // The group starts with a 6-byte header whose last word is the count. Entries of 14 bytes
    // follow, with the image's byte size at +8 and its icon id at +12.
    ASSERT_EQ(U16(group->data, 4), c.images);
    for (size_t i = 0; i < c.images; ++i) {
      uint32_t id = U16(group->data, 6 + 14 * i + 12);
      const Resource* image = FindIn(all, writer::kResourceTypeIcon, id);
      ASSERT_TRUE(image) << id;
      // An entry's size must agree with the icon resource it names, as the two are stored
      // separately.
      EXPECT_EQ(U32(group->data, 6 + 14 * i + 8), image->data.size());
    }
    const Resource* one = FindIn(all, writer::kResourceTypeIcon, 1);
    ASSERT_TRUE(one);
    // Icon 1 has this size whether it comes from the product or from the stub.
    ASSERT_EQ(one->data.size(), 744u);
    // IcoFile overwrites only the first 16 bytes of an image, so byte 100 still has the fill
    // value: 4 for the 4-bit image.
    EXPECT_EQ(one->data[100] == 4, c.own_small_image) << "the product's image is filled with its bit count";
    // The uninstaller's slot points at icon 1, and by default gets it.
    auto image = Load(r);
    const InstallHeader& h = *image->view().install;
    std::optional<writer::ResourceLocation> at = writer::FindResource(r.installer, writer::kResourceIcon, 1);
    ASSERT_TRUE(at);
    // The header stores a position in the installer file, so it has to be the offset after the
    // resources were rewritten, not the one in the original stub.
    EXPECT_EQ(h.uninstaller_icon_offset, at->file_offset);
    EXPECT_EQ(image->BlockContent(h.uninstaller_icon_block), one->data);
    EXPECT_EQ(one->data == stub_icon->data, !c.own_small_image);
  }
}

TEST_F(ProductBuild, RegistrationWritesTheEntryAndTheUninstallRemovesIt) {
  BuildResult r = BuildIn(dir_, R"([product]
name = "Tool $ Co"
id = "ToolCo"
version = "3.0"
publisher = "Pub"
url = "https://tool.example/"
support_url = "mailto:help@tool.example"
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "files/app.txt"
  [[component.owned]]
  path = '$INSTDIR\logs'
  folder = true
[[component]]
name = "One"
  [[component.files]]
  source = "extra/one.txt"
  target = '$INSTDIR\one'
[[component]]
name = "Two"
  [[component.files]]
  source = "extra/two.txt"
  target = '$INSTDIR\two'
[uninstaller]
after = [ { op = "add_detail_line", text = "gone" } ]
)");
  auto image = Load(r);
  const ScriptView& v = image->view();
  const InstallHeader& h = *v.install;
  ASSERT_EQ(h.section_count, 4);
  const Section& last = v.sections[3];
  EXPECT_LT(last.name, 0) << "hidden";
  EXPECT_TRUE(static_cast<uint32_t>(last.flags) & SECTION_SELECTED);
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ToolCo";
  // The remembered directory is the entry's InstallLocation.
  EXPECT_EQ(h.install_dir_root, static_cast<int32_t>(0x80000002u));
  EXPECT_EQ(std::string(image->Text(h.install_dir_key)), key);
  EXPECT_EQ(std::string(image->Text(h.install_dir_value)), "InstallLocation");

  std::vector<std::string> steps = Listing(*image, last.body);
  auto has = [&](const std::string& line) { return std::find(steps.begin(), steps.end(), line) != steps.end(); };
  auto value = [&](const std::string& name, const std::string& data) {
    return "write_reg_value root=HKLM key=\"" + key + "\" name=\"" + name + "\" data=" + data;
  };
  EXPECT_TRUE(has(value("DisplayName", "\"Tool $$ Co\" kind=string"))) << "a dollar in a text stays a dollar";
  EXPECT_TRUE(has(value("DisplayVersion", "\"3.0\" kind=string")));
  EXPECT_TRUE(has(value("Publisher", "\"Pub\" kind=string")));
  EXPECT_TRUE(has(value("URLInfoAbout", "\"https://tool.example/\" kind=string")));
  EXPECT_TRUE(has(value("HelpLink", "\"mailto:help@tool.example\" kind=string")));
  EXPECT_TRUE(has(value("UninstallString", "\"\\\"$INSTDIR\\uninstall.exe\\\"\" kind=string")));
  EXPECT_TRUE(has(value("QuietUninstallString", "\"\\\"$INSTDIR\\uninstall.exe\\\" /silent\" kind=string")));
  EXPECT_TRUE(has(value("DisplayIcon", "\"$INSTDIR\\uninstall.exe,0\" kind=string"))) << "without an arp_icon";
  EXPECT_TRUE(has(value("NoModify", "1 kind=dword")));
  EXPECT_TRUE(has(value("NoRepair", "1 kind=dword")));
  // EstimatedSize for each choice of the two optional components: 5000
  // bytes always, 2048 and 4096 more.
  std::vector<std::string> sizes;
  for (const std::string& s : steps) {
    if (s.find("name=\"EstimatedSize\"") != std::string::npos) sizes.push_back(s.substr(s.find("data=")));
  }
  EXPECT_EQ(sizes, (std::vector<std::string>{"data=5 kind=dword", "data=7 kind=dword", "data=9 kind=dword",
                                             "data=11 kind=dword"}));

  auto uninstaller = UninstallerOf(*image);
  ASSERT_TRUE(uninstaller);
  std::vector<std::string> undo = Listing(*uninstaller, uninstaller->view().uninstall->body);
  auto at = [&](const std::string& prefix) {
    for (size_t i = 0; i < undo.size(); ++i) {
      if (undo[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  };
  int self = at("delete_files path=\"$INSTDIR\\uninstall.exe\"");
  int walk = at("read_reg_string var=$9 root=HKLM key=\"" + key + "\\Files\" name=\"files\"");
  int install_dir = at("remove_dir dir=\"$INSTDIR\" recursive=false");
  int entry = at("delete_reg root=HKLM key=\"" + key + "\" name=none");
  ASSERT_GE(self, 0);
  EXPECT_GT(walk, self) << "the list is walked after the uninstaller's own deletion";
  EXPECT_GT(install_dir, walk);
  EXPECT_GT(entry, install_dir) << "the entry goes last, with the list below it";
  EXPECT_EQ(undo.back(), "add_detail_line text=\"gone\"");
  // The owned folder goes with what it holds through the record, which says
  // whether this product created it; after that only when empty.
  int tree = at("remove_dir dir=\"$OUTDIR\" recursive=true guarded=true");
  EXPECT_GT(tree, walk);
  EXPECT_GT(at("remove_dir dir=\"$INSTDIR\\logs\" recursive=false"), tree) << "the owned folder";
  EXPECT_EQ(at("remove_dir dir=\"$INSTDIR\\logs\" recursive=true"), -1);

  // Without registering, none of it.
  BuildResult quiet = BuildIn(dir_, "[product]\nname = \"Tool\"\n[uninstaller]\nregister = false\n");
  auto plain = Load(quiet);
  EXPECT_EQ(plain->view().install->section_count, 1);
  EXPECT_LT(plain->view().install->install_dir_key, 0);
}

// Jump targets "(-> N)" shown as indexes from the start of a range.
std::string RelativeTargets(const std::string& line, int32_t first) {
  std::string out;
  size_t at = 0, arrow;
  // Replaces each absolute target by its distance from first: with first = 10, "(-> 14)" becomes
  // "(-> 4)". The text between the arrow and the bracket must be a number, or stoi throws.
  while ((arrow = line.find("(-> ", at)) != std::string::npos) {
    size_t end = line.find(')', arrow);
    out += line.substr(at, arrow - at) + "(-> " +
           std::to_string(std::stoi(line.substr(arrow + 4, end - arrow - 4)) - first) + ")";
    at = end + 1;
  }
  // Adds what follows the last target. A line without any is returned unchanged.
  return out + line.substr(at);
}

// arp_icon names the icon Add/Remove Programs shows: an installed file as
// Windows reads DisplayIcon, with an index or a resource id after a comma.
TEST_F(ProductBuild, ArpIconIsTheDisplayIcon) {
  struct Case {
    const char* arp_icon;
    const char* display_icon;  // as the step writes it
    const char* warning;       // a part of the one warning, or nothing
  };
  const Case kCases[] = {
      {"'$INSTDIR\\app.txt'", "$INSTDIR\\app.txt", nullptr},
      {"'$INSTDIR\\app.txt,2'", "$INSTDIR\\app.txt,2", nullptr},
      {"'$INSTDIR\\APP.TXT,-101'", "$INSTDIR\\APP.TXT,-101", nullptr},  // names are compared as Windows does
      {"'$INSTDIR\\bin\\..\\app.txt'", "$INSTDIR\\bin\\..\\app.txt",
       "no files entry installs $INSTDIR\\bin\\..\\app.txt"},
      {"'$INSTDIR\\viewer.exe,0'", "$INSTDIR\\viewer.exe,0", "no files entry installs $INSTDIR\\viewer.exe"},
      {"'$SYSDIR\\shell32.dll,4'", "$SYSDIR\\shell32.dll,4", nullptr},  // a system file: not checked
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arp_icon);
    const std::string manifest =
        std::string("[product]\nname = \"Tool\"\narp_icon = ") + c.arp_icon +
        "\n[[component]]\nname = \"Core\"\n  [[component.files]]\n  source = \"files/app.txt\"\n"
        "[uninstaller]\n";
    Manifest m = ReadManifestIn(dir_, manifest);
    if (c.warning) {
      ASSERT_EQ(m.warnings.size(), 1u);
      EXPECT_EQ(m.warnings[0].pos.line, 3);
      EXPECT_NE(m.warnings[0].message.find(c.warning), std::string::npos) << m.warnings[0].message;
    } else {
      EXPECT_TRUE(m.warnings.empty()) << m.warnings[0].message;
    }
    auto image = Load(BuildIn(dir_, manifest));
    const ScriptView& v = image->view();
    std::vector<std::string> steps =
        Listing(*image, v.sections[v.install->section_count - 1].body);  // the registration
    const std::string expected =
        "write_reg_value root=HKLM key=\"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tool\" "
        "name=\"DisplayIcon\" data=\"" +
        std::string(c.display_icon) + "\" kind=string";
    std::string all;
    for (const std::string& step : steps) all += step + "\n";
    EXPECT_NE(std::find(steps.begin(), steps.end(), expected), steps.end()) << expected << "\n" << all;
  }
  // Without a registration nothing writes it.
  Manifest unregistered = ReadManifestIn(dir_, "[product]\nname = \"Tool\"\narp_icon = 'C:\\a.ico'\n");
  ASSERT_EQ(unregistered.warnings.size(), 1u);
  EXPECT_NE(unregistered.warnings[0].message.find("'arp_icon' is unused"), std::string::npos);
}

TEST_F(ProductBuild, StartStepsFindTheUserFolderAndRefuseOlderVersions) {
  struct Case {
    const char* name;
    std::string manifest;
    bool silent;
    std::vector<std::string> first;  // the init hook's first steps
  };
  const std::string local =
      R"(read_reg_string var=$INSTDIR root=HKCU key="Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders" name="Local AppData")";
  const std::string compare =
      R"(compare_versions version_a=1.2.0.0 file_b="$INSTDIR\uninstall.exe" if_newer=+0 (-> 1) if_older=+1 (-> 2))";
  const Case cases[] = {
      {"per-user folder",
       "[product]\nname = \"Tool\"\nscope = \"user\"\n",
       false,
       {R"(compare_text a="$INSTDIR" b="" if_equal=+0 (-> 1) if_different=+2 (-> 3))", local,
        R"(set_var var=$INSTDIR text="$INSTDIR\Programs\Tool" max_length=0 created_dir=false)", "jump target=+0 (-> 4)"}},
      {"per-user with a folder of its own",
       "[product]\nname = \"Tool\"\nscope = \"user\"\n[wizard]\ninstall_dir = 'C:\\T'\n",
       false,
       {}},
      {"older version asks",
       "[product]\nname = \"Tool\"\nversion = \"1.2\"\n[uninstaller]\n",
       false,
       {compare, "jump target=+2 (-> 4)",
        "message_box style=yes-no|icon-warning|default-button-2 text=\"A newer version of Tool is installed in "
        "$INSTDIR.\\r\\n\\r\\nInstall version 1.2 over it anyway?\" button=yes jump=+1 (-> 4)",
        "abort text=\"A newer version of Tool is installed.\"", "jump target=+0 (-> 5)"}},
      {"older version, silently",
       "[product]\nname = \"Tool\"\nversion = \"1.2\"\n[uninstaller]\n",
       true,
       {compare, "jump target=+1 (-> 3)", "abort text=\"A newer version of Tool is installed.\"",
        "jump target=+0 (-> 4)"}},
      {"no version, no check", "[product]\nname = \"Tool\"\n[uninstaller]\n", false, {}},
      {"no registration, no check",
       "[product]\nname = \"Tool\"\nversion = \"1.2\"\n[uninstaller]\nregister = false\n",
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildOptions options;
    options.silent = c.silent;
    auto image = Load(BuildIn(dir_, c.manifest, options));
    const InstallHeader& h = *image->view().install;
    if (c.first.empty()) {
      EXPECT_LT(h.init_hook.first, 0) << "no init hook";
      continue;
    }
    InstructionRange range = h.init_hook;
    std::vector<std::string> listing = Listing(*image, range);
    for (std::string& line : listing) line = RelativeTargets(line, range.first);
    EXPECT_EQ(listing, c.first);
  }
  auto user = Load(BuildIn(dir_, "[product]\nname = \"Tool\"\nscope = \"user\"\n[uninstaller]\n"));
  EXPECT_LT(user->view().install->default_install_dir, 0) << "no default text: the init steps find the folder";
  EXPECT_EQ(user->view().install->install_dir_root, static_cast<int32_t>(0x80000001u));
  auto uninstaller = UninstallerOf(*user);
  std::vector<std::string> undo = Listing(*uninstaller, uninstaller->view().uninstall->body);
  EXPECT_EQ(
      undo.back(),
      R"(delete_reg root=HKCU key="Software\Microsoft\Windows\CurrentVersion\Uninstall" name=none only_if_no_subkeys=true)");
}

}  // namespace
}  // namespace quolvera::tool
