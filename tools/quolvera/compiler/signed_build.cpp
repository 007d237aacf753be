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

// set_output_dir $INSTDIR, then extract_file of the carried uninstaller under
// the name the stub wrote its own with.
script::StepList CarriedUninstallerSteps(const writer::Bytes& uninstaller, const std::string& file) {
  auto block = std::make_shared<script::BlockData>();
  block->bytes = uninstaller;
  block->size = uninstaller.size();
  return {Make(OP_SET_OUTPUT_DIR, {Text("$INSTDIR")}),
          Make(OP_EXTRACT_FILE,
               {Word(kOverwriteTry), Text(file), BlockOf(block), Word(static_cast<int32_t>(kNoFileTime >> 32)),
                Word(static_cast<int32_t>(kNoFileTime & 0xFFFFFFFF))})};
}

// The uninstaller with an icon of its own: as the stub of a product whose
// icon is the uninstaller's writes it (the same stub but for its icons).
writer::Bytes UninstallerWithItsIcon(const Manifest& manifest, const writer::Bytes& stub, const BuildOptions& quiet) {
  Manifest own = manifest;
  own.product.icon = *manifest.uninstaller->icon_file;
  return UninstallerBytes(BuildInstaller(own, stub, quiet).installer);
}

// build, whose stub writes the uninstaller `written`, again with
// `uninstaller` carried and written over it.
BuildResult Carrying(const Manifest& manifest, const writer::Bytes& stub, const BuildOptions& quiet,
                     const writer::Bytes& written, const writer::Bytes& uninstaller) {
  Manifest carrying = manifest;
  script::StepList steps = CarriedUninstallerSteps(uninstaller, manifest.uninstaller->file);
  carrying.success_hook.insert(carrying.success_hook.begin(), steps.begin(), steps.end());
  BuildResult result = BuildInstaller(carrying, stub, quiet);
  // The hook is no part of the uninstaller: the stub still writes the same one.
  if (UninstallerBytes(result.installer) != written) {
    throw std::logic_error("the uninstaller changed when the carried one was added to the installer");
  }
  return result;
}

}  // namespace

BuildResult BuildSignedInstaller(const Manifest& manifest, const writer::Bytes& stub, const BuildOptions& options,
                                 const SignSettings& signing, const std::string& work_path) {
  BuildResult result = BuildInstaller(manifest, stub, options);
  if (manifest.uninstaller) {
    BuildOptions quiet = options;
    quiet.progress = false;
    const writer::Bytes written = UninstallerBytes(result.installer);
    const writer::Bytes uninstaller =
        manifest.uninstaller->icon_file ? UninstallerWithItsIcon(manifest, stub, quiet) : written;
    const writer::Bytes signed_uninstaller = SignInstaller(uninstaller, signing, work_path + ".uninstaller");
    result = Carrying(manifest, stub, quiet, written, signed_uninstaller);
    result.signed_uninstaller = true;
  }
  result.installer = SignInstaller(result.installer, signing, work_path);
  return result;
}

BuildResult BuildInstallerAndUninstaller(const Manifest& manifest, const writer::Bytes& stub,
                                         const BuildOptions& options) {
  if (!manifest.uninstaller || !manifest.uninstaller->icon_file) return BuildInstaller(manifest, stub, options);
  BuildOptions quiet = options;
  quiet.progress = false;
  const writer::Bytes uninstaller = UninstallerWithItsIcon(manifest, stub, quiet);
  BuildResult result = BuildInstaller(manifest, stub, quiet);
  return Carrying(manifest, stub, options, UninstallerBytes(result.installer), uninstaller);
}

}  // namespace quolvera::tool
