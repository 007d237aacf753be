// The writer side of the installer format.
#include "installer_writer.h"

#include "lzma_compress.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quolvera::writer {
namespace {

// Shifting the value out low byte first fixes the order as little-endian whatever the host's is:
// 0x80000005 becomes 05 00 00 80.
void PutWord(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Copies the record's bytes as they lie in memory, so the struct's field order, padding and the
// host's byte order become the file format. T must be a plain struct without pointers or owning
// members.
template <typename T>
void PutRecord(Bytes& out, const T& record) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
  out.insert(out.end(), p, p + sizeof(T));
}

// Spelled as single characters because a 12-letter string literal also needs room for its
// terminating zero and would not fit the array.
const char kSignatureText[12] = {'Q', 'u', 'o', 'l', 'v', 'e', 'r', 'a', 'I', 'n', 's', 't'};

Bytes MakeDataHeader(int32_t flags, int32_t header_length, int32_t header_offset, int32_t total_length) {
  DataHeader h{};
  h.flags = flags;
  h.signature_word = kSignatureWord;
  std::memcpy(h.signature, kSignatureText, sizeof h.signature);
  h.header_length = header_length;
  h.header_offset = header_offset;
  h.total_length = total_length;
  Bytes out;
  PutRecord(out, h);
  return out;
}

// Pads a data set (DataHeader first) with zeros and appends its checksum word,
// computed over prefix followed by the data set.
void FinishChecksummed(Bytes& data_set, std::span<const uint8_t> prefix) {
  // The total counts the checksum word that is still to come. A small set is raised to the minimum
  // length, and the resize then fills the gap with zeros; a longer set keeps its size.
  int32_t total = static_cast<int32_t>(data_set.size()) + 4;
  if (total < kMinChecksumTotalLength) total = kMinChecksumTotalLength;
  data_set.resize(total - 4, 0);
  // Offset 28 is total_length, after two words, the 12-byte signature and two more words. It is
  // patched before summing because the checksum covers it, and callers may therefore pass a
  // provisional total to MakeDataHeader.
  std::memcpy(data_set.data() + 28, &total, 4);
  // Seeding the second sum with the first gives the checksum of both parts joined, without
  // building the joined buffer.
  uint32_t sum = Checksum(prefix);
  sum = Checksum(data_set, sum);
  PutWord(data_set, sum);
}

}  // namespace

// A running Adler-32: start carries the sum of earlier bytes, so a long input can be summed in
// parts. Empty input returns start unchanged.
uint32_t Checksum(std::span<const uint8_t> bytes, uint32_t start) {
  uLong sum = start;
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // zlib takes the length as a uInt, which can be narrower than size_t, so large inputs go
    // through in pieces of at most 1 GB.
    uInt piece = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    sum = adler32(sum, p, piece);
    p += piece;
    left -= piece;
  }
  return static_cast<uint32_t>(sum);
}

Bytes CompressZlib(std::span<const uint8_t> content, StreamEnding ending, int level) {
  z_stream s{};
  if (deflateInit(&s, level) != Z_OK) throw std::runtime_error("deflateInit failed");
  // The whole input is compressed by a single deflate call, so the buffer must hold all output at
  // once; the 16 bytes are headroom beyond zlib's bound.
  Bytes out(deflateBound(&s, content.size()) + 16);
  s.next_in = const_cast<Bytef*>(content.data());
  s.avail_in = static_cast<uInt>(content.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  int flush = ending == StreamEnding::kSyncFlush ? Z_SYNC_FLUSH : Z_FINISH;
  int z = deflate(&s, flush);
  // A sync flush never reports Z_STREAM_END, so success there means Z_OK with all input taken.
  // With Z_FINISH, Z_OK would mean that output space ran out, so only Z_STREAM_END counts.
  bool ok = ending == StreamEnding::kSyncFlush ? (z == Z_OK && s.avail_in == 0) : z == Z_STREAM_END;
  out.resize(s.total_out);
  deflateEnd(&s);
  // Thrown only after deflateEnd, so zlib's state is released on failure too.
  if (!ok) throw std::runtime_error("deflate failed");
  return out;
}

// Returns the text's byte offset in the table and stores equal texts once. If the table holds 10
// bytes, a new "abc" gets 10 and, with its terminating zero, the next new text gets 14.
StringRef StringTable::Add(std::string_view text) {
  if (text.empty()) return -1;
  auto found = index_.find(std::string(text));
  if (found != index_.end()) return found->second;
  StringRef ref = static_cast<StringRef>(bytes_.size());
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  bytes_.push_back(0);
  index_.emplace(std::string(text), ref);
  return ref;
}

Instruction MakeInstruction(int32_t opcode, int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t p4) {
  return Instruction{opcode, {p0, p1, p2, p3, p4}};
}

InstallScript::InstallScript() : header{} {
  StringRef* refs[] = {&header.name,         &header.caption,         &header.directory_text,
                       &header.components_text, &header.license_text, &header.license_data,
                       &header.default_install_dir, &header.install_dir_key, &header.install_dir_value,
                       &header.uninstaller_name};
  // Zero is a usable string offset and instruction index, so the zeroed header would point at real
  // entries. -1 marks each of these as absent until it is set.
  for (StringRef* ref : refs) *ref = -1;
  for (StringRef& ref : header.install_type_names) ref = -1;
  for (InstructionRange* hook : {&header.init_hook, &header.success_hook, &header.failure_hook,
                                 &header.cancel_hook, &header.verify_dir_hook}) {
    *hook = InstructionRange{-1, -1};
  }
  header.uninstaller_icon_block = -1;
}

// The range is half-open, and an OP_INVALID instruction outside it follows. Three instructions
// added at index 10 give {10, 13}, the guard sits at 13 and the next range starts at 14. Thus a
// jump to a range's end lands on an existing slot, not on the next range's first instruction.
InstructionRange InstallScript::AddRange(const std::vector<Instruction>& range) {
  InstructionRange r{static_cast<int32_t>(instructions.size()), 0};
  instructions.insert(instructions.end(), range.begin(), range.end());
  r.end = static_cast<int32_t>(instructions.size());
  instructions.push_back(MakeInstruction(OP_INVALID));
  return r;
}

Section& InstallScript::AddSection(std::string_view name, const std::vector<Instruction>& body, int32_t flags,
                                   int32_t required_kb) {
  Section s{};
  s.name = Text(name);
  s.flags = flags;
  s.body = AddRange(body);
  s.required_kb = required_kb;
  sections.push_back(s);
  // Refers to the stored entry, not to the local copy, so fields set through it reach Serialize.
  return sections.back();
}

Bytes InstallScript::Serialize() const {
  // The counts are filled in on a copy, from the vectors themselves, so values left in header for
  // them have no effect. The instruction count includes the guards added by AddRange.
  InstallHeader h = header;
  h.section_count = static_cast<int32_t>(sections.size());
  h.instruction_count = static_cast<int32_t>(instructions.size());
  Bytes out;
  PutRecord(out, h);
  for (const Section& s : sections) PutRecord(out, s);
  for (const Instruction& i : instructions) PutRecord(out, i);
  // References are offsets within the string bytes, so adding sections or instructions does not
  // change them.
  out.insert(out.end(), strings.bytes().begin(), strings.bytes().end());
  return out;
}

UninstallScript::UninstallScript() : header{} {
  header.name = -1;
  header.confirm_text = -1;
  header.body = InstructionRange{-1, -1};
}

// Same scheme as InstallScript::Serialize, without sections: header, instructions, then strings.
Bytes UninstallScript::Serialize() const {
  UninstallHeader h = header;
  h.instruction_count = static_cast<int32_t>(instructions.size());
  Bytes out;
  PutRecord(out, h);
  for (const Instruction& i : instructions) PutRecord(out, i);
  out.insert(out.end(), strings.bytes().begin(), strings.bytes().end());
  return out;
}

Bytes MakeBlock(std::span<const uint8_t> content, BlockKind kind) {
  Bytes payload;
  uint32_t flag = 0;
  if (kind == BlockKind::kStored) {
    payload.assign(content.begin(), content.end());
  } else if (kind == BlockKind::kLzma) {
    payload = CompressLzma(content, kDefaultLzmaDictionary);
    flag = BLOCK_COMPRESSED;
  } else {
    payload = CompressZlib(content, kind == BlockKind::kCompressed ? StreamEnding::kSyncFlush
                                                                    : StreamEnding::kStreamEnd);
    flag = BLOCK_COMPRESSED;
  }
  if (payload.size() > kBlockLengthMask) throw std::runtime_error("block payload over 2 GB");
  Bytes out;
  PutWord(out, flag | static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

int32_t DataArea::Add(std::span<const uint8_t> content, BlockKind kind) { return AddRaw(MakeBlock(content, kind)); }

// Appends bytes that already form a block, adding no length word. The offset is taken before the
// insertion, so it points at the block's own length word.
int32_t DataArea::AddRaw(std::span<const uint8_t> bytes) {
  int32_t offset = size();
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return offset;
}

Bytes PadStub(std::span<const uint8_t> stub) {
  Bytes out(stub.begin(), stub.end());
  // Rounds up to a whole number of units; a length that is already a multiple stays as it is. With
  // a unit of 512, 1000 bytes would grow to 1024.
  out.resize((out.size() + kUnitSize - 1) / kUnitSize * kUnitSize, 0);
  const int32_t head_length = static_cast<int32_t>(std::min<size_t>(out.size(), kSigningHeadSize));
  // FileChecksum clears the same fields before summing, so values written into them later do not
  // alter the checksum.
  ZeroSigningFields(out.data(), head_length, 0, FindSigningFields(out.data(), head_length));
  return out;
}

uint32_t FileChecksum(std::span<const uint8_t> bytes) {
  const int32_t head_length = static_cast<int32_t>(std::min<size_t>(bytes.size(), kSigningHeadSize));
  // The fields are cleared in a copy of the head, leaving the caller's bytes untouched. A file
  // shorter than the head size is all head, and the remainder summed below is empty.
  Bytes head(bytes.begin(), bytes.begin() + head_length);
  ZeroSigningFields(head.data(), head_length, 0, FindSigningFields(head.data(), head_length));
  return Checksum(bytes.subspan(static_cast<size_t>(head_length)), Checksum(head));
}

Bytes AssembleInstaller(std::span<const uint8_t> stub, int32_t flags, const DataArea& data, int32_t header_offset,
                        int32_t header_length) {
  Bytes out = PadStub(stub);
  // Header, data and, if wanted, the checksum word: 100 data bytes give 136 with a checksum and
  // 132 without. FinishChecksummed may still raise the first figure to its minimum.
  int32_t total = 32 + data.size() + ((flags & DH_CHECKSUM) ? 4 : 0);
  Bytes data_set = MakeDataHeader(flags, header_length, header_offset, total);
  data_set.insert(data_set.end(), data.bytes().begin(), data.bytes().end());
  // Must run while out holds just the padded stub, since that is the prefix the checksum covers.
  if (flags & DH_CHECKSUM) FinishChecksummed(data_set, out);
  out.insert(out.end(), data_set.begin(), data_set.end());
  return out;
}

Bytes BuildUninstallerData(std::span<const uint8_t> stub, std::span<const uint8_t> icon, int32_t icon_offset,
                           std::span<const uint8_t> uninstall_header, BlockKind header_kind) {
  Bytes prefix = PadStub(stub);
  if (icon_offset > 0) {
    if (icon.size() != static_cast<size_t>(kIconImageSize) ||
        static_cast<size_t>(icon_offset) + kIconImageSize > prefix.size()) {
      throw std::runtime_error("uninstaller icon does not fit the stub");
    }
    std::memcpy(prefix.data() + icon_offset, icon.data(), kIconImageSize);
  }
  const int32_t flags = DH_UNINSTALL | DH_CHECKSUM | (header_kind == BlockKind::kLzma ? DH_LZMA : 0);
  Bytes payload = MakeDataHeader(flags, static_cast<int32_t>(uninstall_header.size()), 0, 0);
  Bytes block = MakeBlock(uninstall_header, header_kind);
  payload.insert(payload.end(), block.begin(), block.end());
  FinishChecksummed(payload, prefix);
  return payload;
}

Bytes ExpectedUninstaller(std::span<const uint8_t> stub, std::span<const uint8_t> icon, int32_t icon_offset,
                          std::span<const uint8_t> uninstaller_data) {
  Bytes out = PadStub(stub);
  // An icon that does not fit is skipped here, leaving the stub's own bytes, whereas
  // BuildUninstallerData throws.
  if (icon_offset > 0 && icon.size() == static_cast<size_t>(kIconImageSize) &&
      static_cast<size_t>(icon_offset) + kIconImageSize <= out.size()) {
    std::memcpy(out.data() + icon_offset, icon.data(), kIconImageSize);
  }
  out.insert(out.end(), uninstaller_data.begin(), uninstaller_data.end());
  return out;
}

namespace {

// Bounds-checked little-endian reads of a PE image.
struct PeReader {
  std::span<const uint8_t> bytes;
  // Once false it stays false, and failed reads return 0, so a caller can make several reads and
  // test once.
  bool ok = true;
  uint32_t U32(size_t at) {
    if (at + 4 > bytes.size()) {
      ok = false;
      return 0;
    }
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
  }
  uint32_t U16(size_t at) {
    if (at + 2 > bytes.size()) {
      ok = false;
      return 0;
    }
    return bytes[at] | (bytes[at + 1] << 8);
  }
};

}  // namespace

// Walks the three levels of the resource tree, type, id and language, and returns the data's file
// offset and size. The first language listed is taken. A missing entry or a malformed image gives
// nothing.
std::optional<ResourceLocation> FindResource(std::span<const uint8_t> pe, uint32_t type, uint32_t id) {
  PeReader r{pe};
  if (r.U16(0) != 0x5A4D) return std::nullopt;  // "MZ"
  uint32_t nt = r.U32(0x3C);
  if (r.U32(nt) != 0x00004550) return std::nullopt;  // "PE\0\0"
  uint32_t sections = r.U16(nt + 6);
  uint32_t optional_size = r.U16(nt + 20);
  size_t optional_at = nt + 24;
  if (r.U16(optional_at) != 0x10B) return std::nullopt;  // PE32
  // In PE32 the data directories start 96 bytes into the optional header, 8 bytes each, and the
  // resource table is number 2, hence offset 112. PE32+ places them elsewhere, so the magic check
  // above must come first.
  uint32_t resource_rva = r.U32(optional_at + 96 + 2 * 8);
  if (!r.ok || resource_rva == 0) return std::nullopt;
  size_t section_table = optional_at + optional_size;
  auto to_file = [&](uint32_t rva) -> std::optional<size_t> {
    for (uint32_t i = 0; i < sections; ++i) {
      size_t s = section_table + 40 * i;
      uint32_t va = r.U32(s + 12), raw_size = r.U32(s + 16), raw_at = r.U32(s + 20);
      // Translates a memory address to a file offset, within the part of the section stored in the
      // file. With va 0x3000, raw_size 0x200 and raw_at 0x1000, rva 0x3010 becomes 0x1010.
      if (r.ok && rva >= va && rva < va + raw_size) return raw_at + (rva - va);
    }
    return std::nullopt;
  };
  auto root = to_file(resource_rva);
  if (!root) return std::nullopt;
  // Finds the entry with the given id in a resource directory; returns the
  // offset (from the resource root) it points at, with its subdirectory bit.
  auto find_entry = [&](size_t dir, std::optional<uint32_t> wanted) -> std::optional<uint32_t> {
    uint32_t named = r.U16(*root + dir + 12), ids = r.U16(*root + dir + 14);
    for (uint32_t i = 0; i < named + ids && r.ok; ++i) {
      size_t e = *root + dir + 16 + 8 * i;
      uint32_t name = r.U32(e);
      // Named entries have the top bit set in this word, so they cannot match a numeric id.
      // Without a wanted id the first entry of either sort is taken.
      if (!wanted || (!(name & 0x80000000u) && name == *wanted)) return r.U32(e + 4);
    }
    return std::nullopt;
  };
  auto by_type = find_entry(0, type);
  // The top bit marks a subdirectory. Type and id entries must have it; the language entry below
  // must not, as it leads to the data entry.
  if (!by_type || !(*by_type & 0x80000000u)) return std::nullopt;
  auto by_id = find_entry(*by_type & 0x7FFFFFFFu, id);
  if (!by_id || !(*by_id & 0x80000000u)) return std::nullopt;
  auto by_language = find_entry(*by_id & 0x7FFFFFFFu, std::nullopt);
  if (!by_language || (*by_language & 0x80000000u)) return std::nullopt;
  size_t data_entry = *root + *by_language;
  // Directory offsets count from the resource root, but the data entry holds an address relative
  // to the image, so it needs to_file once more.
  uint32_t data_rva = r.U32(data_entry), data_size = r.U32(data_entry + 4);
  auto data_at = to_file(data_rva);
  // This one test of ok covers every read made since the start, including those inside the
  // lambdas.
  if (!r.ok || !data_at || *data_at + data_size > pe.size()) return std::nullopt;
  return ResourceLocation{static_cast<int32_t>(*data_at), static_cast<int32_t>(data_size)};
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Also catches a failed open, since the stream stays failed through the write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

void AppendLanguageTable(Bytes& header, const std::vector<LanguageRecord>& languages) {
  while (header.size() % 4) header.push_back(0);
  const size_t start = header.size();
  auto word = [&](int32_t value) {
    for (int shift = 0; shift < 32; shift += 8) header.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> shift));
  };
  word(static_cast<int32_t>(languages.size()));
  word(languages.empty() ? 0 : static_cast<int32_t>(languages.front().own_texts.size()));
  for (const LanguageRecord& l : languages) {
    word(l.lang_id);
    word(l.flags);
    word(l.code);
    word(l.own_name);
    word(static_cast<int32_t>(l.patches.size()));
    for (StringRef ref : l.own_texts) word(ref);
    for (const LanguagePatch& p : l.patches) {
      word(p.slot);
      word(p.text);
    }
  }
  word(static_cast<int32_t>(header.size() - start + 4));
}

}  // namespace quolvera::writer
