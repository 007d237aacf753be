// Building a signed installer that carries its signed uninstaller.
#include "signed_build.h"

#include <memory>

#include "contents.h"
#include "errors.h"
#include "installer_image.h"
#include "signer.h"
#include "signing_fields.h"
#include "step_making.h"

namespace quolvera::tool {
namespace {

using namespace steps;

constexpr int32_t kOverwriteTry = 2;  // replace if possible, else skip counting an error
constexpr uint64_t kNoFileTime = UINT64_MAX;

writer::Bytes UninstallerBytes(const writer::Bytes& installer) {
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(installer);
  std::unique_ptr<InstallerImage> uninstaller = UninstallerOf(*image);
  if (!uninstaller) throw UserError("the built installer writes no uninstaller");
  return uninstaller->file();
}

// set_output_dir $INSTDIR, then extract_file of the signed uninstaller under
// the name the stub wrote its own with.
script::StepList CarriedUninstallerSteps(const writer::Bytes& signed_uninstaller, const std::string& file) {
  auto block = std::make_shared<script::BlockData>();
  block->bytes = signed_uninstaller;
  block->size = signed_uninstaller.size();
  return {Make(OP_SET_OUTPUT_DIR, {Text("$INSTDIR")}),
          Make(OP_EXTRACT_FILE,
               {Word(kOverwriteTry), Text(file), BlockOf(block), Word(static_cast<int32_t>(kNoFileTime >> 32)),
                Word(static_cast<int32_t>(kNoFileTime & 0xFFFFFFFF))})};
}

}  // namespace

BuildResult BuildSignedInstaller(const Manifest& manifest, const writer::Bytes& stub, const BuildOptions& options,
                                 const SignSettings& signing, const std::string& work_path) {
  BuildResult result = BuildInstaller(manifest, stub, options);
  if (manifest.uninstaller) {
    const writer::Bytes uninstaller = UninstallerBytes(result.installer);
    const writer::Bytes signed_uninstaller = SignInstaller(uninstaller, signing, work_path + ".uninstaller");
    Manifest carrying = manifest;
    script::StepList steps = CarriedUninstallerSteps(signed_uninstaller, manifest.uninstaller->file);
    carrying.success_hook.insert(carrying.success_hook.begin(), steps.begin(), steps.end());
    BuildOptions quiet = options;
    quiet.progress = false;
    result = BuildInstaller(carrying, stub, quiet);
    // The hook is no part of the uninstaller: the stub still writes the same one.
    if (UninstallerBytes(result.installer) != uninstaller) {
      throw std::logic_error("the uninstaller changed when the signed one was added to the installer");
    }
    result.signed_uninstaller = true;
  }
  result.installer = SignInstaller(result.installer, signing, work_path);
  return result;
}

}  // namespace quolvera::tool
