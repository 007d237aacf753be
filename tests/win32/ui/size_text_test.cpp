// The size texts and the free-space arithmetic of the components and
// directory pages. Portable: no <windows.h>, so the host tests can run these
// cases on the same code too.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "text_helpers.h"

namespace quolvera {
namespace {

std::string SizeText(int32_t kb, const std::string& prefix = "") {
  char text[64] = {};
  prefix.copy(text, sizeof text - 1);
  FormatSizeText(kb, text, sizeof text);
  return text;
}

TEST(FormatSizeTextTest, UsesKbBelowOneMbWholeMbBelowOneGbAndGbPlusAbove) {
  struct Case {
    int32_t kb;
    const char* text;
  };
  const Case cases[] = {
      {0, "0KB"},
      {1, "1KB"},
      {1023, "1023KB"},
      {1024, "1MB"},
      {1025, "1MB"},
      {2047, "1MB"},
      {2048, "2MB"},
      {1048575, "1023MB"},
      {1048576, "1GB+"},
      {1048576 * 2 - 1, "1GB+"},
      {1048576 * 5, "5GB+"},
      {INT32_MAX, "2047GB+"},
      {-1, "-1KB"},
      {-5000, "-5000KB"},
      {INT32_MIN, "-2147483648KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kb);
    EXPECT_EQ(SizeText(c.kb), c.text);
  }
}

TEST(FormatSizeTextTest, AppendsToTheGivenText) {
  EXPECT_EQ(SizeText(0, "Space required: "), "Space required: 0KB");
  EXPECT_EQ(SizeText(1023, "Space required: "), "Space required: 1023KB");
  EXPECT_EQ(SizeText(1024, "Space required: "), "Space required: 1MB");
  EXPECT_EQ(SizeText(1048576, "Space required: "), "Space required: 1GB+");
  EXPECT_EQ(SizeText(INT32_MAX, "Space available: "), "Space available: 2047GB+");
}

TEST(FormatSizeTextTest, NeverWritesPastItsCapacity) {
  for (int32_t capacity = 1; capacity <= 12; ++capacity) {
    SCOPED_TRACE(capacity);
    char buffer[16];
    for (char& c : buffer) c = '#';
    buffer[0] = 'a';
    buffer[1] = 0;
    FormatSizeText(1048575, buffer, capacity);  // "1023MB" after the "a"
    const std::string expected = std::string("a1023MB").substr(0, capacity > 1 ? capacity - 1 : 1);
    if (capacity >= 2) {
      EXPECT_EQ(std::string(buffer), expected);
    }
    for (int32_t i = capacity; i < 16; ++i) EXPECT_EQ(buffer[i], capacity == 1 && i == 1 ? 0 : '#') << i;
  }
}

TEST(AddSizeKbTest, StaysWithinASigned32BitCount) {
  EXPECT_EQ(AddSizeKb(0, 0), 0);
  EXPECT_EQ(AddSizeKb(1000, 24), 1024);
  EXPECT_EQ(AddSizeKb(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(AddSizeKb(INT32_MAX - 5, INT32_MAX), INT32_MAX);
  EXPECT_EQ(AddSizeKb(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(AddSizeKb(-10, 4), -6);
}

TEST(FreeSpaceKbTest, CountsWholeThousandsOfClustersThenTheExactCount) {
  struct Case {
    uint32_t bytes_per_sector, sectors_per_cluster, free_clusters;
    int32_t kb;
  };
  const Case cases[] = {
      {512, 8, 0, 0},       {512, 8, 1, 4},               // fewer than 1024 clusters: exact
      {512, 8, 1000, 4000},                               // fewer than 1024 clusters: exact
      {512, 1, 1, 0},                                     // half a KB rounds down
      {512, 1, 3, 1},                                     // 1536 bytes
      {512, 8, 1024, 4096},                               // 4 KB clusters, one thousand
      {512, 8, 2047, 4096},                               // the first formula drops the last 1023 clusters
      {512, 8, 2048, 8192}, {4096, 1, 1048576, 4194304},  // 4 GB
      {0, 8, 5000, 0},      {512, 0, 5000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes_per_sector << " " << c.sectors_per_cluster << " " << c.free_clusters);
    EXPECT_EQ(FreeSpaceKb(c.bytes_per_sector, c.sectors_per_cluster, c.free_clusters), c.kb);
  }
}

TEST(FreeSpaceKbTest, IsCappedAndNeverOverflows) {
  const int32_t cap = INT32_MAX;
  EXPECT_EQ(FreeSpaceKb(512, 8, 0xFFFFFFFFu), cap);        // 16 TB free
  EXPECT_EQ(FreeSpaceKb(4096, 128, 4194304), cap);         // 512 KB clusters: exactly 2^31 KB
  EXPECT_EQ(FreeSpaceKb(4096, 128, 4194303), 2146959360);  // one thousand clusters fewer counted
  EXPECT_EQ(FreeSpaceKb(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), cap);
  EXPECT_EQ(FreeSpaceKb(0xFFFFFFFFu, 0xFFFFFFFFu, 1), cap);  // a huge cluster, the exact formula
  EXPECT_EQ(FreeSpaceKb(0xFFFFFFFFu, 0xFFFFFFFFu, 1024), cap);
  EXPECT_EQ(FreeSpaceKb(0x80000000u, 1, 1), 2097152);        // 2^31 bytes: 2^21 KB
  EXPECT_EQ(FreeSpaceKb(0x80000000u, 1024, 1), cap);         // 2^41 bytes in one cluster
  EXPECT_EQ(FreeSpaceKb(0x80000000u, 512, 1023), cap);       // 2^40 bytes x 1023
  EXPECT_EQ(FreeSpaceKb(0x80000000u, 1, 1023), 2145386496);  // 2^21 x 1023, below the cap
}

}  // namespace
}  // namespace quolvera
