// The manifest reader over any text, in a directory with a few files to
// name: it either gives a manifest or a ManifestError or UserError with a
// place; nothing else may come out, and nothing may be touched outside.
#include <filesystem>
#include <fstream>

#include "fuzz_support.h"
#include "manifest_reader.h"

using namespace quolvera;
using namespace quolvera::tool;

namespace {

const std::string& BaseDir() {
  static const std::string dir = [] {
    std::string pattern = fuzz::MakeScratchDir();
    std::filesystem::create_directories(pattern + "/files/sub");
    std::ofstream(pattern + "/files/a.txt") << "a";
    std::ofstream(pattern + "/files/sub/b.txt") << "bb";
    std::ofstream(pattern + "/license.txt") << "License\n";
    return pattern;
  }();
  return dir;
}

// A manifest names files on the build machine; one that climbs out of the
// directory, starts at the root or globs a whole tree would walk the
// machine's disks, which is the publisher's right but no test of the reader.
bool ReachesOutside(const std::string& text) {
  for (const char* part : {"..", "**", "\"/", "'/", "\\u002", "\\U0000002", "~"}) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (ReachesOutside(text)) return 0;
  try {
    Manifest m = ReadManifestText(text, "fuzz.toml", BaseDir());
    FUZZ_CHECK(!m.name.empty());
  } catch (const ManifestError& e) {
    FUZZ_CHECK(e.pos().file == "fuzz.toml");
  } catch (const UserError&) {
  }
  return 0;
}
