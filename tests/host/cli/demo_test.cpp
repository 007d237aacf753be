// The demo product and the manifest documentation: the demo builds the same
// bytes twice, verifies, and extracts to its sources; the documentation's
// complete example is the demo's manifest, and its op reference names every
// op and parameter of the instruction set.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_test_support.h"
#include "contents.h"
#include "extract.h"
#include "instruction_set.h"
#include "verify.h"

namespace quolvera::tool {
namespace {

// Builds the demo in memory from the source tree and compares the image, the extracted files and
// the manual with the sources they come from. The documentation tests cut a chapter out of the
// manual with Section and search only there, so the chapter headings, code fences and table layout
// of docs/manifest.md are part of what they check.
const std::string kDemo = std::string(QUOLVERA_SOURCE_DIR) + "/examples/demo";

BuildResult BuildDemo(int jobs) {
  BuildOptions options;
  options.progress = false;
  options.jobs = jobs;
  return BuildInstaller(ReadManifest(kDemo + "/demo.toml"), test::Stub(), options);
}

TEST(DemoProduct, BuildsTheSameBytesTwiceVerifiesAndExtractsToItsSources) {
  // The two builds differ in their number of jobs, 1 and 4, so equal bytes also show that the
  // layout does not depend on how the work was divided.
  BuildResult a = BuildDemo(1), b = BuildDemo(4);
  EXPECT_EQ(a.installer, b.installer);
  EXPECT_TRUE(VerifyInstaller(a.installer).ok());
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(a.installer);
  test::ScratchDir out;
  ExtractReport report = ExtractFiles(*image, out.path());
  EXPECT_TRUE(report.refused.empty());
  struct Pair {
    const char* extracted;
    const char* source;
  };
  // Extraction runs without an installation directory, so the files land below a folder literally
  // called $INSTDIR.
  const Pair pairs[] = {
      {"$INSTDIR/app/quolvera-demo.cmd", "files/app/quolvera-demo.cmd"},
      {"$INSTDIR/docs/guide.txt", "files/docs/guide.txt"},
      {"$INSTDIR/docs/changes.txt", "files/docs/changes.txt"},
      {"$INSTDIR/samples/hello.txt", "files/samples/hello.txt"},
      {"$INSTDIR/samples/numbers.csv", "files/samples/numbers.csv"},
  };
  // Comparing the counts first catches an extra extracted file, which the loop over the pairs
  // would not notice.
  ASSERT_EQ(report.written.size(), std::size(pairs));
  for (const Pair& p : pairs) {
    EXPECT_EQ(test::ReadText(out / p.extracted), test::ReadText(kDemo + "/" + p.source)) << p.extracted;
  }
  const InstallHeader& h = *image->view().install;
  EXPECT_EQ(h.section_count, 3);  // the two components and the registration
  EXPECT_NE(h.license_data, -1);
  EXPECT_EQ(std::string(image->Text(h.install_type_names[1])), "Minimal");
  ASSERT_NE(h.uninstaller_icon_block, -1);
  // The uninstaller carries the demo's own icon.
  writer::Bytes ico = writer::ReadFile(kDemo + "/uninstall.ico");
  // An .ico file starts with a 6-byte header and one 16-byte entry per image. With a single image
  // the picture data begins at 6 + 16 = 22, and that data alone is what the block holds.
  EXPECT_EQ(image->BlockContent(h.uninstaller_icon_block), writer::Bytes(ico.begin() + 22, ico.end()));
}

// Returns the heading and its text up to the next second-level heading; deeper ones stay inside,
// because "\n## " does not match "\n### ". An unknown heading gives an empty string, on which the
// callers' searches then fail.
std::string Section(const std::string& text, const std::string& heading) {
  size_t start = text.find(heading);
  if (start == std::string::npos) return "";
  size_t end = text.find("\n## ", start + heading.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(Documentation, TheCompleteExampleIsTheDemosManifest) {
  std::string doc = test::ReadText(std::string(QUOLVERA_SOURCE_DIR) + "/docs/manifest.md");
  std::string example = Section(doc, "## Complete example");
  size_t open = example.find("```toml\n");
  ASSERT_NE(open, std::string::npos);
  // The opening fence with its line break is 8 characters long, so the example starts at open + 8.
  // It runs up to the closing fence and keeps its last line break, which demo.toml must therefore
  // have too.
  size_t close = example.find("```\n", open + 8);
  ASSERT_NE(close, std::string::npos);
  EXPECT_EQ(example.substr(open + 8, close - open - 8), test::ReadText(kDemo + "/demo.toml"));
}

TEST(Documentation, TheOpReferenceNamesEveryOpAndParameter) {
  std::string doc = test::ReadText(std::string(QUOLVERA_SOURCE_DIR) + "/docs/manifest.md");
  std::string reference = Section(doc, "## Raw steps");
  for (const script::OpcodeDef& op : script::InstructionSet()) {
    // The backticks and column bars around the name keep an op from matching the row of another op
    // whose name merely starts the same.
    std::string row_start = "| `" + std::string(op.name) + "` | ";
    size_t row = reference.find(row_start);
    ASSERT_NE(row, std::string::npos) << op.name;
    std::string line = reference.substr(row, reference.find('\n', row) - row);
    for (const script::ParamDef& p : op.params) {
      EXPECT_NE(line.find("`" + std::string(p.name) + "`"), std::string::npos) << op.name << "." << p.name;
      // Bold marks a parameter that is required by itself. Members of a group are alternatives to
      // each other, so they are exempt from this check.
      if (p.required && !p.group) {
        EXPECT_NE(line.find("**`" + std::string(p.name) + "`**"), std::string::npos) << op.name << "." << p.name;
      }
      for (const script::NamedValue& n : p.names) {
        EXPECT_NE(line.find("`" + std::string(n.name) + "`"), std::string::npos)
            << op.name << "." << p.name << " = " << n.name;
      }
    }
  }
}

}  // namespace
}  // namespace quolvera::tool
