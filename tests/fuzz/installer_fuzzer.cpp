// The tool's installer reader over any file: loading it as the stub would,
// then everything inspect (text and JSON), verify and extract do with it.
// Only the errors the command line reports to the user may come out.
//
// Input: control byte (bit 0: write the checksum the data header asks for,
// so that mutations get past it), then the file.
#include <filesystem>

#include "extract.h"
#include "fuzz_support.h"
#include "inspect.h"
#include "installer_image.h"
#include "verify.h"

using namespace quolvera;
using namespace quolvera::tool;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  writer::Bytes file(data + 1, data + size);
  if (data[0] & 1) fuzz::RepairChecksum(file);

  VerifyReport report = VerifyInstaller(file);
  std::unique_ptr<InstallerImage> image;
  try {
    image = InstallerImage::Load(std::move(file));
  } catch (const InstallerError&) {
    FUZZ_CHECK(!report.ok());
    return 0;
  }
  try {
    std::string text = InspectText(*image, "fuzz.exe");
    std::string json = InspectJson(*image, "fuzz.exe").Dump();
    FUZZ_CHECK(!text.empty() && !json.empty());
    // Where extract writes; emptied after every input.
    static const std::string dir = fuzz::MakeScratchDir();
    ExtractReport extracted = ExtractFiles(*image, dir);
    for (const std::string& written : extracted.written) {
      // Nothing lands outside the directory.
      FUZZ_CHECK(written.rfind("../", 0) != 0 && written.find("/../") == std::string::npos);
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(entry, ec);
  } catch (const UserError&) {
  }
  return 0;
}
