// The block readers' decoder of zlib streams (a two-byte header, deflate
// blocks, an Adler-32 trailer). One call decodes a whole stream; the caller
// hands in input and takes output through two functions of its own, so the
// decoder keeps no state between calls and needs no window of its own: the
// bytes that distances reach back to stay in the caller's output area.
#pragma once

#include <stdint.h>

namespace quolvera {

// What the decoder and its caller share while a stream is decoded.
struct InflateStream {
  const uint8_t* in;      // the next input byte
  const uint8_t* in_end;  // the end of the input at hand
  uint8_t* out;           // where the next output byte goes
  uint8_t* out_end;       // the end of the room for output
  uint8_t* history;       // the first output byte a distance may reach back to
  // The decoder's own: the bit buffer (the next bit is bit 0, no bits above
  // bit_count between symbols), the checksum and how far it reaches.
  uint32_t bits;
  uint32_t bit_count;
  uint32_t check;
  uint8_t* unsummed;  // the first output byte not yet in check
};

// The caller's two functions (the block readers define them). Each returns 1
// to go on, 0 to end decoding without an error, or a negative result that
// ends it with that result. The decoder calls them only between whole bytes
// of output, and only when it cannot go on otherwise:
// RefillInput when in == in_end and another input byte is needed; going on,
// in < in_end.
int32_t RefillInput(InflateStream& stream);
// MakeRoom when out == out_end and another output byte is due; going on,
// out < out_end, and the bytes from history to out may have moved but are
// all still there, at least the last 32 KB of them.
int32_t MakeRoom(InflateStream& stream);

constexpr int32_t kInflateBadData = -4;
// The memory a call works in (its code tables), the caller's to allocate.
constexpr uint32_t kInflateWorkSize = 11 * 1024;

// Decodes the zlib stream that the input holds, from out on. Returns 0 at
// the stream's end, at the end of the input (a stream ended by a sync flush
// ends so) and when a function of the caller said so; kInflateBadData for a
// bad stream (or one that asks for a preset dictionary); or the negative
// result of a function of the caller. Like zlib's inflate, it takes only the
// input bytes each step needs and checks each code as soon as all its bits
// are in, so a stream cut anywhere reads as far as it is whole.
int32_t Inflate(InflateStream& stream, void* work);

}  // namespace quolvera
