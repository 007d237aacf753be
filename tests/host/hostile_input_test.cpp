// Random damage to script headers and data areas must never make the readers
// or the header check touch memory outside their buffers (this target is built
// with the address and undefined-behaviour checkers) or hang.
#include <gtest/gtest.h>

#include <random>

#include "block_reader.h"
#include "host_io.h"
#include "installer_writer.h"
#include "script_header.h"

namespace quolvera {
namespace {

using writer::BlockKind;
using writer::Bytes;
using writer::MakeInstruction;

Bytes SampleHeader() {
  writer::InstallScript s;
  s.header.name = s.Text("Hostile");
  s.header.caption = s.Text("Hostile Setup");
  s.header.license_text = s.Text("License");
  s.header.license_data = s.Text("Do what you like.");
  for (int i = 0; i < 4; ++i) {
    s.AddSection("Section " + std::to_string(i),
                 {MakeInstruction(OP_SET_OUTPUT_DIR, s.Text("$INSTDIR")), MakeInstruction(OP_JUMP, -1)});
  }
  return s.Serialize();
}

// Reads every text the header names, as the stub's pages would.
size_t TouchEveryText(const ScriptView& v) {
  size_t total = 0;
  const InstallHeader& h = *v.install;
  for (StringRef r : {h.name, h.caption, h.directory_text, h.components_text, h.license_text, h.license_data,
                      h.default_install_dir, h.install_dir_key, h.install_dir_value, h.uninstaller_name}) {
    total += strlen(StringAt(v, r));
  }
  for (int32_t i = 0; i < h.section_count; ++i) total += strlen(StringAt(v, v.sections[i].name));
  for (int32_t i = 0; i < v.instruction_count; ++i) {
    for (int32_t p : v.instructions[i].params) total += strlen(StringAt(v, p));
  }
  return total;
}

TEST(HostileInput, DamagedScriptHeadersAreRejectedOrStayInside) {
  const Bytes good = SampleHeader();
  std::mt19937 random(20261222);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes = good;
    int damage = 1 + random() % 6;
    for (int d = 0; d < damage; ++d) {
      size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0: bytes[at] = static_cast<uint8_t>(random()); break;
        case 1: bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
        case 2: bytes.resize(at); break;
        default: {  // a word set to an edge value
          static const int32_t edges[] = {-1, 0, 1, 0x7FFFFFFF, INT32_MIN, 148, 1000000};
          int32_t v = edges[random() % 7];
          size_t word = (at / 4) * 4;
          if (word + 4 <= bytes.size()) std::memcpy(bytes.data() + word, &v, 4);
        }
      }
      if (bytes.empty()) break;
    }
    // A copy of exactly the header's size, so the checker sees any read past it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    ScriptView v;
    if (LoadScriptView(exact.get(), static_cast<int32_t>(bytes.size()), false, &v) == 0) {
      ++accepted;
      TouchEveryText(v);
    }
  }
  EXPECT_GT(accepted, 0);  // the damage did not always hit something that matters
}

TEST(HostileInput, DamagedDataAreasEndInAResult) {
  writer::DataArea data;
  Bytes content(200000);
  std::mt19937 random(7);
  for (auto& b : content) b = static_cast<uint8_t>('a' + random() % 3);
  data.Add(content, BlockKind::kCompressed);
  data.Add(content, BlockKind::kStored);
  const Bytes good = data.bytes();
  for (int round = 0; round < 300; ++round) {
    Bytes bytes = good;
    for (int d = 0; d < 1 + static_cast<int>(random() % 20); ++d) {
      bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    }
    if (random() % 3 == 0) bytes.resize(random() % bytes.size());
    writer::MemorySource source(bytes);
    BlockSource blocks{&source, 0, writer::kMallocAllocator};
    writer::MemorySink sink;
    int32_t r = ExtractBlockToFile(blocks, 0, sink);
    EXPECT_TRUE(r >= 0 || r == kBlockWriteError || r == kBlockReadError || r == kBlockBadData);
    Bytes buffer(1000);
    r = ReadBlockToMemory(blocks, -1, buffer.data(), 1000);
    EXPECT_TRUE(r >= -4 && r <= 1000);
  }
}

}  // namespace
}  // namespace quolvera
