// Reads back what a shell link (.lnk) file points to.
//
//   0x00  header, 76 bytes: size 0x4C, the link class id, LinkFlags (0x14),
//         FileAttributes, three FILETIMEs, FileSize, IconIndex (0x38),
//         ShowCommand (0x3C), HotKey (0x40), reserved
//   then, as LinkFlags say:
//   0x01  an item id list: u16 size, then items (u16 size + data), ending in 0
//   0x02  LinkInfo: u32 size, u32 header size, u32 flags, u32 volume id offset,
//         u32 local base path offset, u32 network offset, u32 suffix offset
//         (offsets from the LinkInfo's start; the paths are ANSI, NUL-ended)
//   0x04 name, 0x08 relative path, 0x10 working directory, 0x20 arguments,
//   0x40 icon location: each a u16 count of characters, then the characters
//         (UTF-16 when flag 0x80 is set, else ANSI)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quolvera::tool::check {

struct ShortcutInfo {
  std::string target;  // the local base path, else the path the item ids spell, else the relative path
  std::string arguments;
  std::string working_dir;
  std::string description;
  std::string icon;
  int icon_index = 0;
  int show_command = 0;
  uint16_t hotkey = 0;
};

// Empty when the bytes are no shell link. Texts come out in UTF-8 (ANSI as
// Windows-1252).
std::optional<ShortcutInfo> ParseShortcut(const std::string& bytes);

}  // namespace quolvera::tool::check
