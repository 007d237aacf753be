// The three winget manifest files of an installer (schema 1.6.0): the version
// file, the default locale and the installer. Everything but the download
// address is read from the installer itself (docs/winget.md says where each
// field comes from and how it meets winget's checks).
#pragma once

#include <string>
#include <vector>

#include "installer_image.h"

namespace quolvera::tool {

constexpr char kWingetManifestVersion[] = "1.6.0";

struct WingetOptions {
  std::string url;               // InstallerUrl: where the installer is downloaded from
  std::string id;                // PackageIdentifier; empty: Publisher.Name of the product
  std::string locale = "en-US";  // PackageLocale of the default locale file
  std::string license = "Proprietary";
  std::string short_description;  // empty: the installer's FileDescription
  std::string installer_name;     // the file's name, for the files' first comment
};

// What winget is told of the product, as the installer holds it.
struct WingetProduct {
  std::string name, version, publisher, copyright, description, url, support_url;
  std::string product_id;  // the Add/Remove Programs key's name; empty without a registration
  bool per_user = false;
  std::string architecture = "x86";  // the product's machine: "x86", "x64", "arm64"
};

WingetProduct ReadWingetProduct(const InstallerImage& image);

// One of the installer's exit codes as winget's ExpectedReturnCodes lists it.
struct WingetCode {
  int code;
  const char* response;  // ReturnResponse; nullptr: not listed (success, or only an uninstaller gives it)
};

// Nothing for a code that has no winget meaning yet.
const WingetCode* FindWingetCode(int code);

struct WingetFile {
  std::string name;  // "<id>.yaml", "<id>.locale.<locale>.yaml", "<id>.installer.yaml"
  std::string text;  // YAML, UTF-8
};

// Throws UserError for an uninstaller, a product without a version, and
// options that winget would refuse.
std::vector<WingetFile> WingetManifests(const InstallerImage& image, const WingetOptions& options);

}  // namespace quolvera::tool
