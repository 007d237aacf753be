// The winget manifests, written from the installer's version information and
// its Add/Remove Programs registration (the script's writes below the
// Uninstall key), so that they describe exactly the file whose hash they carry.
#include "winget.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "exit_codes.h"
#include "product_info.h"
#include "run_facts.h"
#include "sha256.h"

namespace quolvera::tool {
namespace {

constexpr char kUninstallKey[] = "software\\microsoft\\windows\\currentversion\\uninstall\\";
constexpr int32_t kHkcu = static_cast<int32_t>(0x80000001u);
constexpr int32_t kRegString = 1;
constexpr size_t kMaxUrl = 2048;
constexpr size_t kMaxIdPart = 32, kMaxIdParts = 8;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The registration's texts are stored with every '$' doubled (a literal for the installer).
std::string Unescaped(const std::string& stored) {
  std::string out;
  for (size_t i = 0; i < stored.size(); ++i) {
    out += stored[i];
    if (stored[i] == '$' && i + 1 < stored.size() && stored[i + 1] == '$') ++i;
  }
  return out;
}

size_t Characters(const std::string& utf8) {
  return static_cast<size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool IsWebAddress(const std::string& url) {
  std::string lower = Lower(url.substr(0, 8));
  bool scheme = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
  return scheme && url.size() > 8 && url.size() <= kMaxUrl && url.find_first_of(" \t\r\n\"") == std::string::npos;
}

// A YAML scalar: plain where nothing in it can be read as another type or
// as YAML syntax, else double-quoted with escapes.
std::string Scalar(const std::string& text) {
  static const char* const kWords[] = {"true", "false", "yes", "no", "on", "off", "y", "n", "null", "~"};
  bool plain = !text.empty() && std::isalpha(static_cast<unsigned char>(text[0])) &&
               std::all_of(text.begin(), text.end(),
                           [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; }) &&
               std::none_of(std::begin(kWords), std::end(kWords), [&](const char* w) { return Lower(text) == w; });
  if (plain) return text;
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      static const char kDigits[] = "0123456789ABCDEF";
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A PackageIdentifier part of the product's texts: what winget allows of them, without blanks.
std::string IdPart(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80) out += static_cast<char>(c);
  }
  return out;
}

void CheckId(const std::string& id) {
  std::vector<std::string> parts;
  for (size_t start = 0, dot = 0; dot != std::string::npos; start = dot + 1) {
    dot = id.find('.', start);
    parts.push_back(id.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
  }
  bool ok = parts.size() >= 2 && parts.size() <= kMaxIdParts;
  for (const std::string& p : parts) {
    ok = ok && !p.empty() && Characters(p) <= kMaxIdPart && std::none_of(p.begin(), p.end(), [](unsigned char c) {
           return c < 0x20 || std::isspace(c) || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
         });
  }
  if (!ok) {
    throw UserError("\"" + id +
                    "\" is no winget package identifier: 2 to 8 parts with dots (Publisher.Product), "
                    "each of 1 to 32 characters without blanks or \\/:*?\"<>|; give one with --id");
  }
}

// A BCP-47 name as winget's schema takes it: a language of 2 or 3 letters,
// then parts of 1 to 8 letters or digits.
bool IsLocale(const std::string& locale) {
  size_t dash = locale.find('-');
  std::string language = locale.substr(0, dash);
  if (language.size() < 2 || language.size() > 3 ||
      !std::all_of(language.begin(), language.end(), [](unsigned char c) { return std::isalpha(c); })) {
    return false;
  }
  for (size_t start = dash; start != std::string::npos;) {
    size_t next = locale.find('-', start + 1);
    std::string part = locale.substr(start + 1, next == std::string::npos ? std::string::npos : next - start - 1);
    if (part.empty() || part.size() > 8 ||
        !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isalnum(c); })) {
      return false;
    }
    start = next;
  }
  return true;
}

void CheckLength(const std::string& field, const std::string& text, size_t min, size_t max, const char* source) {
  size_t n = Characters(text);
  if (n < min || n > max) {
    throw UserError("winget's " + field + " takes " + std::to_string(min) + " to " + std::to_string(max) +
                    " characters; \"" + text + "\" (" + source + ") has " + std::to_string(n));
  }
}

struct Yaml {
  std::string text;
  void Comment(const std::string& line) { text += "# " + line + "\n"; }
  void Key(const std::string& key, const std::string& value, const std::string& indent = "") {
    text += indent + key + ": " + Scalar(value) + "\n";
  }
  void Number(const std::string& key, int64_t value, const std::string& indent = "") {
    text += indent + key + ": " + std::to_string(value) + "\n";
  }
  void Open(const std::string& key) { text += key + ":\n"; }
};

Yaml Start(const char* type, const std::string& installer_name) {
  Yaml y;
  y.Comment("Written by quolvera winget from " + installer_name);
  y.Comment(std::string("yaml-language-server: $schema=https://aka.ms/winget-manifest.") + type + "." +
            kWingetManifestVersion + ".schema.json");
  y.text += "\n";
  return y;
}

void End(Yaml& y, const char* type) {
  y.Key("ManifestType", type);
  y.Key("ManifestVersion", kWingetManifestVersion);
}

}  // namespace

WingetProduct ReadWingetProduct(const InstallerImage& image) {
  WingetProduct p;
  ProductInfo info = ReadProductInfo(image.file());
  auto version_text = [&](const char* key) {
    for (const auto& [k, text] : info.texts) {
      if (k == key) return text;
    }
    return std::string();
  };
  p.name = version_text("ProductName");
  p.version = version_text("ProductVersion");
  p.publisher = version_text("CompanyName");
  p.copyright = version_text("LegalCopyright");
  p.description = version_text("FileDescription");
  p.per_user = info.execution_level == "asInvoker";
  const int32_t machine = image.platform() & PLATFORM_MACHINE;
  if (machine == PLATFORM_X64) p.architecture = "x64";
  if (machine == PLATFORM_ARM64) p.architecture = "arm64";
  const ScriptView& v = image.view();
  if (p.name.empty() && v.install) p.name = image.Utf8Text(v.install->name);
  // The registration is the truth where it is written: the names are those Windows lists.
  for (int32_t i = 0; i < v.instruction_count; ++i) {
    const Instruction& ins = v.instructions[i];
    if (ins.opcode != OP_WRITE_REG_VALUE || ins.params[4] != kRegString) continue;
    std::string key = image.Utf8Text(ins.params[1]);
    if (Lower(key).rfind(kUninstallKey, 0) != 0) continue;
    std::string id = key.substr(sizeof kUninstallKey - 1);
    if (id.empty() || id.find('\\') != std::string::npos) continue;
    p.product_id = id;
    p.per_user = ins.params[0] == kHkcu;
    std::string name = image.Utf8Text(ins.params[2]), data = Unescaped(image.Utf8Text(ins.params[3]));
    if (name == "DisplayName") p.name = data;
    if (name == "DisplayVersion") p.version = data;
    if (name == "Publisher") p.publisher = data;
    if (name == "URLInfoAbout") p.url = data;
    if (name == "HelpLink") p.support_url = data;
  }
  return p;
}

namespace {

// Each code as a winget run sees it: winget runs the installer with /silent,
// where a cancel cannot happen, so 1 is a failed install. Keyed by number,
// so that a code the exit-code table gains finds its meaning here (3010,
// success with a restart due, is winget's rebootRequiredToFinish); a test
// keeps every code of the table in this one.
constexpr WingetCode kWingetCodes[] = {
    {kExitSuccess, nullptr},                      // winget's own success
    {kExitCancelled, "contactSupport"},           // a silent install failed, or the init hook refused it
    {kExitClosedAfterFailure, "contactSupport"},  // the wizard (--interactive) closed after a failure
    {kExitNoUninstaller, "contactSupport"},       // installed, but it cannot be removed again
    {kExitCantOpenSelf, "contactSupport"},        // the downloaded file cannot be read or is damaged
    {kExitReadError, "contactSupport"},
    {kExitTooSmall, "contactSupport"},
    {kExitCrcInvalid, "contactSupport"},
    {kExitNoData, "contactSupport"},
    {kExitLogFailed, "invalidParameter"},      // the Log switch's path
    {kExitBadInstallDir, "invalidParameter"},  // the InstallLocation switch's path
    {kExitLaunchFailed, nullptr},              // only an uninstaller gives these
    {kExitUninstallAborted, nullptr},
    {kExitWrongMachine, "systemNotSupported"},  // a 64-bit product on a system that cannot run it
    {kExitRestartRequired, "rebootRequiredToFinish"},  // success, a restart is due
};

}  // namespace

const WingetCode* FindWingetCode(int code) {
  for (const WingetCode& c : kWingetCodes) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

std::vector<WingetFile> WingetManifests(const InstallerImage& image, const WingetOptions& options) {
  if (image.is_uninstaller()) throw UserError("this is an uninstaller; winget installs with the installer");
  WingetProduct p = ReadWingetProduct(image);
  if (p.version.empty()) {
    throw UserError(
        "the installer has no version; winget needs one: give [product] version (or build with "
        "--define version=...)");
  }
  if (!IsWebAddress(options.url)) {
    throw UserError("--url \"" + options.url +
                    "\" is no download address (http:// or https://, without blanks, at "
                    "most 2048 characters)");
  }
  std::string id = options.id.empty() ? IdPart(p.publisher) + "." + IdPart(p.name) : options.id;
  CheckId(id);
  CheckLength("PackageVersion", p.version, 1, 128, "the version");
  CheckLength("Publisher", p.publisher, 2, 256, "the publisher");
  CheckLength("PackageName", p.name, 2, 256, "the name");
  CheckLength("License", options.license, 3, 512, "--license");
  std::string description = options.short_description.empty() ? p.description : options.short_description;
  if (description.empty()) description = p.name;
  CheckLength("ShortDescription", description, 3, 256, "the description");
  if (!IsLocale(options.locale)) {
    throw UserError("--locale \"" + options.locale + "\" is no locale name of winget's (for example en-US)");
  }
  const std::string& installer_name = options.installer_name;

  Yaml version = Start("version", installer_name);
  version.Key("PackageIdentifier", id);
  version.Key("PackageVersion", p.version);
  version.Key("DefaultLocale", options.locale);
  End(version, "version");

  Yaml locale = Start("defaultLocale", installer_name);
  locale.Key("PackageIdentifier", id);
  locale.Key("PackageVersion", p.version);
  locale.Key("PackageLocale", options.locale);
  locale.Key("Publisher", p.publisher);
  if (IsWebAddress(p.support_url)) locale.Key("PublisherSupportUrl", p.support_url);
  locale.Key("PackageName", p.name);
  if (IsWebAddress(p.url)) locale.Key("PackageUrl", p.url);
  locale.Key("License", options.license);
  if (Characters(p.copyright) >= 3) locale.Key("Copyright", p.copyright);
  locale.Key("ShortDescription", description);
  End(locale, "defaultLocale");

  Yaml installer = Start("installer", installer_name);
  installer.Key("PackageIdentifier", id);
  installer.Key("PackageVersion", p.version);
  installer.Key("InstallerType", "exe");
  installer.Key("Scope", p.per_user ? "user" : "machine");
  installer.text += "InstallModes:\n- interactive\n- silent\n- silentWithProgress\n";
  installer.Open("InstallerSwitches");
  installer.Key("Silent", "/silent", "  ");
  installer.Key("SilentWithProgress", "/silent", "  ");
  // Quoted as a whole, so that a path with blanks is one switch wherever winget puts it.
  installer.Key("InstallLocation", "\"/dir=<INSTALLPATH>\"", "  ");
  installer.Key("Log", "\"/log=<LOGPATH>\"", "  ");
  installer.Open("ExpectedReturnCodes");
  for (const RunFact& fact : ExitCodes()) {
    int code = std::stoi(fact.name);
    if (const WingetCode* known = FindWingetCode(code); known && known->response) {
      installer.Number("- InstallerReturnCode", code);
      installer.Key("ReturnResponse", known->response, "  ");
    }
  }
  installer.Key("UpgradeBehavior", "install");
  installer.Key("ElevationRequirement", p.per_user ? "elevationProhibited" : "elevatesSelf");
  if (!p.product_id.empty()) {
    installer.Key("ProductCode", p.product_id);
    installer.Open("AppsAndFeaturesEntries");
    installer.Key("- DisplayName", p.name);
    installer.Key("Publisher", p.publisher, "  ");
    installer.Key("DisplayVersion", p.version, "  ");
    installer.Key("ProductCode", p.product_id, "  ");
  }
  installer.Open("Installers");
  installer.Key("- Architecture", p.architecture);
  installer.Key("InstallerUrl", options.url, "  ");
  installer.Key("InstallerSha256", Sha256Hex(image.file()), "  ");
  End(installer, "installer");

  return {{id + ".yaml", version.text},
          {id + ".locale." + options.locale + ".yaml", locale.text},
          {id + ".installer.yaml", installer.text}};
}

}  // namespace quolvera::tool
