// The uninstaller an installer carries: its icon block and its ready-made
// data, whose checksum matches the uninstaller the stub will write.
#pragma once

#include <span>
#include <string_view>

#include "installer_writer.h"

namespace quolvera::writer {

// The file offset of the stub's own icon image (icon resource 1, 744 bytes),
// which the uninstaller copy gets replaced. Throws when the stub has none.
int32_t StubIconOffset(std::span<const uint8_t> stub);

// The stub's own icon image.
Bytes StubIcon(std::span<const uint8_t> stub);

// Appends the UninstallerIcon block and, right behind it, the UninstallerData
// block for an uninstaller made of stub with icon, and points the header's
// uninstaller fields at them. Returns the uninstaller data payload.
Bytes AddUninstaller(InstallScript& script, DataArea& data, std::span<const uint8_t> stub,
                     std::span<const uint8_t> icon, const UninstallScript& uninstall, std::string_view file_name,
                     BlockKind icon_kind = BlockKind::kCompressed);

}  // namespace quolvera::writer
