// The uninstaller an installer carries.
#include "uninstaller.h"

#include <stdexcept>

namespace quolvera::writer {

int32_t StubIconOffset(std::span<const uint8_t> stub) {
  auto image = FindResource(stub, kResourceIcon, 1);
  // The size must match exactly, since StubIcon copies that fixed length from the returned offset
  // without checking again.
  if (!image || image->size != kIconImageSize) {
    throw std::runtime_error("the stub has no 744-byte icon image (icon resource 1)");
  }
  return image->file_offset;
}

Bytes StubIcon(std::span<const uint8_t> stub) {
  int32_t at = StubIconOffset(stub);
  return Bytes(stub.begin() + at, stub.begin() + at + kIconImageSize);
}

Bytes AddUninstaller(InstallScript& script, DataArea& data, std::span<const uint8_t> stub,
                     std::span<const uint8_t> icon, const UninstallScript& uninstall, std::string_view file_name,
                     BlockKind icon_kind) {
  // Both checks and the payload build come before the first change to data or script, so a throw
  // from them leaves both untouched.
  if (icon.size() != static_cast<size_t>(kIconImageSize)) throw std::runtime_error("an icon image is 744 bytes");
  int32_t icon_offset = StubIconOffset(stub);
  Bytes payload = BuildUninstallerData(stub, icon, icon_offset, uninstall.Serialize());
  // Only the icon block's position goes into the header. The payload's is dropped, so it must be
  // added next, with no other block between them.
  script.header.uninstaller_icon_block = data.Add(icon, icon_kind);
  data.Add(payload, BlockKind::kStored);
  script.header.uninstaller_icon_offset = icon_offset;
  script.header.uninstaller_name = script.Text(file_name);
  return payload;
}

}  // namespace quolvera::writer
