// Start-up of real installers under Wine: every start-up message with its
// title and exit code, the checksum over stub and data, the scan's rules, and
// the verification window on a slow start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <stdexcept>

#include "e2e_support.h"
#include "signing_fields.h"

namespace quolvera::e2e {
namespace {

const char kErrorTitle[] = "  ERROR";

std::string WriteInstaller(const std::string& dir, const Bytes& bytes, const std::string& name = "setup.exe") {
  std::string path = dir + "/" + name;
  writer::WriteFile(path, bytes);
  return path;
}

// Where the scan finds the DataHeader.
int32_t DataHeaderOffsetOf(const Bytes& file) {
  for (size_t at = 0; at + 32 <= file.size(); at += kUnitSize) {
    if (CheckDataHeader(file.data() + at)) return static_cast<int32_t>(at);
  }
  throw std::runtime_error("no DataHeader");
}

// Rewrites a word of the DataHeader and, with DH_CHECKSUM, the checksum, so
// that only the intended damage is seen.
void SetHeaderWord(Bytes& file, int word, int32_t value) {
  int32_t at = DataHeaderOffsetOf(file);
  std::memcpy(file.data() + at + 4 * word, &value, 4);
}

void Rechecksum(Bytes& file) {
  int32_t at = DataHeaderOffsetOf(file);
  DataHeader h;
  std::memcpy(&h, file.data() + at, sizeof h);
  size_t end = at + h.total_length;
  uint32_t sum = writer::Checksum(std::span(file).first(end - 4));
  std::memcpy(file.data() + end - 4, &sum, 4);
}

// Damage that keeps the plain sum of the bytes, and with it the low half of
// adler32 (that sum modulo 65521): only the high half, which weighs every
// byte by its place, changes. A checksum that ignores byte order, or a
// compare of the low 16 bits only, lets such a file through.
Bytes KeepingTheLowHalf(std::function<void(Bytes&)> damage) {
  Bytes b = BuildSampleInstaller().bytes;
  int32_t at = DataHeaderOffsetOf(b);
  DataHeader h;
  std::memcpy(&h, b.data() + at, sizeof h);
  const size_t end = at + h.total_length - 4;
  const uint32_t before = writer::Checksum(std::span(b).first(end));
  damage(b);
  const uint32_t after = writer::Checksum(std::span(b).first(end));
  if ((before & 0xFFFF) != (after & 0xFFFF) || before == after) throw std::logic_error("the damage changes the low half");
  return b;
}

// The DOS header's fields after "MZ", up to e_lfanew at 0x3C: Windows reads
// none of them, so the program still loads when they change. (The stub has
// no DOS program: its PE header follows the DOS header.)
constexpr size_t kIgnoredDosField = 0x02;

TEST(Startup, EveryFailureShowsItsMessageAndEndsWithItsExitCode) {
  struct Case {
    const char* name;
    const char* message;
    int exit_code;
    std::function<Bytes()> make;
  };
  const Case cases[] = {
      {"stub_byte_changed", "Installer CRC invalid", 13,
       [] {
         Bytes b = BuildSampleInstaller().bytes;
         b[kIgnoredDosField] ^= 1;
         return b;
       }},
      {"byte_beside_checksum_field", "Installer CRC invalid", 13,
       [] {
         // The header bytes around the fields that signing writes still count.
         Bytes b = BuildSampleInstaller().bytes;
         b[FindSigningFields(b.data(), 4096).checksum_at - 1] ^= 1;
         return b;
       }},
      {"data_byte_changed", "Installer CRC invalid", 13,
       [] {
         Bytes b = BuildSampleInstaller().bytes;
         b[DataHeaderOffsetOf(b) + 32 + 10] ^= 0x80;  // inside the first file block
         return b;
       }},
      {"stub_bytes_swapped", "Installer CRC invalid", 13,
       [] {
         return KeepingTheLowHalf([](Bytes& b) {
           size_t i = kIgnoredDosField;  // the first two bytes in a row that differ
           while (b[i] == b[i + 1]) ++i;
           std::swap(b[i], b[i + 1]);
         });
       }},
      {"stub_byte_up_another_down", "Installer CRC invalid", 13,
       [] {
         return KeepingTheLowHalf([](Bytes& b) {
           b[kIgnoredDosField] += 1;
           b[kIgnoredDosField + 6] -= 1;
         });
       }},
      {"data_bytes_swapped", "Installer CRC invalid", 13,
       [] {
         return KeepingTheLowHalf([](Bytes& b) {
           // The stub's own size decides where the data starts; the first
           // differing neighbours inside the data area.
           size_t i = DataHeaderOffsetOf(b) + 32;
           while (b[i] == b[i + 1]) ++i;
           std::swap(b[i], b[i + 1]);
         });
       }},
      {"checksum_word_changed", "Installer CRC invalid", 13,
       [] {
         Bytes b = BuildSampleInstaller().bytes;
         b.back() ^= 1;  // the high half of the stored word
         return b;
       }},
      {"checksum_word_low_half_changed", "Installer CRC invalid", 13,
       [] {
         Bytes b = BuildSampleInstaller().bytes;
         b[b.size() - 4] ^= 1;  // its lowest byte
         return b;
       }},
      {"checksum_word_cut", "Installer too small", 12,
       [] {
         Bytes b = BuildSampleInstaller().bytes;
         b.pop_back();
         return b;
       }},
      {"total_length_short_of_516", "Installer CRC invalid", 13,
       [] {
         // The scan reads the whole unit holding the DataHeader, so a
         // checksum word less than 512 bytes after it is never in place.
         BuiltInstaller i = BuildSampleInstaller();
         Bytes b = i.bytes;
         SetHeaderWord(b, 7, 400);
         return b;
       }},
      {"truncated", "Installer too small", 12,
       [] {
         Bytes b = BuildSampleInstaller().bytes;
         b.resize(b.size() - 100);
         return b;
       }},
      {"header_block_short", "Error reading data from installer", 11,
       [] {
         BuiltInstaller i = BuildSampleInstaller();
         Bytes b = i.bytes;
         SetHeaderWord(b, 5, i.header_length + 1);
         Rechecksum(b);
         return b;
       }},
      {"header_counts_outside", "Error reading data from installer", 11,
       [] {
         BuiltInstaller i = BuildSampleInstaller();
         i.script.header.caption = 1 << 20;  // past the StringBlock
         writer::DataArea data = i.data;
         return Finish(i.script, data, DH_CHECKSUM);
       }},
      {"header_offset_outside", "Error reading data from installer", 11,
       [] {
         Bytes b = BuildSampleInstaller().bytes;
         SetHeaderWord(b, 6, 1 << 24);
         Rechecksum(b);
         return b;
       }},
      {"header_stream_damaged", "Error reading data from installer", 11,
       [] {
         BuiltInstaller i = BuildSampleInstaller({0, writer::BlockKind::kCompressed});
         Bytes b = i.bytes;
         size_t block = DataHeaderOffsetOf(b) + 32 + i.header_offset;
         b[block + 4 + 2] = 0xFF;  // a reserved deflate block type right after the zlib header
         return b;
       }},
      {"data_header_off_boundary", "Error reading data from installer", 15,
       [] {
         // The data set written 100 bytes after a unit boundary is never found.
         BuiltInstaller i = BuildSampleInstaller({0});
         Bytes padded = writer::PadStub(Stub());
         Bytes b = padded;
         b.insert(b.end(), 100, 0);
         b.insert(b.end(), i.bytes.begin() + padded.size(), i.bytes.end());
         return b;
       }},
      {"bare_stub", "Error reading data from installer", 15, [] { return Stub(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = ScratchDir(std::string("startup_") + c.name);
    MessageBoxSeen seen = RunExpectingMessageBox(WriteInstaller(dir, c.make()));
    EXPECT_EQ(seen.title, kErrorTitle) << seen.driver_output;
    EXPECT_EQ(seen.text, c.message) << seen.driver_output;
    EXPECT_EQ(seen.exit_code, c.exit_code) << seen.driver_output;
  }
}

// The driver's view of a run that shows no window at all.
void ExpectCleanRunWithoutWindow(const std::string& exe) {
  ProcessResult r = RunDriver({"start", WinPath(exe), "watchsilent", "60000"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("seen "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("exit 0"), std::string::npos) << r.output;
}

TEST(Startup, GoodInstallersLoadWithoutAnyWindow) {
  struct Case {
    const char* name;
    std::function<Bytes()> make;
  };
  const Case cases[] = {
      {"checksum", [] { return BuildSampleInstaller({DH_CHECKSUM}).bytes; }},
      {"checksum_silent", [] { return BuildSampleInstaller({DH_CHECKSUM | DH_SILENT}).bytes; }},
      {"no_checksum", [] { return BuildSampleInstaller({0}).bytes; }},
      {"stored_header", [] { return BuildSampleInstaller({DH_CHECKSUM, writer::BlockKind::kStored}).bytes; }},
      {"proper_stream_end",
       [] { return BuildSampleInstaller({DH_CHECKSUM, writer::BlockKind::kCompressedStreamEnd}).bytes; }},
      {"bytes_after_total_length",
       [] {
         Bytes b = BuildSampleInstaller({DH_CHECKSUM}).bytes;
         b.insert(b.end(), 5000, 0xA5);  // appended later: neither checksummed nor read
         return b;
       }},
      {"signing_fields_changed",
       [] {
         // What signing changes: the CheckSum field, the certificate-table
         // entry, and bytes after the data. The checksum sees none of it.
         Bytes b = BuildSampleInstaller({DH_CHECKSUM}).bytes;
         SigningFields f = FindSigningFields(b.data(), 4096);
         const uint32_t checksum = 0x0002B7C1, table[2] = {static_cast<uint32_t>(b.size()), 0x5B8};
         std::memcpy(b.data() + f.checksum_at, &checksum, 4);
         std::memcpy(b.data() + f.certificate_at, table, 8);
         b.insert(b.end(), 0x5B8, 0x30);
         return b;
       }},
      {"no_checksum_damage_after_header",
       [] {
         // Without DH_CHECKSUM nothing past the unit holding the DataHeader is
         // read at start-up.
         Bytes b = BuildSampleInstaller({0}).bytes;
         b.insert(b.end(), 2000, 0);
         b[b.size() - 10] = 1;
         return b;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = ScratchDir(std::string("startup_good_") + c.name);
    ExpectCleanRunWithoutWindow(WriteInstaller(dir, c.make()));
  }
}

// An installer whose data area holds one stored block of `size` zero bytes, so
// that verifying it takes a while; written sparsely, checksummed in pieces.
// Verifying reads at about a gigabyte a second, so only a file near the
// largest the format allows (2 GB) takes the second after which the window
// appears, and then long enough for its percentage to move.
constexpr int64_t kLargePayload = 2040LL << 20;
std::string WriteLargeInstaller(const std::string& dir, int32_t flags, int64_t size) {
  writer::InstallScript script;
  script.header.caption = script.Text("Large Setup");
  script.header.silent = 1;
  Bytes header = script.Serialize();
  writer::DataArea small;
  int32_t header_offset = small.Add(header, writer::BlockKind::kStored);
  Bytes padded = writer::PadStub(Stub());
  Bytes head = padded;
  int32_t total = static_cast<int32_t>(32 + small.size() + 4 + size + 4);
  DataHeader h{};
  Bytes reference = writer::AssembleInstaller(Stub(), 0, small, header_offset, static_cast<int32_t>(header.size()));
  std::memcpy(&h, reference.data() + padded.size(), sizeof h);
  h.flags = flags;
  h.total_length = total;
  head.insert(head.end(), reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof h);
  head.insert(head.end(), small.bytes().begin(), small.bytes().end());
  uint32_t length_word = static_cast<uint32_t>(size);
  head.insert(head.end(), reinterpret_cast<uint8_t*>(&length_word), reinterpret_cast<uint8_t*>(&length_word) + 4);

  uint32_t sum = writer::Checksum(head);
  // adler32 over zeros: a stays, b grows by a for every byte.
  uint64_t a = sum & 0xFFFF, b = sum >> 16;
  b = (b + (static_cast<uint64_t>(size) % 65521) * a) % 65521;
  sum = static_cast<uint32_t>((b << 16) | a);

  std::string path = dir + "/large.exe";
  writer::WriteFile(path, head);
  std::filesystem::resize_file(path, head.size() + size);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(&sum), 4);
  return path;
}

TEST(Startup, SlowVerificationShowsTheWindowWithItsPercentage) {
  std::string dir = ScratchDir("startup_slow");
  std::string exe = WriteLargeInstaller(dir, DH_CHECKSUM, kLargePayload);
  std::string marker = dir + "/window-up";
  // The driver waits for the window, says so through the marker file, and
  // then waits for the end of the run; the screenshot is taken in between.
  // The installer runs slowed down (a fifth of the time): a cached sparse
  // file is verified in about the window's delay, so at full speed the run
  // could end before the window shows, or show it only at its last step.
  auto run = std::async(std::launch::async, [&] {
    return RunDriver({"startslow", WinPath(exe), "wait", "verifying installer", "20000", "dump", "touch",
                      WinPath(marker), "watchsilent", "180000"});
  });
  if (WaitForMarker(marker, run, 20000)) Screenshot("verification_window");
  ProcessResult r = run.get();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.output, m, std::regex("title \"verifying installer: ([0-9]+)%\""))) << r.output;
  int first_percent = std::stoi(m[1]);
  EXPECT_GE(first_percent, 0);
  EXPECT_LE(first_percent, 100);
  EXPECT_TRUE(std::regex_search(r.output, std::regex("control id=1030 class=Static text=\"verifying installer: "
                                                     "[0-9]+%\" enabled=1 visible=1")))
      << r.output;
  // The percentage moves on while the scan goes on, and the run then
  // finishes by itself (a silent installer with nothing to install).
  std::regex title_change("seen 0x[0-9a-f]+ class=#32770 title=\"verifying installer: ([0-9]+)%\"");
  int last_percent = first_percent;
  for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), title_change); it != std::sregex_iterator();
       ++it) {
    last_percent = std::stoi((*it)[1]);
  }
  EXPECT_GT(last_percent, first_percent) << r.output;
  EXPECT_NE(r.output.find("exit 0"), std::string::npos) << r.output;
}

TEST(Startup, SilentFlagVerifiesTheSameFileWithoutWindow) {
  std::string dir = ScratchDir("startup_slow_silent");
  std::string exe = WriteLargeInstaller(dir, DH_CHECKSUM | DH_SILENT, kLargePayload);
  ExpectCleanRunWithoutWindow(exe);
  // And a damaged byte deep inside the same large file is still found.
  {
    std::fstream f(exe, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(700LL << 20);
    f.put(1);
  }
  MessageBoxSeen seen = RunExpectingMessageBox(exe, 60000);
  EXPECT_EQ(seen.text, "Installer CRC invalid") << seen.driver_output;
  EXPECT_EQ(seen.exit_code, 13);
}

}  // namespace
}  // namespace quolvera::e2e

namespace quolvera::e2e {
namespace {

// Damaged installers, made at random from a good one: every run must end in
// one of the boxes the stub has for bad data (answered here) or finish, never
// crash or hang.
TEST(Startup, RandomlyDamagedInstallersEndInAMessageOrFinish) {
  const std::vector<std::string> known = {
      "Can't open self", "Error reading data from installer", "Installer too small", "Installer CRC invalid",
      "Install corrupted: invalid opcode", "Error decompressing data! Installer corrupted."};
  uint32_t seed = 20261222;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  std::string dir = ScratchDir("startup_hostile");
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    BuiltInstaller good = BuildSampleInstaller({0});
    Bytes bytes;
    if (round % 2 == 0) {
      // Damage inside the script header, which then still decompresses.
      Bytes header = good.script.Serialize();
      for (int i = 0; i < 1 + static_cast<int>(next() % 4); ++i) {
        header[(next() >> 8) % header.size()] = static_cast<uint8_t>(next() >> 16);
      }
      writer::DataArea data = good.data;
      int32_t offset = data.Add(header, writer::BlockKind::kCompressed);
      bytes = writer::AssembleInstaller(Stub(), 0, data, offset, static_cast<int32_t>(header.size()));
    } else {
      // Damage anywhere in the installer data.
      bytes = good.bytes;
      size_t start = writer::PadStub(Stub()).size();
      for (int i = 0; i < 1 + static_cast<int>(next() % 6); ++i) {
        bytes[start + (next() >> 8) % (bytes.size() - start)] = static_cast<uint8_t>(next() >> 16);
      }
    }
    std::string exe = dir + "/hostile" + std::to_string(round) + ".exe";
    writer::WriteFile(exe, bytes);
    ProcessResult r =
        RunDriver({"start", WinPath(exe), "wait", "class=#32770", "5000", "dump", "click", "1", "exit", "20000"});
    std::string text = ControlText(r.output, 65535);
    if (r.output.find("before window") != std::string::npos) {
      // Ended by itself: accepted and run, or stopped by the script.
      EXPECT_TRUE(r.output.find("exited with code 0 ") != std::string::npos ||
                  r.output.find("exited with code 1 ") != std::string::npos)
          << r.output;
    } else {
      EXPECT_NE(std::find(known.begin(), known.end(), text), known.end()) << r.output;
      EXPECT_NE(r.output.find("\nexit "), std::string::npos) << r.output;
    }
  }
}

}  // namespace
}  // namespace quolvera::e2e
