// The product's machine and shortcut folders in the tool: [product] arch, the
// platform word of both headers, the warning about a PE file of another
// machine, and what inspect says.
#include <gtest/gtest.h>

#include "cli_test_support.h"
#include "contents.h"
#include "inspect.h"
#include "json.h"
#include "pe_machine.h"

namespace quolvera::tool {
namespace {

using test::BuildIn;
using test::ScratchDir;

constexpr uint16_t kI386 = 0x014C, kAmd64 = 0x8664, kArm64 = 0xAA64;

// The first bytes of a PE image for machine: "MZ", e_lfanew, "PE\0\0", the
// file header and an optional header of the machine's kind, with a runtime
// (.NET) header entry when managed.
std::string PeHead(uint16_t machine, bool managed = false) {
  constexpr uint32_t pe_at = 0x80;
  std::string b(1024, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  auto put = [&](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
  };
  put(0x3C, pe_at, 4);
  put(pe_at, 0x00004550, 4);
  put(pe_at + 4, machine, 2);
  const bool wide = machine != kI386;
  put(pe_at + 24, wide ? 0x20B : 0x10B, 2);
  if (managed) put(pe_at + 24 + (wide ? 112 : 96) + 14 * 8 + 4, 72, 4);
  return b;
}

std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(PeMachine, ReadsTheMachineOfImagesAndNothingElse) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<uint16_t> machine;
  };
  const std::string cut = PeHead(kAmd64).substr(0, 0x80 + 10);
  std::string no_pe = PeHead(kAmd64);
  no_pe[0x80] = 'X';
  std::string far = PeHead(kAmd64);
  far[0x3C + 3] = 0x7F;  // e_lfanew 0x7F000080
  const Case cases[] = {
      {"x86", PeHead(kI386), kI386},
      {"x64", PeHead(kAmd64), kAmd64},
      {"ARM64", PeHead(kArm64), kArm64},
      {"a managed x86 image runs as its starter's machine", PeHead(kI386, true), std::nullopt},
      {"a managed x64 image too", PeHead(kAmd64, true), std::nullopt},
      {"a text", std::string(200, 'a'), std::nullopt},
      {"MZ without the PE signature", no_pe, std::nullopt},
      {"a header cut short", cut, std::nullopt},
      {"e_lfanew past the end", far, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PeMachine(Bytes(c.bytes)), c.machine) << c.what;
}

TEST(PeMachine, AMismatchIsABitnessOrMachineTheProductDoesNotRun) {
  struct Case {
    ProductArch arch;
    uint16_t machine;
    const char* problem;  // nullptr: fits
  };
  const Case cases[] = {
      {ProductArch::kX86, kI386, nullptr},
      {ProductArch::kX86, kAmd64, "a 64-bit (x64) program in an x86 product (set [product] arch = \"x64\""},
      {ProductArch::kX86, kArm64, "a 64-bit (ARM64) program in an x86 product (set [product] arch = \"arm64\""},
      {ProductArch::kX64, kAmd64, nullptr},
      {ProductArch::kX64, kI386, "a 32-bit (x86) program in an x64 product"},
      {ProductArch::kX64, kArm64, "a 64-bit (ARM64) program in an x64 product"},
      {ProductArch::kArm64, kArm64, nullptr},
      {ProductArch::kArm64, kAmd64, nullptr},  // Windows on ARM64 runs x64 code
      {ProductArch::kArm64, kI386, "a 32-bit (x86) program in an arm64 product"},
      {ProductArch::kX64, 0x0200, nullptr},  // a machine no Windows of today runs: not ours to judge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ArchName(c.arch)) + " " + std::to_string(c.machine));
    std::optional<std::string> problem = MachineMismatch(c.arch, c.machine);
    if (!c.problem) {
      EXPECT_FALSE(problem) << *problem;
    } else {
      ASSERT_TRUE(problem);
      EXPECT_EQ(problem->rfind(c.problem, 0), 0u) << *problem;
    }
  }
}

// Both headers carry the tagged word: the machine, and the all-users
// shortcut folders of a machine-scope product.
TEST(PlatformWord, FollowsArchAndScopeInTheInstallerAndItsUninstaller) {
  struct Case {
    const char* keys;
    int32_t word;
  };
  const Case cases[] = {
      {"", kPlatformTag | PLATFORM_X86 | PLATFORM_ALL_USERS},
      {"arch = \"x86\"\nscope = \"user\"\n", kPlatformTag | PLATFORM_X86},
      {"arch = \"x64\"\n", kPlatformTag | PLATFORM_X64 | PLATFORM_ALL_USERS},
      {"arch = \"x64\"\nscope = \"user\"\n", kPlatformTag | PLATFORM_X64},
      {"arch = \"arm64\"\nscope = \"machine\"\n", kPlatformTag | PLATFORM_ARM64 | PLATFORM_ALL_USERS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ScratchDir dir;
    BuildResult r = BuildIn(dir, std::string("[product]\nname = \"Tool\"\n") + c.keys + "[uninstaller]\n");
    auto image = InstallerImage::Load(r.installer);
    EXPECT_EQ(image->view().install->platform, c.word);
    EXPECT_EQ(image->platform(), c.word);
    EXPECT_EQ(UninstallerOf(*image)->view().uninstall->platform, c.word);
  }
  // A word without the tag counts as none, whatever its bits.
  EXPECT_EQ(TaggedPlatform(-1), 0);
  EXPECT_EQ(TaggedPlatform(PLATFORM_X64 | PLATFORM_ALL_USERS), 0);
  EXPECT_EQ(TaggedPlatform(kPlatformTag | PLATFORM_X64), kPlatformTag | PLATFORM_X64);
}

TEST(PlatformWord, ArchTakesItsThreeNamesOnly) {
  ScratchDir dir;
  try {
    test::ReadManifestIn(dir, "[product]\nname = \"Tool\"\narch = \"amd64\"\n");
    ADD_FAILURE() << "arch = \"amd64\" was taken";
  } catch (const ManifestError& e) {
    EXPECT_NE(std::string(e.what()).find("test.toml:3:8:"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("x86"), std::string::npos) << e.what();
  }
}

// The warning names the file and its place in the manifest; a file of the
// product's own machine, a managed one and a plain file give none.
TEST(PlatformWord, APeFileOfAnotherMachineIsAWarningThatNamesIt) {
  ScratchDir dir;
  const std::string x64 = dir.Write("bin/app64.exe", PeHead(kAmd64));
  dir.Write("bin/app32.exe", PeHead(kI386));
  dir.Write("bin/managed.dll", PeHead(kI386, true));
  dir.Write("bin/readme.txt", "MZ is not enough");
  const std::string files = "[[component]]\nname = \"C\"\n  [[component.files]]\n  source = \"bin/*\"\n";
  Manifest x86 = test::ReadManifestIn(dir, "[product]\nname = \"Tool\"\n" + files);
  ASSERT_EQ(x86.warnings.size(), 1u);
  EXPECT_EQ(x86.warnings[0].pos.ToString(), "test.toml:6:12");
  EXPECT_EQ(x86.warnings[0].message.rfind("the file " + x64 + " is a 64-bit (x64) program in an x86 product", 0), 0u)
      << x86.warnings[0].message;
  Manifest x64_product = test::ReadManifestIn(dir, "[product]\nname = \"Tool\"\narch = \"x64\"\n" + files);
  ASSERT_EQ(x64_product.warnings.size(), 1u);
  EXPECT_NE(x64_product.warnings[0].message.find("app32.exe is a 32-bit (x86) program in an x64 product"),
            std::string::npos)
      << x64_product.warnings[0].message;
}

TEST(PlatformWord, InspectShowsTheArchitectureAndTheShortcutFolders) {
  struct Case {
    const char* keys;
    const char* architecture;
    const char* folders;  // JSON
    const char* folders_text;
  };
  const Case cases[] = {
      {"", "x86", "all_users", "all users"},
      {"arch = \"x64\"\nscope = \"user\"\n", "x64", "current_user", "current user"},
      {"arch = \"arm64\"\n", "arm64", "all_users", "all users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ScratchDir dir;
    auto image = InstallerImage::Load(
        BuildIn(dir, std::string("[product]\nname = \"Tool\"\n") + c.keys + "[uninstaller]\n").installer);
    const std::string text = InspectText(*image, "setup.exe");
    EXPECT_NE(text.find(std::string("  architecture        ") + c.architecture + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("  shortcut folders    ") + c.folders_text + "\n"), std::string::npos) << text;
    Json json = InspectJson(*image, "setup.exe");
    EXPECT_EQ(json.Find("architecture")->str(), c.architecture);
    EXPECT_EQ(json.Find("shortcut_folders")->str(), c.folders);
    // The uninstaller says the same of itself.
    const Json* contents = json.Find("uninstaller")->Find("contents");
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->Find("architecture")->str(), c.architecture);
  }
}

}  // namespace
}  // namespace quolvera::tool
