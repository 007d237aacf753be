// Where the tool finds the files it ships with: the stub and the UI test
// driver. They lie beside the program in the build tree (build/bin) and in
// the Windows folder, and in share/quolvera beside bin/ when installed
// (PREFIX/bin/quolvera, PREFIX/share/quolvera/quolvera-stub.exe).
#pragma once

#include <string>
#include <vector>

namespace quolvera::tool {

constexpr const char kStubName[] = "quolvera-stub.exe";
constexpr const char kLzmaStubName[] = "quolvera-stub-lzma.exe";  // for LZMA installers
constexpr const char kDriverName[] = "quolvera-driver.exe";

// The folder of the running program; empty when the system does not say.
std::string ToolDirectory();

// The folders searched for the shipped files, in order.
std::vector<std::string> ToolFileFolders();

// The first of the folders that holds a regular file of that name; empty when
// none does.
std::string FindToolFile(const std::string& name);

// The text of --version: the tool's version and which stub and driver it
// found (or where it looked).
std::string VersionText(const std::string& version);

}  // namespace quolvera::tool
