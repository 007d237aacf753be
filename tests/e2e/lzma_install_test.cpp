// An LZMA installer built by `quolvera build` on the LZMA stub, installed
// and uninstalled under Wine: three components in solid blocks of their own,
// executables among the files (the x86 converter undone on the way). A
// silent run installs every component; through the wizard, a component that
// is not selected is never decoded: its block, damaged on purpose, does not
// stop the install.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e_support.h"

namespace quolvera::e2e {
namespace {

namespace fs = std::filesystem;

void WriteBytes(const std::string& path, const Bytes& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadBytes(const std::string& path) { return writer::ReadFile(path); }

Bytes TextOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

uint32_t WordAt(const Bytes& b, size_t at) {
  uint32_t w;
  std::memcpy(&w, b.data() + at, 4);
  return w;
}

// The file offsets of the solid blocks: the LZMA streams in front of the
// first SolidReference, in the order of the components.
std::vector<std::pair<size_t, size_t>> SolidBlocks(const Bytes& installer) {
  size_t header = 0;
  while (header + 32 <= installer.size() && !CheckLzmaDataHeader(installer.data() + header)) header += kUnitSize;
  std::vector<std::pair<size_t, size_t>> blocks;
  for (size_t at = header + 32; at + 4 <= installer.size();) {
    const uint32_t word = WordAt(installer, at);
    if ((word & BLOCK_SOLID_REFERENCE) == BLOCK_SOLID_REFERENCE) break;
    const size_t length = (word & BLOCK_COMPRESSED) ? (word & kLzmaLengthMask) : (word & kBlockLengthMask);
    blocks.emplace_back(at, 4 + length);
    at += 4 + length;
  }
  return blocks;
}

TEST(LzmaInstall, ComponentsInSolidBlocksInstallAndUninstallAndAnUnselectedOneIsNeverDecoded) {
  const std::string dir = ScratchDir("lzma_install");
  const std::string target = dir + "/installed";
  // Real executables (the stub and the test driver are i386 PE files) and text.
  const std::vector<std::pair<std::string, Bytes>> core = {
      {"bin/driver.exe", ReadBytes(BinDir() + "/quolvera-driver.exe")},
      {"bin/probe.exe", ReadBytes(BinDir() + "/quolvera-probe.exe")},
      {"bin/planted.dll", ReadBytes(BinDir() + "/quolvera-planted.dll")},
      {"readme.txt", TextOf("Read me.\r\n")},
      {"empty.dat", {}},
  };
  std::string notes;
  for (int i = 0; i < 4000; ++i) notes += "note " + std::to_string(i * 7919 % 1000) + "\r\n";
  const std::vector<std::pair<std::string, Bytes>> docs = {
      {"notes.txt", TextOf(notes)}, {"guide.md", TextOf("# Guide\r\n" + notes.substr(0, 5000))}};
  const std::vector<std::pair<std::string, Bytes>> extras = {{"extra.txt", TextOf(notes + "extra")}};
  for (auto& [name, bytes] : core) WriteBytes(dir + "/core/" + name, bytes);
  for (auto& [name, bytes] : docs) WriteBytes(dir + "/docs/" + name, bytes);
  for (auto& [name, bytes] : extras) WriteBytes(dir + "/extras/" + name, bytes);
  const std::string manifest = dir + "/product.toml";
  // The first install type, which the wizard starts with, leaves Extras out.
  const std::string manifest_body = R"([build]
compression = "lzma"
checksum = false
[[install_type]]
name = "Typical"
[[install_type]]
name = "Full"
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "core"
  recursive = true
[[component]]
name = "Docs"
types = ["Typical", "Full"]
  [[component.files]]
  source = "docs"
  recursive = true
  target = '$INSTDIR\docs'
[[component]]
name = "Extras"
types = ["Full"]
  [[component.files]]
  source = "extras"
  recursive = true
  target = '$INSTDIR\extras'
[uninstaller]
)";
  WriteBytes(manifest, TextOf("[product]\nname = \"Lzma Install\"\n[wizard]\ninstall_dir = '" + WinPath(target) +
                              "'\n" + manifest_body));
  const std::string setup = dir + "/setup.exe";
  ProcessResult built = RunProcess({BinDir() + "/quolvera", "build", manifest, "--silent", "-q", "-o", setup});
  ASSERT_EQ(built.exit_code, 0) << built.output;

  // The build chose the LZMA stub, and every component has a block.
  const Bytes installer = ReadBytes(setup);
  const Bytes lzma_stub = ReadBytes(BinDir() + "/quolvera-stub-lzma.exe");
  ASSERT_EQ(SolidBlocks(installer).size(), 3u);

  UnattendedRun install = RunUnattended(Quoted(setup));
  ASSERT_EQ(install.exit_code, 0) << install.output;
  for (auto& [name, bytes] : core) EXPECT_EQ(ReadBytes(target + "/" + name), bytes) << name;
  for (auto& [name, bytes] : docs) EXPECT_EQ(ReadBytes(target + "/docs/" + name), bytes) << name;
  for (auto& [name, bytes] : extras) EXPECT_EQ(ReadBytes(target + "/extras/" + name), bytes) << name;

  ASSERT_TRUE(fs::exists(target + "/uninstall.exe"));
  ProcessResult verified = RunProcess({BinDir() + "/quolvera", "verify", "-q", target + "/uninstall.exe"});
  EXPECT_EQ(verified.exit_code, 0) << verified.output;
  // The uninstaller is the LZMA stub with its own data set.
  const Bytes uninstaller = ReadBytes(target + "/uninstall.exe");
  ASSERT_GT(uninstaller.size(), 512u);
  EXPECT_EQ(std::memcmp(uninstaller.data() + 512, lzma_stub.data() + 512, 1024), 0);
  UnattendedRun removal = RunUnattended(Quoted(target + "/uninstall.exe") + " /silent");
  EXPECT_EQ(removal.exit_code, 0) << removal.output;
  EXPECT_FALSE(fs::exists(target)) << "the uninstaller left " << target;

  // Through the wizard with its default choices, in a prefix of its own:
  // Extras' block, damaged in its middle, would fail to decode.
  WriteBytes(manifest, TextOf("[product]\nname = \"Lzma Install\"\n" + manifest_body));
  ProcessResult wizard_built = RunProcess({BinDir() + "/quolvera", "build", manifest, "-q", "-o", setup});
  ASSERT_EQ(wizard_built.exit_code, 0) << wizard_built.output;
  Bytes damaged = ReadBytes(setup);
  std::vector<std::pair<size_t, size_t>> blocks = SolidBlocks(damaged);
  ASSERT_EQ(blocks.size(), 3u);
  auto [extras_at, extras_length] = blocks[2];
  for (size_t i = extras_length / 3; i < extras_length / 3 + 16; ++i) damaged[extras_at + i] ^= 0xA5;
  WriteBytes(setup, damaged);
  ProcessResult checked = RunProcess({BinDir() + "/quolvera", "check", "--wizard", "-q", setup});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
  EXPECT_NE(checked.output.find("verdict: clean"), std::string::npos) << checked.output;
  EXPECT_EQ(checked.output.find("extra.txt"), std::string::npos) << checked.output;
  EXPECT_NE(checked.output.find("notes.txt"), std::string::npos) << checked.output;
}

// A block over the chunk size: the stub goes on across the chunks (each
// after its end mark, on the same dictionary), files that cross the chunk
// boundaries among them, an executable converted across one; the tool's
// -j does not change a byte.
TEST(LzmaInstall, ABlockOfSeveralChunksInstalls) {
  const std::string dir = ScratchDir("lzma_chunks");
  const std::string target = dir + "/installed";
  std::string text;
  uint32_t x = 5;
  while (text.size() < 5000000) {
    x = x * 1103515245u + 12345u;
    text += "entry " + std::to_string((x >> 8) % 20000) + " in the log\r\n";
  }
  // A (2 MB - 1000)-byte text, then the driver across the first boundary,
  // then the rest across the second.
  const Bytes driver = ReadBytes(BinDir() + "/quolvera-driver.exe");
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"a.log", TextOf(text.substr(0, (2u << 20) - 1000))},
      {"b.exe", driver},
      {"c.log", TextOf(text.substr((2u << 20) - 1000))},
  };
  for (auto& [name, bytes] : files) WriteBytes(dir + "/files/" + name, bytes);
  const std::string manifest = dir + "/product.toml";
  WriteBytes(manifest, TextOf("[product]\nname = \"Lzma Chunks\"\n[wizard]\ninstall_dir = '" + WinPath(target) +
                              "'\n[build]\ncompression = \"lzma\"\ndictionary = \"8M\"\n[[component]]\n"
                              "name = \"Core\"\n  [[component.files]]\n  source = \"files\"\n  recursive = true\n"));
  const std::string setup = dir + "/setup.exe";
  ProcessResult built = RunProcess({BinDir() + "/quolvera", "build", manifest, "--silent", "-q", "-o", setup, "-j", "1"});
  ASSERT_EQ(built.exit_code, 0) << built.output;
  ProcessResult parallel =
      RunProcess({BinDir() + "/quolvera", "build", manifest, "--silent", "-q", "-o", setup + ".j4", "-j", "4"});
  ASSERT_EQ(parallel.exit_code, 0) << parallel.output;
  EXPECT_EQ(ReadBytes(setup + ".j4"), ReadBytes(setup));
  ASSERT_EQ(SolidBlocks(ReadBytes(setup)).size(), 1u);

  UnattendedRun install = RunUnattended(Quoted(setup));
  ASSERT_EQ(install.exit_code, 0) << install.output;
  for (auto& [name, bytes] : files) EXPECT_EQ(ReadBytes(target + "/" + name), bytes) << name;
}

// Damage where it is decoded: a file's solid block without the checksum is
// a clean "Error decompressing data" box, the script header's block the
// start-up's "Error reading data from installer", and with the checksum
// either is "Installer CRC invalid" before anything is decoded.
TEST(LzmaInstall, ADamagedBlockIsAReadErrorWithoutTheChecksumAndACrcErrorWithIt) {
  const std::string dir = ScratchDir("lzma_damaged");
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 31 % 997) + "\r\n";
  WriteBytes(dir + "/files/a.txt", TextOf(text));
  struct Case {
    const char* what;
    bool checksum;
    bool header;  // the script header's block, else the file's
    const char* message;
  };
  const Case cases[] = {
      {"file block", false, false, "Error decompressing data! Installer corrupted."},
      {"header block", false, true, "Error reading data from installer"},
      {"file block, checksum", true, false, "Installer CRC invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string manifest = dir + "/product.toml";
    WriteBytes(manifest, TextOf("[product]\nname = \"Lzma Damaged\"\n[wizard]\ninstall_dir = '" +
                                WinPath(dir + "/target") + "'\n[build]\ncompression = \"lzma\"\nchecksum = " +
                                (c.checksum ? "true" : "false") +
                                "\n[[component]]\nname = \"Core\"\n  [[component.files]]\n  source = \"files\"\n  recursive = true\n"));
    const std::string setup = dir + "/setup.exe";
    ProcessResult built = RunProcess({BinDir() + "/quolvera", "build", manifest, "--silent", "-q", "-o", setup});
    ASSERT_EQ(built.exit_code, 0) << built.output;
    Bytes installer = ReadBytes(setup);
    std::vector<std::pair<size_t, size_t>> blocks = SolidBlocks(installer);
    ASSERT_EQ(blocks.size(), 1u);
    auto [at, length] = blocks[0];
    if (c.header) {
      size_t data_header = 0;
      while (!CheckLzmaDataHeader(installer.data() + data_header)) data_header += kUnitSize;
      at = data_header + 32 + WordAt(installer, data_header + 24);
      length = 4 + (WordAt(installer, at) & kLzmaLengthMask);
    }
    // The second half of the stream zeroed: whatever it holds, it cannot
    // reach its end mark.
    for (size_t i = length / 2; i < length; ++i) installer[at + i] = 0;
    WriteBytes(setup, installer);
    MessageBoxSeen box = RunExpectingMessageBox(setup, 30000);
    EXPECT_NE(box.text.find(c.message), std::string::npos) << box.text << box.driver_output;
  }
}

}  // namespace
}  // namespace quolvera::e2e
