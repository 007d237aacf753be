// What `quolvera build` makes of a manifest, read back through the stub's own
// loader: header fields, sections and their flags, the instructions of every
// entry and of every op, the uninstaller's steps, block order, determinism.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "cli_test_support.h"
#include "contents.h"
#include "disassembler.h"
#include "inspect.h"
#include "lzma_compress.h"
#include "instruction_set.h"
#include "product_steps.h"

namespace quolvera::tool {
namespace {

using test::BuildIn;
using test::ScratchDir;

constexpr int64_t kMay2024 = 1714564800;  // 2024-05-01T12:00:00Z
// The same instant as kMay2024 in FILETIME units, 100 ns steps since 1601: (1714564800 +
// 11644473600) * 10000000. Change both constants together.
constexpr uint64_t kMay2024Filetime = 133590384000000000ull;

// Parses the finished installer bytes, so the tests check what was really written and not the
// builder's intermediate state.
std::unique_ptr<InstallerImage> Load(const BuildResult& r) { return InstallerImage::Load(r.installer); }

std::string Text(const InstallerImage& image, StringRef ref) { return image.Text(ref); }

// op and the display of its first parameter, for each instruction of a range.
std::vector<std::string> Listing(const InstallerImage& image, InstructionRange range) {
  std::vector<std::string> out;
  // The range is half-open, so the end record at range.end is not listed, and an empty range gives
  // an empty list.
  for (int32_t i = range.first; i < range.end; ++i) out.push_back(FormatInstruction(Disassemble(image, i, nullptr)));
  return out;
}

// Supplies a small tree with one level of nesting below doc. Several tests depend on its exact
// names, sizes, times and on one pair of identical files, so a file added here changes their
// expected listings.
class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"files/readme.txt", "files/doc/guide.txt", "files/doc/api/ref.txt", "files/copy.txt"}) {
      // Each file holds its own path as content, which makes the contents distinct and the sizes
      // easy to count: "files/readme.txt" is 16 bytes. copy.txt is the exception; it repeats
      // readme.txt's bytes so that tests can check that equal contents share a block.
      std::string content = std::string(f).find("copy") != std::string::npos ? "files/readme.txt" : f;
      test::SetFileTime(dir_.Write(f, content), kMay2024, 0);
    }
  }
  ScratchDir dir_;
};

TEST_F(BuilderTest, HeaderFieldsFollowTheManifest) {
  dir_.Write("license.txt", "\xEF\xBB\xBFTerms\nof use \xE2\x82\xAC\n");
  BuildResult r = BuildIn(dir_, R"(
[product]
name = "Quolvera Demo"
caption = "Demo Setup"
[wizard]
license_heading = "Read this"
license_file = "license.txt"
components_text = "Pick"
directory_text = "Where?"
install_dir = '$PROGRAMFILES\Demo'
remember_dir = { root = "HKCU", key = 'Software\Demo', value = "Dir" }
custom_type = false
auto_close = true
details = "none"
skip_valid_directory = true
[[install_type]]
name = "Full"
[[install_type]]
name = "Lean"
)");
  auto image = Load(r);
  const InstallHeader& h = *image->view().install;
  EXPECT_EQ(Text(*image, h.name), "Quolvera Demo");
  EXPECT_EQ(Text(*image, h.caption), "Demo Setup");
  EXPECT_EQ(Text(*image, h.license_text), "Read this");
  // Byte-order mark dropped, CR LF line ends, the euro sign in UTF-8 (the
  // default text form; the ANSI form's 0x80 is in the test of the forms).
  EXPECT_EQ(Text(*image, h.license_data), "Terms\r\nof use \xE2\x82\xAC\r\n");
  EXPECT_EQ(Text(*image, h.components_text), "Pick");
  EXPECT_EQ(Text(*image, h.directory_text), "Where?");
  EXPECT_EQ(Text(*image, h.default_install_dir), "$PROGRAMFILES\\Demo");
  EXPECT_EQ(h.install_dir_root, static_cast<int32_t>(0x80000001u));
  EXPECT_EQ(Text(*image, h.install_dir_key), "Software\\Demo");
  EXPECT_EQ(Text(*image, h.install_dir_value), "Dir");
  EXPECT_EQ(Text(*image, h.install_type_names[0]), "Full");
  EXPECT_EQ(Text(*image, h.install_type_names[1]), "Lean");
  EXPECT_EQ(h.install_type_names[2], -1);
  EXPECT_EQ(h.hide_custom_type, 1);
  EXPECT_EQ(h.silent, 0);
  EXPECT_EQ(h.auto_advance, 1);
  EXPECT_EQ(h.details_mode, 2);
  EXPECT_EQ(h.skip_valid_dir_page, 1);
  EXPECT_EQ(h.uninstaller_icon_block, -1);
  EXPECT_EQ(image->data_header().flags, DH_CHECKSUM);
  // The remembered directory is written by the hidden section 0, which the stub always runs.
  ASSERT_EQ(h.section_count, 1);
  EXPECT_EQ(image->view().sections[0].name, -1);
  EXPECT_EQ(Listing(*image, image->view().sections[0].body),
            (std::vector<std::string>{
                R"(write_reg_value root=HKCU key="Software\Demo" name="Dir" data="$INSTDIR" kind=string)"}));
}

TEST_F(BuilderTest, LicenseAcceptChoosesHowTheLicensePageTakesTheLicense) {
  const std::pair<const char*, int32_t> cases[] = {
      {"", kLicenseAcceptNext},
      {"license_accept = \"next\"\n", kLicenseAcceptNext},
      {"license_accept = \"radio\"\n", kLicenseAcceptRadio},
      {"license_accept = \"checkbox\"\n", kLicenseAcceptCheckBox},
  };
  for (const auto& [line, accept] : cases) {
    SCOPED_TRACE(line);
    auto image = Load(BuildIn(dir_, std::string("[product]\nname = \"P\"\n[wizard]\nlicense_text = \"Terms\"\n") + line));
    EXPECT_EQ(image->platform() >> PLATFORM_LICENSE_SHIFT & kLicenseAcceptMask, accept);
  }
}

// run_after is the first instruction, of a range of its own, which the
// platform word's PLATFORM_RUN_AFTER names; it starts the program as the
// desktop's user and carries the check box's text.
TEST_F(BuilderTest, RunAfterIsTheFirstInstruction) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Run P"},
      {"run_after_text = \"Start P now\"\n", "Start P now"},
  };
  for (const auto& [line, text] : cases) {
    SCOPED_TRACE(text);
    auto image = Load(BuildIn(dir_, std::string("[product]\nname = \"P\"\n[wizard]\nrun_after = '$INSTDIR\\p.exe'\n") + line));
    EXPECT_NE(image->platform() & PLATFORM_RUN_AFTER, 0);
    EXPECT_EQ(FormatInstruction(Disassemble(*image, 0, nullptr)),
              std::string(R"(run_process command="\"$INSTDIR\p.exe\"" wait=false as_desktop_user=true offer=")") + text +
                  "\"");
    // No section runs it.
    for (int32_t i = 0; i < image->view().install->section_count; ++i) EXPECT_GT(image->view().sections[i].body.first, 0);
  }
  EXPECT_EQ(Load(BuildIn(dir_, "[product]\nname = \"P\"\n"))->platform() & PLATFORM_RUN_AFTER, 0);
}

TEST_F(BuilderTest, DefaultsForTextsAndSilentOverride) {
  BuildOptions silent;
  // The manifest says nothing about silence, so the flag can come only from the build options.
  silent.silent = true;
  BuildResult r = BuildIn(dir_,
                          "[product]\nname = \"Tool\"\n[[component]]\nname = \"Core\"\nrequired = true\n"
                          "[[component]]\nname = \"Extra\"\n",
                          silent);
  auto image = Load(r);
  const InstallHeader& h = *image->view().install;
  // A missing caption is the product name with " Setup" added, and a missing install_dir is the
  // name under $PROGRAMFILES.
  EXPECT_EQ(Text(*image, h.caption), "Tool Setup");
  EXPECT_EQ(Text(*image, h.default_install_dir), "$PROGRAMFILES\\Tool");
  EXPECT_NE(h.components_text, -1);  // an optional component is listed
  EXPECT_NE(h.directory_text, -1);
  // Page texts double as switches: no license file was given, so the license heading stays -1
  // instead of getting a default text.
  EXPECT_EQ(h.license_text, -1);
  EXPECT_EQ(h.silent, 1);
  // Silence is recorded twice, in the install header and in the data header's flags, and both
  // places have to agree.
  EXPECT_EQ(image->data_header().flags, DH_CHECKSUM | DH_SILENT);
  // Without an optional component there is no components page.
  auto lone = Load(BuildIn(dir_, "[product]\nname = \"Tool\"\n[[component]]\nname = \"Core\"\nrequired = true\n"));
  EXPECT_EQ(lone->view().install->components_text, -1);
}

// The low bits of a section's flags are its install types, with bit i for the type declared i-th
// from 0: Full is 0x1, Lean 0x2 and Docs 0x4. SECTION_SELECTED is a separate bit for the initial
// state.
TEST_F(BuilderTest, SectionFlagsFromRequiredTypesSelectedAndHidden) {
  BuildResult r = BuildIn(dir_, R"(
[product]
name = "P"
[[install_type]]
name = "Full"
[[install_type]]
name = "Lean"
[[install_type]]
name = "Docs"
[[component]]
name = "Core"
required = true
[[component]]
name = "Docs"
types = ["Full", "Docs"]
[[component]]
name = "Samples"
types = ["Lean"]
[[component]]
name = "Tools"
types = ["Lean"]
selected = true
[[component]]
hidden = true
[[component]]
name = "-"
)");
  auto image = Load(r);
  const ScriptView& v = image->view();
  // Six components give six sections: the first one is required and takes section 0 itself, so no
  // hidden section is put ahead of it.
  ASSERT_EQ(v.install->section_count, 6);
  struct Expected {
    const char* name;
    uint32_t flags;
  };
  // Worked example: the Docs component lists Full and Docs, 0x1 | 0x4 = 0x5. Type 0 is the one in
  // force at the start, so membership in it also sets SECTION_SELECTED. Samples is only in Lean,
  // 0x2, and starts unselected.
  const Expected expected[] = {
      {"Core", SECTION_SELECTED | 0x7},   // required: every type, always selected
      {"Docs", SECTION_SELECTED | 0x5},   // in type 0, so selected as type 0 is
      {"Samples", 0x2},                   // not in type 0
      {"Tools", SECTION_SELECTED | 0x2},  // selected asked for
      {"", SECTION_SELECTED},             // hidden components are always installed
      {"-", 0x0},
  };
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Text(*image, v.sections[i].name), expected[i].name) << i;
    EXPECT_EQ(static_cast<uint32_t>(v.sections[i].flags), expected[i].flags) << i;
  }
  // Without install types every component starts selected.
  auto plain =
      Load(BuildIn(dir_, "[product]\nname = \"P\"\n[[component]]\nname = \"A\"\n[[component]]\nname = \"B\"\n"));
  // Here the first component is optional, so it cannot be section 0. A nameless section is
  // inserted and A and B move to indexes 1 and 2.
  ASSERT_EQ(plain->view().install->section_count, 3);  // a hidden section 0, then A and B
  EXPECT_EQ(plain->view().sections[0].name, -1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<uint32_t>(plain->view().sections[i].flags), SECTION_SELECTED);
}

TEST_F(BuilderTest, FilesEntryInstallsTheTreeWithTimesAndSizes) {
  // The size is just under 3 KB, 3000 / 1024 = 2.93, so that the rounding of required_kb shows.
  dir_.Write("big.bin", std::string(3000, 'x'));
  BuildResult r = BuildIn(dir_, R"(
[product]
name = "P"
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "files"
  recursive = true
  target = '$INSTDIR\app'
  overwrite = "if-newer"
  exclude = ["copy.txt"]
[[component]]
name = "Big"
  [[component.files]]
  source = "big.bin"
  file_time = "none"
[[component]]
name = "Sized"
size_kb = 4096
  [[component.files]]
  source = "big.bin"
  file_time = 2020-01-02T03:04:05Z
)");
  auto image = Load(r);
  const ScriptView& v = image->view();
  std::string time = script::FiletimeName(kMay2024Filetime);
  // All directories are created before the first file is extracted, parents ahead of children,
  // since an extraction needs its folder to exist. File names are relative to the output directory
  // set by the first instruction. The excluded copy.txt appears nowhere. Only the first block
  // offset is fixed at 0; the later ones depend on compressed sizes and are read back from the
  // instructions.
  EXPECT_EQ(Listing(*image, v.sections[0].body),
            (std::vector<std::string>{
                R"(set_output_dir dir="$INSTDIR\app")",
                R"(create_dir dir="$INSTDIR\app\doc")",
                R"(create_dir dir="$INSTDIR\app\doc\api")",
                R"(extract_file overwrite=if-newer name="doc\api\ref.txt" source=@0 file_time=)" + time,
                R"(extract_file overwrite=if-newer name="doc\guide.txt" source=@)" +
                    std::to_string(v.instructions[4].params[2]) + " file_time=" + time,
                R"(extract_file overwrite=if-newer name="readme.txt" source=@)" +
                    std::to_string(v.instructions[5].params[2]) + " file_time=" + time,
            }));
  // The 64-bit time is split over two parameters, the high word in params[3] and the low word in
  // params[4].
  EXPECT_EQ(v.instructions[3].params[3], static_cast<int32_t>(kMay2024Filetime >> 32));
  EXPECT_EQ(v.instructions[3].params[4], static_cast<int32_t>(kMay2024Filetime & 0xFFFFFFFF));
  // 21 + 19 + 16 bytes: one KB, rounded up.
  EXPECT_EQ(v.sections[0].required_kb, 1);
  // The body begins with set_output_dir, so the extraction is the instruction after it.
  const Instruction& big = v.instructions[v.sections[1].body.first + 1];
  // file_time = "none" is stored as -1 in both halves of the time.
  EXPECT_EQ(big.params[3], -1);
  EXPECT_EQ(big.params[4], -1);
  EXPECT_EQ(v.sections[1].required_kb, 3);     // 3000 bytes
  EXPECT_EQ(v.sections[2].required_kb, 4096);  // as given
  const Instruction& fixed = v.instructions[v.sections[2].body.first + 1];
  // Both halves go through uint32_t first. Widening a negative int32_t directly would fill the
  // upper 32 bits with ones, and a low word of 0x80000000 or more would then overwrite the high
  // word in the OR.
  EXPECT_EQ(script::FiletimeName(static_cast<uint64_t>(static_cast<uint32_t>(fixed.params[3])) << 32 |
                                 static_cast<uint32_t>(fixed.params[4])),
            "2020-01-02T03:04:05Z");
  // The same bytes make one block.
  EXPECT_EQ(big.params[2], fixed.params[2]);
}

// Texts beyond Windows-1252 are stored in UTF-8 by default, with the text-form
// tag in the installer's header and in its uninstaller's; text = "ansi" keeps
// the Windows-1252 form, which has no bytes for them.
TEST_F(BuilderTest, UnicodeTextsAreStoredInUtf8WithTheTagUnlessTheFormIsAnsi) {
  dir_.Write("u/说明.txt", "x");
  const std::string product = "Тестовый продукт 試験";
  const std::string rest = "[product]\nname = \"" + product + "\"\n[[component]]\nname = \"Core\"\n" +
                           "  [[component.files]]\n  source = \"u/说明.txt\"\n[uninstaller]\n";
  for (const std::string build : {"", "[build]\ntext = \"utf8\"\n"}) {
    SCOPED_TRACE(build);
    auto image = Load(BuildIn(dir_, build + rest));
    const ScriptView& v = image->view();
    EXPECT_EQ(v.install->text_form, kTextFormUtf8);
    EXPECT_TRUE(image->utf8_texts());
    EXPECT_EQ(Text(*image, v.install->name), product);
    std::string listing;
    for (int32_t i = 0; i < v.install->section_count; ++i) {
      for (const std::string& line : Listing(*image, v.sections[i].body)) listing += line + "\n";
    }
    EXPECT_NE(listing.find(R"(name="说明.txt")"), std::string::npos) << listing;
    auto uninstaller = UninstallerOf(*image);
    EXPECT_EQ(uninstaller->view().uninstall->text_form, kTextFormUtf8);
    EXPECT_EQ(Text(*uninstaller, uninstaller->view().uninstall->name), product);
  }
  try {
    BuildIn(dir_, "[build]\ntext = \"ansi\"\n" + rest);
    ADD_FAILURE() << "the ANSI form took a Cyrillic name";
  } catch (const ManifestError& e) {
    EXPECT_NE(std::string(e.what()).find("test.toml:4:8: 'name': the character Т (U+0422) has no byte in the "
                                         "Windows-1252 code page"),
              std::string::npos)
        << e.what();
  }
  // Latin texts in the ANSI form are Windows-1252 bytes, without the tag.
  dir_.Write("license.txt", "Terms \xE2\x82\xAC\n");
  auto ansi = Load(BuildIn(dir_, "[build]\ntext = \"ansi\"\n[product]\nname = \"Caf\u00e9\"\n[wizard]\n"
                                 "license_file = \"license.txt\"\n[uninstaller]\n"));
  EXPECT_EQ(ansi->view().install->text_form, 0);
  EXPECT_FALSE(ansi->utf8_texts());
  EXPECT_EQ(Text(*ansi, ansi->view().install->name), "Caf\xE9");
  EXPECT_EQ(Text(*ansi, ansi->view().install->license_data), "Terms \x80\r\n");
  EXPECT_EQ(UninstallerOf(*ansi)->view().uninstall->text_form, 0);
}

// Follows the data area from front to back. Each expected offset is the BlockEnd of the block
// before it, so the test proves both the order and that there are no gaps, without knowing
// compressed sizes.
TEST_F(BuilderTest, BlocksFollowTheInstructionsThenIconUninstallerDataAndHeader) {
  BuildResult r = BuildIn(dir_, R"(
[product]
name = "P"
[[component]]
name = "A"
  [[component.files]]
  source = "files/*.txt"
[[component]]
name = "B"
  [[component.registry]]
  root = "HKCU"
  key = 'Software\P'
  name = "Blob"
  binary = "de ad be ef"
[uninstaller]
)");
  auto image = Load(r);
  // The pattern is not recursive, so the files under doc are left out and two files remain, in
  // name order.
  std::vector<InstalledFile> files = FilesOf(*image);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "$INSTDIR\\copy.txt");
  EXPECT_EQ(files[1].path, "$INSTDIR\\readme.txt");
  // copy.txt holds readme.txt's bytes: one block serves both.
  EXPECT_EQ(files[0].block, 0);
  EXPECT_EQ(files[1].block, 0);
  const ScriptView& v = image->view();
  // Component A is optional, so a hidden section 0 precedes it: A is section 1 and B is section 2.
  const Instruction& reg = v.instructions[v.sections[2].body.first];
  ASSERT_EQ(reg.opcode, OP_WRITE_REG_VALUE);
  // Kind 3 is REG_BINARY. For this kind params[3] is the offset of a data block, where a string
  // value would have a text reference.
  EXPECT_EQ(reg.params[4], 3);
  EXPECT_EQ(reg.params[3], image->BlockEnd(0));  // right after the file block
  EXPECT_EQ(image->BlockContent(reg.params[3]), (writer::Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  const InstallHeader& h = *v.install;
  EXPECT_EQ(h.uninstaller_icon_block, image->BlockEnd(reg.params[3]));
  EXPECT_EQ(image->BlockContent(h.uninstaller_icon_block).size(), static_cast<size_t>(kIconImageSize));
  int32_t data = UninstallerDataOffset(*image);
  EXPECT_FALSE(image->Block(data).compressed);  // UninstallerData is stored
  // The header comes after every other block, so its offset is where the uninstaller data ends.
  EXPECT_EQ(image->data_header().header_offset, image->BlockEnd(data));
  // The header block is the last one; then zero padding to the minimum size, and the checksum.
  EXPECT_LE(image->BlockEnd(image->data_header().header_offset), image->data_end());
  auto uninstaller = UninstallerOf(*image);
  ASSERT_TRUE(uninstaller);
  EXPECT_TRUE(uninstaller->is_uninstaller());
  // The default icon is the stub's own image, found where the installer's
  // stub (with the product's resources) holds it.
  std::optional<writer::ResourceLocation> own = writer::FindResource(test::Stub(), writer::kResourceIcon, 1);
  std::optional<writer::ResourceLocation> icon = writer::FindResource(r.installer, writer::kResourceIcon, 1);
  ASSERT_TRUE(own && icon);
  // The offset is compared with the icon's place in the finished installer, because adding product
  // resources can move it from where the bare stub has it. The expected bytes are read from the
  // bare stub at its own offset.
  EXPECT_EQ(h.uninstaller_icon_offset, icon->file_offset);
  EXPECT_EQ(image->BlockContent(h.uninstaller_icon_block),
            writer::Bytes(test::Stub().begin() + own->file_offset,
                          test::Stub().begin() + own->file_offset + kIconImageSize));
}

// An .ico file with one 32 x 32 16-colour image.
std::string IconFile(uint8_t fill) {
  // 744 bytes are a 40-byte bitmap header, 16 palette entries of 4 bytes (64), 32 * 32 pixels at 4
  // bits (512) and a 1-bit mask of the same area (128).
  std::string image(744, static_cast<char>(fill));
  // Header size, width and height. The height is 64 for a 32-pixel icon because a bitmap inside an
  // icon counts the colour image and the mask together.
  const uint32_t header[] = {40, 32, 64};
  std::memcpy(image.data(), header, sizeof header);
  image[12] = 1;  // planes
  image[14] = 4;  // bits per pixel
  image[15] = 0;
  // The explicit length 6 is needed: the literal starts with a NUL and would otherwise give an
  // empty string. The words are reserved 0, type 1 for an icon and an image count of 1.
  std::string file("\0\0\1\0\1\0", 6);
  // The directory entry: width, height and colour count in the first three bytes, then the image's
  // size at byte 8 and its file offset at byte 12.
  std::string entry(16, '\0');
  entry[0] = 32;
  entry[1] = 32;
  entry[2] = 16;
  // The image starts right after the 6-byte file header and the single 16-byte entry, 6 + 16 = 22.
  // The copies below rely on a little-endian host, as the .ico format is little-endian.
  uint32_t size = 744, offset = 22;
  std::memcpy(entry.data() + 8, &size, 4);
  std::memcpy(entry.data() + 12, &offset, 4);
  return file + entry + image;
}

TEST_F(BuilderTest, UninstallerIconComesFromAnIcoFile) {
  dir_.Write("un.ico", IconFile(0x5A));
  auto image = Load(BuildIn(dir_, "[product]\nname = \"P\"\n[uninstaller]\nicon = \"un.ico\"\n"));
  writer::Bytes icon = image->BlockContent(image->view().install->uninstaller_icon_block);
  ASSERT_EQ(icon.size(), 744u);
  EXPECT_EQ(icon[743], 0x5A);
  auto uninstaller = UninstallerOf(*image);  // its checksum was computed with this icon in place
  EXPECT_EQ(uninstaller->file()[static_cast<size_t>(image->view().install->uninstaller_icon_offset) + 743], 0x5A);
  // A file without such an image is the uninstaller's whole icon (carried,
  // see signed_build.h); the slot keeps the image it has without one.
  std::string other = IconFile(1);
  other[22 + 4] = 16;  // its width
  dir_.Write("small.ico", other);
  auto with_other = Load(BuildIn(dir_, "[product]\nname = \"P\"\n[uninstaller]\nicon = \"small.ico\"\n"));
  auto without = Load(BuildIn(dir_, "[product]\nname = \"P\"\n[uninstaller]\n"));
  EXPECT_EQ(with_other->BlockContent(with_other->view().install->uninstaller_icon_block),
            without->BlockContent(without->view().install->uninstaller_icon_block));
}

// Uses each kind of component entry, with several uninstall settings, and compares the complete
// uninstall script. Entries that must leave no undo step matter as much as the others: the run
// command and the file marked "keep" do not appear in the expected list.
TEST_F(BuilderTest, UninstallerUndoesTheEntriesInReverseAndRemovesDirectoriesLast) {
  auto image = Load(BuildIn(dir_, R"(
[product]
name = "P"
[wizard]
remember_dir = { root = "HKLM", key = 'Software\P', value = "Dir" }
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "files/doc"
  recursive = true
  target = '$INSTDIR\doc'
  [[component.directories]]
  path = '$INSTDIR\data'
  [[component.directories]]
  path = '$INSTDIR\cache'
  uninstall = "recursive"
  [[component.registry]]
  root = "HKCU"
  key = 'Software\P'
  name = ""
  string = "x"
  [[component.registry]]
  root = "HKCU"
  key = 'Software\P\Settings'
  name = "Mode"
  dword = 1
  uninstall = "key"
  [[component.ini]]
  file = '$INSTDIR\p.ini'
  section = "Main"
  key = "Lang"
  value = ""
  [[component.shortcuts]]
  path = '$SMPROGRAMS\P\Guide.lnk'
  target = '$INSTDIR\doc\guide.txt'
  [[component.shortcuts]]
  path = '$DESKTOP\P.lnk'
  target = '$INSTDIR\doc\guide.txt'
  [[component.run]]
  command = '"$INSTDIR\setup.exe" /init'
[[component]]
name = "Kept"
  [[component.files]]
  source = "files/readme.txt"
  uninstall = "keep"
[uninstaller]
file = "remove.exe"
register = false
before = [ { op = "add_detail_line", text = "bye" } ]
after = [ { op = "add_detail_line", text = "gone" } ]
)"));
  // The uninstaller is an image of its own with its own strings and instructions, so its
  // references must be resolved through this object and not through the installer's image.
  auto uninstaller = UninstallerOf(*image);
  ASSERT_TRUE(uninstaller);
  EXPECT_EQ(Text(*uninstaller, uninstaller->view().uninstall->name), "P");
  // The before steps come first and the after steps last. Between them the entries are undone from
  // last to first, then the uninstaller's own file is deleted. Directories follow once their
  // installed files are gone, deepest first: doc\api must go before doc, and $INSTDIR comes last.
  // Directories of equal depth keep reverse order, so cache precedes data. Only cache, which asked
  // for it, is removed recursively.
  EXPECT_EQ(Listing(*uninstaller, uninstaller->view().uninstall->body),
            (std::vector<std::string>{
                R"(add_detail_line text="bye")",
                R"(delete_reg root=HKLM key="Software\P" name="Dir" only_if_no_subkeys=false)",
                R"(delete_files path="$DESKTOP\P.lnk" reboot=false)",
                R"(delete_files path="$SMPROGRAMS\P\Guide.lnk" reboot=false)",
                R"(write_ini section="Main" key="Lang" value=none file="$INSTDIR\p.ini")",
                R"(delete_reg root=HKCU key="Software\P\Settings" name=none only_if_no_subkeys=false)",
                R"(delete_reg root=HKCU key="Software\P" name="" only_if_no_subkeys=false)",
                R"(delete_files path="$INSTDIR\doc\guide.txt" reboot=true)",
                R"(delete_files path="$INSTDIR\doc\api\ref.txt" reboot=true)",
                R"(delete_files path="$INSTDIR\remove.exe" reboot=true)",
                R"(remove_dir dir="$INSTDIR\doc\api" recursive=false)",
                R"(remove_dir dir="$SMPROGRAMS\P" recursive=false)",
                R"(remove_dir dir="$INSTDIR\cache" recursive=true)",
                R"(remove_dir dir="$INSTDIR\data" recursive=false)",
                R"(remove_dir dir="$INSTDIR\doc" recursive=false)",
                R"(remove_dir dir="$INSTDIR" recursive=false)",
                R"(add_detail_line text="gone")",
            }));
  // The empty name of the default value is -2 (-1 would delete the key), the
  // empty INI value a stored empty text (a negative one would delete the key).
  const Instruction& del = uninstaller->view().instructions[6];
  EXPECT_EQ(del.params[2], -2);
  const ScriptView& v = image->view();
  // The install body is searched by opcode because the position of write_ini depends on how many
  // instructions the earlier entries make.
  for (int32_t i = v.sections[0].body.first; i < v.sections[0].body.end; ++i) {
    if (v.instructions[i].opcode == OP_WRITE_INI) {
      EXPECT_GE(v.instructions[i].params[2], 0);
      EXPECT_EQ(Text(*image, v.instructions[i].params[2]), "");
    }
  }
  // The shortcut's new folder is created before it; the desktop is not.
  std::vector<std::string> install = Listing(*image, v.sections[0].body);
  // Checked before the next line uses the iterator, since at + 1 is meaningless if the folder's
  // creation was not found.
  auto at = std::find(install.begin(), install.end(), R"(create_dir dir="$SMPROGRAMS\P")");
  ASSERT_NE(at, install.end());
  EXPECT_EQ((at + 1)->rfind("create_shortcut path=\"$SMPROGRAMS\\P\\Guide.lnk\"", 0), 0u);
  // $DESKTOP is a folder that Windows provides, so neither a create_dir nor, in the list above, a
  // remove_dir is made for it.
  EXPECT_EQ(std::count(install.begin(), install.end(), R"(create_dir dir="$DESKTOP")"), 0);
}

// An environment entry of the product's scope; appending notes in the
// record that the part was added (the stub passes over that step when the
// part was there), and the uninstall takes the part out only then.
TEST_F(BuilderTest, EnvironmentEntriesFollowTheScopeAndUndoOnlyWhatTheyAdded) {
  struct Case {
    const char* scope;
    const char* action;
    std::vector<std::string> install, uninstall;
  };
  const std::string user_key = R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\P\Files)";
  const std::string machine_env = R"(SYSTEM\CurrentControlSet\Control\Session Manager\Environment)";
  const std::string mark = EnvironmentMarkName("Environment", "PATH", "$INSTDIR\\bin");
  const Case cases[] = {
      {"user",
       "append",
       {R"(change_environment root=HKCU key="Environment" name="PATH" part="$INSTDIR\bin" action=append)",
        "write_reg_value root=HKCU key=\"" + user_key + "\" name=\"" + mark + "\" data=\"1\" kind=string"},
       {"read_reg_string var=$OUTDIR root=HKCU key=\"" + user_key + "\" name=\"" + mark + "\"",
        "delete_reg root=HKCU key=\"" + user_key + "\" name=\"" + mark + "\" only_if_no_subkeys=false",
        R"(compare_text a="$OUTDIR" b="1" if_equal=+0 (-> 3) if_different=+1 (-> 4))",
        R"(change_environment root=HKCU key="Environment" name="PATH" part="$INSTDIR\bin" action=remove)"}},
      {"machine",
       "set",
       {"change_environment root=HKLM key=\"" + machine_env + R"(" name="PATH" part="$INSTDIR\bin" action=set)"},
       {"change_environment root=HKLM key=\"" + machine_env + R"(" name="PATH" part="$INSTDIR\bin" action=remove)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    auto image = Load(BuildIn(dir_, std::string("[product]\nname = \"P\"\nscope = \"") + c.scope +
                                        "\"\n[[component]]\nname = \"Core\"\nrequired = true\n"
                                        "  [[component.environment]]\n  name = \"PATH\"\n  value = '$INSTDIR\\bin'\n"
                                        "  action = \"" + c.action + "\"\n[uninstaller]\n"));
    std::vector<std::string> install = Listing(*image, image->view().sections[0].body);
    ASSERT_GE(install.size(), c.install.size());
    EXPECT_EQ(std::vector<std::string>(install.begin(), install.begin() + c.install.size()), c.install);
    auto uninstaller = UninstallerOf(*image);
    ASSERT_TRUE(uninstaller);
    std::vector<std::string> uninstall = Listing(*uninstaller, uninstaller->view().uninstall->body);
    ASSERT_GE(uninstall.size(), c.uninstall.size());
    EXPECT_EQ(std::vector<std::string>(uninstall.begin(), uninstall.begin() + c.uninstall.size()), c.uninstall);
  }
}

// A file type and a protocol are registry values under the scope's
// Software\Classes; the uninstall removes the program's class and the
// protocol, and the extension's value only while it still names the class.
TEST_F(BuilderTest, FileTypesAndProtocolsAreClassesKeysTheUninstallRemovesWhileTheyAreTheProducts) {
  auto image = Load(BuildIn(dir_, R"(
[product]
name = "P"
scope = "user"
[[component]]
name = "Core"
required = true
  [[component.file_type]]
  extension = ".qd"
  prog_id = "P.Doc"
  description = "P document"
  open = '"$INSTDIR\p.exe" "%1"'
  [[component.protocol]]
  scheme = "pq"
  command = '"$INSTDIR\p.exe" "%1"'
[uninstaller]
register = false
)"));
  EXPECT_EQ(Listing(*image, image->view().sections[0].body),
            (std::vector<std::string>{
                R"(write_reg_value root=HKCU key="Software\Classes\P.Doc" name="" data="P document" kind=string)",
                R"(write_reg_value root=HKCU key="Software\Classes\P.Doc\shell\open\command" name="" data="\"$INSTDIR\p.exe\" \"%1\"" kind=string)",
                R"(write_reg_value root=HKCU key="Software\Classes\.qd" name="" data="P.Doc" kind=string)",
                R"(write_reg_value root=HKCU key="Software\Classes\.qd\OpenWithProgids" name="P.Doc" data="" kind=string)",
                "notify_associations",
                R"(write_reg_value root=HKCU key="Software\Classes\pq" name="" data="URL:pq" kind=string)",
                R"(write_reg_value root=HKCU key="Software\Classes\pq" name="URL Protocol" data="" kind=string)",
                R"(write_reg_value root=HKCU key="Software\Classes\pq\shell\open\command" name="" data="\"$INSTDIR\p.exe\" \"%1\"" kind=string)",
                "notify_associations",
            }));
  auto uninstaller = UninstallerOf(*image);
  ASSERT_TRUE(uninstaller);
  std::vector<std::string> uninstall = Listing(*uninstaller, uninstaller->view().uninstall->body);
  const std::vector<std::string> expected = {
      R"(read_reg_string var=$OUTDIR root=HKCU key="Software\Classes\pq\shell\open\command" name="")",
      R"(compare_text a="$OUTDIR" b="\"$INSTDIR\p.exe\" \"%1\"" if_equal=+0 (-> 2) if_different=+1 (-> 3))",
      R"(delete_reg root=HKCU key="Software\Classes\pq" name=none only_if_no_subkeys=false)",
      "notify_associations",
      R"(read_reg_string var=$OUTDIR root=HKCU key="Software\Classes\.qd" name="")",
      R"(compare_text a="$OUTDIR" b="P.Doc" if_equal=+0 (-> 6) if_different=+1 (-> 7))",
      R"(delete_reg root=HKCU key="Software\Classes\.qd" name="" only_if_no_subkeys=false)",
      R"(delete_reg root=HKCU key="Software\Classes\.qd\OpenWithProgids" name="P.Doc" only_if_no_subkeys=false)",
      R"(delete_reg root=HKCU key="Software\Classes\P.Doc" name=none only_if_no_subkeys=false)",
      "notify_associations",
  };
  ASSERT_GE(uninstall.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(uninstall.begin(), uninstall.begin() + expected.size()), expected);
}

// The entries name the same folders again in different ways and in different letter case, to check
// that each component remembers what it has already created.
TEST_F(BuilderTest, DirectoriesAreCreatedOncePerComponent) {
  auto image = Load(BuildIn(dir_, R"(
[product]
name = "P"
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "files/readme.txt"
  target = '$INSTDIR\links'
  [[component.shortcuts]]
  path = '$INSTDIR\links\a.lnk'
  target = 'x'
  [[component.shortcuts]]
  path = '$SMPROGRAMS\P\b.lnk'
  target = 'x'
  [[component.shortcuts]]
  path = '$SMPROGRAMS\p\c.lnk'
  target = 'x'
  [[component.directories]]
  path = '$INSTDIR\Links'
[[component]]
name = "Other"
  [[component.shortcuts]]
  path = '$SMPROGRAMS\P\d.lnk'
  target = 'x'
)"));
  const ScriptView& v = image->view();
  // Collects the paths of the create_dir instructions in a range, in order. set_output_dir is not
  // counted, even though it makes its directory available as well.
  auto creates = [&](InstructionRange r) {
    std::vector<std::string> dirs;
    for (int32_t i = r.first; i < r.end; ++i) {
      if (v.instructions[i].opcode == OP_CREATE_DIR) dirs.push_back(Text(*image, v.instructions[i].params[0]));
    }
    return dirs;
  };
  // The output directory exists once set; names differ only in case are one directory.
  EXPECT_EQ(creates(v.sections[0].body), (std::vector<std::string>{"$SMPROGRAMS\\P"}));
  // Another component may run without the first: it creates what it needs itself.
  EXPECT_EQ(creates(v.sections[1].body), (std::vector<std::string>{"$SMPROGRAMS\\P"}));
}

// Checks the flat layout of the instruction table: hidden section, hooks in turn, then the
// subroutines that are called. Each range is followed by one end record that does not belong to
// it, so a range's successor starts at its end plus one.
TEST_F(BuilderTest, LabelsSubroutinesAndHooks) {
  auto image = Load(BuildIn(dir_, R"(
[product]
name = "P"
[subroutines]
greet = [ { op = "add_detail_line", text = "hi" }, { op = "call_range", subroutine = "inner" } ]
inner = [ { op = "sleep", ms = 1 } ]
[hooks]
init = [
  { op = "if_errors", if_errors = "failed", label = "top" },
  { op = "call_range", subroutine = "greet" },
  { op = "jump", target = ".end" },
  { op = "abort", text = "stop", label = "failed" },
  { op = "jump", target = "top" },
]
success = [ { op = "call_range", subroutine = "greet" } ]
[uninstaller]
register = false
after = [ { op = "call_range", subroutine = "inner" } ]
)"));
  const ScriptView& v = image->view();
  const InstallHeader& h = *v.install;
  // Hidden section 0 [0,0) and its end record at 0, init [1,6) and 6,
  // success [7,8) and 8, then greet [9,11) and inner [12,13).
  EXPECT_EQ(h.init_hook.first, 1);
  EXPECT_EQ(h.init_hook.end, 6);
  EXPECT_EQ(h.success_hook.first, 7);
  // A hook that the manifest does not give has -1 for both bounds, which tells it apart from an
  // empty range.
  EXPECT_EQ(h.failure_hook.first, -1);
  EXPECT_EQ(h.failure_hook.end, -1);
  // Jump distances count from the instruction after the jump, hence the + 1 in each calculation. A
  // distance of 0 simply goes on to the next instruction.
  EXPECT_EQ(v.instructions[1].params[0], 2);  // to "failed" at 4: 4 - (1 + 1)
  // Unlike jumps, call_range holds absolute bounds, so its parameters are the subroutine's first
  // index and its end.
  EXPECT_EQ(v.instructions[2].params[0], 9);  // greet
  EXPECT_EQ(v.instructions[2].params[1], 11);
  EXPECT_EQ(v.instructions[3].params[0], 2);   // .end is 6: 6 - (3 + 1)
  EXPECT_EQ(v.instructions[5].params[0], -5);  // back to "top" at 1
  EXPECT_EQ(v.instructions[7].params[0], 9);   // the same greet, laid out once
  EXPECT_EQ(v.instructions[10].opcode, OP_CALL_RANGE);
  // greet calls inner, which nothing else in the installer calls, so subroutines reached only
  // through other subroutines are laid out as well.
  EXPECT_EQ(v.instructions[10].params[0], 12);
  EXPECT_EQ(v.instructions[10].params[1], 13);
  // Index 13 is inner's end record, so the table has 14 entries; a second copy of greet or inner
  // would raise the count.
  EXPECT_EQ(v.instruction_count, 14);
  for (int32_t end : {0, 6, 8, 11, 13}) EXPECT_EQ(v.instructions[end].opcode, OP_INVALID) << end;
  // The uninstaller gets its own copy of what it calls.
  auto u = UninstallerOf(*image);
  const ScriptView& uv = u->view();
  // The after step is the last one in the uninstall body, so the call sits just before the body's
  // end.
  int32_t call = uv.uninstall->body.end - 1;
  ASSERT_EQ(uv.instructions[call].opcode, OP_CALL_RANGE);
  // The body's end record is at body.end, and the copied subroutine starts right behind it. The
  // index is the uninstaller's own and has no relation to the 12 that inner has in the installer.
  EXPECT_EQ(uv.instructions[call].params[0], uv.uninstall->body.end + 1);
  EXPECT_EQ(uv.instructions[uv.instructions[call].params[0]].opcode, OP_SLEEP);
}

// Every op of the instruction set, written as a step and shown again by the
// disassembler under the same names.
TEST_F(BuilderTest, EveryOpReadsAndDisassemblesUnderItsNames) {
  test::SetFileTime(dir_ / "files/readme.txt", kMay2024);
  struct Case {
    const char* step;
    const char* listing;
  };
  const Case cases[] = {
      {R"({ op = "jump", target = 3 })", "jump target=+3 (-> 5)"},
      {R"({ op = "add_detail_line", text = "hello" })", R"(add_detail_line text="hello")"},
      {R"({ op = "set_output_dir", dir = '$INSTDIR\sub' })", R"(set_output_dir dir="$INSTDIR\sub")"},
      {R"({ op = "create_dir", dir = '$INSTDIR\d' })", R"(create_dir dir="$INSTDIR\d")"},
      {R"({ op = "extract_file", source = "files/readme.txt" })",
       R"(extract_file overwrite=always name="readme.txt" source=@0 file_time=2024-05-01T12:00:00Z)"},
      {R"({ op = "extract_file", source = "files/readme.txt", name = "r.txt", overwrite = "never", file_time = "none" })",
       R"(extract_file overwrite=never name="r.txt" source=@0 file_time=none)"},
      {R"({ op = "run_process", command = '"$INSTDIR\x.exe" /s', wait = true })",
       R"(run_process command="\"$INSTDIR\x.exe\" /s" wait=true)"},
      {R"({ op = "run_process", command = '"$INSTDIR\x.exe"', as_desktop_user = true, offer = "Run X" })",
       R"(run_process command="\"$INSTDIR\x.exe\"" wait=false as_desktop_user=true offer="Run X")"},
      {R"({ op = "shell_open", verb = "open", file = '$INSTDIR\readme.txt', show = "maximized" })",
       R"(shell_open verb="open" file="$INSTDIR\readme.txt" parameters="" show=maximized)"},
      {R"({ op = "write_reg_value", root = "HKCU", key = 'Software\Q', name = "Path", data = '$INSTDIR' })",
       R"(write_reg_value root=HKCU key="Software\Q" name="Path" data="$INSTDIR" kind=string)"},
      {R"({ op = "write_reg_value", root = "HKLM", key = 'Software\Q', name = "N", data = -1 })",
       R"(write_reg_value root=HKLM key="Software\Q" name="N" data=-1 kind=dword)"},
      {R"({ op = "write_reg_value", root = "HKLM", key = 'K', data = "01 ff", kind = "binary" })",
       R"(write_reg_value root=HKLM key="K" name="" data=@0 [01 ff] kind=binary)"},
      {R"({ op = "delete_reg", root = "HKLM", key = 'Software\Q' })",
       R"(delete_reg root=HKLM key="Software\Q" name=none only_if_no_subkeys=false)"},
      {R"({ op = "delete_reg", root = "HKU", key = 'K', name = "", only_if_no_subkeys = true })",
       R"(delete_reg root=HKU key="K" name="" only_if_no_subkeys=true)"},
      {R"({ op = "write_ini", section = "S", key = "K", value = "", file = '$INSTDIR\a.ini' })",
       R"(write_ini section="S" key="K" value="" file="$INSTDIR\a.ini")"},
      {R"({ op = "write_ini", section = "S", file = 'a.ini' })",
       R"(write_ini section="S" key=none value=none file="a.ini")"},
      {R"({ op = "create_shortcut", path = '$DESKTOP\Q.lnk', target = '$INSTDIR\q.exe', icon_index = 3, show = "maximized", hotkey = "Ctrl+Alt+K" })",
       R"(create_shortcut path="$DESKTOP\Q.lnk" target="$INSTDIR\q.exe" arguments="" icon="" icon_index=3 show=maximized hotkey=Ctrl+Alt+K)"},
      {R"({ op = "delete_files", path = '$INSTDIR\*.tmp', reboot = true })",
       R"(delete_files path="$INSTDIR\*.tmp" reboot=true)"},
      {R"({ op = "find_window", mode = "ask", window = "QWindow", message = "Close it", jump = 2 })",
       R"(find_window mode=ask window="QWindow" message="Close it" by_title=false jump=+2 (-> 4))"},
      {R"({ op = "message_box", style = ["yes-no", "icon-question"], text = "Sure?", button = "no", jump = ".end" })",
       R"(message_box style=yes-no|icon-question text="Sure?" button=no jump=+0 (-> 2))"},
      {R"({ op = "remove_dir", dir = '$INSTDIR', recursive = true })", R"(remove_dir dir="$INSTDIR" recursive=true)"},
      {R"({ op = "remove_dir", dir = '$OUTDIR', guarded = true })",
       R"(remove_dir dir="$OUTDIR" recursive=false guarded=true)"},
      {R"({ op = "delete_files", path = '$OUTDIR', reboot = true, guarded = true })",
       R"(delete_files path="$OUTDIR" reboot=true guarded=true)"},
      {R"({ op = "copy_files", source = '$EXEDIR\data\*', destination = '$INSTDIR\data' })",
       R"(copy_files source="$EXEDIR\data\*" destination="$INSTDIR\data")"},
      {R"({ op = "sleep", ms = 250 })", "sleep ms=250"},
      {R"({ op = "bring_to_front" })", "bring_to_front"},
      {R"({ op = "hide_window" })", "hide_window"},
      {R"({ op = "if_file_exists", path = '$INSTDIR\x', if_exists = 1, if_missing = -1 })",
       R"(if_file_exists path="$INSTDIR\x" if_exists=+1 (-> 3) if_missing=-1 (-> 1))"},
      {R"({ op = "rename", from = '$INSTDIR\a', to = '$INSTDIR\b', reboot = true })",
       R"(rename from="$INSTDIR\a" to="$INSTDIR\b" reboot=true)"},
      {R"({ op = "set_attributes", path = '$INSTDIR\a', attributes = ["readonly", "hidden"] })",
       R"(set_attributes path="$INSTDIR\a" attributes=readonly|hidden)"},
      {R"({ op = "abort", text = "Stopped at $INSTDIR" })", R"(abort text="Stopped at $INSTDIR")"},
      {R"({ op = "set_details_view", show = true })", "set_details_view show=true"},
      {R"({ op = "if_errors", if_errors = 2, new_count = 0 })",
       "if_errors if_errors=+2 (-> 4) if_none=+0 (-> 2) new_count=0"},
      {R"({ op = "set_var", var = "$3", text = '$INSTDIR\bin', max_length = 10 })",
       R"(set_var var=$3 text="$INSTDIR\bin" max_length=10 created_dir=false)"},
      {R"({ op = "set_var", var = "$OUTDIR", created_dir = true })",
       R"(set_var var=$OUTDIR text="" max_length=0 created_dir=true)"},
      {R"({ op = "read_reg_string", var = "$OUTDIR", root = "HKLM", key = 'Software\Q', name = "Dir" })",
       R"(read_reg_string var=$OUTDIR root=HKLM key="Software\Q" name="Dir")"},
      {R"({ op = "read_ini", var = "$0", section = "S", key = "K", file = '$INSTDIR\a.ini' })",
       R"(read_ini var=$0 section="S" key="K" file="$INSTDIR\a.ini")"},
      {R"({ op = "compare_text", a = "$0", b = "yes", if_equal = 1 })",
       R"(compare_text a="$0" b="yes" if_equal=+1 (-> 3) if_different=+0 (-> 2))"},
      {R"({ op = "call_range", subroutine = "sub" })", "call_range subroutine=[3, 4)"},
      {R"({ op = "get_module_path", var = "$1", module = "kernel32.dll" })",
       R"(get_module_path var=$1 module="kernel32.dll")"},
      {R"({ op = "compare_versions", version_a = "1.2.0.0", file_b = '$INSTDIR\q.exe', if_newer = 1, if_older = 2 })",
       R"(compare_versions version_a=1.2.0.0 file_b="$INSTDIR\q.exe" if_newer=+1 (-> 3) if_older=+2 (-> 4))"},
      {R"({ op = "compare_versions", file_a = '$INSTDIR\a.dll', file_b = '$SYSDIR\a.dll' })",
       R"(compare_versions file_a="$INSTDIR\a.dll" file_b="$SYSDIR\a.dll" if_newer=+0 (-> 2) if_older=+0 (-> 2))"},
      {R"({ op = "compare_file_times", time_a = 2024-05-01T12:00:00Z, file_b = '$INSTDIR\q.exe', if_older = 1 })",
       R"(compare_file_times time_a=2024-05-01T12:00:00Z file_b="$INSTDIR\q.exe" if_newer=+0 (-> 2) if_older=+1 (-> 3))"},
      {R"({ op = "change_environment", root = "HKCU", key = 'Environment', name = "PATH", part = '$INSTDIR\bin' })",
       R"(change_environment root=HKCU key="Environment" name="PATH" part="$INSTDIR\bin" action=append)"},
      {R"({ op = "change_environment", root = "HKLM", key = 'K', name = "V", part = "x", action = "remove" })",
       R"(change_environment root=HKLM key="K" name="V" part="x" action=remove)"},
      {R"({ op = "notify_associations" })", "notify_associations"},
      {R"({ op = "raw", opcode = 8, params = [1, 2, 3] })", "invalid opcode=8 1 2 3 0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // Hidden section 0 is [0,0) with its end record at 0; the step is at 1.
    auto image = Load(BuildIn(dir_, std::string("[product]\nname = \"P\"\n[subroutines]\nsub = [ { op = \"sleep\", "
                                                "ms = 1 } ]\n[hooks]\ninit = [ ") +
                                        c.step + " ]\n"));
    std::string listing = FormatInstruction(Disassemble(*image, 1, nullptr));
    EXPECT_EQ(listing, c.listing);
  }
}

// The listing test would still pass if the encoder and the disassembler shared a wrong layout, so
// this one compares the raw parameter words with fixed numbers.
TEST_F(BuilderTest, PackedWordsHaveTheirKnownLayout) {
  auto image = Load(BuildIn(dir_, R"(
[product]
name = "P"
[hooks]
init = [
  { op = "create_shortcut", path = 'a.lnk', target = 'b', icon_index = 3, show = "maximized", hotkey = "Ctrl+Alt+K" },
  { op = "compare_versions", version_a = "1.2.0.0", file_b = 'q.exe' },
  { op = "compare_file_times", time_a = 2024-05-01T12:00:00Z, file_b = 'q.exe' },
  { op = "message_box", style = ["ok-cancel", "icon-warning", "topmost"], text = "x" },
]
)"));
  // Index 0 is the end record of the empty hidden section, so the four steps are at indexes 1 to
  // 4.
  const Instruction* ins = image->view().instructions;
  // 0x064B is the hot key: modifiers 0x06 for Ctrl (2) plus Alt (4), and key code 0x4B for K. The
  // next byte, 0x03, is the maximized show command and the last byte, 0x03, is the icon index.
  EXPECT_EQ(static_cast<uint32_t>(ins[1].params[4]), 0x064B0303u);  // hot key, show command, icon index
  EXPECT_EQ(ins[2].params[0], 0);                                   // version low word
  // The four version parts are 16 bits each: 1.2 makes the high word (1 << 16) | 2 = 0x00010002,
  // and 0.0 makes the low word 0.
  EXPECT_EQ(ins[2].params[4], 0x00010002);                          // major 1, minor 2
  // The top bit of params[1] is a flag, set here where version_a is a literal version and not a
  // file. The other 31 bits are the text reference of file_b, so the flag has to be masked off
  // before the text is looked up.
  EXPECT_EQ(static_cast<uint32_t>(ins[2].params[1]) & 0x80000000u, 0x80000000u);
  EXPECT_EQ(image->Text(ins[2].params[1] & 0x7FFFFFFF), std::string("q.exe"));
  // A literal time is split in the same way as a version, with the low word in params[0] and the
  // high word in params[4].
  EXPECT_EQ(static_cast<uint32_t>(ins[3].params[0]), static_cast<uint32_t>(kMay2024Filetime));
  EXPECT_EQ(static_cast<uint32_t>(ins[3].params[4]), static_cast<uint32_t>(kMay2024Filetime >> 32));
  // These are the Win32 MessageBox bits: MB_OKCANCEL 0x1, MB_ICONWARNING 0x30 and MB_TOPMOST
  // 0x40000, which add up to 0x40031.
  EXPECT_EQ(ins[4].params[0], 0x40031);
}

TEST_F(BuilderTest, TheSameInputsGiveTheSameBytes) {
  // A file of 200004 bytes among very short ones gives the parallel jobs unequal work, so they are
  // likely to finish in a different order from the one they started in.
  dir_.Write("files/noise.bin", std::string(200000, '\0') + "tail");
  const char* manifest = R"(
[product]
name = "P"
[[component]]
name = "All"
  [[component.files]]
  source = "files"
  recursive = true
[uninstaller]
)";
  BuildOptions one, many;
  one.jobs = 1;
  many.jobs = 8;
  BuildResult a = BuildIn(dir_, manifest, one);
  BuildResult b = BuildIn(dir_, manifest, many);
  // The order of the blocks and their offsets must not depend on which job finishes first, so one
  // job and eight have to give identical files.
  EXPECT_EQ(a.installer, b.installer);
  // A file's time is part of the installer: touching it changes the bytes.
  test::SetFileTime(dir_ / "files/readme.txt", kMay2024 + 1);
  EXPECT_NE(BuildIn(dir_, manifest, one).installer, a.installer);
  // The compressors differ, each is deterministic.
  for (writer::Compression c : {writer::Compression::kNone, writer::Compression::kZlib, writer::Compression::kZopfli}) {
    BuildOptions o;
    o.compression = c;
    // Zopfli's running time grows with its iterations, and a single one is enough to compare two
    // runs.
    o.zopfli_iterations = 1;
    EXPECT_EQ(BuildIn(dir_, manifest, o).installer, BuildIn(dir_, manifest, o).installer);
  }
}

// An LZMA build: each component's files in a solid block of its own, the
// files extracted by extension and then name in the block's order, equal
// contents of one component stored once, a PE file marked for the x86
// converter, the same bytes at any -j, and solid = false one stream per file.
TEST_F(BuilderTest, LzmaPutsEachComponentsFilesInASolidBlockInTheOrderTheyAreExtracted) {
  std::string pe(4096, 'x');
  pe.replace(0, 2, "MZ");
  pe.replace(60, 4, std::string("\x80\0\0\0", 4));  // e_lfanew 128
  pe.replace(128, 6, std::string("PE\0\0\x4C\x01", 6));
  dir_.Write("files/tool.exe", pe);
  dir_.Write("more/b.txt", "b");
  dir_.Write("more/a.dat", "a");
  const std::string manifest = R"(
[product]
name = "P"
[build]
compression = "lzma"
[[component]]
name = "A"
  [[component.files]]
  source = "files"
  recursive = true
  [[component.registry]]
  root = "HKCU"
  key = 'Software\P'
  name = "Blob"
  binary = "de ad be ef de ad be ef de ad be ef de ad be ef de ad be ef de ad be ef de ad be ef de ad be ef de ad be ef de ad be ef de ad be ef de ad be ef de ad be ef de ad be ef de ad be ef de ad be ef"
[[component]]
name = "B"
  [[component.files]]
  source = "more"
  recursive = true
[uninstaller]
)";
  BuildOptions one;
  one.jobs = 1;
  BuildResult r = BuildIn(dir_, manifest, one);
  auto image = Load(r);
  EXPECT_TRUE(image->data_header().flags & DH_LZMA);
  std::vector<InstalledFile> files = FilesOf(*image);
  std::vector<std::string> names;
  for (const InstalledFile& f : files) names.push_back(f.name);
  const std::vector<std::string> expected = {"tool.exe", "copy.txt", "doc\\api\\ref.txt", "doc\\guide.txt",
                                             "readme.txt", "a.dat", "b.txt"};
  EXPECT_EQ(names, expected);
  // Each reference's three numbers in as few bytes as they take: the block's
  // data offset, the file's offset in it (0 to 4 KB here: one or two bytes)
  // and its size (with the x86 bit, two bytes).
  auto reference_in = [](const auto& installer, int32_t data_offset) {
    const uint8_t* at = installer.file().data() + installer.data_base() + data_offset;
    uint32_t word;
    std::memcpy(&word, at, 4);
    EXPECT_EQ(word & BLOCK_SOLID_REFERENCE, BLOCK_SOLID_REFERENCE);
    const int32_t length = static_cast<int32_t>(word & kLzmaLengthMask);
    EXPECT_LE(length, 1 + 2 + 2 + 2);
    SolidReference ref{};
    EXPECT_TRUE(DecodeSolidReference(at + 4, length, &ref)) << length;
    return ref;
  };
  std::vector<SolidReference> refs;
  for (const InstalledFile& f : files) refs.push_back(reference_in(*image, f.block));
  EXPECT_EQ(files[1].block, files[4].block) << "copy.txt holds readme.txt's bytes";
  EXPECT_EQ(refs[0].size, 4096u | SOLID_X86);
  EXPECT_EQ(refs[1].size & SOLID_X86, 0u);
  // Component A's files lie one after another in one block, B's in another.
  uint32_t next = 0;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(refs[i].block, refs[0].block);
    EXPECT_EQ(refs[i].offset, next) << names[i];
    next += refs[i].size & ~SOLID_X86;
  }
  EXPECT_NE(refs[5].block, refs[0].block);
  EXPECT_EQ(refs[6].block, refs[5].block);
  EXPECT_EQ(refs[6].offset, 1u);
  // Every file reads back whole.
  EXPECT_EQ(image->BlockContent(files[0].block), writer::Bytes(pe.begin(), pe.end()));
  const std::string ref_text = "files/doc/api/ref.txt";
  EXPECT_EQ(image->BlockContent(files[2].block), writer::Bytes(ref_text.begin(), ref_text.end()));
  // The raw registry value is stored: reading it between two files leaves
  // the stub's decoder where it is.
  const ScriptView& v = image->view();
  int32_t value_block = -1;
  for (int32_t i = 0; i < v.instruction_count; ++i) {
    if (v.instructions[i].opcode == OP_WRITE_REG_VALUE && v.instructions[i].params[4] == 3) {
      value_block = v.instructions[i].params[3];
    }
  }
  ASSERT_GE(value_block, 0);
  EXPECT_FALSE(image->Block(value_block).compressed);
  writer::Bytes value;
  for (int i = 0; i < 16; ++i) value.insert(value.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  EXPECT_EQ(image->BlockContent(value_block), value);
  BuildOptions many;
  many.jobs = 8;
  EXPECT_EQ(BuildIn(dir_, manifest, many).installer, r.installer);
  // inspect names the streams (two solid blocks, the icon, the header), the
  // six references (the copy shares one) and what extracting takes: the
  // largest dictionary (64 KB, the smallest the encoder uses) and beside it
  // the decoder's 32 KB and two areas of 64 KB.
  const std::string text = InspectText(*image, "setup.exe");
  EXPECT_NE(text.find("flags checksum lzma,"), std::string::npos) << text;
  EXPECT_NE(text.find("  compression         4 LZMA streams, 6 files in solid blocks, largest dictionary 64 KB; "
                      "memory while extracting 224 KB\n"),
            std::string::npos)
      << text;

  std::string separate = manifest;
  separate.replace(separate.find("compression = \"lzma\""), 20, "compression = \"lzma\"\nsolid = false");
  auto apart = Load(BuildIn(dir_, separate, one));
  std::set<int32_t> apart_blocks;
  for (const InstalledFile& f : FilesOf(*apart)) {
    const SolidReference ref = reference_in(*apart, f.block);
    EXPECT_EQ(ref.offset, 0u);
    apart_blocks.insert(ref.block);
  }
  EXPECT_EQ(apart_blocks.size(), 6u) << "one stream per distinct file";
}

// A solid block over the chunk size is coded in chunks on all threads: the
// same bytes at -j 1, 4 and 15, each file read back whole across the chunk
// boundaries, and within a few percent of the content coded as one chunk.
TEST_F(BuilderTest, LzmaBlocksInChunksAreTheSameAtAnyJobs) {
  std::string text;
  uint32_t x = 1;
  const size_t chunk = writer::LzmaChunkSize(8u << 20);
  ASSERT_EQ(chunk, 2u << 20);
  while (text.size() < chunk * 2 + chunk / 2) {
    x = x * 1103515245u + 12345u;
    text += "line " + std::to_string((x >> 8) % 5000) + " of the notes\r\n";
  }
  const size_t third = text.size() / 3;
  dir_.Write("big/a.txt", text.substr(0, third));
  dir_.Write("big/b.txt", text.substr(third, third));
  dir_.Write("big/c.txt", text.substr(2 * third));
  const char* manifest = R"(
[product]
name = "P"
[build]
compression = "lzma"
dictionary = "8M"
[[component]]
name = "All"
  [[component.files]]
  source = "big"
  recursive = true
)";
  BuildOptions options;
  options.jobs = 1;
  const BuildResult serial = BuildIn(dir_, manifest, options);
  for (int jobs : {4, 15}) {
    options.jobs = jobs;
    EXPECT_EQ(BuildIn(dir_, manifest, options).installer, serial.installer) << jobs;
  }
  auto image = Load(serial);
  std::vector<InstalledFile> files = FilesOf(*image);
  ASSERT_EQ(files.size(), 3u);
  std::string back;
  for (const InstalledFile& f : files) {
    const writer::Bytes bytes = image->BlockContent(f.block);
    back.append(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(back, text);
  const writer::Bytes content(text.begin(), text.end());
  const size_t one_chunk = writer::CompressLzma(content, 32u << 20, {3, 0, 0}).size();
  EXPECT_LT(serial.installer.size(), one_chunk + one_chunk / 50 + 64 * 1024);
}

TEST_F(BuilderTest, CompressionNoneStoresEveryBlockAndChecksumFalseWritesNone) {
  BuildOptions none;
  none.compression = writer::Compression::kNone;
  auto image = Load(BuildIn(dir_,
                            "[product]\nname = \"P\"\n[build]\nchecksum = false\n[[component]]\nname = \"A\"\n"
                            "[[component.files]]\nsource = \"files\"\nrecursive = true\n",
                            none));
  // With the checksum off and no silent option, no flag remains and the whole word is 0.
  EXPECT_EQ(image->data_header().flags, 0);
  // Each block carries its own mark for whether it is compressed, so every installed file is
  // checked, and then the header block, which no file entry refers to.
  for (const InstalledFile& f : FilesOf(*image)) EXPECT_FALSE(image->Block(f.block).compressed) << f.path;
  EXPECT_FALSE(image->Block(image->data_header().header_offset).compressed);
}

}  // namespace
}  // namespace quolvera::tool
