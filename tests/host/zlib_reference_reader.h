// The block readers as they were built on zlib's inflate: the reference
// that the readers' own decoder is compared with, result for result and byte
// for byte (what lands in the buffer, each write to the sink, the read
// position left behind). Host tests and fuzzers only.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "block_reader.h"

namespace quolvera::reference {
namespace {

// zlib was designed for version 1.1.3 of its interface; any 1.x accepts it.
const char kZlibVersion[] = "1.1.3";

void* ZlibAlloc(void* opaque, uInt items, uInt size) {
  const Allocator* allocator = static_cast<const Allocator*>(opaque);
  uint32_t bytes;
  if (__builtin_mul_overflow(static_cast<uint32_t>(items), static_cast<uint32_t>(size), &bytes) || bytes > 0x7FFFFFFF) {
    return Z_NULL;
  }
  return allocator->allocate(bytes);
}

void ZlibFree(void* opaque, void* block) { static_cast<const Allocator*>(opaque)->release(block); }

void StartInflate(z_stream& stream, const Allocator& allocator) {
  stream = z_stream();
  stream.zalloc = ZlibAlloc;
  stream.zfree = ZlibFree;
  stream.opaque = const_cast<Allocator*>(&allocator);
  // A failed start leaves the stream without state; the first inflate call
  // then reports a stream error, which the readers turn into -4.
  inflateInit_(&stream, kZlibVersion, static_cast<int>(sizeof(z_stream)));
}

bool IsBadStream(int zresult) {
  // A memory shortage inside inflate cannot be told apart from a stream that
  // asks for too much; either way the data cannot be produced.
  return zresult == Z_STREAM_ERROR || zresult == Z_DATA_ERROR || zresult == Z_NEED_DICT || zresult == Z_MEM_ERROR;
}

// Positions the file and reads the length word. Returns false on a read error.
bool StartBlock(BlockSource& source, int32_t data_offset, uint32_t* length_word) {
  if (data_offset >= 0) {
    // Taken unsigned, a sum past 2^31 - 1 and one below zero (a negative
    // data_base) both exceed 0x7FFFFFFF: neither names a position.
    const uint32_t position = static_cast<uint32_t>(source.data_base) + static_cast<uint32_t>(data_offset);
    if (position > 0x7FFFFFFF || !source.file->Seek(static_cast<int32_t>(position))) return false;
  }
  uint8_t word[4];
  if (source.file->Read(word, 4) != 4) return false;
  *length_word = word[0] | (word[1] << 8) | (word[2] << 16) | (static_cast<uint32_t>(word[3]) << 24);
  return true;
}

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Both readers in one: into buffer (at most size bytes) without out, else to
// out. They share the work area, the block's start and the stream's start
// and end; only their copying loops differ.
int32_t ReadBlock(BlockSource& source, int32_t data_offset, void* buffer, int32_t size, ByteSink* out) {
  // The compressed input, and for out the decompressed output after it.
  uint8_t* input = static_cast<uint8_t*>(source.allocator.allocate(out ? 2 * kBlockChunk : kBlockChunk));
  // Without a work area nothing can be read.
  if (!input) return kBlockReadError;
  uint8_t* output = input + kBlockChunk;

  int32_t result = 0;
  uint32_t length_word;
  if (!StartBlock(source, data_offset, &length_word)) {
    result = kBlockReadError;
  } else if (!(length_word & BLOCK_COMPRESSED)) {
    int32_t left = static_cast<int32_t>(length_word & kBlockLengthMask);
    if (!out) {
      int32_t wanted = Min(size, left);
      result = wanted == 0 ? 0 : source.file->Read(buffer, wanted);
      if (result <= 0 && wanted > 0) result = kBlockReadError;
    }
    while (out && left > 0) {
      int32_t got = source.file->Read(input, Min(left, kBlockChunk));
      if (got <= 0) {
        result = kBlockReadError;
        break;
      }
      if (out->Write(input, got) != got) {
        result = kBlockWriteError;
        break;
      }
      result += got;
      left -= got;
    }
  } else {
    z_stream stream;
    StartInflate(stream, source.allocator);
    int32_t left = static_cast<int32_t>(length_word & kBlockLengthMask);
    if (!out) {
      stream.next_out = static_cast<Bytef*>(buffer);
      stream.avail_out = static_cast<uInt>(size);
    }
    bool failed = false;
    while (!failed) {
      int32_t got = 0;
      if (left > 0) {
        got = source.file->Read(input, Min(left, kBlockChunk));
        if (got <= 0) {
          result = kBlockReadError;
          break;
        }
      }
      stream.next_in = input;
      stream.avail_in = static_cast<uInt>(got);
      // Into buffer, one call per chunk: once the buffer is full the rest of
      // the chunk is dropped, but the payload is still read to its end. To
      // out, until the chunk is used up; the final cycle (left == 0) gives no
      // input and the finish flag, and drains what inflate still holds.
      do {
        if (out) {
          stream.next_out = output;
          stream.avail_out = kBlockChunk;
        }
        int z = inflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (IsBadStream(z)) {
          result = kBlockBadData;
          failed = true;
          break;
        }
        if (!out) {
          result = static_cast<int32_t>(stream.total_out);
          break;
        }
        int32_t produced = kBlockChunk - static_cast<int32_t>(stream.avail_out);
        if (produced == 0) break;
        // A content of 2 GB or more has no result to report: stop writing.
        if (result > 0x7FFFFFFF - produced || out->Write(output, produced) != produced) {
          result = kBlockWriteError;
          failed = true;
          break;
        }
        result += produced;
        if (z == Z_BUF_ERROR) break;
      } while (left == 0 || stream.avail_in > 0);
      if (failed || left == 0) break;
      left -= got;
    }
    inflateEnd(&stream);
  }
  source.allocator.release(input);
  return result;
}

}  // namespace

inline int32_t ZlibReadBlockToMemory(BlockSource& source, int32_t data_offset, void* buffer, int32_t size) {
  return ReadBlock(source, data_offset, buffer, size < 0 ? 0 : size, nullptr);
}

inline int32_t ZlibExtractBlockToFile(BlockSource& source, int32_t data_offset, ByteSink& out) {
  return ReadBlock(source, data_offset, nullptr, 0, &out);
}

// What the comparisons read from and write to.
// A source that gives at most `step` bytes per read, and fails (-1) from
// read number `fail_at` on (0: never).
class ChoppySource final : public ByteSource {
 public:
  ChoppySource(std::span<const uint8_t> bytes, int32_t step, int fail_at)
      : bytes_(bytes), step_(step), fail_at_(fail_at) {}
  int32_t Read(void* buffer, int32_t count) override {
    if (fail_at_ && ++reads_ >= fail_at_) return -1;
    size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    size_t n = std::min({static_cast<size_t>(count), static_cast<size_t>(step_), left});
    if (n) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return static_cast<int32_t>(n);
  }
  bool Seek(int32_t offset) override {
    position_ = static_cast<size_t>(offset);
    return true;
  }
  size_t position() const { return position_; }

 private:
  std::span<const uint8_t> bytes_;
  int32_t step_;
  int fail_at_;
  int reads_ = 0;
  size_t position_ = 0;
};

// A sink that keeps each write apart.
class PieceSink final : public ByteSink {
 public:
  explicit PieceSink(size_t capacity) : capacity_(capacity) {}
  int32_t Write(const void* buffer, int32_t count) override {
    size_t n = std::min(static_cast<size_t>(count), capacity_ - taken_);
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    pieces.emplace_back(p, p + n);
    taken_ += n;
    return static_cast<int32_t>(n);
  }
  std::vector<std::vector<uint8_t>> pieces;

 private:
  size_t capacity_;
  size_t taken_ = 0;
};

}  // namespace quolvera::reference
