// The data blocks of an installer's files and raw registry values: one block
// per distinct content (files with equal bytes share it), compressed on
// several threads, each block independent of the others so that the result
// does not depend on the number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compress.h"
#include "step.h"

namespace quolvera::tool {

class BlockPool {
 public:
  // The index of the block holding this content; reads files here.
  size_t Add(const script::BlockData& data);

  struct Options {
    writer::CompressOptions compress;
    int jobs = 0;  // 0: one per processor
    bool progress = true;
  };
  // Builds every block not built yet (with only, those of its indexes).
  void Build(const Options& options, const std::vector<size_t>* only = nullptr);

  size_t size() const { return blocks_.size(); }
  const writer::BuiltBlock& built(size_t index) const { return blocks_[index].built; }
  uint64_t content_size(size_t index) const { return blocks_[index].content.size(); }
  const std::vector<uint8_t>& content(size_t index) const { return blocks_[index].content; }
  // For a builder that takes the bytes over (an LZMA installer's solid
  // blocks) and empties them: the block is not built from them afterwards.
  std::vector<uint8_t>& content_to_release(size_t index) { return blocks_[index].content; }

 private:
  struct Entry {
    std::vector<uint8_t> content;
    uint64_t hash;
    writer::BuiltBlock built;
    bool done = false;
  };
  std::vector<Entry> blocks_;
  std::vector<std::vector<size_t>> by_hash_;  // buckets of indexes
};

}  // namespace quolvera::tool
