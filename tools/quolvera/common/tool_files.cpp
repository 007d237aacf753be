// Finds the shipped files relative to the program's own path, so that an
// installed tool, a copy unpacked anywhere on Windows and the build tree's
// tool all build on their own stub. The current directory and PATH are never
// searched: a stub planted there would go into every installer.
#include "tool_files.h"

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quolvera::tool {

namespace fs = std::filesystem;

std::string ToolDirectory() {
#ifdef _WIN32
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // In the process's code page, as every other path of the tool is.
  return fs::path(path).parent_path().string();
#else
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? "" : self.parent_path().string();
#endif
}

std::vector<std::string> ToolFileFolders() {
  std::string self = ToolDirectory();
  if (self.empty()) return {};
  return {self, (fs::path(self).parent_path() / "share" / "quolvera").string()};
}

std::string FindToolFile(const std::string& name) {
  for (const std::string& folder : ToolFileFolders()) {
    std::error_code ec;
    fs::path candidate = fs::path(folder) / name;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return "";
}

std::string VersionText(const std::string& version) {
  std::string text = "quolvera " + version + "\n";
  for (auto [label, name] : {std::pair{"stub", kStubName}, {"driver", kDriverName}}) {
    std::string found = FindToolFile(name);
    if (!found.empty()) {
      std::error_code ec;
      text += std::string(label) + ": " + found + " (" + std::to_string(fs::file_size(found, ec)) + " bytes)\n";
      continue;
    }
    std::string looked;
    for (const std::string& f : ToolFileFolders()) looked += (looked.empty() ? "" : ", ") + f;
    text += std::string(label) + ": " + name + " not found (looked in " + (looked.empty() ? "nothing" : looked) + ")\n";
  }
  text.pop_back();  // the caller ends the last line
  return text;
}

}  // namespace quolvera::tool
