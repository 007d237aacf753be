// The header fields that code signing writes: where they are found, how they
// are zeroed, and that the built stub keeps them zero so that an unsigned
// installer's checksum stays the plain Adler-32 of its bytes.
#include "signing_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "installer_writer.h"

namespace quolvera {
namespace {

using writer::Bytes;

constexpr int32_t kPe = 0x80;

// The smallest header FindSigningFields accepts: MZ, e_lfanew, PE, a PE32
// optional header with 16 directory entries.
Bytes MinimalPe() {
  Bytes b(0x200, 0);
  b[0] = 'M';
  b[1] = 'Z';
  std::memcpy(b.data() + 0x3C, &kPe, 4);
  std::memcpy(b.data() + kPe, "PE\0\0", 4);
  b[kPe + 24] = 0x0B;
  b[kPe + 25] = 0x01;
  b[kPe + 24 + 92] = 16;
  return b;
}

void Put(Bytes& b, size_t at, uint32_t value) { std::memcpy(b.data() + at, &value, 4); }

Bytes StubFile() { return writer::ReadFile(QUOLVERA_BIN_DIR "/quolvera-stub.exe"); }

// Adler-32 as its definition gives it, started from 0 (a = 0, b = 0), without zlib.
uint32_t Adler32FromZero(const uint8_t* bytes, size_t count) {
  uint32_t a = 0, b = 0;
  for (size_t i = 0; i < count; ++i) {
    a = (a + bytes[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

TEST(SigningFields, FoundInAWellFormedHeaderOnly) {
  SigningFields good = FindSigningFields(MinimalPe().data(), 0x200);
  EXPECT_EQ(good.checksum_at, static_cast<int32_t>(kPe + 88));
  EXPECT_EQ(good.certificate_at, static_cast<int32_t>(kPe + 152));

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    int32_t length;
    bool checksum, certificate;
  };
  const Case cases[] = {
      {"no MZ", [](Bytes& b) { b[1] = 'X'; }, 0x200, false, false},
      {"no PE signature", [](Bytes& b) { b[kPe + 2] = 1; }, 0x200, false, false},
      {"PE32+ magic", [](Bytes& b) { b[kPe + 25] = 0x02; }, 0x200, false, false},
      {"e_lfanew past the bytes", [](Bytes& b) { Put(b, 0x3C, 0x1F0); }, 0x200, false, false},
      {"e_lfanew inside the DOS header", [](Bytes& b) { Put(b, 0x3C, 0x10); }, 0x200, false, false},
      {"certificate entry just past the bytes", [](Bytes&) {}, kPe + 159, false, false},
      {"certificate entry just inside", [](Bytes&) {}, kPe + 160, true, true},
      {"four directory entries", [](Bytes& b) { b[kPe + 24 + 92] = 4; }, 0x200, true, false},
      {"five directory entries", [](Bytes& b) { b[kPe + 24 + 92] = 5; }, 0x200, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = MinimalPe();
    c.damage(b);
    SigningFields f = FindSigningFields(b.data(), c.length);
    EXPECT_EQ(f.checksum_at >= 0, c.checksum);
    EXPECT_EQ(f.certificate_at >= 0, c.certificate);
  }
}

TEST(SigningFields, ZeroedWhereverTheBufferMeetsThem) {
  Bytes file = MinimalPe();
  for (size_t i = 0x40; i < file.size(); ++i) file[i] |= 0x01;  // every byte after the DOS header nonzero
  SigningFields f = FindSigningFields(MinimalPe().data(), 0x200);
  // Buffers that start and end inside the fields, also one byte wide.
  for (int32_t start : {0, 0x80, kPe + 89, kPe + 150, kPe + 155, kPe + 160}) {
    for (int32_t length : {1, 3, 8, 0x200}) {
      if (start + length > 0x200) continue;
      Bytes buffer(file.begin() + start, file.begin() + start + length);
      ZeroSigningFields(buffer.data(), length, start, f);
      for (int32_t i = 0; i < length; ++i) {
        int32_t at = start + i;
        bool in_field =
            (at >= f.checksum_at && at < f.checksum_at + 4) || (at >= f.certificate_at && at < f.certificate_at + 8);
        EXPECT_EQ(buffer[i], in_field ? 0 : file[at]) << "start " << start << " length " << length << " at " << at;
      }
    }
  }
}

TEST(SigningFields, CertificateEntryReadBack) {
  Bytes b = MinimalPe();
  uint32_t offset = 0, size = 0;
  EXPECT_FALSE(ReadCertificateEntry(b.data(), 0x200, &offset, &size));
  Put(b, kPe + 152, 0x12345);
  Put(b, kPe + 156, 0x708);
  ASSERT_TRUE(ReadCertificateEntry(b.data(), 0x200, &offset, &size));
  EXPECT_EQ(offset, 0x12345u);
  EXPECT_EQ(size, 0x708u);
}

TEST(SigningFields, TheBuiltStubKeepsBothZero) {
  Bytes stub = StubFile();
  SigningFields f = FindSigningFields(stub.data(), static_cast<int32_t>(std::min<size_t>(stub.size(), 4096)));
  ASSERT_GE(f.checksum_at, 0);
  ASSERT_GE(f.certificate_at, 0);
  EXPECT_EQ(Bytes(stub.begin() + f.checksum_at, stub.begin() + f.checksum_at + 4), Bytes(4, 0));
  EXPECT_EQ(Bytes(stub.begin() + f.certificate_at, stub.begin() + f.certificate_at + 8), Bytes(8, 0));
}

// An installer on the stub: its stored checksum is the plain Adler-32 of every
// byte before the checksum word; with the two fields changed as signing
// changes them, the whole-file checksum the stub computes is still that word.
TEST(SigningFields, UnsignedChecksumIsThePlainSumAndSigningKeepsIt) {
  writer::DataArea data;
  int32_t offset = data.Add(Bytes(3000, 'x'), writer::BlockKind::kCompressed);
  Bytes file = writer::AssembleInstaller(StubFile(), DH_CHECKSUM, data, offset, 3000);
  uint32_t stored;
  std::memcpy(&stored, file.data() + file.size() - 4, 4);
  EXPECT_EQ(stored, Adler32FromZero(file.data(), file.size() - 4));

  Bytes signed_file = file;
  SigningFields f = FindSigningFields(file.data(), 4096);
  Put(signed_file, f.checksum_at, 0x0002A1B3);
  Put(signed_file, f.certificate_at, static_cast<uint32_t>(file.size()));
  Put(signed_file, f.certificate_at + 4, 0x5A8);
  signed_file.insert(signed_file.end(), 0x5A8, 0x30);
  EXPECT_NE(Adler32FromZero(signed_file.data(), file.size() - 4), stored);
  EXPECT_EQ(writer::FileChecksum(std::span(signed_file).first(file.size() - 4)), stored);
  // Any other byte of the header still counts.
  signed_file[f.checksum_at - 1] ^= 1;
  EXPECT_NE(writer::FileChecksum(std::span(signed_file).first(file.size() - 4)), stored);
}

TEST(SigningFields, PadStubZeroesTheFieldsOfAStubThatHasThem) {
  Bytes stub = MinimalPe();
  Put(stub, kPe + 88, 0xDEAD);
  Put(stub, kPe + 152, 0x1000);
  Put(stub, kPe + 156, 0x10);
  Bytes padded = writer::PadStub(stub);
  EXPECT_EQ(Bytes(padded.begin() + kPe + 88, padded.begin() + kPe + 92), Bytes(4, 0));
  EXPECT_EQ(Bytes(padded.begin() + kPe + 152, padded.begin() + kPe + 160), Bytes(8, 0));
  padded[kPe + 88] = 0xAD;
  padded[kPe + 89] = 0xDE;
  padded[kPe + 153] = 0x10;
  padded[kPe + 156] = 0x10;
  EXPECT_EQ(padded, stub);
}

}  // namespace
}  // namespace quolvera
