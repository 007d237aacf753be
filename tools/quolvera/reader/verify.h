// `quolvera verify`: the checks the stub makes when it starts (data header at
// a 512-byte boundary, size, checksum, script header), and then what the stub
// would only find out while installing: every data block the instructions
// name reads back, and the uninstaller data is one the stub accepts.
#pragma once

#include <string>
#include <vector>

#include "installer_writer.h"

namespace quolvera::tool {

struct VerifyReport {
  std::vector<std::string> notes;     // what was checked and found good
  std::vector<std::string> problems;  // what is wrong
  bool ok() const { return problems.empty(); }
};

VerifyReport VerifyInstaller(writer::Bytes file);

}  // namespace quolvera::tool
