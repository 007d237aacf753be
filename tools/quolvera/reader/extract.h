// `quolvera extract`: every file an installer's instructions extract, written
// below one directory under its output directory and name as stored; $-names
// stay folder names ($INSTDIR\doc\a.txt becomes DIR/$INSTDIR/doc/a.txt). A
// file that cannot be written as it is stored is refused with its reason and
// the rest go on: a path that would climb out of the directory, a name too
// long for the host, a second file for a target already written (names that
// differ only in case are one target, as on Windows), a block that cannot be
// read, a path the host will not create.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "installer_image.h"

namespace quolvera::tool {

struct ExtractReport {
  std::vector<std::string> written;  // relative paths below the directory
  std::vector<std::string> refused;  // stored paths not written, each with its reason
  uint64_t bytes = 0;
};

ExtractReport ExtractFiles(const InstallerImage& image, const std::string& directory);

// The relative path (with '/') that a stored Windows path becomes below the
// output directory, or nothing when it would leave it.
std::optional<std::string> SafeRelativePath(const std::string& windows_path);

}  // namespace quolvera::tool
