// Loading an installer the way the stub's start-up does it.
#include "installer_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "codepage.h"
#include "signing_fields.h"

namespace quolvera::tool {
namespace {

// Load takes a file's bytes through a fixed order of checks: the scan for the data header, the
// data length, the checksum, the signature, the script header block and last the script view. Each
// step relies on the ones before it, and the first failure throws an InstallerError with a
// detailed reason and one of these three short texts. The block methods then read from the kept
// file relative to data_base(), and Block remembers what it measured. RangesOf works on the
// finished view alone.
const char kErrorReading[] = "Error reading data from installer";
const char kTooSmall[] = "Installer too small";
const char kCrcInvalid[] = "Installer CRC invalid";

// "0x" and eight digits with the terminator need 11 bytes, so the buffer holds any value.
std::string HexText(uint32_t value) {
  char buffer[12];
  std::snprintf(buffer, sizeof buffer, "0x%08X", value);
  return buffer;
}

// Measures what an extraction yields without keeping it, so a large block costs no memory for its
// content. Returning count tells the writer that everything was accepted.
class CountingSink final : public ByteSink {
 public:
  int32_t Write(const void*, int32_t count) override {
    total += count;
    return count;
  }
  int64_t total = 0;
};

// Looks only at the head of the file, at most kSigningHeadSize bytes. Without a certificate entry
// the result keeps `present` at its default and the two position tests are not made.
SignatureInfo FindSignature(const writer::Bytes& file, int64_t data_end) {
  SignatureInfo info;
  const int32_t head = static_cast<int32_t>(std::min<size_t>(file.size(), writer::kSigningHeadSize));
  if (!ReadCertificateEntry(file.data(), head, &info.offset, &info.size)) return info;
  info.present = true;
  info.after_data = info.offset >= data_end;
  // Widened before the addition so that a large offset and size cannot wrap. An entry that ends
  // exactly at the end of the file counts as inside: 5000 + 1000 in a file of 6000.
  info.inside_file = static_cast<uint64_t>(info.offset) + info.size <= file.size();
  return info;
}

}  // namespace

// The position is remarked on only when it is unusual; a table behind the data and within the file
// gets the plain sentence.
std::string SignatureText(const SignatureInfo& s) {
  if (!s.present) return "none";
  std::string text = "certificate table of " + std::to_string(s.size) + " bytes at offset " + std::to_string(s.offset);
  if (!s.after_data) text += ", inside the installer data";
  if (!s.inside_file) text += ", reaching past the end of the file";
  return text;
}

std::unique_ptr<InstallerImage> InstallerImage::Load(writer::Bytes file) {
  std::unique_ptr<InstallerImage> image(new InstallerImage());
  image->file_ = std::move(file);
  const writer::Bytes& f = image->file_;
  if (f.size() > 0x7FFFFFFF) throw InstallerError("the file is over 2 GB", kErrorReading);

  // The scan: the first 512-byte unit that starts with a DataHeader.
  int64_t found = -1;
  int32_t total = 0;
  for (size_t at = 0; at < f.size(); at += kUnitSize) {
    if (f.size() - at < sizeof(DataHeader)) break;
    total = CheckDataHeader(f.data() + at);
    if (!total) total = CheckLzmaDataHeader(f.data() + at);
    if (total) {
      found = static_cast<int64_t>(at);
      break;
    }
  }
  if (found < 0) {
    throw InstallerError("no installer data: no data header at any 512-byte boundary", kErrorReading);
  }
  image->data_header_offset_ = static_cast<int32_t>(found);
  std::memcpy(&image->header_, f.data() + found, sizeof(DataHeader));
  const DataHeader& h = image->header_;
  int64_t remaining = static_cast<int64_t>(f.size()) - found;
  if (remaining < total) {
    throw InstallerError("the installer data is cut short: the data header counts " + std::to_string(total) +
                             " bytes, the file holds " + std::to_string(remaining) + " from it on",
                         kTooSmall);
  }
  if (h.flags & DH_CHECKSUM) {
    // The stub reads the unit holding the DataHeader whole, then on to the
    // checksum word; below the minimum size it reads past the word.
    int64_t unit = std::min<int64_t>(kUnitSize, remaining);
    int64_t covered = found + std::max<int64_t>(static_cast<int64_t>(total) - 4, unit);
    uint32_t computed = writer::FileChecksum(std::span(f).first(static_cast<size_t>(covered)));
    if (covered + 4 > static_cast<int64_t>(f.size())) {
      throw InstallerError("the checksum word lies past the end of the file (a checksummed data set needs " +
                               std::to_string(kMinChecksumTotalLength) + " bytes at least)",
                           kCrcInvalid);
    }
    uint32_t stored;
    std::memcpy(&stored, f.data() + covered, 4);
    if (stored != computed) {
      throw InstallerError("checksum mismatch: stored " + HexText(stored) + ", computed " + HexText(computed),
                           kCrcInvalid);
    }
    image->checksum_ = stored;
  }
  image->signature_ = FindSignature(f, found + total);
  if (h.header_length <= 0) throw InstallerError("the script header's length is not positive", kErrorReading);
  // The stub reads the DataHeader once more right before the script header, so
  // a negative header_offset continues at data offset 0.
  const int32_t header_at = h.header_offset < 0 ? 0 : h.header_offset;
  // The length is taken from the DataHeader, not from the block: it must not
  // ask for more than the block can yield from the bytes the file holds.
  const int64_t block_at = static_cast<int64_t>(image->data_base()) + header_at;
  if (block_at + 4 > static_cast<int64_t>(f.size())) {
    throw InstallerError(
        "the script header block at data offset " + std::to_string(h.header_offset) + " lies past the end of the file",
        kErrorReading);
  }
  uint32_t length_word;
  std::memcpy(&length_word, f.data() + block_at, 4);
  // An LZMA stream has no such bound; the count below stands in for it.
  const int64_t limit = (h.flags & DH_LZMA) ? INT32_MAX
                                            : BlockContentLimit(length_word, static_cast<int64_t>(f.size()) - block_at - 4);
  if (h.header_length > limit) {
    throw InstallerError("the script header's length " + std::to_string(h.header_length) +
                             " is more than its block at data offset " + std::to_string(h.header_offset) +
                             " can yield (at most " + std::to_string(limit) + " bytes)",
                         kErrorReading);
  }
  if (length_word & BLOCK_COMPRESSED) {
    // Inflated once without keeping its bytes first, so that a length the
    // stream cannot fill takes no memory either. The reader writes out what
    // inflate gives in pieces of kBlockChunk, so a stream that breaks may
    // have given up to one piece more than was counted.
    CountingSink counter;
    int32_t result = image->ExtractBlock(header_at, counter);
    if (h.header_length > counter.total + (result < 0 ? kBlockChunk : 0)) {
      throw InstallerError("the script header block at data offset " + std::to_string(h.header_offset) +
                               (result < 0 ? " cannot be read (result " + std::to_string(result) + ")"
                                           : " yields " + std::to_string(result) + " of its " +
                                                 std::to_string(h.header_length) + " bytes"),
                           kErrorReading);
    }
  }
  image->script_.resize(static_cast<size_t>(h.header_length));
  int32_t got = image->ReadBlockAt(header_at, image->script_.data(), h.header_length);
  if (got != h.header_length) {
    throw InstallerError(
        "the script header block at data offset " + std::to_string(h.header_offset) +
            (got < 0 ? " cannot be read (result " + std::to_string(got) + ")"
                     : " yields " + std::to_string(got) + " of its " + std::to_string(h.header_length) + " bytes"),
        kErrorReading);
  }
  if (LoadScriptView(image->script_.data(), h.header_length, (h.flags & DH_UNINSTALL) != 0, &image->view_) != 0) {
    throw InstallerError(std::string("the script header does not hold together: its counts, ranges or text "
                                     "references point outside it (") +
                             ((h.flags & DH_UNINSTALL) ? "uninstaller" : "installer") + ")",
                         kErrorReading);
  }
  return image;
}

bool InstallerImage::utf8_texts() const {
  const int32_t form = view_.uninstall ? view_.uninstall->text_form : view_.install ? view_.install->text_form : 0;
  return form == kTextFormUtf8;
}

int32_t InstallerImage::platform() const {
  const int32_t word = view_.uninstall ? view_.uninstall->platform : view_.install ? view_.install->platform : 0;
  return TaggedPlatform(word);
}

// The texts of the UTF-8 form are shown as they are; a sequence that is no
// UTF-8 (a damaged or hostile file) shows as U+FFFD, one for each byte.
std::string InstallerImage::ToUtf8(std::string_view stored) const {
  if (!utf8_texts()) return AnsiToUtf8(stored);
  std::string shown;
  for (size_t at = 0; at < stored.size();) {
    uint32_t code_point;
    const size_t length = DecodeUtf8(stored, at, &code_point);
    if (length == 0) {
      shown += "\xEF\xBF\xBD";
      ++at;
    } else {
      shown.append(stored.substr(at, length));
      at += length;
    }
  }
  return shown;
}

// The end of the blocks, without the checksum word: a header at 1024 and a total of 3000 give 4020
// with a checksum and 4024 without.
int64_t InstallerImage::data_end() const {
  return static_cast<int64_t>(data_header_offset_) + header_.total_length - (checksum_present() ? 4 : 0);
}

BlockInfo InstallerImage::Block(int32_t data_offset) const {
  auto known = blocks_.find(data_offset);
  if (known != blocks_.end()) return known->second;
  BlockInfo& info = blocks_[data_offset];
  info.offset = data_offset;
  int64_t at = static_cast<int64_t>(data_base()) + data_offset;
  if (data_offset < 0 || at + 4 > static_cast<int64_t>(file_.size())) {
    info.inside = false;
    info.read_result = kBlockReadError;
    return info;
  }
  uint32_t word;
  std::memcpy(&word, file_.data() + at, 4);
  info.compressed = (word & BLOCK_COMPRESSED) != 0;
  info.payload_length = static_cast<int32_t>(word & kBlockLengthMask);
  if (lzma() && (word & BLOCK_SOLID_REFERENCE) == BLOCK_SOLID_REFERENCE) {
    info.payload_length = static_cast<int32_t>(word & kLzmaLengthMask);
    SolidReference reference;
    if (info.payload_length <= kMaxSolidReferencePayload && at + 4 + info.payload_length <= data_end() &&
        DecodeSolidReference(file_.data() + at + 4, info.payload_length, &reference)) {
      info.solid_block = reference.block;
    }
  }
  info.inside = at + 4 + info.payload_length <= data_end();
  CountingSink sink;
  info.read_result = ExtractBlock(data_offset, sink);
  info.content_length = info.read_result >= 0 ? sink.total : -1;
  return info;
}

std::optional<writer::Bytes> InstallerImage::ReadBlock(int32_t data_offset, int32_t size) const {
  if (data_offset < 0) return std::nullopt;
  writer::Bytes bytes(static_cast<size_t>(size));
  int32_t got = ReadBlockAt(data_offset, bytes.data(), size);
  if (got < 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

int32_t InstallerImage::ExtractBlock(int32_t data_offset, ByteSink& sink) const {
  // A negative offset reads on from wherever the stub's last read ended,
  // which only a run can tell; here there is no such place.
  if (data_offset < 0) return kBlockReadError;
  return ExtractBlockAt(data_offset, sink);
}

InstallerImage::~InstallerImage() { EndLzmaReads(lzma_cursor_, writer::kMallocAllocator); }

int32_t InstallerImage::ReadBlockAt(int32_t data_offset, void* buffer, int32_t size) const {
  writer::MemorySource source(file_);
  BlockSource blocks{&source, data_base(), writer::kMallocAllocator};
  return lzma() ? LzmaReadBlockToMemory(blocks, lzma_cursor_, data_offset, buffer, size)
                : ReadBlockToMemory(blocks, data_offset, buffer, size);
}

int32_t InstallerImage::ExtractBlockAt(int32_t data_offset, ByteSink& sink) const {
  writer::MemorySource source(file_);
  BlockSource blocks{&source, data_base(), writer::kMallocAllocator};
  return lzma() ? LzmaExtractBlockToFile(blocks, lzma_cursor_, data_offset, sink)
                : ExtractBlockToFile(blocks, data_offset, sink);
}

// For callers that need the block whole, whatever its length. The sink may hold part of the
// content when a read fails, and the throw keeps that part from being returned.
writer::Bytes InstallerImage::BlockContent(int32_t data_offset) const {
  writer::MemorySink sink;
  int32_t result = ExtractBlock(data_offset, sink);
  if (result < 0) {
    throw InstallerError("the block at data offset " + std::to_string(data_offset) + " cannot be read (result " +
                             std::to_string(result) + ")",
                         kErrorReading);
  }
  return sink.bytes;
}

// Works from the length word alone, without reading the payload or checking that the file holds
// it. A block at 100 with a payload of 50 ends at 154; -1 means there is no readable word or the
// end does not fit an int32_t.
int32_t InstallerImage::BlockEnd(int32_t data_offset) const {
  int64_t at = static_cast<int64_t>(data_base()) + data_offset;
  if (data_offset < 0 || at + 4 > static_cast<int64_t>(file_.size())) return -1;
  uint32_t word;
  std::memcpy(&word, file_.data() + at, 4);
  int64_t end = static_cast<int64_t>(data_offset) + 4 + (word & kBlockLengthMask);
  return end > INT32_MAX ? -1 : static_cast<int32_t>(end);
}

std::vector<NamedRange> RangesOf(const InstallerImage& image) {
  std::vector<NamedRange> ranges;
  const ScriptView& v = image.view();
  auto add = [&](std::string name, InstructionRange r) {
    if (r.first < r.end) ranges.push_back({std::move(name), r});
  };
  if (v.uninstall) {
    add("uninstall", v.uninstall->body);
  } else {
    const InstallHeader& h = *v.install;
    for (int32_t i = 0; i < h.section_count; ++i) {
      std::string name = image.Utf8Text(v.sections[i].name);
      add("component " + std::to_string(i) + (name.empty() ? " (hidden)" : " \"" + name + "\""), v.sections[i].body);
    }
    add("hook init", h.init_hook);
    add("hook success", h.success_hook);
    add("hook failure", h.failure_hook);
    add("hook cancel", h.cancel_hook);
    add("hook verify_directory", h.verify_dir_hook);
  }
  // The ranges that call_range instructions name.
  std::set<std::pair<int32_t, int32_t>> called;
  for (int32_t i = 0; i < v.instruction_count; ++i) {
    const Instruction& ins = v.instructions[i];
    if (ins.opcode == OP_CALL_RANGE && ins.params[0] < ins.params[1] && ins.params[0] >= 0 &&
        ins.params[1] <= v.instruction_count) {
      called.insert({ins.params[0], ins.params[1]});
    }
  }
  for (auto [first, end] : called) {
    bool known = false;
    for (const NamedRange& r : ranges) known = known || (r.range.first == first && r.range.end == end);
    if (!known) ranges.push_back({"subroutine", {first, end}});
  }
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const NamedRange& a, const NamedRange& b) { return a.range.first < b.range.first; });
  return ranges;
}

}  // namespace quolvera::tool
