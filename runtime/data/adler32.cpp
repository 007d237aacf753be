// The stub's Adler-32, in place of zlib's: start-up's checksum over the whole
// file and inflate's check of what it writes both call it. zlib's unrolls its
// loop sixteen times (524 bytes here); a sum of a byte and a sum of sums stay
// one chain of additions each either way, so this loop is about as fast at a
// fraction of the size. Only the stub links it: the host side and the Win32
// unit tests use Debian's zlib, which the tests compare it with.
#include <stdint.h>

#include <zlib.h>

namespace {

constexpr uint32_t kModulus = 65521;  // the largest prime below 2^16
// The most bytes after which neither sum can have passed 2^32 - 1 yet, from
// sums below the modulus: 255 n (n + 1) / 2 + (n + 1) (kModulus - 1) < 2^32.
constexpr uInt kMaxRun = 5552;

}  // namespace

extern "C" uLong ZEXPORT adler32(uLong adler, const Bytef* buf, uInt len) {
  if (!buf) return 1;  // zlib's start value, which inflate asks for this way
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (len) {
    uInt run = len < kMaxRun ? len : kMaxRun;
    len -= run;
    do {
      a += *buf++;
      b += a;
    } while (--run);
    a %= kModulus;
    b %= kModulus;
  }
  return b << 16 | a;
}
