// The names Windows' file systems can hold. Every text of the manifest that
// becomes a path on the target machine (a packed file's name, a target
// folder, a shortcut, an INI file, the paths of raw steps) is checked here,
// in UTF-8, before it goes into the installer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quolvera::tool {

// What is wrong with one literal path component (a file or folder name,
// UTF-8), or nothing: control characters, < > : " | ? * \ /, a final '.' or
// blank, a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9 and COM/LPT with
// the superscript digits ¹ ² ³, also with an extension: nul.txt), more than
// 255 UTF-16 units, or invalid UTF-8. "." and ".." are not names.
std::optional<std::string> WindowsNameProblem(std::string_view name);

struct PathRules {
  bool wildcards = false;  // '*' and '?' allowed (a pattern of files)
  bool expanded = true;    // $-names and $0-$9 are expanded by the installer; $$ is a '$'
};

// The same for every component of a path text (UTF-8, '\' or '/' between
// components). A leading drive ("C:") and "\\server" are allowed. Where the
// installer expands a $-name, only what the text itself writes is checked:
// the characters beside it, and the end of a component that ends in them.
std::optional<std::string> WindowsPathProblem(std::string_view path, PathRules rules = {});

// Why two names with the same NameKey are refused, for messages: "differ only
// in case, ..." or "differ only in Unicode normalization, ...".
std::string NameClash(std::string_view a, std::string_view b);

}  // namespace quolvera::tool
