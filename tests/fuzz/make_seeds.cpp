// Writes the fuzzers' seed corpora: small installers, uninstallers, script
// headers, data areas and manifests that reach every part of the readers.
// Usage: fuzz_make_seeds CORPUS_DIR (it fills CORPUS_DIR/<fuzzer>/).
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "installer_writer.h"
#include "lzma_compress.h"

using namespace quolvera;
using namespace quolvera::writer;

namespace {

namespace fs = std::filesystem;

// 1024 is two 512-byte units, so a DataHeader placed right after the stub begins where a scan in
// such units looks. The data_header seeds in main are cut at offsets counted from this size.
constexpr int32_t kStandInStubSize = 1024;  // room for an icon image at kIconAt
// The script header's icon offset and both builds of the uninstaller use this one value; they have
// to agree for the uninstaller seed to match the one packed in the full installer.
constexpr int32_t kIconAt = 100;

// Writes one seed file. A control of 0 or more goes out as a first byte of its own, for the
// fuzzers that take one; the default of -1 leaves it out, because 0 is itself a meaningful control
// byte.
void Put(const fs::path& dir, const std::string& name, std::span<const uint8_t> bytes, int control = -1) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  if (control >= 0) out.put(static_cast<char>(control));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// No terminating zero is added: the block or seed is as long as the string.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes StandInStub() {
  Bytes stub(kStandInStubSize, 0);
  stub[0] = 'M';
  stub[1] = 'Z';
  return stub;
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A stand-in stub that is a PE32 image with a resource section of one empty
// directory, whose header claims raw_size bytes of raw data (0xF0000000: far
// more than the file holds, which the readers must refuse without allocating).
Bytes PeStandInStub(uint32_t raw_size) {
  Bytes stub = StandInStub();
  constexpr size_t kNt = 0x40, kOptional = kNt + 24, kSectionTable = kOptional + 224;
  Put32(stub, 0x3C, kNt);
  Put32(stub, kNt, 0x00004550);                           // "PE\0\0"
  Put32(stub, kNt + 4, 0x014C | 1u << 16);                // i386, one section
  Put32(stub, kNt + 20, 224 | 0x0102u << 16);             // optional header size, characteristics
  Put32(stub, kOptional, 0x10B);                          // PE32
  Put32(stub, kOptional + 32, 0x1000);                    // section alignment
  Put32(stub, kOptional + 36, 0x200);                     // file alignment
  Put32(stub, kOptional + 92, 16);                        // data directories
  Put32(stub, kOptional + 96 + 16, 0x1000);               // resources at 0x1000,
  Put32(stub, kOptional + 96 + 20, 16);                   // 16 bytes
  std::memcpy(stub.data() + kSectionTable, ".rsrc", 5);
  Put32(stub, kSectionTable + 8, 16);                     // virtual size
  Put32(stub, kSectionTable + 12, 0x1000);                // virtual address
  Put32(stub, kSectionTable + 16, raw_size);
  Put32(stub, kSectionTable + 20, 0x200);                 // raw data at 0x200: an empty directory
  Put32(stub, kSectionTable + 36, 0x40000040);            // initialised data, readable
  return stub;
}

// The u.Text calls must come before Serialize, since the header and instructions keep only the
// references they return. Called afresh for each use, it has to give equal bytes every time,
// because main rebuilds the uninstaller that the full installer carries.
Bytes UninstallHeaderBytes() {
  UninstallScript u;
  u.header.name = u.Text("Seed");
  u.header.confirm_text = u.Text("This removes Seed from $INSTDIR.");
  u.instructions = {MakeInstruction(OP_DELETE_FILES, u.Text("$INSTDIR\\readme.txt"), 0),
                    MakeInstruction(OP_DELETE_FILES, u.Text("$INSTDIR\\uninstall.exe"), 1),
                    MakeInstruction(OP_REMOVE_DIR, u.Text("$INSTDIR"), 0)};
  // The end is exclusive: {0, 3} covers instructions 0, 1 and 2. It is written by hand, so it must
  // grow with the list above.
  u.header.body = {0, 3};
  return u.Serialize();
}

// An installer script with one instruction of every kind the readers decode,
// its files in data, and an uninstaller.
Bytes InstallHeaderBytes(DataArea& data, bool with_uninstaller) {
  // The order matters: file blocks are added to data first, as the instructions carry the offsets
  // Add returns, and the script is serialized last. The caller then adds the result to the same
  // data area, or the offsets would name nothing.
  InstallScript s;
  s.header.name = s.Text("Seed");
  s.header.caption = s.Text("Seed Setup");
  s.header.license_text = s.Text("License");
  s.header.license_data = s.Text("Use it.\r\n");
  s.header.directory_text = s.Text("Choose a folder.");
  s.header.components_text = s.Text("Choose components.");
  s.header.default_install_dir = s.Text("$PROGRAMFILES\\Seed");
  // Names fill the slots from 0 without a gap, since a reader walking the types may stop at the
  // first negative entry.
  s.header.install_type_names[0] = s.Text("Full");
  s.header.install_type_names[1] = s.Text("Minimal");
  int32_t stored = data.Add(Text("stored file\r\n"), BlockKind::kStored);
  int32_t packed = data.Add(Text(std::string(600, 'z') + "end"), BlockKind::kCompressed);
  int32_t ended = data.Add(Text("a stream with its end"), BlockKind::kCompressedStreamEnd);
  // Four raw bytes for a registry value: the first OP_WRITE_REG_VALUE below passes this block
  // offset where the second passes a text.
  int32_t binary = data.Add(Bytes{1, 2, 3, 4}, BlockKind::kStored);
  // Operands are mostly text references, block offsets or plain numbers. The 20 and 22 of
  // OP_CALL_RANGE are fixed numbers, not computed from the script, so adding or removing
  // instructions changes what they refer to. The order in which the Text calls within one
  // MakeInstruction run is up to the compiler, so string offsets may differ between builds while
  // the texts named stay the same.
  s.AddSection("Core", {MakeInstruction(OP_SET_OUTPUT_DIR, s.Text("$INSTDIR")),
                        MakeInstruction(OP_CREATE_DIR, s.Text("$INSTDIR\\docs")),
                        MakeInstruction(OP_EXTRACT_FILE, 0, s.Text("readme.txt"), stored, 0x01D9, 0x12345678),
                        MakeInstruction(OP_EXTRACT_FILE, 3, s.Text("docs\\big.txt"), packed, -1, -1),
                        MakeInstruction(OP_EXTRACT_FILE, 1, s.Text("docs\\end.txt"), ended, -1, -1),
                        MakeInstruction(OP_WRITE_REG_VALUE, static_cast<int32_t>(0x80000001u),
                                        s.Text("Software\\Seed"), s.Text("Data"), binary, 3),
                        MakeInstruction(OP_WRITE_REG_VALUE, static_cast<int32_t>(0x80000002u),
                                        s.Text("Software\\Seed"), s.Text("Dir"), s.Text("$INSTDIR"), 1),
                        MakeInstruction(OP_WRITE_INI, s.Text("s"), s.Text("k"), s.Text("v"), s.Text("$INSTDIR\\a.ini")),
                        MakeInstruction(OP_CREATE_SHORTCUT, s.Text("$SMPROGRAMS\\Seed.lnk"), s.Text("$INSTDIR\\a.exe"),
                                        -1, -1, 0x00410100),
                        MakeInstruction(OP_IF_FILE_EXISTS, s.Text("$INSTDIR\\a.exe"), 1, 0),
                        MakeInstruction(OP_COMPARE_TEXT, s.Text("$0"), s.Text("x"), 1, 0),
                        MakeInstruction(OP_SET_VAR, 0, s.Text("$INSTDIR\\$1")),
                        MakeInstruction(OP_SET_VAR, kOutputDirSlot, s.Text("$INSTDIR\\docs")),
                        MakeInstruction(OP_COMPARE_VERSIONS, 0x00010002, s.Text("$INSTDIR\\a.exe"), 1, 0, 0x00030004),
                        MakeInstruction(OP_MESSAGE_BOX, 0x24, s.Text("Go on?"), 1, 0),
                        MakeInstruction(OP_RUN_PROCESS, s.Text("\"$INSTDIR\\a.exe\" /s"), 1),
                        MakeInstruction(OP_JUMP, 1),
                        MakeInstruction(OP_ADD_DETAIL_LINE, s.Text("Done: "), s.Text("$OUTDIR")),
                        MakeInstruction(OP_CALL_RANGE, 20, 22)},
               SECTION_SELECTED | 3, 4);
  s.AddSection("Extra", {MakeInstruction(OP_DELETE_REG, static_cast<int32_t>(0x80000001u), s.Text("Software\\Old"), -1),
                         MakeInstruction(OP_RENAME, s.Text("$INSTDIR\\a"), s.Text("$INSTDIR\\b"), 1)},
               1);
  // AddRange returns the range the hook field stores, so hooks need no hand-counted indices,
  // unlike the uninstaller's body.
  s.header.init_hook = s.AddRange({MakeInstruction(OP_SLEEP, 10), MakeInstruction(OP_IF_ERRORS, 1, 0)});
  s.header.verify_dir_hook = s.AddRange({MakeInstruction(OP_ABORT, s.Text("No."))});
  if (with_uninstaller) {
    s.header.uninstaller_name = s.Text("uninstall.exe");
    Bytes icon(kIconImageSize, 0x11);
    s.header.uninstaller_icon_block = data.Add(icon, BlockKind::kCompressed);
    s.header.uninstaller_icon_offset = kIconAt;
    // The offset Add returns is dropped and the header holds only the icon's, so this block must
    // directly follow the icon block to be found.
    data.Add(BuildUninstallerData(StandInStub(), icon, kIconAt, UninstallHeaderBytes()), BlockKind::kCompressed);
  }
  return s.Serialize();
}

Bytes Installer(int32_t flags, BlockKind header_kind, bool with_uninstaller, const Bytes& stub = StandInStub()) {
  DataArea data;
  Bytes header = InstallHeaderBytes(data, with_uninstaller);
  int32_t at = data.Add(header, header_kind);
  return AssembleInstaller(stub, flags, data, at, static_cast<int32_t>(header.size()));
}

const char* const kManifests[] = {
    R"([product]
name = "Seed"
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "files"
  recursive = true
)",
    R"([product]
name = "Seed"
caption = "Seed Setup"
[build]
compression = "zlib"
checksum = false
[wizard]
license_file = "license.txt"
install_dir = '$PROGRAMFILES\Seed'
remember_dir = { root = "HKLM", key = 'Software\Seed', value = "Dir" }
details = "list"
[[install_type]]
name = "Full"
[[component]]
name = "Core"
types = ["Full"]
  [[component.files]]
  source = "files/*.txt"
  target = '$INSTDIR\docs'
  overwrite = "if-newer"
  file_time = 2024-05-01T12:00:00Z
  [[component.registry]]
  root = "HKCU"
  key = 'Software\Seed'
  name = "Bytes"
  binary = "01 02 ff"
  [[component.shortcuts]]
  path = '$SMPROGRAMS\Seed.lnk'
  target = '$INSTDIR\seed.exe'
  hotkey = "Ctrl+Alt+S"
  [[component.ini]]
  file = '$INSTDIR\seed.ini'
  section = "s"
  key = "k"
  value = "v"
[[component]]
name = "Extra"
steps = [
  { op = "add_detail_line", text = "Extra", label = "top" },
  { op = "if_errors", if_errors = "top" },
  { op = "extract_file", source = "files/sub/b.txt" },
  { op = "call_range", subroutine = "check" },
]
[subroutines]
check = [ { op = "sleep", ms = 5 } ]
[hooks]
init = [ { op = "message_box", text = "Go?", button = "yes-no" } ]
[uninstaller]
file = "remove.exe"
before = [ { op = "delete_files", path = '$INSTDIR\extra.txt' } ]
)",
    ("[product]\nname = \"\\u00e9t\\u00e9\"\n[[component]]\nhidden = true\n[[component.directories]]\npath = "
     "'$INSTDIR\\data'\nuninstall = \"recursive\"\n[[component.run]]\ncommand = '\"$INSTDIR\\a.exe\"'\nwait = false\n"),
    R"([product]
name = "Seed ${edition}"
version = "1.2"
caption = "${name} ${version} $${literal} $$5"
arp_icon = '$INSTDIR\a.txt,-1'
[vars]
edition = "Pro"
folder = "${edition}-${version}"
[wizard]
install_dir = '$PROGRAMFILES\${folder}'
[[component]]
name = "Core"
  [[component.files]]
  source = "files/a.txt"
[uninstaller]
)",
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_make_seeds CORPUS_DIR\n";
    return 2;
  }
  fs::path root = argv[1];
  Bytes full = Installer(DH_CHECKSUM, BlockKind::kCompressed, true);
  Bytes plain = Installer(0, BlockKind::kStored, false);
  Bytes silent = Installer(DH_CHECKSUM | DH_SILENT, BlockKind::kCompressedStreamEnd, false);
  Bytes uninstaller =
      ExpectedUninstaller(StandInStub(), Bytes(kIconImageSize, 0x11), kIconAt,
                          BuildUninstallerData(StandInStub(), Bytes(kIconImageSize, 0x11), kIconAt,
                                               UninstallHeaderBytes()));
  // Bit 0 of the first byte: the fuzzer writes the checksum again.
  Put(root / "installer", "full", full, 1);
  Put(root / "installer", "plain", plain, 1);
  Put(root / "installer", "silent", silent, 0);
  Put(root / "installer", "uninstaller", uninstaller, 1);
  Put(root / "installer", "lzma", Installer(DH_CHECKSUM | DH_LZMA, BlockKind::kLzma, false), 1);
  Put(root / "installer", "resources", Installer(DH_CHECKSUM, BlockKind::kCompressed, false, PeStandInStub(0x200)), 1);
  Put(root / "installer", "resources_past_the_end",
      Installer(DH_CHECKSUM, BlockKind::kCompressed, false, PeStandInStub(0xF0000000u)), 1);

  Put(root / "data_header", "installer", std::span(full).first(kStandInStubSize + 512));
  Put(root / "data_header", "uninstaller", std::span(uninstaller).first(kStandInStubSize + 64));

  DataArea scratch;
  Bytes install_header = InstallHeaderBytes(scratch, true);
  Bytes uninstall_header = UninstallHeaderBytes();
  Put(root / "script_header", "install", install_header, 0);
  Put(root / "script_header", "uninstall", uninstall_header, 1);
  Put(root / "instructions", "install", install_header);

  // Block reader: control, buffer size 100, offset 0, capacity 300, then a data area.
  const uint8_t prefix[] = {0x04, 100, 0, 0, 0, 0x2C, 0x01};
  DataArea blocks;
  blocks.Add(Text(std::string(1000, 'q')), BlockKind::kCompressed);
  blocks.Add(Text("stored block"), BlockKind::kStored);
  blocks.Add(Text(std::string(300, 'r') + "tail"), BlockKind::kCompressedStreamEnd);
  Bytes area(std::begin(prefix), std::end(prefix));
  area.insert(area.end(), blocks.bytes().begin(), blocks.bytes().end());
  Put(root / "block_reader", "three_blocks", area);
  Bytes sink_fills = area;
  sink_fills[0] = 0x01;
  Put(root / "block_reader", "sink_fills", sink_fills);

  // LZMA block reader: control, buffer size 100, capacity 3000, three data
  // offsets (both references, the first again), then a data area of a
  // stream, a stored block, a solid block of two files and their references.
  DataArea lzma;
  lzma.Add(Text(std::string(1000, 'q')), BlockKind::kLzma);
  lzma.Add(Text("stored block"), BlockKind::kStored);
  const int32_t solid = lzma.Add(Text(std::string(500, 's') + "second file"), BlockKind::kLzma);
  int32_t references[2];
  const uint32_t places[2][2] = {{0, 500}, {500, 11}};
  for (int i = 0; i < 2; ++i) references[i] = lzma.AddRaw(SolidReferenceBlock(solid, places[i][0], places[i][1]));
  Bytes lzma_area = {0x00, 100, 0, 0xB8, 0x0B};
  for (int32_t offset : {references[1], references[0], references[0]}) {
    lzma_area.push_back(static_cast<uint8_t>(offset));
    lzma_area.push_back(static_cast<uint8_t>(offset >> 8));
  }
  lzma_area.insert(lzma_area.end(), lzma.bytes().begin(), lzma.bytes().end());
  Put(root / "lzma_block_reader", "solid", lzma_area);
  lzma_area[0] = 0x40;  // the three offsets read into memory
  Put(root / "lzma_block_reader", "to_memory", lzma_area);
  // The same files in a solid block of two chunks (a file across the
  // boundary): the references first, then the block.
  const Bytes content = Text(std::string(500, 's') + "second file");
  Bytes chunked = writer::LzmaPropertiesFor(content.size(), 1u << 16);
  for (auto [begin, end] : {std::pair<size_t, size_t>{0, 300}, {300, content.size()}}) {
    const Bytes stream = writer::CompressLzmaChunk(content, begin, end, 1u << 16);
    chunked.insert(chunked.end(), stream.begin(), stream.end());
  }
  // The block behind both references, whose lengths depend on its offset.
  int32_t block_at = 0;
  for (int pass = 0; pass < 2; ++pass) {
    size_t both = 0;
    for (int i = 0; i < 2; ++i) both += SolidReferenceBlock(block_at, places[i][0], places[i][1]).size();
    block_at = static_cast<int32_t>(both);
  }
  Bytes references_area;
  for (int i = 0; i < 2; ++i) {
    const Bytes reference = SolidReferenceBlock(block_at, places[i][0], places[i][1]);
    references_area.insert(references_area.end(), reference.begin(), reference.end());
  }
  const uint8_t second = static_cast<uint8_t>(SolidReferenceBlock(block_at, places[0][0], places[0][1]).size());
  Bytes chunked_area = {0x00, 100, 0, 0xB8, 0x0B, second, 0, 0, 0, 0, 0};
  chunked_area.insert(chunked_area.end(), references_area.begin(), references_area.end());
  const uint32_t word = BLOCK_COMPRESSED | static_cast<uint32_t>(chunked.size());
  for (int b = 0; b < 4; ++b) chunked_area.push_back(static_cast<uint8_t>(word >> (8 * b)));
  chunked_area.insert(chunked_area.end(), chunked.begin(), chunked.end());
  Put(root / "lzma_block_reader", "chunked", chunked_area);
  // After the stream at offset 0, a reference to block -1 (the cursor's own
  // marker for no solid block), then the good ones.
  DataArea negative = lzma;
  const int32_t to_negative = negative.AddRaw(SolidReferenceBlock(-1, 0, 11));
  Bytes negative_area = {0x00, 100, 0, 0xB8, 0x0B};
  for (int32_t offset : {to_negative, references[0], references[1]}) {
    negative_area.push_back(static_cast<uint8_t>(offset));
    negative_area.push_back(static_cast<uint8_t>(offset >> 8));
  }
  negative_area.insert(negative_area.end(), negative.bytes().begin(), negative.bytes().end());
  Put(root / "lzma_block_reader", "negative_block", negative_area);

  int n = 0;
  for (const char* manifest : kManifests) {
    Put(root / "manifest", "manifest" + std::to_string(n++), Text(manifest));
  }
  return 0;
}
