// The block readers' own deflate decoder against the readers as they were
// built on zlib's inflate (zlib_reference_reader.h): hand-made streams of
// every block type and every kind of damage, and many compressed buffers,
// cut, damaged and read through sources that give few bytes at a time or
// fail, each read both ways with the results, the buffer, every write and
// the read position compared.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "block_reader.h"
#include "host_io.h"
#include "installer_writer.h"
#include "zlib_reference_reader.h"

namespace quolvera {
namespace {

using writer::Bytes;

Bytes Block(const Bytes& payload, int64_t stated_length = -1) {
  uint32_t word = BLOCK_COMPRESSED | static_cast<uint32_t>(stated_length < 0 ? payload.size() : stated_length);
  Bytes out = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
               static_cast<uint8_t>(word >> 24)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

struct ReadWay {
  int32_t step;     // bytes per read at most
  int fail_at;      // read number that fails, 0: none
  size_t capacity;  // of the sink
};

// Reads the block at offset 0 of file both ways (into buffers of each size,
// and to a sink) and expects the same of both.
void ExpectSameAsZlib(const Bytes& file, const std::vector<int32_t>& buffer_sizes, const ReadWay& way) {
  SCOPED_TRACE("step " + std::to_string(way.step) + ", failing read " + std::to_string(way.fail_at) +
               ", sink capacity " + std::to_string(way.capacity));
  for (int32_t size : buffer_sizes) {
    SCOPED_TRACE("buffer of " + std::to_string(size));
    Bytes ours(static_cast<size_t>(size) + 16, 0xA5), theirs = ours;
    reference::ChoppySource our_file(file, way.step, way.fail_at), their_file(file, way.step, way.fail_at);
    BlockSource our_source{&our_file, 0, writer::kMallocAllocator};
    BlockSource their_source{&their_file, 0, writer::kMallocAllocator};
    ASSERT_EQ(ReadBlockToMemory(our_source, 0, ours.data(), size),
              reference::ZlibReadBlockToMemory(their_source, 0, theirs.data(), size));
    ASSERT_TRUE(ours == theirs);
    ASSERT_EQ(our_file.position(), their_file.position());
  }
  reference::ChoppySource our_file(file, way.step, way.fail_at), their_file(file, way.step, way.fail_at);
  BlockSource our_source{&our_file, 0, writer::kMallocAllocator};
  BlockSource their_source{&their_file, 0, writer::kMallocAllocator};
  reference::PieceSink ours(way.capacity), theirs(way.capacity);
  ASSERT_EQ(ExtractBlockToFile(our_source, 0, ours), reference::ZlibExtractBlockToFile(their_source, 0, theirs));
  ASSERT_EQ(ours.pieces.size(), theirs.pieces.size());
  ASSERT_TRUE(ours.pieces == theirs.pieces);
  ASSERT_EQ(our_file.position(), their_file.position());
}

void ExpectSameAsZlib(const Bytes& payload, size_t content_size) {
  const int32_t n = static_cast<int32_t>(content_size);
  const std::vector<int32_t> sizes = {0, 1, 300, std::max(n - 1, 0), n, n + 1, 1 << 20};
  for (const Bytes& file : {Block(payload), Block(payload, payload.size() + 100)}) {
    for (const ReadWay& way : {ReadWay{kBlockChunk, 0, SIZE_MAX}, ReadWay{1, 0, SIZE_MAX}, ReadWay{7, 0, SIZE_MAX},
                               ReadWay{4093, 0, 70000}, ReadWay{kBlockChunk, 3, SIZE_MAX}}) {
      ExpectSameAsZlib(file, sizes, way);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Deflate's bits: fields first bit lowest, Huffman codes first bit highest.
class BitWriter {
 public:
  BitWriter& Field(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) Bit(value >> i & 1);
    return *this;
  }
  BitWriter& Code(uint32_t code, int bits) {
    for (int i = bits - 1; i >= 0; --i) Bit(code >> i & 1);
    return *this;
  }
  BitWriter& Raw(std::initializer_list<uint8_t> bytes) {
    Align();
    for (uint8_t b : bytes) out.push_back(b);
    return *this;
  }
  BitWriter& Align() {
    count_ = 0;
    return *this;
  }
  // A fixed-code literal or length symbol.
  BitWriter& Fixed(uint32_t symbol) {
    if (symbol < 144) return Code(0x30 + symbol, 8);
    if (symbol < 256) return Code(0x190 + symbol - 144, 9);
    if (symbol < 280) return Code(symbol - 256, 7);
    return Code(0xC0 + symbol - 280, 8);
  }
  Bytes out;

 private:
  void Bit(uint32_t bit) {
    if (count_ == 0) out.push_back(0);
    out.back() |= static_cast<uint8_t>(bit << count_);
    count_ = (count_ + 1) & 7;
  }
  int count_ = 0;
};

constexpr uint8_t kHeader[] = {0x78, 0x9C};

Bytes Stream(const BitWriter& body, std::initializer_list<uint8_t> tail = {}) {
  Bytes out(std::begin(kHeader), std::end(kHeader));
  out.insert(out.end(), body.out.begin(), body.out.end());
  out.insert(out.end(), tail);
  return out;
}

Bytes Adler(const Bytes& content) {
  uint32_t a = static_cast<uint32_t>(adler32(1, content.data(), static_cast<uInt>(content.size())));
  return {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8),
          static_cast<uint8_t>(a)};
}

// Canonical codes for the lengths, as deflate assigns them.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  int count[16] = {}, next[16] = {};
  for (int l : lengths) ++count[l];
  count[0] = 0;
  for (int len = 1, code = 0; len < 16; ++len) next[len] = code = (code + count[len - 1]) << 1;
  std::vector<uint32_t> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i]) codes[i] = static_cast<uint32_t>(next[lengths[i]]++);
  }
  return codes;
}

// A dynamic block header for these lengths, each written with a four-bit
// code length code (all 16 plain lengths, no repeats).
void DynamicHeader(BitWriter& w, bool last, const std::vector<int>& literal_lengths,
                   const std::vector<int>& distance_lengths) {
  w.Field(last, 1).Field(2, 2);
  w.Field(static_cast<uint32_t>(literal_lengths.size() - 257), 5);
  w.Field(static_cast<uint32_t>(distance_lengths.size() - 1), 5);
  w.Field(19 - 4, 4);
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int symbol : order) w.Field(symbol < 16 ? 4 : 0, 3);
  for (int l : literal_lengths) w.Code(static_cast<uint32_t>(l), 4);
  for (int l : distance_lengths) w.Code(static_cast<uint32_t>(l), 4);
}

struct Case {
  const char* what;
  Bytes payload;
  size_t content_size;  // what a whole read yields at most (for the buffer sizes)
};

std::vector<Case> HandMadeCases() {
  std::vector<Case> cases;
  auto add = [&](const char* what, Bytes payload, size_t content = 64) {
    cases.push_back({what, std::move(payload), content});
  };
  add("empty payload", {});
  add("header cut", {0x78});
  add("header only", {0x78, 0x9C});
  add("header check wrong", {0x78, 0x9D, 0x03, 0x00});
  add("method 7", {0x77, 0x85, 0x03, 0x00});
  add("window of 64 KB", {0x88, 0x98, 0x03, 0x00});
  add("window of 256 bytes", {0x08, 0x1D, 0x03, 0x00});
  add("preset dictionary", {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00});
  add("preset dictionary, its id cut", {0x78, 0xBB, 0, 0, 0});
  add("reserved block type", Stream(BitWriter().Field(1, 1).Field(3, 2)));
  add("block type cut", Bytes{0x78, 0x9C});

  const Bytes abc = {'a', 'b', 'c'}, abc_sum = Adler(abc);
  {
    Bytes p = Stream(BitWriter().Field(1, 1).Field(0, 2).Raw({3, 0, 0xFC, 0xFF, 'a', 'b', 'c'}));
    Bytes whole = p;
    whole.insert(whole.end(), abc_sum.begin(), abc_sum.end());
    add("stored, final, with trailer", whole, 3);
    Bytes bad = abc_sum;
    bad[3] ^= 1;
    Bytes wrong = p;
    wrong.insert(wrong.end(), bad.begin(), bad.end());
    add("stored, wrong trailer", wrong, 3);
    for (int cut = 1; cut < 4; ++cut) {
      Bytes q = p;
      q.insert(q.end(), abc_sum.begin(), abc_sum.begin() + cut);
      add("stored, trailer cut", q, 3);
    }
    Bytes garbage = p;
    garbage.insert(garbage.end(), abc_sum.begin(), abc_sum.end());
    garbage.insert(garbage.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    add("stored, trailing bytes", garbage, 3);
    Bytes cut = p;
    cut.resize(cut.size() - 2);
    add("stored, content cut", cut, 3);
  }
  add("stored lengths disagree", Stream(BitWriter().Field(1, 1).Field(0, 2).Raw({3, 0, 0xFC, 0xFE, 'a', 'b', 'c'})));
  add("stored lengths cut", Stream(BitWriter().Field(1, 1).Field(0, 2).Raw({3, 0, 0xFC})));
  add("sync flush end only", Stream(BitWriter().Field(0, 1).Field(0, 2).Raw({0, 0, 0xFF, 0xFF})));
  {
    Bytes big(70000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 300);
    BitWriter w;
    for (size_t at = 0; at < big.size(); at += 65535) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(65535, big.size() - at));
      w.Field(at + n == big.size(), 1).Field(0, 2).Align();
      w.out.insert(w.out.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                                 static_cast<uint8_t>(~n >> 8)});
      w.out.insert(w.out.end(), big.begin() + at, big.begin() + at + n);
    }
    Bytes p = Stream(w);
    Bytes t = Adler(big);
    p.insert(p.end(), t.begin(), t.end());
    add("stored blocks of 65,535 bytes", p, big.size());
  }

  // Fixed codes.
  {
    BitWriter w;
    w.Field(1, 1).Field(1, 2);
    for (char c : std::string("hello")) w.Fixed(static_cast<uint8_t>(c));
    w.Fixed(256);
    Bytes p = Stream(w);
    Bytes t = Adler(Bytes{'h', 'e', 'l', 'l', 'o'});
    p.insert(p.end(), t.begin(), t.end());
    add("fixed literals", p, 5);
  }
  {
    // 'a', then a match of 258 at distance 1, many times: long runs.
    BitWriter w;
    w.Field(1, 1).Field(1, 2).Fixed('a');
    for (int i = 0; i < 300; ++i) w.Fixed(285).Code(0, 5);
    w.Fixed(256);
    Bytes content(1 + 300 * 258, 'a');
    Bytes p = Stream(w);
    Bytes t = Adler(content);
    p.insert(p.end(), t.begin(), t.end());
    add("fixed, length 258 at distance 1", p, content.size());
  }
  {
    // 32,768 bytes, then a match at distance 32,768 (code 29, extra 8191).
    Bytes content(32768);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i % 251);
    BitWriter w;
    w.Field(0, 1).Field(0, 2).Align();
    w.out.insert(w.out.end(), {0x00, 0x80, 0xFF, 0x7F});
    w.out.insert(w.out.end(), content.begin(), content.end());
    w.Field(1, 1).Field(1, 2).Fixed(284).Field(30, 5).Code(29, 5).Field(8191, 13).Fixed(256);
    Bytes all = content;
    all.insert(all.end(), content.begin(), content.begin() + 257);
    Bytes p = Stream(w);
    Bytes t = Adler(all);
    p.insert(p.end(), t.begin(), t.end());
    add("distance 32,768", p, all.size());
    // One byte less before it: the distance reaches too far back.
    BitWriter v;
    v.Field(0, 1).Field(0, 2).Align();
    v.out.insert(v.out.end(), {0xFF, 0x7F, 0x00, 0x80});
    v.out.insert(v.out.end(), content.begin(), content.end() - 1);
    v.Field(1, 1).Field(1, 2).Fixed(284).Field(30, 5).Code(29, 5).Field(8191, 13).Fixed(256);
    add("distance too far back by one", Stream(v), 32767);
  }
  add("fixed, distance before the start", Stream(BitWriter().Field(1, 1).Field(1, 2).Fixed(257).Code(0, 5).Fixed(256)));
  add("fixed, distance code 30", Stream(BitWriter().Field(1, 1).Field(1, 2).Fixed('x').Fixed(257).Code(30, 5)));
  add("fixed, distance code 31", Stream(BitWriter().Field(1, 1).Field(1, 2).Fixed('x').Fixed(257).Code(31, 5)));
  add("fixed, length code 286", Stream(BitWriter().Field(1, 1).Field(1, 2).Fixed('x').Fixed(286)));
  add("fixed, length code 287", Stream(BitWriter().Field(1, 1).Field(1, 2).Fixed('x').Fixed(287)));
  add("fixed, no end code", Stream(BitWriter().Field(1, 1).Field(1, 2).Fixed('x').Fixed('y')));
  {
    // Many tiny fixed blocks, then a sync flush.
    BitWriter w;
    for (int i = 0; i < 2000; ++i) w.Field(0, 1).Field(1, 2).Fixed('a' + i % 26).Fixed(256);
    w.Field(0, 1).Field(0, 2).Raw({0, 0, 0xFF, 0xFF});
    add("2,000 fixed blocks, sync flush", Stream(w), 2000);
  }

  // Dynamic codes.
  std::vector<int> literals(257, 0), distances(1, 1);
  literals['a'] = 1;
  literals[256] = 1;
  {
    BitWriter w;
    DynamicHeader(w, true, literals, distances);
    w.Code(0, 1).Code(0, 1).Code(1, 1);
    Bytes p = Stream(w);
    Bytes t = Adler(Bytes{'a', 'a'});
    p.insert(p.end(), t.begin(), t.end());
    add("dynamic, two one-bit codes, one distance code of one bit", p, 2);
  }
  {
    // Lengths 1 to 14 and two of 15: codes longer than any table root.
    std::vector<int> skewed(257, 0);
    for (int i = 0; i < 14; ++i) skewed['a' + i] = i + 1;
    skewed['z'] = 15;
    skewed[256] = 15;
    std::vector<uint32_t> codes = CanonicalCodes(skewed);
    BitWriter w;
    DynamicHeader(w, true, skewed, {1});
    Bytes content;
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 14; ++i) {
        w.Code(codes['a' + i], skewed['a' + i]);
        content.push_back(static_cast<uint8_t>('a' + i));
      }
      w.Code(codes['z'], 15);
      content.push_back('z');
    }
    w.Code(codes[256], 15);
    Bytes p = Stream(w);
    Bytes t = Adler(content);
    p.insert(p.end(), t.begin(), t.end());
    add("dynamic, codes of 1 to 15 bits", p, content.size());
  }
  {
    BitWriter w;
    DynamicHeader(w, true, literals, {0});
    w.Code(0, 1).Code(1, 1);
    add("dynamic, no distance codes, end", Stream(w), 1);
  }
  {
    std::vector<int> l = literals;
    l.push_back(2);  // length code 257
    l[256] = 2;
    BitWriter w;
    DynamicHeader(w, true, l, {0});
    std::vector<uint32_t> codes = CanonicalCodes(l);
    w.Code(codes['a'], 1).Code(codes[257], 2).Code(0, 1);
    add("dynamic, a match without distance codes", Stream(w), 1);
  }
  {
    std::vector<int> l = literals;
    l[256] = 2;  // 'a' 1, end 2: incomplete
    BitWriter w;
    DynamicHeader(w, true, l, distances);
    add("dynamic, incomplete literal code", Stream(w));
  }
  {
    std::vector<int> l = literals;
    l['b'] = 1;  // three one-bit codes
    BitWriter w;
    DynamicHeader(w, true, l, distances);
    add("dynamic, over-subscribed literal code", Stream(w));
  }
  {
    BitWriter w;
    DynamicHeader(w, true, literals, {2, 2});
    add("dynamic, incomplete distance code", Stream(w));
  }
  {
    BitWriter w;
    DynamicHeader(w, true, literals, {1, 1, 1});
    add("dynamic, over-subscribed distance code", Stream(w));
  }
  {
    std::vector<int> l = literals;
    l[256] = 0;
    l['b'] = 1;
    BitWriter w;
    DynamicHeader(w, true, l, distances);
    add("dynamic, no end code", Stream(w));
  }
  {
    BitWriter w;
    w.Field(1, 1).Field(2, 2).Field(30, 5).Field(0, 5).Field(15, 4);
    add("dynamic, 287 literal codes", Stream(w));
    BitWriter v;
    v.Field(1, 1).Field(2, 2).Field(0, 5).Field(30, 5).Field(15, 4);
    add("dynamic, 31 distance codes", Stream(v));
  }
  {
    // The code lengths' code: all lengths 0 (each length then reads as a
    // zero of one bit), and cut before and after the 258 bits that takes.
    BitWriter w;
    w.Field(1, 1).Field(2, 2).Field(0, 5).Field(0, 5).Field(15, 4);
    for (int i = 0; i < 19; ++i) w.Field(0, 3);
    add("code lengths' code empty, cut", Stream(w));
    for (int i = 0; i < 40; ++i) w.Field(0, 8);
    add("code lengths' code empty", Stream(w));
    BitWriter v;
    v.Field(1, 1).Field(2, 2).Field(0, 5).Field(0, 5).Field(0, 4).Field(1, 3).Field(0, 3).Field(0, 3).Field(0, 3);
    add("code lengths' code of one one-bit code", Stream(v));
    BitWriter o;
    o.Field(1, 1).Field(2, 2).Field(0, 5).Field(0, 5).Field(0, 4).Field(1, 3).Field(1, 3).Field(1, 3).Field(0, 3);
    add("code lengths' code over-subscribed", Stream(o));
  }
  {
    // Repeat codes: 16 first, and a repeat past the last length.
    auto repeat_header = [](BitWriter& w, uint32_t literal_extra) {
      w.Field(1, 1).Field(2, 2).Field(literal_extra, 5).Field(0, 5).Field(15, 4);
      // 16, 17, 18 and 0..15 all with three-bit codes would be over-subscribed;
      // give 16, 17, 18 and 1 two bits each: complete.
      static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      for (int symbol : order) w.Field(symbol == 16 || symbol == 17 || symbol == 18 || symbol == 1 ? 2 : 0, 3);
    };
    // Canonical: 1 -> 00, 16 -> 01, 17 -> 10, 18 -> 11.
    BitWriter w;
    repeat_header(w, 0);
    w.Code(1, 2).Field(0, 2);
    add("repeat of the previous length first", Stream(w));
    BitWriter v;
    repeat_header(v, 0);
    v.Code(3, 2).Field(127, 7).Code(3, 2).Field(127, 7).Code(3, 2).Field(0, 7);
    add("repeat past the last length", Stream(v));
    BitWriter u;
    repeat_header(u, 0);
    u.Code(3, 2).Field(127, 7).Code(3, 2).Field(97, 7).Code(0, 2).Code(2, 2).Field(0, 3);
    add("repeats to the last length, then a bad code set", Stream(u));
  }
  return cases;
}

TEST(Inflate, HandMadeStreamsReadAsWithZlib) {
  for (const Case& c : HandMadeCases()) {
    SCOPED_TRACE(c.what);
    ExpectSameAsZlib(c.payload, c.content_size);
    if (HasFatalFailure()) return;
    // Every cut of the stream too.
    if (c.payload.size() < 600) {
      for (size_t cut = 0; cut < c.payload.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Bytes part(c.payload.begin(), c.payload.begin() + cut);
        ExpectSameAsZlib(Block(part), {0, 1, 5, 300, 1 << 17}, ReadWay{kBlockChunk, 0, SIZE_MAX});
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(Inflate, PiecesAsWithZlibWhereOneFillsAsAChunkEnds) {
  // 'a', then matches of 258 at distance 1 (13 bits each): the first piece
  // of 65,536 bytes fills in match 255, whose last bit is in payload byte
  // 418. With a chunk ending there, the piece is written, the next chunk is
  // read and the rest of the match goes into the next piece.
  BitWriter w;
  w.Field(1, 1).Field(1, 2).Fixed('a');
  for (int i = 0; i < 600; ++i) w.Fixed(285).Code(0, 5);
  w.Fixed(256);
  Bytes payload = Stream(w);
  for (int32_t step = 412; step < 424; ++step) {
    ExpectSameAsZlib(Block(payload), {65536}, ReadWay{step, 0, SIZE_MAX});
    if (HasFatalFailure()) return;
  }
}

Bytes Compress(const Bytes& content, int level, int window_bits, int strategy, int flush) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, content.size()) + 64);
  z.next_in = const_cast<Bytef*>(content.data());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // In two halves, the first ended by a full flush where flush asks for it.
  z.avail_in = static_cast<uInt>(content.size() / 2);
  deflate(&z, flush == Z_FINISH ? Z_NO_FLUSH : Z_FULL_FLUSH);
  z.avail_in = static_cast<uInt>(content.size() - content.size() / 2);
  deflate(&z, flush);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Content of a few kinds: noise, text-like runs of a few letters, long runs,
// and bytes of a skewed distribution (long codes).
Bytes Content(std::mt19937& random, size_t size, int kind) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) {
    uint32_t r = random();
    switch (kind) {
      case 0:
        out[i] = static_cast<uint8_t>(r);
        break;
      case 1:
        out[i] = static_cast<uint8_t>("etaoin shrdlu\n"[r % 14]);
        break;
      case 2:
        out[i] = static_cast<uint8_t>(i / 1000 % 3);
        break;
      default:
        out[i] = static_cast<uint8_t>(__builtin_ctz(r | 0x80000000u) * 7 + (r >> 28));
        break;
    }
  }
  if (kind == 1) {  // repeats at all distances
    for (size_t i = 300; i + 300 < size; i += 1 + random() % 200) {
      size_t from = i - 1 - random() % std::min<size_t>(i, 32768);
      std::copy_n(out.begin() + from, 3 + random() % 256, out.begin() + i);
    }
  }
  return out;
}

TEST(Inflate, CompressedBuffersReadAsWithZlib) {
  std::mt19937 random(20270103);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int round = 0; round < 60; ++round) {
    const size_t size = round % 10 == 0 ? 150000 + random() % 150000 : random() % 9000;
    const int kind = round % 4;
    const int level = round % 10;
    const int window_bits = 9 + round % 7;
    const int strategy = strategies[round % 5];
    const int flush = round % 3 == 0 ? Z_SYNC_FLUSH : Z_FINISH;
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(size) + " bytes of kind " +
                 std::to_string(kind) + ", level " + std::to_string(level) + ", strategy " + std::to_string(strategy));
    Bytes content = Content(random, size, kind);
    Bytes payload = Compress(content, level, window_bits, strategy, flush);
    // Whole, and read back to the byte.
    {
      Bytes file = Block(payload);
      writer::MemorySource source(file);
      BlockSource blocks{&source, 0, writer::kMallocAllocator};
      writer::MemorySink sink;
      ASSERT_EQ(ExtractBlockToFile(blocks, 0, sink), static_cast<int32_t>(content.size()));
      ASSERT_TRUE(sink.bytes == content);
    }
    ExpectSameAsZlib(payload, content.size());
    if (HasFatalFailure()) return;
    // Cut, with a byte changed, with a bit changed.
    for (int damage = 0; damage < 6; ++damage) {
      Bytes bad = payload;
      size_t at = random() % std::max<size_t>(bad.size(), 1);
      if (damage < 2) {
        bad.resize(at);
      } else if (!bad.empty() && damage < 4) {
        bad[at] = static_cast<uint8_t>(random());
      } else if (!bad.empty()) {
        bad[at] ^= static_cast<uint8_t>(1u << (random() % 8));
      }
      SCOPED_TRACE("damage " + std::to_string(damage) + " at " + std::to_string(at));
      const int32_t n = static_cast<int32_t>(content.size());
      ExpectSameAsZlib(Block(bad), {0, 744, n / 2, n, n + 1}, ReadWay{kBlockChunk, 0, SIZE_MAX});
      ExpectSameAsZlib(Block(bad), {n}, ReadWay{1 + static_cast<int32_t>(random() % 5000), 0, SIZE_MAX});
      if (HasFatalFailure()) return;
    }
  }
}

TEST(Inflate, FailedAllocationsAsWithZlib) {
  // The decoder's tables fail to be allocated where zlib's state did: after
  // the work area, with the first chunk read; a read error comes first.
  static int calls;
  Bytes content(5000, 'q');
  for (const Bytes& file : {Block(writer::CompressZlib(content)), Block({}), Block({0x78, 0x9C}, 100)}) {
    for (int fail_at : {0, 2}) {  // read 1 is the length word
      calls = 0;
      Allocator second_fails{[](uint32_t size) -> void* { return ++calls == 2 ? nullptr : std::malloc(size); },
                             [](void* p) { std::free(p); }};
      reference::ChoppySource a(file, kBlockChunk, fail_at), b(file, kBlockChunk, fail_at);
      BlockSource ours{&a, 0, second_fails}, theirs{&b, 0, second_fails};
      Bytes x(6000), y(6000);
      int32_t our_result = ReadBlockToMemory(ours, 0, x.data(), 6000);
      calls = 0;
      EXPECT_EQ(our_result, reference::ZlibReadBlockToMemory(theirs, 0, y.data(), 6000));
      EXPECT_EQ(a.position(), b.position());
    }
  }
}

}  // namespace
}  // namespace quolvera
