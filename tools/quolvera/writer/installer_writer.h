// The writer side of the installer format: builds script headers, data blocks,
// installers and the uninstaller data that an installer carries. Host only;
// used by the publisher's tool and by every test that needs an installer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format.h"
#include "signing_fields.h"

namespace quolvera::writer {

using Bytes = std::vector<uint8_t>;

// adler32 started from 0, the installer checksum.
uint32_t Checksum(std::span<const uint8_t> bytes, uint32_t start = kChecksumStart);

enum class StreamEnding {
  kSyncFlush,  // the build tool's own form: ends 00 00 FF FF, no final block, no trailer
  kStreamEnd,  // a proper zlib stream with final block and Adler-32 trailer
};

// A zlib stream (78 DA ... at level 9) of content.
Bytes CompressZlib(std::span<const uint8_t> content, StreamEnding ending = StreamEnding::kSyncFlush,
                   int level = 9);

// The texts of a script header; each distinct text is stored once. The empty
// text is the reference -1 and takes no space.
class StringTable {
 public:
  StringRef Add(std::string_view text);
  const std::vector<char>& bytes() const { return bytes_; }

 private:
  std::vector<char> bytes_;
  std::unordered_map<std::string, StringRef> index_;
};

Instruction MakeInstruction(int32_t opcode, int32_t p0 = 0, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0,
                            int32_t p4 = 0);

// An installer's script header under construction. Every StringRef of the
// header starts as -1 and every hook as the empty range -1, -1.
class InstallScript {
 public:
  InstallScript();
  InstallHeader header;
  std::vector<Section> sections;
  std::vector<Instruction> instructions;
  StringTable strings;

  StringRef Text(std::string_view text) { return strings.Add(text); }
  // Appends the instructions as one range, followed by an opcode 0 record
  // outside every range (it is never run).
  InstructionRange AddRange(const std::vector<Instruction>& range);
  // Appends a section whose body is the given instructions.
  Section& AddSection(std::string_view name, const std::vector<Instruction>& body, int32_t flags = SECTION_SELECTED,
                      int32_t required_kb = 0);
  // The decompressed header: counts filled in.
  Bytes Serialize() const;
};

class UninstallScript {
 public:
  UninstallScript();
  UninstallHeader header;
  std::vector<Instruction> instructions;
  StringTable strings;

  StringRef Text(std::string_view text) { return strings.Add(text); }
  Bytes Serialize() const;
};

// One language of a language table (format.h): refs into the header's
// StringBlock.
struct LanguageRecord {
  int32_t lang_id = 0;
  int32_t flags = 0;
  StringRef code = -1, own_name = -1;
  std::vector<StringRef> own_texts;  // all of the same length
  std::vector<LanguagePatch> patches;
};

// Pads a serialized header to whole words and appends the language table;
// the header's platform word must be tagged with PLATFORM_LANGUAGE_TABLE already.
void AppendLanguageTable(Bytes& header, const std::vector<LanguageRecord>& languages);

// kLzma: an LZMA payload (docs/lzma.md), for the blocks of LZMA data sets.
enum class BlockKind { kStored, kCompressed, kCompressedStreamEnd, kLzma };

// A DataBlock: its length word and payload.
Bytes MakeBlock(std::span<const uint8_t> content, BlockKind kind);

// The data area of an installer: blocks one after another.
class DataArea {
 public:
  // Appends a block and returns its data offset.
  int32_t Add(std::span<const uint8_t> content, BlockKind kind);
  // Appends bytes as they are (a hand-made or damaged block) and returns their data offset.
  int32_t AddRaw(std::span<const uint8_t> bytes);
  int32_t size() const { return static_cast<int32_t>(bytes_.size()); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The stub padded with zero bytes to a multiple of 512, with the two header
// fields that code signing writes zeroed (see signing_fields.h).
Bytes PadStub(std::span<const uint8_t> stub);

// How much of a file's start holds the headers that FileChecksum looks at.
constexpr size_t kSigningHeadSize = 4096;

// The whole-file checksum as the stub computes it over these bytes: the CheckSum
// field and certificate-table entry of the file's own PE header count as zero.
uint32_t FileChecksum(std::span<const uint8_t> bytes);

// The stub (padded here) followed by a DataHeader, the data area, zero bytes up
// to the minimum size when flags has DH_CHECKSUM, and the checksum word.
Bytes AssembleInstaller(std::span<const uint8_t> stub, int32_t flags, const DataArea& data, int32_t header_offset,
                        int32_t header_length);

// The payload of the UninstallerData block: a complete data set for an
// uninstaller (with header_kind kLzma an LZMA one, DH_LZMA), whose checksum is computed over the padded stub with icon
// placed at icon_offset followed by the payload. icon_offset <= 0 leaves the
// stub's own icon in place.
Bytes BuildUninstallerData(std::span<const uint8_t> stub, std::span<const uint8_t> icon, int32_t icon_offset,
                           std::span<const uint8_t> uninstall_header, BlockKind header_kind = BlockKind::kCompressed);

// The uninstaller an installer built on stub writes: the padded stub with the
// icon in place, then the uninstaller data payload.
Bytes ExpectedUninstaller(std::span<const uint8_t> stub, std::span<const uint8_t> icon, int32_t icon_offset,
                          std::span<const uint8_t> uninstaller_data);

struct ResourceLocation {
  int32_t file_offset;
  int32_t size;
};

// Finds a resource's data in a PE file through its resource directory:
// the first language of resource (type, id). Nothing when it is not there or
// the file is not a PE image.
std::optional<ResourceLocation> FindResource(std::span<const uint8_t> pe, uint32_t type, uint32_t id);

constexpr uint32_t kResourceIcon = 3;
constexpr uint32_t kResourceGroupIcon = 14;
constexpr uint32_t kResourceDialog = 5;

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace quolvera::writer
