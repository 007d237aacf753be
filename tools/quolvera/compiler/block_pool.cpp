// Content deduplication and parallel compression of data blocks.
#include "block_pool.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

#include "errors.h"
#include "progress.h"
#include "run_tasks.h"

namespace quolvera::tool {
namespace {

// Keeps one entry per distinct content and compresses the entries on several threads. Add reads
// the content, looks for an equal entry through a fixed table of hash buckets and returns its
// index; Build then fills in the compressed form of each entry that lacks one. An index stays
// valid because entries are never removed. built is meaningful only after Build has returned, and
// Add must not run during Build, since the workers hold references into blocks_.
constexpr size_t kHashBuckets = 4096;

std::vector<uint8_t> ReadContent(const script::BlockData& data) {
  if (!data.from_file) return data.bytes;
  std::ifstream in(data.path, std::ios::binary);
  if (!in) throw UserError("cannot read " + data.path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size noted earlier in the BlockData must still match, since other parts of the build may
  // already have used it.
  if (bytes.size() != data.size) throw UserError(data.path + " changed while the installer was being built");
  return bytes;
}

}  // namespace

size_t BlockPool::Add(const script::BlockData& data) {
  if (by_hash_.empty()) by_hash_.resize(kHashBuckets);
  std::vector<uint8_t> content = ReadContent(data);
  uint64_t hash =
      std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  std::vector<size_t>& bucket = by_hash_[hash % kHashBuckets];
  for (size_t index : bucket) {
    // The hash only narrows the search and the byte comparison decides, so two contents with
    // colliding hashes still get separate blocks.
    if (blocks_[index].hash == hash && blocks_[index].content == content) return index;
  }
  bucket.push_back(blocks_.size());
  blocks_.push_back({std::move(content), hash, {}, false});
  return blocks_.size() - 1;
}

void BlockPool::Build(const Options& options, const std::vector<size_t>* only) {
  uint64_t total = 0;
  std::vector<size_t> todo;
  std::vector<bool> wanted(blocks_.size(), only == nullptr);
  if (only) {
    for (size_t i : *only) wanted[i] = true;
  }
  // A large block compresses in chunks on every thread itself (compress.h),
  // after the others, which take one thread each.
  std::vector<size_t> large;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (blocks_[i].done || !wanted[i]) continue;
    (blocks_[i].content.size() >= writer::kParallelThreshold ? large : todo).push_back(i);
    total += blocks_[i].content.size();
  }
  const int all_jobs = std::max(1, options.jobs > 0 ? options.jobs : static_cast<int>(std::thread::hardware_concurrency()));

  ProgressBar bar("compressing (" + std::string(writer::CompressionName(options.compress.method)) + ")", total,
                  options.progress);
  writer::RunTasks(all_jobs, todo.size(), [&](size_t at) {
    Entry& e = blocks_[todo[at]];
    e.built = writer::MakeSmallestBlock(e.content, options.compress);
    e.done = true;
    bar.Add(e.content.size());
  });
  writer::CompressOptions chunked = options.compress;
  chunked.jobs = all_jobs;
  for (size_t i : large) {
    Entry& e = blocks_[i];
    e.built = writer::MakeSmallestBlock(e.content, chunked);
    e.done = true;
    bar.Add(e.content.size());
  }
}

}  // namespace quolvera::tool
