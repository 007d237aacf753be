// The deflate decoder of the block readers (inflate.h). Codes are decoded
// with one table of kRootBits bits per code set; the few codes longer than
// that are found by walking their canonical order. A fast loop decodes the
// bulk of each block while the input at hand and the room for output cannot
// run out in the middle of a symbol; the careful path around it takes input
// one byte at a time, only as far as each step needs, which is what makes
// every cut of a stream, every chunk boundary and every full output area
// behave exactly as with zlib's inflate.
#include "inflate.h"

#include <zlib.h>  // adler32: the stub's own (adler32.cpp), zlib's elsewhere

namespace quolvera {
namespace {

constexpr uint32_t kRootBits = 10;
constexpr uint32_t kRootMask = (1u << kRootBits) - 1;
constexpr uint32_t kMaxCodeBits = 15;

// A table entry: bits 0-7 the length of the code, bits 8-15 its kind, bits
// 16-31 its value. A kind of 0 to 13 is a match length or distance with that
// many extra bits and the value its base (or a code length's symbol).
enum : uint32_t {
  kLiteral = 16 << 8,  // the value is the byte
  kEndOfBlock = 32 << 8,
  kInvalid = 64 << 8,  // a code no symbol has
  kLong = 128 << 8,    // longer than kRootBits: the value is its first kRootBits bits, as a number
};
constexpr uint32_t kBitsOf = 0xFF;

enum SymbolSet : uint32_t { kCodeLengths, kLiteralsLengths, kDistances };

struct CodeTable {
  uint32_t root[1u << kRootBits];
  uint32_t sorted[288];  // the entries in canonical order, for the long codes
  // A code of len bits read as a number (first bit highest) is one when it
  // is below limit[len]; its entry is sorted[code - offset[len]].
  uint16_t limit[kMaxCodeBits + 1];
  uint16_t offset[kMaxCodeBits + 1];
};

struct Work {
  CodeTable literals;  // also the code lengths' code while a dynamic block's header is read
  CodeTable distances;
  uint8_t lengths[288 + 32];
  bool fixed_built;  // the tables hold the fixed codes
};
static_assert(sizeof(Work) <= kInflateWorkSize, "the work memory holds the tables");

inline __attribute__((always_inline)) uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);  // little-endian, like every target of the stub
  return v;
}

// The entry of a code longer than kRootBits, from its first kRootBits bits.
__attribute__((noinline)) uint32_t WalkLong(const CodeTable& t, uint32_t bits, uint32_t entry) {
  uint32_t code = entry >> 16;
  bits >>= kRootBits;
  for (uint32_t len = kRootBits + 1; len <= kMaxCodeBits; ++len) {
    code = code << 1 | (bits & 1);
    bits >>= 1;
    if (code < t.limit[len]) return t.sorted[code - t.offset[len]];
  }
  return kInvalid | 1;  // not reached: only complete code sets have long codes
}

inline __attribute__((always_inline)) uint32_t Lookup(const CodeTable& t, uint32_t bits) {
  uint32_t entry = t.root[bits & kRootMask];
  if (entry & kLong) entry = WalkLong(t, bits, entry);
  return entry;
}

// Builds t for the code lengths of n symbols. The rules are zlib's: an
// over-subscribed set is bad, and so is an incomplete one, but for a set of
// no codes or, but for the code lengths' code, of one code of one bit.
// Where no code lands, the entry is an invalid code of one bit.
bool Build(CodeTable& t, const uint8_t* lengths, uint32_t n, SymbolSet set) {
  uint16_t count[kMaxCodeBits + 1] = {};
  for (uint32_t i = 0; i < n; ++i) ++count[lengths[i]];
  // The first code of each length (first bit highest) and its place in the
  // canonical order.
  uint16_t next_code[kMaxCodeBits + 1], next_index[kMaxCodeBits + 1];
  int32_t left = 1;
  uint32_t longest = 0, code = 0, index = 0;
  for (uint32_t len = 1; len <= kMaxCodeBits; ++len) {
    left = 2 * left - count[len];
    if (left < 0) return false;
    if (count[len]) longest = len;
    next_code[len] = static_cast<uint16_t>(code);
    next_index[len] = static_cast<uint16_t>(index);
    t.limit[len] = static_cast<uint16_t>(code + count[len]);
    t.offset[len] = static_cast<uint16_t>(code - index);
    code = (code + count[len]) << 1;
    index += count[len];
  }
  if (left > 0) {
    if (longest > (set == kCodeLengths ? 0u : 1u)) return false;
    for (uint32_t& entry : t.root) entry = kInvalid | 1;
  }
  // Lengths 3 to 258 from symbol 257 on, distances 1 to 32768 from 0 on:
  // their extra bits grow by one every four length and two distance codes.
  const uint32_t first_match = set == kDistances ? 0 : 257;
  const uint32_t step_shift = set == kDistances ? 1 : 2;
  uint32_t base = set == kDistances ? 1 : 3;
  for (uint32_t symbol = 0; symbol < n; ++symbol) {
    uint32_t entry = symbol << 16;  // a code length's symbol
    if (set != kCodeLengths) {
      if (symbol < first_match) {
        entry |= symbol < 256 ? kLiteral : kEndOfBlock;
      } else {
        const uint32_t i = symbol - first_match;
        int32_t extra = static_cast<int32_t>(i >> step_shift) - 1;
        if (extra < 0) extra = 0;
        entry = base << 16 | static_cast<uint32_t>(extra) << 8;
        base += 1u << extra;
        if (i == 28 && step_shift == 2) entry = 258u << 16;
        if (i >= 31 - step_shift) entry = kInvalid;
      }
    }
    const uint32_t len = lengths[symbol];
    if (!len) continue;
    entry |= len;
    t.sorted[next_index[len]++] = entry;
    // A short code fills every root entry that starts with its bits (first
    // bit lowest); a long one marks the entry of its first kRootBits bits.
    const uint32_t prefix_bits = len < kRootBits ? len : kRootBits;
    const uint32_t prefix = static_cast<uint32_t>(next_code[len]++) >> (len - prefix_bits);
    if (len > kRootBits) entry = kLong | prefix << 16 | kRootBits;
    uint32_t reversed = 0;
    for (uint32_t b = 0; b < prefix_bits; ++b) reversed = reversed << 1 | (prefix >> b & 1);
    for (uint32_t i = reversed; i <= kRootMask; i += 1u << prefix_bits) t.root[i] = entry;
  }
  return true;
}

// The careful path's steps. Each returns 1 to go on, or 0 or a negative
// result that ends decoding with it.
#define TRY(step)                     \
  do {                                \
    int32_t result_ = (step);         \
    if (result_ <= 0) return result_; \
  } while (0)

void SumOutput(InflateStream& s) {
  s.check = static_cast<uint32_t>(adler32(s.check, s.unsummed, static_cast<uInt>(s.out - s.unsummed)));
  s.unsummed = s.out;
}

// The caller's functions may move the output: the checksum takes in what
// was written before.
int32_t CallCaller(InflateStream& s, bool room) {
  SumOutput(s);
  int32_t result = room ? MakeRoom(s) : RefillInput(s);
  s.unsummed = s.out;
  return result;
}

__attribute__((noinline)) int32_t Room(InflateStream& s) { return s.out != s.out_end ? 1 : CallCaller(s, true); }

__attribute__((noinline)) int32_t NeedBits(InflateStream& s, uint32_t n) {
  while (s.bit_count < n) {
    if (s.in == s.in_end) TRY(CallCaller(s, false));
    s.bits |= static_cast<uint32_t>(*s.in++) << s.bit_count;
    s.bit_count += 8;
  }
  return 1;
}

__attribute__((noinline)) uint32_t TakeBits(InflateStream& s, uint32_t n) {
  uint32_t value = s.bits & ((1u << n) - 1);
  s.bits >>= n;
  s.bit_count -= n;
  return value;
}

// The next code's entry, once all its bits are in; its bits stay.
int32_t Decode(InflateStream& s, const CodeTable& t, uint32_t& entry) {
  for (;;) {
    entry = Lookup(t, s.bits);
    if ((entry & kBitsOf) <= s.bit_count) return 1;
    TRY(NeedBits(s, s.bit_count + 1));
  }
}

// The next symbol of a block with its extra bits, once all are in: its
// entry, and its value with the extra bits added.
__attribute__((noinline)) int32_t NextSymbol(InflateStream& s, const CodeTable& t, uint32_t& entry, uint32_t& value) {
  TRY(Decode(s, t, entry));
  TakeBits(s, entry & kBitsOf);
  const uint32_t extra = entry >> 8 & 15;  // none for the other kinds
  TRY(NeedBits(s, extra));
  value = (entry >> 16) + TakeBits(s, extra);
  return 1;
}

// The fast loop's margins: input for the longest symbol (a 15-bit length
// code, 5 extra bits, a 15-bit distance code, 13 extra bits) with the bit
// buffer's read-ahead of four bytes, and room for the longest match.
constexpr int32_t kFastInput = 16;
constexpr int32_t kFastRoom = 258;
constexpr int32_t kEndOfBlockFound = 2;

// The fast loop is where extraction spends its time: in the stub, whose
// other code is built for size, it is built for speed (see the CMake file).
#if defined(__GNUC__) && !defined(__clang__)
#define QUOLVERA_FAST_CODE                                                                                       \
  __attribute__((optimize("O2", "if-conversion", "no-ira-loop-pressure", "no-align-functions", "no-align-jumps", \
                          "no-align-loops", "no-align-labels")))
#else
#define QUOLVERA_FAST_CODE
#endif

// Decodes symbols of the block while the margins hold. Returns 1 when they
// no longer do, kEndOfBlockFound, or kInflateBadData; between symbols, with
// the bit buffer as the careful path keeps it.
__attribute__((noinline)) QUOLVERA_FAST_CODE int32_t FastLoop(InflateStream& s, const Work& w) {
  const uint8_t* in = s.in;
  const uint8_t* const in_limit = s.in_end - kFastInput;
  uint8_t* out = s.out;
  uint8_t* const out_limit = s.out_end - kFastRoom;
  const uint8_t* const history = s.history;
  uint32_t bits = s.bits, count = s.bit_count;
  int32_t result = 1;
  // Fills the bit buffer to 24 bits or more, reading four bytes at once and
  // counting only the whole ones taken in; the rest is read again next time.
#define REFILL()                 \
  do {                           \
    bits |= Load32(in) << count; \
    in += (31 - count) >> 3;     \
    count |= 24;                 \
  } while (0)
  do {
    REFILL();
    uint32_t entry = Lookup(w.literals, bits);
    bits >>= entry & kBitsOf;
    count -= entry & kBitsOf;
    if (entry & kLiteral) {
      *out++ = static_cast<uint8_t>(entry >> 16);
      continue;
    }
    if (entry & (kEndOfBlock | kInvalid)) {
      result = entry & kEndOfBlock ? kEndOfBlockFound : kInflateBadData;
      break;
    }
    uint32_t extra = entry >> 8 & 15;
    uint32_t length = (entry >> 16) + (bits & ((1u << extra) - 1));
    bits >>= extra;
    count -= extra;
    REFILL();
    entry = Lookup(w.distances, bits);
    bits >>= entry & kBitsOf;
    count -= entry & kBitsOf;
    if (entry & kInvalid) {
      result = kInflateBadData;
      break;
    }
    extra = entry >> 8 & 15;
    if (count < extra) REFILL();
    uint32_t distance = (entry >> 16) + (bits & ((1u << extra) - 1));
    bits >>= extra;
    count -= extra;
    if (distance > static_cast<uint32_t>(out - history)) {
      result = kInflateBadData;
      break;
    }
    const uint8_t* from = out - distance;
    if (distance >= 4) {
      for (; length >= 4; length -= 4, out += 4, from += 4) {
        uint32_t word = Load32(from);
        __builtin_memcpy(out, &word, 4);
      }
    }
    for (; length; --length) *out++ = *from++;
  } while (in < in_limit && out < out_limit);
#undef REFILL
  // The whole bytes not used yet go back to the input.
  in -= count >> 3;
  count &= 7;
  s.bits = bits & ((1u << count) - 1);
  s.bit_count = count;
  s.in = in;
  s.out = out;
  return result;
}

// One block's symbols, up to its end code.
int32_t DecodeSymbols(InflateStream& s, const Work& w) {
  for (;;) {
    if (s.in_end - s.in > kFastInput && s.out_end - s.out > kFastRoom) {
      int32_t result = FastLoop(s, w);
      if (result == kEndOfBlockFound) return 1;
      if (result < 0) return result;
      continue;
    }
    uint32_t entry, length, distance;
    TRY(NextSymbol(s, w.literals, entry, length));
    if (entry & kLiteral) {
      TRY(Room(s));
      *s.out++ = static_cast<uint8_t>(length);
      continue;
    }
    if (entry & kEndOfBlock) return 1;
    if (entry & kInvalid) return kInflateBadData;
    TRY(NextSymbol(s, w.distances, entry, distance));
    if (entry & kInvalid) return kInflateBadData;
    // A match is checked once there is room for its first byte.
    TRY(Room(s));
    if (distance > static_cast<uint32_t>(s.out - s.history)) return kInflateBadData;
    do {
      TRY(Room(s));
      *s.out = s.out[-static_cast<int32_t>(distance)];
      ++s.out;
    } while (--length);
  }
}

int32_t StoredBlock(InflateStream& s) {
  TakeBits(s, s.bit_count & 7);
  TRY(NeedBits(s, 32));
  uint32_t length = s.bits & 0xFFFF;
  if (length != (~s.bits >> 16)) return kInflateBadData;
  s.bits = s.bit_count = 0;
  while (length) {
    if (s.in == s.in_end) TRY(CallCaller(s, false));
    TRY(Room(s));
    uint32_t n = length;
    if (n > static_cast<uint32_t>(s.in_end - s.in)) n = static_cast<uint32_t>(s.in_end - s.in);
    if (n > static_cast<uint32_t>(s.out_end - s.out)) n = static_cast<uint32_t>(s.out_end - s.out);
    __builtin_memcpy(s.out, s.in, n);
    s.out += n;
    s.in += n;
    length -= n;
  }
  return 1;
}

// The order in which a dynamic block gives the code lengths' code lengths.
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

int32_t DynamicTables(InflateStream& s, Work& w) {
  TRY(NeedBits(s, 14));
  const uint32_t literal_count = TakeBits(s, 5) + 257;
  const uint32_t distance_count = TakeBits(s, 5) + 1;
  const uint32_t code_count = TakeBits(s, 4) + 4;
  if (literal_count > 286 || distance_count > 30) return kInflateBadData;
  uint8_t* const lengths = w.lengths;
  for (uint32_t i = 0; i < 19; ++i) {
    uint32_t length = 0;
    if (i < code_count) {
      TRY(NeedBits(s, 3));
      length = TakeBits(s, 3);
    }
    lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(length);
  }
  w.fixed_built = false;
  if (!Build(w.literals, lengths, 19, kCodeLengths)) return kInflateBadData;
  const uint32_t total = literal_count + distance_count;
  for (uint32_t have = 0; have < total;) {
    uint32_t entry;
    TRY(Decode(s, w.literals, entry));
    const uint32_t symbol = entry >> 16, code_bits = entry & kBitsOf;
    if (symbol < 16) {
      TakeBits(s, code_bits);
      lengths[have++] = static_cast<uint8_t>(symbol);
      continue;
    }
    // 16: the last length 3 to 6 times; 17: 3 to 10 zeros; 18: 11 to 138.
    static const uint8_t kRepeatExtra[3] = {2, 3, 7}, kRepeatBase[3] = {3, 3, 11};
    const uint32_t extra = kRepeatExtra[symbol - 16];
    TRY(NeedBits(s, code_bits + extra));
    TakeBits(s, code_bits);
    if (symbol == 16 && have == 0) return kInflateBadData;
    const uint8_t value = symbol == 16 ? lengths[have - 1] : 0;
    uint32_t copies = kRepeatBase[symbol - 16] + TakeBits(s, extra);
    if (have + copies > total) return kInflateBadData;
    while (copies--) lengths[have++] = value;
  }
  if (lengths[256] == 0) return kInflateBadData;  // a block needs its end code
  if (!Build(w.literals, lengths, literal_count, kLiteralsLengths) ||
      !Build(w.distances, lengths + literal_count, distance_count, kDistances)) {
    return kInflateBadData;
  }
  return 1;
}

void FixedTables(Work& w) {
  if (w.fixed_built) return;
  uint8_t* const lengths = w.lengths;
  __builtin_memset(lengths, 8, 288);
  __builtin_memset(lengths + 144, 9, 112);
  __builtin_memset(lengths + 256, 7, 24);
  __builtin_memset(lengths + 288, 5, 32);
  Build(w.literals, lengths, 288, kLiteralsLengths);
  Build(w.distances, lengths + 288, 32, kDistances);
  w.fixed_built = true;
}

}  // namespace

int32_t Inflate(InflateStream& s, void* work) {
  Work& w = *static_cast<Work*>(work);
  w.fixed_built = false;
  s.bits = s.bit_count = 0;
  s.check = 1;
  s.unsummed = s.out;
  // The header: its check, method 8 (deflate) in the low four bits of the
  // first byte and a window of up to 32 KB (7 at most) in the high four, no
  // preset dictionary (a stream that asks for one cannot be read).
  TRY(NeedBits(s, 16));
  const uint32_t method = s.bits & 0xFF, flags = s.bits >> 8 & 0xFF;
  if ((method << 8 | flags) % 31 != 0 || (method & 0x8F) != 8) return kInflateBadData;
  TakeBits(s, 16);
  if (flags & 0x20) {
    TRY(NeedBits(s, 32));
    return kInflateBadData;
  }
  for (uint32_t last = 0; !last;) {
    TRY(NeedBits(s, 3));
    last = TakeBits(s, 1);
    const uint32_t type = TakeBits(s, 2);
    if (type == 0) {
      TRY(StoredBlock(s));
      continue;
    }
    if (type == 3) return kInflateBadData;
    if (type == 1) {
      FixedTables(w);
    } else {
      TRY(DynamicTables(s, w));
    }
    TRY(DecodeSymbols(s, w));
  }
  // The trailer: the Adler-32 of the output, first byte highest.
  TakeBits(s, s.bit_count & 7);
  TRY(NeedBits(s, 32));
  SumOutput(s);
  return __builtin_bswap32(s.bits) == s.check ? 0 : kInflateBadData;
}

}  // namespace quolvera
