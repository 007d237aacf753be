// The DataHeader rule, the checksum and the stub's own bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format.h"
#include "installer_writer.h"

namespace quolvera {
namespace {

using writer::Bytes;

Bytes ValidHeader() {
  writer::DataArea data;
  Bytes installer = writer::AssembleInstaller({}, DH_CHECKSUM, data, 0, 148);
  return Bytes(installer.begin(), installer.begin() + 32);
}

TEST(CheckDataHeader, AcceptsEveryFlagCombinationAndReturnsTotalLength) {
  for (int32_t flags = 0; flags < 8; ++flags) {
    Bytes h = ValidHeader();
    std::memcpy(h.data(), &flags, 4);
    EXPECT_EQ(CheckDataHeader(h.data()), kMinChecksumTotalLength) << "flags " << flags;
  }
}

TEST(CheckDataHeader, RejectsEachDamage) {
  struct Case {
    const char* what;
    size_t at;
    uint32_t word;  // written at `at`
    bool xor_byte;  // instead: flip one byte at `at`
  };
  const Case cases[] = {
      {"flags 8", 0, 8, false},
      {"flags 9", 0, 9, false},
      {"flags -1", 0, 0xFFFFFFFFu, false},
      {"signature word", 4, 0xDEADBEEE, false},
      {"total length 0", 28, 0, false},
  };
  for (const Case& c : cases) {
    Bytes h = ValidHeader();
    std::memcpy(h.data() + c.at, &c.word, 4);
    EXPECT_EQ(CheckDataHeader(h.data()), 0) << c.what;
  }
  for (size_t at = 8; at < 20; ++at) {
    Bytes h = ValidHeader();
    h[at] ^= 0x20;  // one signature letter in the other case
    EXPECT_EQ(CheckDataHeader(h.data()), 0) << "signature byte " << at;
  }
}

TEST(Checksum, StartsFromZero) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(writer::Checksum(abc), 0x024A0126u);
  EXPECT_EQ(writer::Checksum(abc, 1), 0x024D0127u);  // the usual start, for contrast
  EXPECT_EQ(writer::Checksum({}), 0u);
}

TEST(Stub, NeverHoldsTheSignatureText) {
  Bytes stub = writer::ReadFile(QUOLVERA_BIN_DIR "/quolvera-stub.exe");
  ASSERT_GT(stub.size(), 1000u);
  std::string text(stub.begin(), stub.end());
  EXPECT_EQ(text.find("QuolveraInst"), std::string::npos);
  // Nor a unit that the scan would take for a DataHeader.
  for (size_t at = 0; at + 32 <= stub.size(); at += kUnitSize) {
    EXPECT_EQ(CheckDataHeader(stub.data() + at), 0) << "at " << at;
  }
}

TEST(Stub, CarriesItsIconAndVerificationDialog) {
  Bytes stub = writer::ReadFile(QUOLVERA_BIN_DIR "/quolvera-stub.exe");
  auto image = writer::FindResource(stub, writer::kResourceIcon, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size, kIconImageSize);
  // A 32 x 32 image (height 64 counts both masks) of 4 bits per pixel.
  int32_t header[4];
  std::memcpy(header, stub.data() + image->file_offset, sizeof header);
  EXPECT_EQ(header[0], 40);
  EXPECT_EQ(header[1], 32);
  EXPECT_EQ(header[2], 64);
  EXPECT_TRUE(writer::FindResource(stub, writer::kResourceGroupIcon, 103));
  EXPECT_TRUE(writer::FindResource(stub, writer::kResourceDialog, 111));
}

}  // namespace
}  // namespace quolvera
