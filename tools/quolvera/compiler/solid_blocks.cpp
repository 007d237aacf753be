// Solid block layout and compression.
#include "solid_blocks.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lzma_compress.h"

namespace quolvera::tool {
namespace {

struct PlannedBlock {
  std::vector<std::pair<size_t, size_t>> files;  // (group, file) in order
  uint64_t content = 0;
};

void PutWord(writer::Bytes& out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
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

  layout.blocks.resize(planned.size());
  auto build = [&](size_t b) {
    writer::Bytes content;
    content.reserve(planned[b].content);
    for (auto [g, i] : planned[b].files) {
      const std::vector<uint8_t>& bytes = *groups[g][i].content;
      const size_t at = content.size();
      content.insert(content.end(), bytes.begin(), bytes.end());
      if (layout.places[g][i].size_word & SOLID_X86) writer::X86Encode(std::span(content).subspan(at));
    }
    writer::Bytes payload = writer::CompressLzma(content, options.dictionary);
    if (payload.size() > kLzmaLengthMask) throw std::runtime_error("a solid block compresses to 1 GB or more");
    if (writer::DecompressLzma(payload) != content) {
      throw std::runtime_error("lzma: a solid block does not decode to its content");
    }
    writer::Bytes& out = layout.blocks[b];
    PutWord(out, BLOCK_COMPRESSED | static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
  };

  int jobs = options.jobs > 0 ? options.jobs : static_cast<int>(std::thread::hardware_concurrency());
  jobs = std::max(1, std::min<int>(jobs, static_cast<int>(planned.size())));
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    for (size_t b; (b = next++) < planned.size();) {
      try {
        build(b);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        next = planned.size();
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < jobs; ++i) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  return layout;
}

writer::Bytes SolidReferenceBlock(int32_t block_offset, const SolidPlace& place) {
  writer::Bytes out;
  PutWord(out, BLOCK_SOLID_REFERENCE | static_cast<uint32_t>(sizeof(SolidReference)));
  PutWord(out, static_cast<uint32_t>(block_offset));
  PutWord(out, place.offset);
  PutWord(out, place.size_word);
  return out;
}

}  // namespace quolvera::tool
