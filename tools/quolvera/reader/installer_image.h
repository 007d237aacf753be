// An installer or uninstaller file as the stub sees it when it starts: the
// DataHeader found at a 512-byte boundary, the checksum, and the script header
// loaded and checked by the stub's own code (runtime/data). Blocks are read
// with the stub's block readers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "block_reader.h"
#include "errors.h"
#include "format.h"
#include "host_io.h"
#include "lzma_block_reader.h"
#include "installer_writer.h"
#include "script_header.h"

namespace quolvera::tool {

// Why the stub would refuse the file; stub_message is what it would show.
class InstallerError : public UserError {
 public:
  InstallerError(const std::string& reason, const char* stub_message)
      : UserError(reason), stub_message_(stub_message) {}
  const char* stub_message() const { return stub_message_; }

 private:
  const char* stub_message_;
};

struct BlockInfo {
  int32_t offset = -1;
  bool compressed = false;
  int32_t payload_length = 0;   // the stored length of the payload
  int64_t content_length = -1;  // bytes it yields; -1 when it cannot be read
  int32_t read_result = 0;      // the reader's result: a count or -2, -3, -4
  bool inside = true;           // the block lies inside the installer data
  int32_t solid_block = -1;     // a SolidReference: the solid block it names
};

// A code signature: the certificate table that the file's PE header names.
// The stub ignores it (it lies after the installer data) and the checksum
// sees the header fields that name it as zero.
struct SignatureInfo {
  bool present = false;
  uint32_t offset = 0;  // file offset of the certificate table
  uint32_t size = 0;
  bool after_data = true;   // it lies wholly after the installer data
  bool inside_file = true;  // it lies wholly inside the file
};

class InstallerImage {
 public:
  // Loads like the stub; throws InstallerError where the stub would stop.
  static std::unique_ptr<InstallerImage> Load(writer::Bytes file);

  const writer::Bytes& file() const { return file_; }
  int32_t data_header_offset() const { return data_header_offset_; }  // also the stub's size
  int32_t data_base() const { return data_header_offset_ + static_cast<int32_t>(sizeof(DataHeader)); }
  const DataHeader& data_header() const { return header_; }
  bool checksum_present() const { return (header_.flags & DH_CHECKSUM) != 0; }
  bool lzma() const { return (header_.flags & DH_LZMA) != 0; }  // an LZMA data set (docs/lzma.md)
  uint32_t checksum() const { return checksum_; }
  const ScriptView& view() const { return view_; }
  const SignatureInfo& signature() const { return signature_; }
  bool is_uninstaller() const { return view_.uninstall != nullptr; }
  const char* Text(StringRef ref) const { return StringAt(view_, ref); }
  // A stored text, or a path made of stored texts, in UTF-8 for the screen,
  // JSON and the host's file names. Every text the reader shows goes through
  // here, the one place that knows the installer's text form
  // (docs/text-form.md): UTF-8 when the header carries the tag, else the
  // Windows-1252 code page.
  std::string ToUtf8(std::string_view stored) const;
  bool utf8_texts() const;   // the header's text form is UTF-8
  int32_t platform() const;  // the header's tagged platform word, or 0 without the tag
  std::string Utf8Text(StringRef ref) const { return ToUtf8(Text(ref)); }

  // Where the data area ends (the checksum word or the end of the data set).
  int64_t data_end() const;

  // What the block at data_offset is and yields; each block is inflated once
  // however often it is asked for.
  BlockInfo Block(int32_t data_offset) const;
  // The bytes ReadBlockToMemory gives with a buffer of size bytes, as the stub
  // reads the block; nothing when it fails.
  std::optional<writer::Bytes> ReadBlock(int32_t data_offset, int32_t size) const;
  // The whole content of a block; throws InstallerError when it cannot be read.
  writer::Bytes BlockContent(int32_t data_offset) const;
  // Writes a block to sink; the reader's result (-3 for a negative offset).
  int32_t ExtractBlock(int32_t data_offset, ByteSink& sink) const;
  // The data offset right after the block at data_offset; -1 when there is
  // no block there or its end lies beyond the largest data offset.
  int32_t BlockEnd(int32_t data_offset) const;

  InstallerImage(const InstallerImage&) = delete;
  InstallerImage& operator=(const InstallerImage&) = delete;
  ~InstallerImage();

 private:
  InstallerImage() = default;
  // Both block readers of the stub, the zlib ones or the LZMA ones by the
  // DataHeader's DH_LZMA; the LZMA ones keep their cursor here.
  int32_t ReadBlockAt(int32_t data_offset, void* buffer, int32_t size) const;
  int32_t ExtractBlockAt(int32_t data_offset, ByteSink& sink) const;
  mutable LzmaCursor* lzma_cursor_ = nullptr;
  writer::Bytes file_;
  int32_t data_header_offset_ = 0;
  DataHeader header_{};
  uint32_t checksum_ = 0;
  SignatureInfo signature_;
  writer::Bytes script_;
  ScriptView view_{};
  mutable std::map<int32_t, BlockInfo> blocks_;
};

// The ranges of an instruction table with what starts them, for listings.
struct NamedRange {
  std::string name;  // "component 0 \"Core\"", "hook init", "subroutine", "uninstall"
  InstructionRange range;
};
std::vector<NamedRange> RangesOf(const InstallerImage& image);

// One line on the signature: "none", or where the certificate table lies.
std::string SignatureText(const SignatureInfo& signature);

}  // namespace quolvera::tool
