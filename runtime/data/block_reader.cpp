// The data block readers. Every compressed payload is consumed to its last
// byte, whatever the caller's buffer holds, so that blocks read in a row with
// negative data offsets follow each other; a stream ended by a sync flush
// (no final block, no Adler-32 trailer) reads as well as one ended properly.
#include "block_reader.h"

#include "inflate.h"

namespace quolvera {

static_assert(kInflateBadData == kBlockBadData, "the decoder reports bad data as the readers do");

namespace {

// The output area of ExtractBlockToFile: the last 32 KB written before the
// piece being filled, which distances may reach back to, then the piece.
constexpr int32_t kHistory = 32768;

// A compressed block being read: the decoder's stream, then the reader's
// side of it. Input comes in chunks of at most kBlockChunk bytes; into a
// buffer, output ends when the buffer is full, and to out it goes out in
// pieces of at most kBlockChunk bytes, one whenever the piece is full or a
// chunk is used up, as zlib's inflate gave them, called once per chunk.
struct Inflating {
  InflateStream stream;  // first: the decoder's calls give it back
  ByteSource* file;
  ByteSink* out;    // null: into the caller's buffer
  uint8_t* input;   // the input chunk
  uint8_t* area;    // with out: kHistory bytes, then the piece
  uint8_t* piece;   // the first output byte not yet written
  int32_t left;     // payload bytes not yet read
  int32_t written;  // bytes written to out
};

Inflating& ReaderOf(InflateStream& stream) { return reinterpret_cast<Inflating&>(stream); }

// The next chunk of the payload: 1, 0 at its end, or -3.
int32_t ReadChunk(Inflating& r) {
  if (r.left == 0) return 0;
  int32_t got = r.file->Read(r.input, r.left < kBlockChunk ? r.left : kBlockChunk);
  if (got <= 0) return kBlockReadError;
  r.left -= got;
  r.stream.in = r.input;
  r.stream.in_end = r.input + got;
  return 1;
}

// Writes what the piece holds and starts the next one behind the last
// 32 KB of output. Returns 1 or -2.
int32_t WritePiece(Inflating& r) {
  InflateStream& s = r.stream;
  int32_t produced = static_cast<int32_t>(s.out - r.piece);
  if (produced == 0) return 1;
  // A content of 2 GB or more has no result to report: stop writing.
  if (r.written > 0x7FFFFFFF - produced || r.out->Write(r.piece, produced) != produced) return kBlockWriteError;
  r.written += produced;
  int32_t keep = static_cast<int32_t>(s.out - s.history);
  if (keep > kHistory) keep = kHistory;
  r.piece = r.area + kHistory;
  __builtin_memmove(r.piece - keep, s.out - keep, static_cast<uint32_t>(keep));
  s.history = r.piece - keep;
  s.out = r.piece;
  return 1;
}

}  // namespace

int32_t RefillInput(InflateStream& stream) {
  Inflating& r = ReaderOf(stream);
  if (r.out) {
    int32_t written = WritePiece(r);
    if (written < 0) return written;
  }
  return ReadChunk(r);
}

int32_t MakeRoom(InflateStream& stream) {
  Inflating& r = ReaderOf(stream);
  // A full buffer ends the content; a full piece is written, and when the
  // chunk is used up too, the next one is read before decoding goes on.
  if (!r.out) return 0;
  int32_t written = WritePiece(r);
  if (written < 0 || stream.in != stream.in_end) return written;
  int32_t read = ReadChunk(r);
  return read < 0 ? read : 1;
}

namespace {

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

}  // namespace

int64_t BlockContentLimit(uint32_t length_word, int64_t available) {
  int64_t payload = length_word & kBlockLengthMask;
  if (available < payload) payload = available < 0 ? 0 : available;
  return (length_word & BLOCK_COMPRESSED) ? payload * kMaxInflateRatio : payload;
}

namespace {

// Both readers in one: into buffer (at most size bytes) without out, else to
// out. They share the work area, the block's start, the reading of chunks
// and the stream's start and end; only their copying differs.
int32_t ReadBlock(BlockSource& source, int32_t data_offset, void* buffer, int32_t size, ByteSink* out) {
  // The input chunk, and for out the history and the piece of output after it.
  uint8_t* input = static_cast<uint8_t*>(source.allocator.allocate(out ? 2 * kBlockChunk + kHistory : kBlockChunk));
  // Without a work area nothing can be read.
  if (!input) return kBlockReadError;

  Inflating r = {};
  r.file = source.file;
  r.out = out;
  r.input = input;
  InflateStream& s = r.stream;
  int32_t status = kBlockReadError;  // 1 to go on, 0 done, else the result
  uint32_t length_word;
  if (StartBlock(source, data_offset, &length_word)) {
    r.left = static_cast<int32_t>(length_word & kBlockLengthMask);
    if (!(length_word & BLOCK_COMPRESSED)) {
      if (!out) {
        // Only as far as the buffer reaches, in one read.
        int32_t wanted = Min(size, r.left);
        r.written = wanted == 0 ? 0 : source.file->Read(buffer, wanted);
        status = r.written <= 0 && wanted > 0 ? kBlockReadError : 0;
      } else {
        while ((status = ReadChunk(r)) > 0) {
          int32_t got = static_cast<int32_t>(s.in_end - input);
          if (out->Write(input, got) != got) {
            status = kBlockWriteError;
            break;
          }
          r.written += got;
        }
      }
    } else {
      s.in = s.in_end = input;
      if (out) {
        r.area = input + kBlockChunk;
        r.piece = s.out = s.history = r.area + kHistory;
        s.out_end = s.out + kBlockChunk;
      } else {
        s.out = s.history = static_cast<uint8_t*>(buffer);
        s.out_end = s.out + size;
      }
      void* work = source.allocator.allocate(kInflateWorkSize);
      if (!work || !s.out) {
        // A stream that cannot be started: its first chunk is read, then
        // the data counts as bad.
        status = ReadChunk(r);
        if (status >= 0) status = kBlockBadData;
      } else {
        // Every payload is read to its end, past the stream's end or a full
        // buffer too.
        status = Inflate(s, work);
        if (status == 0) status = out ? WritePiece(r) : 1;
        while (status > 0) status = ReadChunk(r);
        if (!out) r.written = static_cast<int32_t>(s.out - s.history);
      }
      if (work) source.allocator.release(work);
    }
  }
  source.allocator.release(input);
  return status < 0 ? status : r.written;
}

}  // namespace

int32_t ReadBlockToMemory(BlockSource& source, int32_t data_offset, void* buffer, int32_t size) {
  return ReadBlock(source, data_offset, buffer, size < 0 ? 0 : size, nullptr);
}

int32_t ExtractBlockToFile(BlockSource& source, int32_t data_offset, ByteSink& out) {
  return ReadBlock(source, data_offset, nullptr, 0, &out);
}

}  // namespace quolvera
