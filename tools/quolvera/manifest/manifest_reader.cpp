// The manifest's tables, one reader each, in the order of docs/manifest.md.
#include "manifest_reader.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "codepage.h"
#include "file_set.h"
#include "instruction_set.h"
#include "step_reader.h"
#include "toml_table.h"
#include "translations.h"
#include "windows_names.h"

namespace quolvera::tool {
namespace {

namespace fs = std::filesystem;

// Turns manifest text into a checked Manifest: the text is parsed as TOML, then one Reader walks
// the tables and fills a single result that is moved out at the end. The order of the tables
// matters, because the product's name and scope supply later defaults and the install types must
// be known before components refer to them. Each table rejects unknown keys before its values are
// read, and the first error ends the reading with its place in the file. Warnings gather in the
// manifest itself, and file targets are remembered across all components so that clashes between
// them are found.
constexpr size_t kVersionParts = 4;
constexpr size_t kMaxProductIdLength = 100;

// Adds a carriage return just where a line feed lacks one, so text with mixed endings comes out
// even: "a\nb\r\n" becomes "a\r\nb\r\n". The look back is at the input, not the output.
std::string ToCrLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// A file that cannot be opened and an empty one both give no bytes, so callers go through
// ExistingFile first to report a missing file.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Reader {
 public:
  Reader(const std::string& file, const fs::path& base_dir) : file_(file), base_dir_(base_dir) {
    // The context carries the address of this object's warning list, so that step readers add to
    // the same list as the tables. The Reader must therefore stay in place while it reads.
    context_ = StepContext{file_, base_dir_, &manifest_.warnings};
    manifest_.path = file;
  }

  Manifest Read(const toml::table& root) {
    TomlTable t(root, "the manifest", file_,
                {"product", "build", "wizard", "install_type", "component", "hooks", "subroutines", "uninstaller",
                 "sign", "vars", "text"});
    t.RejectUnknownKeys();
    const toml::table* product = t.Table("product");
    if (!product) throw ManifestError(SourcePos{file_, 1, 1}, "the manifest needs a [product] table with its name");
    // Every text read from here on is stored in the installer's text form.
    if (const toml::table* build = t.Table("build")) manifest_.text_form = ReadTextForm(*build);
    ScopedTextForm form(manifest_.text_form);
    ReadProduct(*product);
    if (const toml::table* build = t.Table("build")) ReadBuild(*build);
    if (const toml::array* types = t.Array("install_type")) ReadInstallTypes(t, *types);
    ReadWizard(t.Table("wizard"));
    if (const toml::table* subroutines = t.Table("subroutines")) ReadSubroutines(*subroutines);
    if (const toml::array* components = t.Array("component")) ReadComponents(t, *components);
    if (const toml::table* hooks = t.Table("hooks")) ReadHooks(*hooks);
    if (const toml::table* uninstaller = t.Table("uninstaller")) ReadUninstaller(*uninstaller);
    if (const toml::table* sign = t.Table("sign")) ReadSign(*sign);
    ReadLanguageTexts(t.Table("text"));
    CheckArpIconInstalled();
    return std::move(manifest_);
  }

 private:
  // Used for arrays of tables, where TOML would also allow plain values such as numbers. The
  // conversion below the check counts on Fail not returning.
  const toml::table& TableElement(const TomlTable& parent, const toml::node& node, const std::string& what) {
    if (!node.is_table()) parent.Fail(node, "every element of " + what + " must be a table, not " + TypeName(node));
    return *node.as_table();
  }

  // Checks the variables in a text only if its key is written in the manifest. A built-in default
  // such as "$INSTDIR" has no position to report and is passed over.
  void Expanded(const TomlTable& t, std::string_view key, const std::string& text) {
    if (const toml::node* node = t.Get(key)) CheckExpansion(text, t.PosOf(*node), &manifest_.warnings);
  }

  std::string ExpandedText(const TomlTable& t, std::string_view key, std::string fallback) {
    std::string text = t.Text(key, std::move(fallback));
    Expanded(t, key, text);
    return text;
  }

  std::string RequiredExpandedText(const TomlTable& t, std::string_view key) {
    std::string text = t.RequiredText(key);
    Expanded(t, key, text);
    return text;
  }

  // A text that becomes a path on the target machine (stored in the
  // installer's code page, checked in UTF-8).
  static void CheckPath(const TomlTable& t, std::string_view key, const std::string& text, PathRules rules = {}) {
    const toml::node* node = t.Get(key);
    if (!node) return;
    if (std::optional<std::string> problem = WindowsPathProblem(ShownText(text), rules)) {
      t.Fail(*node, "'" + std::string(key) + "': " + *problem);
    }
  }

  std::string PathText(const TomlTable& t, std::string_view key, std::string fallback, PathRules rules = {}) {
    std::string text = ExpandedText(t, key, std::move(fallback));
    CheckPath(t, key, text, rules);
    return text;
  }

  std::string RequiredPathText(const TomlTable& t, std::string_view key, PathRules rules = {}) {
    std::string text = RequiredExpandedText(t, key);
    CheckPath(t, key, text, rules);
    return text;
  }

  // Accepts a name or the raw number. Numbers may be written signed or unsigned, and both end as
  // the same 32 bits: 0x80000002 (2147483650) is stored as -2147483646.
  int32_t RootKey(const TomlTable& t, std::string_view key) {
    const toml::node& node = t.Require(key);
    if (node.is_integer()) return static_cast<int32_t>(*t.Integer(key, INT32_MIN, UINT32_MAX));
    std::string name = t.Utf8Of(node, "'" + std::string(key) + "'");
    std::optional<int32_t> root = script::ParseRootKey(name);
    if (!root) t.Fail(node, "unknown registry root \"" + name + "\"; use HKCR, HKCU, HKLM, HKU or HKCC");
    return *root;
  }

  fs::path ExistingFile(const TomlTable& t, std::string_view key) {
    const toml::node& node = t.Require(key);
    fs::path path = BuildMachinePath(base_dir_, t.Utf8Of(node, "'" + std::string(key) + "'"));
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) t.Fail(node, "file " + path.string() + " does not exist");
    return path;
  }

  void ReadProduct(const toml::table& table) {
    TomlTable t(table, "[product]", file_,
                {"name", "caption", "id", "version", "publisher", "url", "support_url", "copyright", "description",
                 "icon", "arp_icon", "scope", "arch", "languages"});
    t.RejectUnknownKeys();
    manifest_.name = t.RequiredText("name");
    if (manifest_.name.empty()) t.Fail(t.Require("name"), "the product name must not be empty");
    product_name_node_ = &t.Require("name");
    manifest_.caption = t.Text("caption", manifest_.name + " Setup");
    manifest_.caption_given = t.Has("caption");
    Product& p = manifest_.product;
    p.id = t.Text("id", manifest_.name);
    if (const toml::node* id = t.Get("id")) CheckProductId(t, *id, p.id);
    if (const toml::node* version = t.Get("version")) {
      p.version_text = t.RequiredText("version");
      p.version = ParseVersion(t, *version, p.version_text);
    }
    p.publisher = t.Text("publisher", "");
    p.copyright = t.Text("copyright", "");
    p.description = t.Text("description", "");
    p.url = WebAddress(t, "url", false);
    p.support_url = WebAddress(t, "support_url", true);
    if (t.Has("icon")) {
      fs::path path = ExistingFile(t, "icon");
      IconRead read = ParseIconFile(ReadBytes(path));
      if (!read.problem.empty()) t.Fail(t.Require("icon"), path.string() + " " + read.problem);
      p.icon = std::move(read.icon);
    }
    if (std::optional<std::string> scope = t.Choice("scope", {"machine", "user"})) {
      p.scope = *scope == "user" ? Product::Scope::kUser : Product::Scope::kMachine;
    }
    if (t.Has("arp_icon")) p.arp_icon = ArpIcon(t);
    if (std::optional<std::string> arch = t.Choice("arch", {"x86", "x64", "arm64"})) {
      p.arch = *arch == "x64" ? ProductArch::kX64 : *arch == "arm64" ? ProductArch::kArm64 : ProductArch::kX86;
    }
    if (const toml::array* languages = t.Array("languages")) ReadLanguages(t, *languages);
  }

  // Each code one the tool has a translation file for, once.
  void ReadLanguages(const TomlTable& t, const toml::array& languages) {
    manifest_.languages.clear();
    manifest_.languages_pos = t.KeyPos("languages");
    for (const toml::node& node : languages) {
      std::string code = t.Utf8Of(node, "every element of 'languages'");
      if (!FindTranslation(code)) {
        std::string known;
        for (const std::string& c : TranslationCodes()) known += (known.empty() ? "" : ", ") + c;
        t.Fail(node, "unknown language \"" + code + "\" (the languages are " + known + ")");
      }
      if (std::find(manifest_.languages.begin(), manifest_.languages.end(), code) != manifest_.languages.end()) {
        t.Fail(node, "language \"" + code + "\" is listed twice");
      }
      manifest_.languages.push_back(code);
    }
    if (manifest_.languages.empty()) t.FailAtKey("languages", "'languages' lists at least one language");
  }

  // [text.CODE] for each language after the first; the first language's
  // texts are the manifest's own.
  void ReadLanguageTexts(const toml::table* table) {
    const std::vector<std::string>& languages = manifest_.languages;
    std::map<std::string, const toml::table*> given;
    if (table) {
      TomlTable all(*table, "[text]", file_, std::vector<std::string>(languages.begin() + 1, languages.end()));
      for (const auto& [key, node] : *table) {
        SourcePos pos{file_, static_cast<int>(key.source().begin.line), static_cast<int>(key.source().begin.column)};
        const std::string code(key.str());
        if (code == languages.front()) {
          throw ManifestError(pos, "[text." + code + "]: \"" + code +
                                       "\" is the first language, whose texts are the manifest's own");
        }
        if (std::find(languages.begin(), languages.end(), code) == languages.end()) {
          throw ManifestError(pos, "[text." + code + "] is for a language that [product] languages does not list");
        }
        if (!node.is_table()) all.Fail(node, "[text." + code + "] must be a table");
        given[code] = node.as_table();
      }
    }
    for (size_t i = 1; i < languages.size(); ++i) {
      LanguageTexts texts;
      texts.code = languages[i];
      if (auto found = given.find(languages[i]); found != given.end()) ReadLanguageText(*found->second, texts);
      manifest_.texts.push_back(std::move(texts));
    }
  }

  void ReadLanguageText(const toml::table& table, LanguageTexts& texts) {
    const std::string what = "[text." + texts.code + "]";
    TomlTable t(table, what, file_,
                {"caption", "license_heading", "license_file", "license_text", "components_text", "directory_text",
                 "confirm_text", "components", "install_types"});
    t.RejectUnknownKeys();
    texts.pos = t.Pos();
    texts.caption = t.Text("caption");
    texts.license_heading = t.Text("license_heading");
    if (t.Has("license_file") || t.Has("license_text")) texts.license_text = LicenseText(t);
    texts.components_text = t.Text("components_text");
    texts.directory_text = t.Text("directory_text");
    texts.confirm_text = t.Text("confirm_text");
    auto names = [&](std::string_view key, const std::vector<std::string>& known, std::map<std::string, std::string>& out) {
      const toml::table* map = t.Table(key);
      if (!map) return;
      for (const auto& [name, node] : *map) {
        std::string stored = StoredText(std::string(name.str())).text;
        if (std::find(known.begin(), known.end(), stored) == known.end()) {
          throw ManifestError(SourcePos{file_, static_cast<int>(name.source().begin.line),
                                        static_cast<int>(name.source().begin.column)},
                              what + " " + std::string(key) + ": no " + (key == "components" ? "component" : "install type") +
                                  " is named \"" + std::string(name.str()) + "\"");
        }
        out[stored] = t.TextOf(node, std::string(key) + " \"" + std::string(name.str()) + "\"");
      }
    };
    std::vector<std::string> component_names;
    for (const Component& c : manifest_.components) component_names.push_back(c.name);
    names("components", component_names, texts.components);
    names("install_types", manifest_.install_types, texts.install_types);
  }

  // A program or DLL built for another machine than the product's: the
  // installer would put a 64-bit program where 32-bit ones go (or the
  // reverse), which runs, but where Windows and its users do not look.
  void CheckFileMachine(const TomlTable& f, const toml::node& source, const FoundFile& found) {
    std::ifstream in(fs::path(found.disk_path), std::ios::binary);
    std::vector<uint8_t> head(kPeHeadSize);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    std::optional<uint16_t> machine = PeMachine(head);
    if (!machine) return;
    if (std::optional<std::string> problem = MachineMismatch(manifest_.product.arch, *machine)) {
      manifest_.warnings.push_back({f.PosOf(source), "the file " + found.disk_path + " is " + *problem});
    }
  }

  // A file on the target machine, then, after its last comma, the icon's
  // index (or with a '-', its resource id): how Windows reads DisplayIcon.
  std::string ArpIcon(const TomlTable& t) {
    std::string text = ExpandedText(t, "arp_icon", "");
    std::string path = text;
    size_t comma = text.rfind(',');
    if (comma != std::string::npos && text.find('\\', comma) == std::string::npos) {
      std::string index = text.substr(comma + 1);
      size_t digits = index.rfind('-', 0) == 0 ? 1 : 0;
      if (index.size() == digits || index.find_first_not_of("0123456789", digits) != std::string::npos) {
        t.Fail(t.Require("arp_icon"),
               "'arp_icon': \"" + ShownText(index) +
                   "\" after the last ',' is no icon index (a number, or -ID for a resource id)");
      }
      path = text.substr(0, comma);
    }
    if (path.empty()) t.Fail(t.Require("arp_icon"), "'arp_icon' names no file");
    if (std::optional<std::string> problem = WindowsPathProblem(ShownText(path), {})) {
      t.Fail(t.Require("arp_icon"), "'arp_icon': " + *problem);
    }
    arp_icon_pos_ = t.PosOf(t.Require("arp_icon"));
    arp_icon_path_ = path;
    return text;
  }

  // An icon below $INSTDIR that no files entry installs would show as a blank.
  void CheckArpIconInstalled() {
    if (arp_icon_path_.empty()) return;
    if (!manifest_.uninstaller || !manifest_.uninstaller->register_program) {
      manifest_.warnings.push_back(
          {arp_icon_pos_, "'arp_icon' is unused: only an [uninstaller] that registers the product writes DisplayIcon"});
      return;
    }
    if (arp_icon_path_.rfind("$INSTDIR\\", 0) != 0) return;
    if (file_targets_.count(NameKey(TargetPath(arp_icon_path_)))) return;
    manifest_.warnings.push_back({arp_icon_pos_, "'arp_icon': no files entry installs " + ShownText(arp_icon_path_) +
                                                     "; Add/Remove Programs would show no icon"});
  }

  // A key name of the registry, and a name that stays the same from version to version.
  static void CheckProductId(const TomlTable& t, const toml::node& node, const std::string& id) {
    // The empty id has to be refused first, because front() and back() below need a character.
    if (id.empty()) t.Fail(node, "the product id must not be empty");
    if (id.size() > kMaxProductIdLength) t.Fail(node, "the product id is longer than 100 characters");
    for (unsigned char c : id) {
      if (c < 0x20 || c == '\\' || c == '$') {
        t.Fail(node, "the product id names a registry key: it cannot hold '\\', '$' or control characters");
      }
    }
    if (id.front() == ' ' || id.back() == ' ') t.Fail(node, "the product id must not begin or end with a blank");
  }

  // "1", "1.2", "1.2.3" or "1.2.3.4", each number 0-65535; missing ones are 0.
  static std::array<uint16_t, 4> ParseVersion(const TomlTable& t, const toml::node& node, const std::string& text) {
    std::array<uint16_t, 4> parts{};
    size_t count = 0, at = 0;
    auto fail = [&] {
      t.Fail(node, "'version': \"" + text +
                       "\" is no version; write up to four numbers of 0 to 65535 with dots, "
                       "for example \"2.1.0\"");
    };
    while (true) {
      size_t end = at;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (end == at || end - at > 5 || count == kVersionParts) fail();
      unsigned long value = std::stoul(text.substr(at, end - at));
      if (value > 65535) fail();
      parts[count++] = static_cast<uint16_t>(value);
      if (end == text.size()) break;
      if (text[end] != '.') fail();
      at = end + 1;
    }
    return parts;
  }

  // Checks the form of an address, not whether it can be reached. mail_too lets the support
  // address be a mailto: link.
  std::string WebAddress(const TomlTable& t, std::string_view key, bool mail_too) {
    std::string text = t.Text(key, "");
    // An absent key is fine and gives an empty text, but a key that is present with an empty text
    // goes on and fails the checks.
    if (!t.Has(key)) return text;
    bool web = text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
    bool mail = mail_too && text.rfind("mailto:", 0) == 0;
    bool blank = text.find_first_of(" \t\r\n\"") != std::string::npos;
    if ((!web && !mail) || blank || text.size() < 8) {
      t.Fail(t.Require(key), "'" + std::string(key) + "': \"" + text + "\" is no web address (http:// or https://" +
                                 (mail_too ? ", or mailto:" : "") + ", without blanks)");
    }
    return text;
  }

  static std::vector<std::string> BuildKeys() { return {"compression", "checksum", "text", "solid", "dictionary"}; }

  // "32M", "64K", "1G" or a number of bytes: a power of two from 64 KB to 256 MB.
  uint32_t Dictionary(const TomlTable& t) {
    std::optional<std::string> text = t.Utf8("dictionary");
    if (!text) return manifest_.dictionary;
    uint64_t value = 0;
    size_t at = 0;
    while (at < text->size() && std::isdigit(static_cast<unsigned char>((*text)[at])) && value < (1ull << 40)) {
      value = value * 10 + static_cast<uint64_t>((*text)[at++] - '0');
    }
    std::string unit = text->substr(at);
    if (unit == "K" || unit == "k") value <<= 10;
    else if (unit == "M" || unit == "m") value <<= 20;
    else if (unit == "G" || unit == "g") value <<= 30;
    else if (!unit.empty()) at = 0;
    if (at == 0 || value < (64u << 10) || value > (256u << 20) || (value & (value - 1)) != 0) {
      t.Fail(t.Require("dictionary"), "'dictionary': \"" + *text +
                                          "\" is no power of two from 64K to 256M (for example \"32M\")");
    }
    return static_cast<uint32_t>(value);
  }

  TextForm ReadTextForm(const toml::table& table) {
    TomlTable t(table, "[build]", file_, BuildKeys());
    std::optional<std::string> text = t.Choice("text", {"utf8", "ansi"});
    return text && *text == "ansi" ? TextForm::kAnsi : TextForm::kUtf8;
  }

  void ReadBuild(const toml::table& table) {
    TomlTable t(table, "[build]", file_, BuildKeys());
    t.RejectUnknownKeys();
    if (std::optional<std::string> c = t.Choice("compression", {"none", "zlib", "libdeflate", "zopfli", "lzma"})) {
      manifest_.compression = writer::ParseCompression(*c);
    }
    manifest_.solid = t.Bool("solid", true);
    manifest_.dictionary = Dictionary(t);
    manifest_.checksum = t.Bool("checksum", true);
    if (!manifest_.checksum) {
      manifest_.warnings.push_back(
          {t.KeyPos("checksum"),
           "checksum = false: the installer cannot tell damaged data from good, and a damaged file block may "
           "install wrong contents without any message"});
    }
  }

  std::string LicenseText(const TomlTable& t) {
    if (t.Has("license_file") && t.Has("license_text")) {
      t.FailAtKey("license_text", "give either 'license_file' or 'license_text', not both");
    }
    if (t.Has("license_text")) return ToCrLf(t.RequiredText("license_text"));
    if (!t.Has("license_file")) return "";
    fs::path path = ExistingFile(t, "license_file");
    std::vector<uint8_t> bytes = ReadBytes(path);
    std::string text(bytes.begin(), bytes.end());
    if (size_t nul = text.find('\0'); nul != std::string::npos) {
      t.Fail(t.Require("license_file"), path.string() + " holds a NUL character (at byte " + std::to_string(nul) +
                                            "), which would cut the license text short");
    }
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    // A license in UTF-8 is converted; anything else is taken to be in
    // Windows-1252, the ANSI form's code page.
    if (IsValidUtf8(text)) {
      AnsiText stored = StoredText(text);
      if (!stored.ok()) t.Fail(t.Require("license_file"), path.string() + ": " + stored.problem);
      text = stored.text;
    } else if (ManifestTextForm() == TextForm::kUtf8) {
      text = AnsiToUtf8(text);
    }
    return ToCrLf(text);
  }

  void ReadWizard(const toml::table* table) {
    Wizard& w = manifest_.wizard;
    // A per-user product has no default text: the installer finds the
    // user's own programs folder when it starts (see the builder).
    w.install_dir = manifest_.product.scope == Product::Scope::kUser ? "" : "$PROGRAMFILES\\" + manifest_.name;
    if (!table || !table->contains("install_dir")) CheckProductFolder();
    if (!table) return;
    TomlTable t(*table, "[wizard]", file_,
                {"license_heading", "license_file", "license_text", "components_text", "directory_text", "install_dir",
                 "remember_dir", "custom_type", "silent", "auto_close", "details", "skip_valid_directory",
                 "license_accept", "run_after", "run_after_text", "ask_language"});
    t.RejectUnknownKeys();
    w.license_text = LicenseText(t);
    w.license_heading = t.Text("license_heading", w.license_text.empty() ? "" : kDefaultLicenseHeading);
    manifest_.license_heading_given = t.Has("license_heading");
    w.components_text = t.Text("components_text");
    w.directory_text = t.Text("directory_text");
    w.install_dir = PathText(t, "install_dir", w.install_dir);
    if (const toml::table* remember = t.Table("remember_dir")) {
      TomlTable r(*remember, "[wizard.remember_dir]", file_, {"root", "key", "value", "write"});
      r.RejectUnknownKeys();
      w.remember_dir =
          RememberedDir{RootKey(r, "root"), r.RequiredText("key"), r.Text("value", ""), r.Bool("write", true)};
    }
    w.custom_type = t.Bool("custom_type", true);
    w.silent = t.Bool("silent", false);
    w.auto_close = t.Bool("auto_close", false);
    if (std::optional<std::string> details = t.Choice("details", {"button", "list", "none"})) {
      w.details = *details == "button" ? 0 : *details == "list" ? 1 : 2;
    }
    w.skip_valid_directory = t.Bool("skip_valid_directory", false);
    w.run_after = PathText(t, "run_after", "");
    w.run_after_text = t.Text("run_after_text", w.run_after.empty() ? "" : "Run " + manifest_.name);
    if (w.run_after.empty() && t.Has("run_after_text")) {
      manifest_.warnings.push_back({t.KeyPos("run_after_text"), "run_after_text without run_after: nothing is offered"});
    }
    w.ask_language = t.Bool("ask_language", false);
    if (w.ask_language && manifest_.languages.size() < 2) {
      manifest_.warnings.push_back({t.KeyPos("ask_language"), "ask_language with one language: there is nothing to ask"});
      w.ask_language = false;
    }
    if (std::optional<std::string> accept = t.Choice("license_accept", {"next", "radio", "checkbox"})) {
      w.license_accept = *accept == "radio"      ? kLicenseAcceptRadio
                         : *accept == "checkbox" ? kLicenseAcceptCheckBox
                                                 : kLicenseAcceptNext;
      if (w.license_accept != kLicenseAcceptNext && w.license_text.empty()) {
        manifest_.warnings.push_back({t.KeyPos("license_accept"), "license_accept without a license: there is no license page"});
      }
    }
  }

  // Without an install_dir, the product's name is the name of its folder
  // (in the programs folder, or the user's own programs folder).
  void CheckProductFolder() const {
    if (std::optional<std::string> problem = WindowsPathProblem(ShownText(manifest_.name), {.expanded = false})) {
      throw ManifestError(
          SourcePos{file_, static_cast<int>(product_name_node_->source().begin.line),
                    static_cast<int>(product_name_node_->source().begin.column)},
          "the product name is the name of its folder unless [wizard] gives an install_dir: " + *problem);
    }
  }

  // The position in this list becomes the type's bit number in each component, so the order
  // written in the manifest has to be kept.
  void ReadInstallTypes(const TomlTable& root, const toml::array& types) {
    for (const toml::node& node : types) {
      TomlTable t(TableElement(root, node, "[[install_type]]"), "[[install_type]]", file_, {"name"});
      t.RejectUnknownKeys();
      std::string name = t.RequiredText("name");
      if (name.empty()) t.Fail(t.Require("name"), "an install type needs a name");
      // Tested before adding, so the eighth type is accepted and the ninth is refused.
      if (manifest_.install_types.size() == static_cast<size_t>(kInstallTypeCount)) {
        t.Fail(node, "there can be at most 8 install types");
      }
      // A repeated name could never be chosen by a component, whose search stops at the first
      // match.
      if (std::find(manifest_.install_types.begin(), manifest_.install_types.end(), name) !=
          manifest_.install_types.end()) {
        t.Fail(t.Require("name"), "install type \"" + name + "\" is defined twice");
      }
      manifest_.install_types.push_back(name);
    }
  }

  void ReadSubroutines(const toml::table& table) {
    for (auto&& [key, value] : table) {
      Subroutine s;
      s.name = std::string(key.str());
      // A subroutine is a key rather than a table of a known shape, so its place is taken from the
      // key itself.
      s.pos = SourcePos{file_, static_cast<int>(key.source().begin.line), static_cast<int>(key.source().begin.column)};
      s.steps = ReadSteps(value, context_, "subroutines." + s.name);
      manifest_.subroutines.push_back(std::move(s));
    }
    // Their order in the installer follows the manifest.
    std::sort(manifest_.subroutines.begin(), manifest_.subroutines.end(), [](const Subroutine& a, const Subroutine& b) {
      return a.pos.line != b.pos.line ? a.pos.line < b.pos.line : a.pos.column < b.pos.column;
    });
  }

  void ReadHooks(const toml::table& table) {
    TomlTable t(table, "[hooks]", file_, {"init", "success", "failure", "cancel", "verify_directory"});
    t.RejectUnknownKeys();
    // Pairs each key with the list it fills, so a new hook needs an entry here as well as in the
    // list of known keys. A hook that is not written keeps its empty list.
    std::pair<const char*, script::StepList*> hooks[] = {
        {"init", &manifest_.init_hook},
        {"success", &manifest_.success_hook},
        {"failure", &manifest_.failure_hook},
        {"cancel", &manifest_.cancel_hook},
        {"verify_directory", &manifest_.verify_dir_hook},
    };
    for (auto& [key, steps] : hooks) {
      if (const toml::node* node = t.Get(key)) *steps = ReadSteps(*node, context_, std::string("hooks.") + key);
    }
  }

  // Any icon file: its 32 x 32 16-colour image of 744 bytes, when it has
  // one, fills the uninstaller's slot; any other image makes it the
  // uninstaller's whole icon.
  void ReadIcon(const TomlTable& t, Uninstaller& u) {
    fs::path path = ExistingFile(t, "icon");
    IconRead read = ParseIconFile(ReadBytes(path));
    if (!read.problem.empty()) t.Fail(t.Require("icon"), path.string() + " " + read.problem);
    std::optional<size_t> small = read.icon.SmallSixteenColour();
    if (small) u.icon = read.icon.images[*small].data;
    if (!small || read.icon.images.size() > 1) u.icon_file = std::move(read.icon);
  }

  void ReadSign(const toml::table& table) {
    TomlTable password(table, "[sign]", file_, {"password"});
    if (password.Has("password")) {
      password.FailAtKey("password",
                         "a key password is never written into the manifest; name an environment "
                         "variable with 'password_env' or a file with 'password_file'");
    }
    TomlTable t(table, "[sign]", file_,
                {"certificate", "key", "pkcs12", "password_env", "password_file", "timestamp_url", "description", "url",
                 "command"});
    t.RejectUnknownKeys();
    SignSettings s;
    if (t.Has("command")) {
      s.command = ReadSignCommand(t);
      manifest_.sign = std::move(s);
      return;
    }
    if (t.Has("pkcs12")) {
      if (t.Has("certificate") || t.Has("key")) {
        t.FailAtKey("pkcs12", "give either 'pkcs12' or 'certificate' and 'key', not both");
      }
      s.pkcs12 = ExistingFile(t, "pkcs12").string();
    } else {
      s.certificate = ExistingFile(t, "certificate").string();
      s.key = ExistingFile(t, "key").string();
    }
    if (t.Has("password_env") && t.Has("password_file")) {
      t.FailAtKey("password_file", "give either 'password_env' or 'password_file', not both");
    }
    s.password_env = t.Utf8("password_env").value_or("");
    if (t.Has("password_file")) s.password_file = ExistingFile(t, "password_file").string();
    s.timestamp_url = t.Utf8("timestamp_url").value_or("");
    s.description = t.Utf8("description").value_or("");
    s.url = t.Utf8("url").value_or("");
    manifest_.sign = std::move(s);
  }

  // The publisher's signer: its settings are its own arguments, so none of
  // osslsigncode's keys go with it. A program given with a folder is found
  // from the manifest's folder, a bare name on PATH.
  std::vector<std::string> ReadSignCommand(const TomlTable& t) {
    for (const char* key :
         {"certificate", "key", "pkcs12", "password_env", "password_file", "timestamp_url", "description", "url"}) {
      if (t.Has(key)) t.FailAtKey(key, "'command' signs with your own signer; its settings go into the command");
    }
    const toml::array* array = t.Array("command");
    std::vector<std::string> command;
    for (const toml::node& item : *array) command.push_back(t.Utf8Of(item, "an argument of 'command'"));
    if (command.empty() || command[0].empty()) t.Fail(t.Require("command"), "'command' needs a program to run");
    if (!SignCommandNamesFile(command)) {
      t.Fail(t.Require("command"), "'command' names the installer to sign with an argument holding {file}");
    }
    if (command[0].find_first_of("/\\") != std::string::npos) {
      command[0] = BuildMachinePath(base_dir_, command[0]).string();
    }
    return command;
  }

  void ReadUninstaller(const toml::table& table) {
    TomlTable t(table, "[uninstaller]", file_, {"file", "confirm_text", "icon", "register", "before", "after"});
    t.RejectUnknownKeys();
    Uninstaller u;
    u.file = t.Text("file", u.file);
    if (u.file.empty() || u.file.find_first_of("\\/") != std::string::npos) {
      t.Fail(t.Require("file"), "the uninstaller's 'file' is a file name without directories");
    }
    CheckPath(t, "file", u.file, {.expanded = false});  // written as stored
    u.confirm_text = t.Text("confirm_text", "This will remove " + manifest_.name + " from your computer.");
    if (t.Has("icon")) ReadIcon(t, u);
    manifest_.confirm_text_given = t.Has("confirm_text");
    u.register_program = t.Bool("register", true);
    if (const toml::node* before = t.Get("before")) u.before = ReadSteps(*before, context_, "uninstaller.before");
    if (const toml::node* after = t.Get("after")) u.after = ReadSteps(*after, context_, "uninstaller.after");
    manifest_.uninstaller = std::move(u);
  }

  void ReadComponents(const TomlTable& root, const toml::array& components) {
    for (size_t index = 0; index < components.size(); ++index) {
      const toml::node& node = *components.get(index);
      TomlTable t(TableElement(root, node, "[[component]]"), "[[component]]", file_,
                  {"name", "hidden", "required", "selected", "types", "size_kb", "files", "directories", "registry",
                   "ini", "shortcuts", "run", "owned", "environment", "file_type", "protocol", "steps"});
      t.RejectUnknownKeys();
      Component c;
      c.pos = t.Pos();
      bool hidden = t.Bool("hidden", false);
      if (hidden) {
        c.name = "";
      } else {
        c.name = t.RequiredText("name");
        if (c.name.empty()) t.Fail(t.Require("name"), "a component's name must not be empty (use hidden = true)");
      }
      c.required = t.Bool("required", false);
      if (c.required && index != 0) {
        t.FailAtKey("required", "only the first component can be required: it is the one the installer always runs");
      }
      c.selected = t.Bool("selected");
      if (const toml::array* types = t.Array("types")) {
        for (const toml::node& type : *types) {
          std::string name = t.TextOf(type, "every element of 'types'");
          auto found = std::find(manifest_.install_types.begin(), manifest_.install_types.end(), name);
          if (found == manifest_.install_types.end()) {
            t.Fail(type, "unknown install type \"" + name + "\" (install types are defined with [[install_type]])");
          }
          c.type_bits |= 1u << (found - manifest_.install_types.begin());
        }
      }
      if (std::optional<int64_t> kb = t.Integer("size_kb", 0, INT32_MAX)) c.size_kb = static_cast<int32_t>(*kb);
      ReadEntries(t, c);
      manifest_.components.push_back(std::move(c));
    }
  }

  // Runs fn on every table of an array, in written order, with the label used in error messages. A
  // missing array counts as an empty one.
  template <typename Fn>
  void ForEachTable(const TomlTable& t, std::string_view key, Fn&& fn) {
    const toml::array* array = t.Array(key);
    if (!array) return;
    std::string what = "[[component." + std::string(key) + "]]";
    for (const toml::node& node : *array) fn(TableElement(t, node, what), what);
  }

  void ReadEntries(const TomlTable& t, Component& c) {
    ForEachTable(t, "files", [&](const toml::table& e, const std::string& what) {
      TomlTable f(
          e, what, file_,
          {"source", "target", "recursive", "exclude", "overwrite", "file_time", "uninstall", "keep_on_upgrade"});
      f.RejectUnknownKeys();
      c.entries.push_back({ReadFiles(f), f.Pos()});
    });
    ForEachTable(t, "directories", [&](const toml::table& e, const std::string& what) {
      TomlTable d(e, what, file_, {"path", "uninstall"});
      d.RejectUnknownKeys();
      DirectoryEntry entry;
      entry.path = RequiredPathText(d, "path");
      if (std::optional<std::string> u = d.Choice("uninstall", {"if-empty", "recursive", "keep"})) {
        entry.uninstall = *u == "if-empty"    ? DirectoryEntry::Uninstall::kIfEmpty
                          : *u == "recursive" ? DirectoryEntry::Uninstall::kRecursive
                                              : DirectoryEntry::Uninstall::kKeep;
      }
      c.entries.push_back({entry, d.Pos()});
    });
    ForEachTable(t, "registry", [&](const toml::table& e, const std::string& what) {
      TomlTable r(e, what, file_, {"root", "key", "name", "string", "dword", "binary", "uninstall"});
      r.RejectUnknownKeys();
      c.entries.push_back({ReadRegistry(r), r.Pos()});
    });
    ForEachTable(t, "ini", [&](const toml::table& e, const std::string& what) {
      TomlTable i(e, what, file_, {"file", "section", "key", "value", "uninstall"});
      i.RejectUnknownKeys();
      IniEntry entry;
      entry.file = RequiredPathText(i, "file");
      entry.section = RequiredExpandedText(i, "section");
      entry.key = RequiredExpandedText(i, "key");
      entry.value = RequiredExpandedText(i, "value");
      if (std::optional<std::string> u = i.Choice("uninstall", {"key", "section", "file", "keep"})) {
        entry.uninstall = *u == "key"       ? IniEntry::Uninstall::kKey
                          : *u == "section" ? IniEntry::Uninstall::kSection
                          : *u == "file"    ? IniEntry::Uninstall::kFile
                                            : IniEntry::Uninstall::kKeep;
      }
      c.entries.push_back({entry, i.Pos()});
    });
    ForEachTable(t, "shortcuts", [&](const toml::table& e, const std::string& what) {
      TomlTable s(e, what, file_,
                  {"path", "target", "arguments", "icon", "icon_index", "show", "hotkey", "working_dir", "uninstall"});
      s.RejectUnknownKeys();
      c.entries.push_back({ReadShortcut(s), s.Pos()});
    });
    ForEachTable(t, "run", [&](const toml::table& e, const std::string& what) {
      TomlTable r(e, what, file_, {"command", "wait", "working_dir"});
      r.RejectUnknownKeys();
      RunEntry entry;
      entry.command = RequiredExpandedText(r, "command");
      entry.wait = r.Bool("wait", true);
      entry.working_dir = PathText(r, "working_dir", "");
      c.entries.push_back({entry, r.Pos()});
    });
    ForEachTable(t, "owned", [&](const toml::table& e, const std::string& what) {
      TomlTable o(e, what, file_, {"path", "folder"});
      o.RejectUnknownKeys();
      OwnedEntry entry;
      entry.path = RequiredPathText(o, "path", PathRules{.wildcards = true});
      if (entry.path.find_first_of("*?") != std::string::npos && o.Bool("folder", false)) {
        o.FailAtKey("path", "an owned folder is named without wildcards");
      }
      entry.folder = o.Bool("folder", false);
      c.entries.push_back({entry, o.Pos()});
    });
    ForEachTable(t, "environment", [&](const toml::table& e, const std::string& what) {
      TomlTable v(e, what, file_, {"name", "value", "action"});
      v.RejectUnknownKeys();
      c.entries.push_back({ReadEnvironment(v), v.Pos()});
    });
    ForEachTable(t, "file_type", [&](const toml::table& e, const std::string& what) {
      TomlTable f(e, what, file_, {"extension", "prog_id", "description", "icon", "open"});
      f.RejectUnknownKeys();
      FileTypeEntry entry;
      entry.root = ClassesRoot();
      entry.extension = f.RequiredText("extension");
      if (entry.extension.size() < 2 || entry.extension[0] != '.' ||
          entry.extension.find_first_of("\\/ .", 1) != std::string::npos) {
        f.FailAtKey("extension", "an extension is a '.' and a name without '\\', '/', '.' or blanks, such as \".txt\"");
      }
      entry.prog_id = ClassName(f, "prog_id");
      entry.description = f.Text("description", "");
      entry.icon = f.Text("icon", "");
      Expanded(f, "icon", entry.icon);
      entry.open = RequiredExpandedText(f, "open");
      c.entries.push_back({entry, f.Pos()});
    });
    ForEachTable(t, "protocol", [&](const toml::table& e, const std::string& what) {
      TomlTable r(e, what, file_, {"scheme", "description", "icon", "command"});
      r.RejectUnknownKeys();
      ProtocolEntry entry;
      entry.root = ClassesRoot();
      entry.scheme = r.RequiredText("scheme");
      const bool letter_first = !entry.scheme.empty() && std::isalpha(static_cast<unsigned char>(entry.scheme[0]));
      if (!letter_first || entry.scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                           "0123456789+-.") != std::string::npos) {
        r.FailAtKey("scheme", "a scheme is a letter and then letters, digits, '+', '-' or '.', such as \"myapp\"");
      }
      entry.description = r.Text("description", "URL:" + entry.scheme);
      entry.icon = r.Text("icon", "");
      Expanded(r, "icon", entry.icon);
      entry.command = RequiredExpandedText(r, "command");
      c.entries.push_back({entry, r.Pos()});
    });
    if (const toml::node* steps = t.Get("steps")) {
      script::StepList list = ReadSteps(*steps, context_, "component.steps");
      for (script::Step& step : list) {
        SourcePos pos = step.pos;
        c.entries.push_back({std::move(step), pos});
      }
    }
    std::stable_sort(c.entries.begin(), c.entries.end(), [](const PlacedEntry& a, const PlacedEntry& b) {
      return a.pos.line != b.pos.line ? a.pos.line < b.pos.line : a.pos.column < b.pos.column;
    });
  }

  // File types and protocols go to the machine's classes for a machine-wide
  // product, to the user's for a per-user one.
  int32_t ClassesRoot() const {
    return static_cast<int32_t>(manifest_.product.scope == Product::Scope::kMachine ? 0x80000002u : 0x80000001u);
  }

  // A key's name below Software\Classes: not empty, no backslash.
  static std::string ClassName(const TomlTable& t, std::string_view key) {
    std::string name = t.RequiredText(key);
    if (name.empty() || name.find('\\') != std::string::npos) t.FailAtKey(key, "a name without '\\', such as \"Vendor.App.Document\"");
    return name;
  }

  // The variable is the system's for a machine-wide product, the user's for
  // a per-user one.
  EnvironmentEntry ReadEnvironment(const TomlTable& v) {
    EnvironmentEntry entry;
    if (manifest_.product.scope == Product::Scope::kMachine) {
      entry.root = static_cast<int32_t>(0x80000002u);  // HKEY_LOCAL_MACHINE
      entry.key = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
    } else {
      entry.root = static_cast<int32_t>(0x80000001u);  // HKEY_CURRENT_USER
      entry.key = "Environment";
    }
    entry.name = RequiredExpandedText(v, "name");
    if (entry.name.empty() || entry.name.find('=') != std::string::npos) {
      v.FailAtKey("name", "an environment variable's name is not empty and has no '='");
    }
    entry.value = RequiredExpandedText(v, "value");
    if (std::optional<std::string> a = v.Choice("action", {"append", "prepend", "set"})) {
      entry.action = *a == "append"    ? EnvironmentEntry::Action::kAppend
                     : *a == "prepend" ? EnvironmentEntry::Action::kPrepend
                                       : EnvironmentEntry::Action::kSet;
    }
    if (entry.value.empty()) v.FailAtKey("value", "the value must not be empty");
    if (entry.action != EnvironmentEntry::Action::kSet && entry.value.find(';') != std::string::npos) {
      v.FailAtKey("value", "a value to append or prepend is one part of the list, without ';' (write one entry per part)");
    }
    return entry;
  }

  // The names a pattern or a tree found, all before any is converted: a name
  // that differs from another only in normalization may well be the one the
  // code page cannot hold.
  static void CheckFoundNames(const TomlTable& f, const toml::node& source, const FileSet& set) {
    std::map<std::string, std::string> seen;  // NameKey -> name, for names Windows takes for one
    auto check = [&](const std::string& relative) {
      size_t start = 0;
      for (size_t slash = 0; slash != std::string::npos; start = slash + 1) {
        slash = relative.find('/', start);
        std::string component = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (std::optional<std::string> problem = WindowsNameProblem(component)) {
          f.Fail(source, "the file " + relative + ": " + *problem);
        }
      }
      auto [it, inserted] = seen.emplace(NameKey(relative), relative);
      if (!inserted) {
        f.Fail(source, "the files " + it->second + " and " + relative + " " + NameClash(it->second, relative));
      }
    };
    for (const std::string& dir : set.subdirs) check(dir);
    for (const FoundFile& found : set.files) check(found.relative);
  }

  FilesEntry ReadFiles(const TomlTable& f) {
    FilesEntry entry;
    const toml::node& source = f.Require("source");
    std::string pattern = f.Utf8Of(source, "'source'");
    entry.target = PathText(f, "target", "$INSTDIR");
    bool recursive = f.Bool("recursive", false);
    std::vector<std::string> excludes;
    if (const toml::array* ex = f.Array("exclude")) {
      for (const toml::node& node : *ex) excludes.push_back(f.Utf8Of(node, "every element of 'exclude'"));
    }
    if (std::optional<std::string> mode = f.Choice("overwrite", {"always", "never", "try", "if-newer"})) {
      entry.overwrite = *mode == "always" ? 0 : *mode == "never" ? 1 : *mode == "try" ? 2 : 3;
    }
    if (const toml::node* time = f.Get("file_time")) {
      if (time->is_date_time()) {
        entry.time_rule = FileTimeRule::kFixed;
        entry.fixed_time = script::FiletimeFromUnix(UnixSecondsOf(*time, file_, "'file_time'"),
                                                    time->as_date_time()->get().time.nanosecond);
      } else {
        std::optional<std::string> rule = f.Choice("file_time", {"source", "none"});
        entry.time_rule = *rule == "source" ? FileTimeRule::kSource : FileTimeRule::kNone;
      }
    }
    if (std::optional<std::string> u = f.Choice("uninstall", {"delete", "keep"}))
      entry.keep_on_uninstall = *u == "keep";
    if (std::optional<bool> keep = f.Bool("keep_on_upgrade")) entry.keep_on_upgrade = *keep;

    FileSet set;
    try {
      set = ExpandFileSet(base_dir_, pattern, recursive, excludes);
    } catch (const FileSetError& e) {
      f.Fail(source, e.what());
    }
    if (set.files.empty() && set.subdirs.empty()) f.Fail(source, "'" + pattern + "' names an empty directory");

    CheckFoundNames(f, source, set);
    auto windows_name = [&](const std::string& relative) {
      AnsiText stored = StoredText(relative);
      if (!stored.ok()) f.Fail(source, "the file " + relative + ": " + stored.problem);
      std::string name = stored.text;
      std::replace(name.begin(), name.end(), '/', '\\');
      return name;
    };
    for (const std::string& dir : set.subdirs) entry.subdirs.push_back(windows_name(dir));
    for (const FoundFile& found : set.files) {
      if (found.size > kBlockLengthMask) f.Fail(source, "the file " + found.disk_path + " is over 2 GB");
      CheckFileMachine(f, source, found);
      SourceFile file;
      file.disk_path = found.disk_path;
      file.name = windows_name(found.relative);
      file.size = found.size;
      file.filetime = script::FiletimeFromUnix(found.mtime_seconds, found.mtime_nanoseconds);
      ClaimTarget(f, source, entry.target, file);
      entry.files.push_back(std::move(file));
    }
    return entry;
  }

  // A target path as it is claimed: backslashes, one between two names, in UTF-8.
  static std::string TargetPath(const std::string& path) {
    std::string key;
    for (char c : path) {
      if (c == '/') c = '\\';
      if (c == '\\' && !key.empty() && key.back() == '\\') continue;
      key += c;
    }
    return ShownText(key);
  }

  // Two different files for one target would leave whichever runs last
  // installed, and the other's block carried for nothing; the components are
  // not told apart, since both may be selected. The same file named twice
  // (a file that two components share) gives one content and is fine.
  void ClaimTarget(const TomlTable& f, const toml::node& source, const std::string& target, const SourceFile& file) {
    std::error_code ec;
    std::string disk = fs::weakly_canonical(file.disk_path, ec).string();
    if (ec) disk = file.disk_path;
    std::string shown = TargetPath(target + "\\" + file.name);
    auto [earlier, first] = file_targets_.emplace(NameKey(shown), ClaimedTarget{shown, disk, f.PosOf(source)});
    if (!first && earlier->second.disk_path != disk) {
      std::string why = earlier->second.target == shown ? ""
                                                        : " (" + earlier->second.target + " and " + shown + " " +
                                                              NameClash(earlier->second.target, shown) + ")";
      f.Fail(source, "the file " + file.disk_path + " goes to " + shown + ", where " + earlier->second.disk_path +
                         " (from " + earlier->second.pos.ToString() + ") goes already" + why);
    }
    ClaimFolders(f, shown.substr(0, shown.rfind('\\')));
  }

  // Every folder of the files' targets is spelt one way: two spellings that
  // differ only in case are one folder on Windows, named by whichever came
  // first, and two that differ in normalization are two folders that look
  // alike.
  void ClaimFolders(const TomlTable& f, const std::string& folder) {
    const toml::node& node = f.Has("target") ? f.Require("target") : f.Require("source");
    for (size_t end = 0; end != std::string::npos;) {
      end = folder.find('\\', end + 1);
      std::string prefix = folder.substr(0, end);
      auto [earlier, first] = folder_spellings_.emplace(NameKey(prefix), ClaimedTarget{prefix, "", f.PosOf(node)});
      if (!first && earlier->second.target != prefix) {
        f.Fail(node, "the folder " + prefix + " and " + earlier->second.target + " (from " +
                         earlier->second.pos.ToString() + ") " + NameClash(earlier->second.target, prefix));
      }
    }
  }

  RegistryEntry ReadRegistry(const TomlTable& r) {
    RegistryEntry entry;
    entry.root = RootKey(r, "root");
    entry.key = RequiredExpandedText(r, "key");
    entry.name = ExpandedText(r, "name", "");
    // Each Has counts as 0 or 1, so the sum finds both none and too many. The error points at the
    // whole table, since no single key is to blame.
    int given = r.Has("string") + r.Has("dword") + r.Has("binary");
    if (given != 1) {
      throw ManifestError(r.Pos(), r.what() + " needs exactly one of 'string', 'dword' and 'binary'");
    }
    if (r.Has("string")) {
      entry.kind = 1;
      entry.text = RequiredExpandedText(r, "string");
    } else if (r.Has("dword")) {
      entry.kind = 2;
      // Both signed and unsigned spellings are taken; 4294967295 is stored as -1, the same 32
      // bits.
      entry.number = static_cast<int32_t>(*r.Integer("dword", INT32_MIN, UINT32_MAX));
    } else {
      entry.kind = 3;
      entry.binary = ParseHexBytes(r, r.Require("binary"));
    }
    if (std::optional<std::string> u = r.Choice("uninstall", {"value", "key", "key-if-no-subkeys", "keep"})) {
      entry.uninstall = *u == "value"               ? RegistryEntry::Uninstall::kValue
                        : *u == "key"               ? RegistryEntry::Uninstall::kKey
                        : *u == "key-if-no-subkeys" ? RegistryEntry::Uninstall::kKeyIfNoSubkeys
                                                    : RegistryEntry::Uninstall::kKeep;
    }
    return entry;
  }

  ShortcutEntry ReadShortcut(const TomlTable& s) {
    ShortcutEntry entry;
    entry.path = RequiredPathText(s, "path");
    entry.target = RequiredPathText(s, "target");
    entry.arguments = ExpandedText(s, "arguments", "");
    entry.icon = PathText(s, "icon", "");
    entry.working_dir = PathText(s, "working_dir", "");
    int32_t icon_index = static_cast<int32_t>(s.Integer("icon_index", 0, 255).value_or(0));
    int32_t show = 0;
    if (std::optional<std::string> name = s.Choice("show", {"default", "normal", "maximized", "minimized"})) {
      show = *name == "normal" ? 1 : *name == "maximized" ? 3 : *name == "minimized" ? 7 : 0;
    }
    int32_t hotkey = 0;
    if (const toml::node* node = s.Get("hotkey")) {
      std::string text = s.Utf8Of(*node, "'hotkey'");
      std::optional<uint16_t> key = script::ParseHotkey(text);
      if (!key) s.Fail(*node, "'hotkey': \"" + text + "\" is no hot key (for example \"Ctrl+Alt+K\")");
      hotkey = *key;
    }
    entry.packed = icon_index | show << 8 | hotkey << 16;
    if (std::optional<std::string> u = s.Choice("uninstall", {"delete", "keep"}))
      entry.keep_on_uninstall = *u == "keep";
    return entry;
  }

  static constexpr const char* kDefaultLicenseHeading =
      "Please read the license agreement below. Press Next to accept it and go on.";

  std::string file_;
  fs::path base_dir_;
  StepContext context_;
  Manifest manifest_;
  // The NameKey of every file's target path so far -> its target, its source (canonical) and place.
  struct ClaimedTarget {
    std::string target;
    std::string disk_path;
    SourcePos pos;
  };
  std::map<std::string, ClaimedTarget> file_targets_;
  std::map<std::string, ClaimedTarget> folder_spellings_;  // NameKey of a folder -> its first spelling and place
  const toml::node* product_name_node_ = nullptr;
  std::string arp_icon_path_;  // arp_icon without its index
  SourcePos arp_icon_pos_;
};

Manifest Parse(const std::string& text, const std::string& name, const fs::path& base_dir, const Defines& defines) {
  // A byte-order mark of UTF-8 is read past by the TOML parser; one of UTF-16
  // (what some editors call "Unicode") would only give a syntax error.
  if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0) {
    throw ManifestError(SourcePos{name, 1, 1}, "the manifest is in UTF-16; save it as UTF-8");
  }
  toml::table root;
  try {
    root = toml::parse(text, name);
  } catch (const toml::parse_error& e) {
    throw ManifestError(
        SourcePos{name, static_cast<int>(e.source().begin.line), static_cast<int>(e.source().begin.column)},
        "TOML syntax: " + std::string(e.description()));
  }
  std::vector<Warning> warnings = ExpandManifestVars(root, text, name, defines);
  Manifest manifest = Reader(name, base_dir).Read(root);
  manifest.warnings.insert(manifest.warnings.begin(), warnings.begin(), warnings.end());
  return manifest;
}

}  // namespace

Manifest ReadManifest(const std::string& path, const Defines& defines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UserError("cannot read the manifest " + path);
  std::stringstream text;
  text << in.rdbuf();
  fs::path base = fs::path(path).parent_path();
  if (base.empty()) base = ".";
  return Parse(text.str(), path, base, defines);
}

Manifest ReadManifestText(const std::string& text, const std::string& name, const std::string& base_dir,
                          const Defines& defines) {
  return Parse(text, name, base_dir, defines);
}

}  // namespace quolvera::tool
