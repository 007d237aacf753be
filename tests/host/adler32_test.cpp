// The stub's own Adler-32 (runtime/data/adler32.cpp, built here under another
// name) against zlib's: known answers, and random and worst-case bytes across
// the lengths where its sums are reduced.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

extern "C" uLong quolvera_adler32(uLong adler, const Bytef* buf, uInt len);

namespace {

TEST(StubAdler32, KnownAnswers) {
  const Bytef abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(quolvera_adler32(0, abc, 3), 0x024A0126u);  // started from 0, as the checksum word is
  EXPECT_EQ(quolvera_adler32(1, abc, 3), 0x024D0127u);  // the usual start
  EXPECT_EQ(quolvera_adler32(0, Z_NULL, 0), 1u);        // zlib's way to ask for the start value
  EXPECT_EQ(quolvera_adler32(0x12345678, abc, 0), 0x12345678u);
}

TEST(StubAdler32, AgreesWithZlibAcrossEveryReduction) {
  std::mt19937 random(20270103);
  // Past 5552 bytes the sums must be reduced before they overflow; all-0xFF
  // bytes are the worst case for that.
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x5A}}) {
    for (size_t length : {size_t{1}, size_t{5551}, size_t{5552}, size_t{5553}, size_t{11104}, size_t{11105},
                          size_t{65536}, size_t{300007}}) {
      std::vector<Bytef> bytes(length, fill);
      if (fill == 0x5A) {
        for (Bytef& b : bytes) b = static_cast<Bytef>(random());
      }
      SCOPED_TRACE(testing::Message() << "fill " << int{fill} << ", " << length << " bytes");
      for (uLong start : {uLong{0}, uLong{1}, uLong{0xFFF0FFF0}}) {
        EXPECT_EQ(quolvera_adler32(start, bytes.data(), static_cast<uInt>(length)),
                  adler32(start, bytes.data(), static_cast<uInt>(length)));
      }
      // Fed in pieces, as start-up and inflate feed it.
      uLong ours = 0, zlibs = 0;
      for (size_t at = 0; at < length; at += 4099) {
        const uInt piece = static_cast<uInt>(std::min<size_t>(4099, length - at));
        ours = quolvera_adler32(ours, bytes.data() + at, piece);
        zlibs = adler32(zlibs, bytes.data() + at, piece);
      }
      EXPECT_EQ(ours, zlibs);
    }
  }
}

}  // namespace
