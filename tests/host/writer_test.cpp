// The writer's output keeps the format's rules.
#include <gtest/gtest.h>

#include <cstring>

#include "block_reader.h"
#include "host_io.h"
#include "installer_writer.h"

namespace quolvera {
namespace {

using writer::BlockKind;
using writer::Bytes;

// Copies the header out with memcpy, as a position in the byte vector need not be aligned for
// DataHeader. There is no bounds check: at least sizeof h bytes must follow the position.
DataHeader HeaderAt(const Bytes& file, size_t at) {
  DataHeader h;
  std::memcpy(&h, file.data() + at, sizeof h);
  return h;
}

TEST(StringTable, StoresEachDistinctTextOnce) {
  writer::StringTable t;
  StringRef a = t.Add("Software\\Sample");
  StringRef b = t.Add("Sample");
  EXPECT_EQ(t.Add("Software\\Sample"), a);
  EXPECT_EQ(t.Add(""), -1);
  EXPECT_EQ(a, 0);
  // The first text takes 15 characters and its NUL, so the next begins at 16. "Sample" gets bytes
  // of its own although the first text ends in it; the repeat and the empty text add none.
  EXPECT_EQ(b, 16);
  EXPECT_EQ(t.bytes().size(), 16u + 7u);
}

TEST(CompressZlib, BothEndings) {
  Bytes content(10000, 'q');
  Bytes sync = writer::CompressZlib(content);
  ASSERT_GE(sync.size(), 6u);
  EXPECT_EQ(sync[0], 0x78);
  EXPECT_EQ(sync[1], 0xDA);
  // The default ending is a sync flush: the zero length of an empty stored block and its
  // complement, with no Adler-32 behind them.
  EXPECT_EQ(Bytes(sync.end() - 4, sync.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
  Bytes end = writer::CompressZlib(content, writer::StreamEnding::kStreamEnd);
  // The proper end carries the Adler-32 of the content (big-endian).
  uint32_t adler = writer::Checksum(content, 1);
  EXPECT_EQ(Bytes(end.end() - 4, end.end()),
            (Bytes{uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)}));
}

TEST(AssembleInstaller, PadsTheStubAndChecksumsTheWholeFile) {
  Bytes stub(1000, 0xCC);
  writer::DataArea data;
  int32_t offset = data.Add(Bytes(20, 1), BlockKind::kStored);
  Bytes file = writer::AssembleInstaller(stub, DH_CHECKSUM, data, offset, 20);
  ASSERT_EQ(file.size(), 1024u + kMinChecksumTotalLength);  // padded to the minimum
  // The 1000-byte stub is zero-filled up to 1024, where the header starts. total_length counts
  // from there, while the checksum takes in the stub as well.
  DataHeader h = HeaderAt(file, 1024);
  EXPECT_EQ(CheckDataHeader(&h), kMinChecksumTotalLength);
  EXPECT_EQ(h.header_offset, offset);
  uint32_t stored;
  std::memcpy(&stored, file.data() + file.size() - 4, 4);
  EXPECT_EQ(stored, writer::Checksum(std::span(file).first(file.size() - 4)));
  EXPECT_TRUE(std::all_of(file.begin() + 1000, file.begin() + 1024, [](uint8_t b) { return b == 0; }));

  // Without a checksum: no padding, no word.
  Bytes plain = writer::AssembleInstaller(stub, 0, data, offset, 20);
  // 32 bytes of header, then the block: a 4-byte length word and 20 bytes of content.
  EXPECT_EQ(plain.size(), 1024u + 32u + 24u);
  EXPECT_EQ(HeaderAt(plain, 1024).total_length, 56);
}

TEST(BuildUninstallerData, ChecksumMatchesTheUninstallerTheStubWillWrite) {
  Bytes stub(3000);
  for (size_t i = 0; i < stub.size(); ++i) stub[i] = static_cast<uint8_t>(i * 7);
  Bytes icon(kIconImageSize, 0x5C);
  writer::UninstallScript u;
  u.header.name = u.Text("Sample");
  Bytes header = u.Serialize();
  // The checksum covers more than the payload: it is that of the finished uninstaller, the stub
  // with the icon laid over it at 1200. Another stub, icon or position therefore needs a new
  // payload.
  Bytes payload = writer::BuildUninstallerData(stub, icon, 1200, header);
  DataHeader h = HeaderAt(payload, 0);
  EXPECT_EQ(h.flags, DH_UNINSTALL | DH_CHECKSUM);
  EXPECT_EQ(h.header_offset, 0);
  EXPECT_EQ(h.header_length, static_cast<int32_t>(header.size()));
  EXPECT_EQ(h.total_length, static_cast<int32_t>(payload.size()));
  EXPECT_GE(h.total_length, kMinChecksumTotalLength);

  Bytes uninstaller = writer::ExpectedUninstaller(stub, icon, 1200, payload);
  ASSERT_EQ(uninstaller.size(), 3072u + payload.size());
  EXPECT_TRUE(std::equal(icon.begin(), icon.end(), uninstaller.begin() + 1200));
  uint32_t stored;
  std::memcpy(&stored, uninstaller.data() + uninstaller.size() - 4, 4);
  EXPECT_EQ(stored, writer::Checksum(std::span(uninstaller).first(uninstaller.size() - 4)));

  // The header block inside reads back whole.
  writer::MemorySource source(uninstaller);
  // Block offsets count from the end of the 32-byte data header, which follows the stub padded
  // from 3000 to 3072, so the header block is at 0.
  BlockSource blocks{&source, 3072 + 32, writer::kMallocAllocator};
  Bytes back(header.size());
  EXPECT_EQ(ReadBlockToMemory(blocks, 0, back.data(), static_cast<int32_t>(back.size())),
            static_cast<int32_t>(header.size()));
  EXPECT_TRUE(back == header);
}

TEST(FindResource, RefusesWhatIsNoPeImage) {
  EXPECT_FALSE(writer::FindResource(Bytes(100, 0), writer::kResourceIcon, 1));
  Bytes mz(4096, 0);
  mz[0] = 'M';
  mz[1] = 'Z';
  // Makes the offset 0xFFF0, or 65520, in a file of 4096 bytes.
  mz[0x3C] = 0xF0;
  mz[0x3D] = 0xFF;  // e_lfanew far outside the file
  EXPECT_FALSE(writer::FindResource(mz, writer::kResourceIcon, 1));
}

}  // namespace
}  // namespace quolvera
