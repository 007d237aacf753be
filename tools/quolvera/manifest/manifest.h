// A product as its manifest describes it, read and checked: texts already in
// the installer's code page, file patterns already expanded to the files they
// match, raw steps already decoded into steps. The builder turns it into an
// installer without further questions; see docs/manifest.md for the format.
#pragma once

#include <array>
#include <map>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codepage.h"
#include "compress.h"
#include "errors.h"
#include "icon_file.h"
#include "pe_machine.h"
#include "step.h"

namespace quolvera::tool {

// One file a files entry installs.
struct SourceFile {
  std::string disk_path;  // where it is read from (UTF-8)
  std::string name;       // its path below the target, ANSI, backslashes
  uint64_t size = 0;
  uint64_t filetime = 0;  // last write, as a FILETIME
};

enum class FileTimeRule { kSource, kNone, kFixed };

struct FilesEntry {
  std::string target;                // the output directory (text)
  std::vector<std::string> subdirs;  // below target, parents first, ANSI, backslashes
  std::vector<SourceFile> files;     // in installation order
  int32_t overwrite = 0;
  FileTimeRule time_rule = FileTimeRule::kSource;
  uint64_t fixed_time = 0;
  bool keep_on_uninstall = false;
  bool keep_on_upgrade = false;  // a later version that drops them leaves them (the uninstall still removes them)
};

struct DirectoryEntry {
  enum class Uninstall { kIfEmpty, kRecursive, kKeep };
  std::string path;
  Uninstall uninstall = Uninstall::kIfEmpty;
};

struct RegistryEntry {
  enum class Uninstall { kValue, kKey, kKeyIfNoSubkeys, kKeep };
  int32_t root = 0;
  std::string key;
  std::string name;  // empty: the key's default value
  int32_t kind = 1;  // 1 string, 2 dword, 3 binary
  std::string text;
  int32_t number = 0;
  std::vector<uint8_t> binary;
  Uninstall uninstall = Uninstall::kValue;
};

struct IniEntry {
  enum class Uninstall { kKey, kSection, kFile, kKeep };
  std::string file, section, key, value;
  Uninstall uninstall = Uninstall::kKey;
};

struct ShortcutEntry {
  std::string path, target, arguments, icon, working_dir;
  int32_t packed = 0;  // icon index, show command, hot key
  bool create_parent = true;
  bool keep_on_uninstall = false;
};

struct RunEntry {
  std::string command, working_dir;
  bool wait = true;
};

// A file or folder the product itself creates once installed (settings,
// logs): nothing installs it, the uninstaller removes it.
struct OwnedEntry {
  std::string path;
  bool folder = false;  // removed with everything in it
};

// A part of an environment variable of the product's scope (the system's or
// the user's): appended or prepended to its ';'-list, or the whole value.
struct EnvironmentEntry {
  enum class Action { kAppend = 0, kPrepend = 1, kSet = 2 };  // the stub's action numbers
  int32_t root = 0;
  std::string key;  // the environment's key under root
  std::string name, value;
  Action action = Action::kAppend;
};

// A file type and a URL protocol, registered under the product's scope's
// Software\Classes (root).
struct FileTypeEntry {
  int32_t root = 0;
  std::string extension, prog_id, description, icon, open;
};
struct ProtocolEntry {
  int32_t root = 0;
  std::string scheme, description, icon, command;
};

using Entry = std::variant<FilesEntry, DirectoryEntry, RegistryEntry, IniEntry, ShortcutEntry, RunEntry, OwnedEntry,
                           EnvironmentEntry, FileTypeEntry, ProtocolEntry, script::Step>;

struct PlacedEntry {
  Entry entry;
  SourcePos pos;  // entries run in the order they are written in
};

struct Component {
  std::string name;  // ANSI; empty for a hidden component
  bool required = false;
  std::optional<bool> selected;
  uint32_t type_bits = 0;
  std::optional<int32_t> size_kb;
  std::vector<PlacedEntry> entries;
  SourcePos pos;
};

struct RememberedDir {
  int32_t root = 0;
  std::string key, value;
  bool write = true;
};

struct Wizard {
  std::string license_heading, license_text;
  std::optional<std::string> components_text, directory_text;  // nothing: the default text
  std::string install_dir;
  std::optional<RememberedDir> remember_dir;
  bool custom_type = true;
  bool silent = false;
  bool auto_close = false;
  int32_t details = 0;
  bool skip_valid_directory = false;
  int32_t license_accept = kLicenseAcceptNext;  // how the license page takes the license
  std::string run_after, run_after_text;        // the program offered on the completed page; empty: none
  bool ask_language = false;                    // the language dialog before the wizard (two languages or more)
};

struct Subroutine {
  std::string name;
  script::StepList steps;
  SourcePos pos;
};

struct Uninstaller {
  std::string file = "uninstall.exe";
  std::string confirm_text;
  std::optional<std::vector<uint8_t>> icon;  // a 744-byte image; nothing: the product's or the stub's own
  // An icon file with more than that one image: the uninstaller's whole
  // icon, which it then carries (signed_build.h); icon above still fills
  // the 744-byte slot.
  std::optional<IconFile> icon_file;
  bool register_program = true;              // the Add/Remove Programs entry
  script::StepList before, after;
};

// What the product says of itself: the installer's version information,
// icon and application manifest, and its Add/Remove Programs entry.
struct Product {
  enum class Scope { kMachine, kUser };
  std::string id;  // ANSI; the name unless given
  std::optional<std::array<uint16_t, 4>> version;
  std::string version_text;  // as written, e.g. "2.1"
  std::string publisher, url, support_url, copyright, description;
  std::optional<IconFile> icon;
  std::string arp_icon;  // DisplayIcon: an installed file, optionally ",N"; empty: the uninstaller's
  Scope scope = Scope::kMachine;
  ProductArch arch = ProductArch::kX86;
};

// Code signing with osslsigncode: a certificate and key (PEM or DER) or a
// PKCS#12 file. A key password is never taken from the manifest or the
// command line: it comes from an environment variable or a file. Or the
// publisher's own signer: a command whose "{file}" arguments name the
// installer, which it signs in place (docs/signing.md).
struct SignSettings {
  std::vector<std::string> command;      // the publisher's signer; empty: osslsigncode with the fields below
  std::string certificate, key, pkcs12;  // paths on the build machine
  std::string password_env;              // name of the environment variable holding the password
  std::string password_file;             // a file holding the password
  std::string timestamp_url;             // an RFC 3161 time-stamping server; empty: none
  std::string description, url;          // shown by the system's signature dialog
};

// Whether a signer command names the installer: an argument after the
// program holds "{file}".
inline bool SignCommandNamesFile(const std::vector<std::string>& command) {
  for (size_t i = 1; i < command.size(); ++i) {
    if (command[i].find("{file}") != std::string::npos) return true;
  }
  return false;
}

// The publisher's texts of one language after the first ([text.CODE]):
// what is not given there is the first language's (a warning says so).
struct LanguageTexts {
  std::string code;
  SourcePos pos;
  std::optional<std::string> caption, license_heading, license_text, components_text, directory_text, confirm_text;
  std::map<std::string, std::string> components;     // first language's name -> this language's
  std::map<std::string, std::string> install_types;  // the same for install types
};

struct Manifest {
  std::string path;  // as given
  // [product] languages: the first is the manifest's own texts' language.
  std::vector<std::string> languages = {"en"};
  SourcePos languages_pos;
  std::vector<LanguageTexts> texts;  // one per language after the first, in list order
  std::string name, caption;
  // Whether these texts were written or are the tool's defaults (which a
  // language table carries in each language).
  bool caption_given = false, license_heading_given = false, confirm_text_given = false;
  Product product;
  Wizard wizard;
  std::vector<std::string> install_types;
  std::vector<Component> components;
  script::StepList init_hook, success_hook, failure_hook, cancel_hook, verify_dir_hook;
  std::vector<Subroutine> subroutines;
  std::optional<Uninstaller> uninstaller;
  std::optional<writer::Compression> compression;
  // [build] solid and dictionary, for compression = "lzma" (docs/lzma.md).
  bool solid = true;
  uint32_t dictionary = 32u << 20;
  bool checksum = true;
  // [build] text: how the installer stores its texts (UTF-8 unless "ansi").
  TextForm text_form = TextForm::kUtf8;
  std::optional<SignSettings> sign;
  std::vector<Warning> warnings;
};

}  // namespace quolvera::tool
