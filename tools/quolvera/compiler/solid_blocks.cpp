// Solid block layout and compression.
#include "solid_blocks.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "lzma_compress.h"
#include "run_tasks.h"

namespace quolvera::tool {
namespace {

struct PlannedBlock {
  std::vector<std::pair<size_t, size_t>> files;  // (group, file) in order
  uint64_t content = 0;
};

void PutWord(writer::Bytes& out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

// The literal and position bits for a block: no position bits (measured
// smaller on text and on executables alike: of Python's standard library
// 0.12 %, of Wine's i386 programs 0.4 %), and no literal context for a block
// mostly of executables, whose bytes there are resources and debugging data
// more than text (0.15 % smaller).
writer::LzmaSettings SettingsFor(uint64_t content, uint64_t executable_bytes) {
  writer::LzmaSettings s;
  s.pb = 0;
  if (executable_bytes * 2 > content) s.lc = 0;
  return s;
}

}  // namespace

std::pair<std::string, std::string> SolidOrderKey(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  size_t part = lower.find_last_of("\\/");
  std::string leaf = part == std::string::npos ? lower : lower.substr(part + 1);
  size_t dot = leaf.find_last_of('.');
  return {dot == std::string::npos ? std::string() : leaf.substr(dot + 1), lower};
}

SolidLayout BuildSolidBlocks(const std::vector<std::vector<SolidFile>>& groups, const SolidOptions& options) {
  SolidLayout layout;
  std::vector<PlannedBlock> planned;
  layout.places.resize(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    layout.places[g].resize(groups[g].size());
    bool open = false;
    for (size_t i = 0; i < groups[g].size(); ++i) {
      const uint64_t size = groups[g][i].content->size();
      if (size > kBlockLengthMask) throw std::runtime_error(groups[g][i].name + ": a file holds at most 2 GB");
      if (!open || !options.solid || planned.back().content + size > kSolidBlockContent) {
        planned.emplace_back();
        open = true;
      }
      PlannedBlock& block = planned.back();
      const bool x86 = writer::IsX86Executable(*groups[g][i].content);
      layout.places[g][i] = {planned.size() - 1, static_cast<uint32_t>(block.content),
                             static_cast<uint32_t>(size) | (x86 ? SOLID_X86 : 0)};
      block.files.emplace_back(g, i);
      block.content += size;
    }
  }

  // Each block's content, then its chunks, coded on all threads: the chunks
  // of every block form one list of tasks, taken in order.
  layout.blocks.resize(planned.size());
  std::vector<writer::Bytes> contents(planned.size());
  std::vector<writer::LzmaSettings> settings(planned.size());
  struct Chunk {
    size_t block, begin, end;
  };
  std::vector<Chunk> chunks;
  std::vector<writer::Bytes> streams;
  // The last block to take each file's bytes, where they can be let go: a
  // block's content is the only copy the tool holds while it is coded.
  std::map<const std::vector<uint8_t>*, size_t> last_block;
  for (size_t b = 0; b < planned.size(); ++b) {
    for (auto [g, i] : planned[b].files) last_block[groups[g][i].content] = b;
  }
  for (size_t b = 0; b < planned.size(); ++b) {
    writer::Bytes& content = contents[b];
    content.reserve(planned[b].content);
    uint64_t executable_bytes = 0;
    for (auto [g, i] : planned[b].files) {
      const std::vector<uint8_t>& bytes = *groups[g][i].content;
      const size_t at = content.size();
      content.insert(content.end(), bytes.begin(), bytes.end());
      if (layout.places[g][i].size_word & SOLID_X86) {
        writer::X86Encode(std::span(content).subspan(at));
        executable_bytes += bytes.size();
      }
      if (options.release_files && last_block[&bytes] == b) std::vector<uint8_t>().swap(*groups[g][i].content);
    }
    settings[b] = SettingsFor(content.size(), executable_bytes);
    const size_t chunk = writer::LzmaChunkSize(options.dictionary);
    size_t at = 0;
    do {
      const size_t end = std::min(content.size(), at + chunk);
      chunks.push_back({b, at, end});
      at = end;
    } while (at < content.size());
  }
  streams.resize(chunks.size());
  writer::RunTasks(options.jobs, chunks.size(), [&](size_t k) {
    const Chunk& c = chunks[k];
    streams[k] = writer::CompressLzmaChunk(contents[c.block], c.begin, c.end, options.dictionary, settings[c.block]);
  });
  for (size_t b = 0, k = 0; b < planned.size(); ++b) {
    writer::Bytes payload = writer::LzmaPropertiesFor(contents[b].size(), options.dictionary, settings[b]);
    for (; k < chunks.size() && chunks[k].block == b; ++k) {
      payload.insert(payload.end(), streams[k].begin(), streams[k].end());
      writer::Bytes().swap(streams[k]);
    }
    if (payload.size() > kLzmaLengthMask) throw std::runtime_error("a solid block compresses to 1 GB or more");
    if (writer::DecompressLzma(payload) != contents[b]) {
      throw std::runtime_error("lzma: a solid block does not decode to its content");
    }
    writer::Bytes().swap(contents[b]);
    writer::Bytes& out = layout.blocks[b];
    PutWord(out, BLOCK_COMPRESSED | static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
  }
  return layout;
}

writer::Bytes SolidReferenceBlock(int32_t block_offset, const SolidPlace& place) {
  return writer::SolidReferenceBlock(block_offset, place.offset, place.size_word);
}

}  // namespace quolvera::tool
