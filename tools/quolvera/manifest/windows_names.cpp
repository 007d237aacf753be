// Names and paths that Windows refuses, drops letters of, or takes for a device.
#include "windows_names.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "codepage.h"
#include "instruction_set.h"

namespace quolvera::tool {
namespace {

// The longest name one path component can have, in UTF-16 units.
constexpr size_t kMaxNameUnits = 255;

std::string CodePointName(uint32_t cp) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", cp);
  return text;
}

// The characters of `text` that no Windows file name holds.
std::optional<std::string> CharacterProblem(std::string_view text, bool wildcards) {
  for (size_t at = 0; at < text.size();) {
    uint32_t cp = 0;
    size_t length = DecodeUtf8(text, at, &cp);
    if (length == 0) return "the name is not valid UTF-8";
    if (cp < 0x20) return "the control character " + CodePointName(cp) + " is not allowed in Windows file names";
    if (cp < 0x80 && std::strchr("<>:\"|?*\\/", static_cast<char>(cp)) && !(wildcards && (cp == '*' || cp == '?'))) {
      return "the character '" + std::string(1, static_cast<char>(cp)) + "' is not allowed in Windows file names";
    }
    at += length;
  }
  return std::nullopt;
}

std::optional<std::string> EndProblem(std::string_view name) {
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    return "Windows drops a final '.' or blank from file names";
  }
  return std::nullopt;
}

// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 open a device in every folder,
// whatever follows the first dot, and with blanks before it. Windows counts
// the superscript digits of its Western code page as digits here too.
std::optional<std::string> DeviceProblem(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  bool device = upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL";
  if (!device && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0)) {
    std::string_view digit = std::string_view(upper).substr(3);
    device = (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
             digit == "\xC2\xB3";
  }
  if (device) return "'" + std::string(stem) + "' names a device on Windows, also with an extension";
  return std::nullopt;
}

std::optional<std::string> LiteralNameProblem(std::string_view name, bool wildcards) {
  if (name == "." || name == "..") return std::nullopt;
  if (std::optional<std::string> problem = CharacterProblem(name, wildcards)) return problem;
  if (std::optional<std::string> problem = EndProblem(name)) return problem;
  if (std::optional<std::string> problem = DeviceProblem(name)) return problem;
  if (size_t units = Utf16Length(name); units > kMaxNameUnits) {
    return "the name " + std::string(name.substr(0, 32)) + "... is " + std::to_string(units) +
           " UTF-16 units long; Windows takes at most " + std::to_string(kMaxNameUnits);
  }
  return std::nullopt;
}

// The length of the $-reference at text[at] (text[at] == '$'), or 0 when the
// installer takes the '$' as it stands. "$$" is a '$' of its own: length 1
// with *dollar set.
size_t ReferenceAt(std::string_view text, size_t at, bool* dollar) {
  *dollar = false;
  if (at + 1 >= text.size()) return 0;
  char next = text[at + 1];
  if (next == '$') {
    *dollar = true;
    return 2;
  }
  if (next >= '0' && next <= '9') return 2;
  for (std::string_view name : script::ExpansionNames()) {
    if (text.substr(at + 1, name.size()) == name) return 1 + name.size();
  }
  return 0;
}

// A component in which the installer expands $-names: what is written around them.
std::optional<std::string> ExpandedNameProblem(std::string_view component, bool wildcards) {
  std::string literal;
  bool has_reference = false, ends_in_reference = false;
  for (size_t at = 0; at < component.size();) {
    bool dollar = false;
    size_t length = component[at] == '$' ? ReferenceAt(component, at, &dollar) : 0;
    if (length == 0 || dollar) {
      literal += component[at];
      at += length == 0 ? 1 : length;
      ends_in_reference = false;
    } else {
      has_reference = true;
      ends_in_reference = true;
      at += length;
    }
  }
  if (!has_reference) return LiteralNameProblem(literal, wildcards);
  if (std::optional<std::string> problem = CharacterProblem(literal, wildcards)) return problem;
  if (!ends_in_reference) return EndProblem(literal);
  return std::nullopt;
}

bool IsDrive(std::string_view component) {
  return component.size() == 2 && component[1] == ':' &&
         ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

}  // namespace

std::optional<std::string> WindowsNameProblem(std::string_view name) { return LiteralNameProblem(name, false); }

std::optional<std::string> WindowsPathProblem(std::string_view path, PathRules rules) {
  size_t start = 0;
  for (size_t end = 0; end != std::string_view::npos; start = end + 1) {
    end = path.find_first_of("\\/", start);
    std::string_view component =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (component.empty() || (start == 0 && IsDrive(component))) continue;
    std::optional<std::string> problem = rules.expanded && component.find('$') != std::string_view::npos
                                             ? ExpandedNameProblem(component, rules.wildcards)
                                             : LiteralNameProblem(component, rules.wildcards);
    if (problem) {
      if (component.size() == path.size()) return problem;
      return "\"" + std::string(component) + "\": " + *problem;
    }
  }
  return std::nullopt;
}

std::string NameClash(std::string_view a, std::string_view b) {
  if (CaseKey(a) == CaseKey(b)) return "differ only in case, which on Windows is one name";
  return "differ only in case or Unicode normalization (an accented letter written as one character or as a "
         "letter and a combining mark), which look like one name and on Windows may be one file or two";
}

}  // namespace quolvera::tool
