// The reader of Wine's registry files (format in registry_file.h).
#include "registry_file.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "codepage.h"

namespace quolvera::tool::check {
namespace {

// Turns the text of a Wine registry file into keys with typed values, and formats such values for
// display. ParseRegistryFile goes through the text line by line, joins continued hex lines first
// and remembers the key it is in; keys and names go through ReadEscaped, the part after '='
// through ParseData, which picks a decoder by its prefix. These helpers know no line numbers, so
// they throw LineError and ParseRegistryFile rethrows it with the line. Strings and Display rely
// on the layout ParseData leaves: multi-texts in UTF-8 without their final terminators, "dword:"
// values as four little-endian bytes.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Carries the reason alone. ParseRegistryFile catches it apart from the std::logic_error of
// std::stoul and puts the line number before either.
class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads an escaped text from s at i up to (not including) `end`; i ends on `end`.
std::string ReadEscaped(const std::string& s, size_t& i, char end) {
  // Collected as UTF-16 and converted once at the end, because a character above U+FFFF comes as
  // two \x escapes whose halves mean nothing alone.
  std::u16string units;
  while (i < s.size() && s[i] != end) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c != '\\') {
      // The files hold ASCII; a stray byte above 127 is kept as Latin-1.
      units += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    if (++i >= s.size()) throw LineError("text ends in a backslash");
    // Stepping over the escaped character here keeps an escaped quote or ']' from ending the text.
    char e = s[i++];
    switch (e) {
      case 'a':
        units += static_cast<char16_t>('\a');
        break;
      case 'b':
        units += static_cast<char16_t>('\b');
        break;
      case 'e':
        units += static_cast<char16_t>(0x1B);
        break;
      case 'f':
        units += static_cast<char16_t>('\f');
        break;
      case 'n':
        units += static_cast<char16_t>('\n');
        break;
      case 'r':
        units += static_cast<char16_t>('\r');
        break;
      case 't':
        units += static_cast<char16_t>('\t');
        break;
      case 'v':
        units += static_cast<char16_t>('\v');
        break;
      case 'x': {
        // Four digits at the most, so the value fits one UTF-16 unit: "\x00e9a" gives 0x00E9 and
        // leaves the "a" as plain text.
        uint32_t v = 0;
        int n = 0;
        while (n < 4 && i < s.size() && HexDigit(s[i]) >= 0) v = v * 16 + HexDigit(s[i++]), ++n;
        if (n == 0) throw LineError("\\x without hex digits");
        units += static_cast<char16_t>(v);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          // Up to three octal digits, e being the first: "\101" makes v 1, then 8, then 65, an
          // "A".
          uint32_t v = e - '0';
          int n = 1;
          while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') v = v * 8 + (s[i++] - '0'), ++n;
          units += static_cast<char16_t>(v);
        } else {
          units += static_cast<char16_t>(static_cast<unsigned char>(e));  // \\ \" and any other character as itself
        }
    }
  }
  // Running off the end is an error, so after a normal return s[i] is the end character, and the
  // caller can step over it.
  if (i >= s.size()) throw LineError("unterminated text");
  return Utf16ToUtf8(units);
}

std::string TrimTerminators(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string Utf16BytesToText(const std::string& bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units +=
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return Utf16ToUtf8(units);
}

std::string ParseHexBytes(const std::string& s, size_t i) {
  std::string bytes;
  while (i < s.size()) {
    if (s[i] == ',' || s[i] == ' ' || s[i] == '\t') {
      ++i;
      continue;
    }
    int hi = HexDigit(s[i]), lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
    if (hi < 0 || lo < 0) throw LineError("bad hex data");
    bytes += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return bytes;
}

// Expects i just behind the '='. The number in str() and hex() is itself hexadecimal, so "hex(b):"
// means type 11, REG_QWORD.
RegValue ParseData(const std::string& s, size_t i) {
  RegValue v;
  auto starts = [&](const char* p) { return s.compare(i, std::char_traits<char>::length(p), p) == 0; };
  if (starts("\"")) {
    ++i;
    v.type = kRegSz;
    v.data = ReadEscaped(s, i, '"');
    return v;
  }
  if (starts("str(")) {
    size_t close = s.find("):\"", i);
    if (close == std::string::npos) throw LineError("bad str() value");
    // i + 4 skips "str(", so "str(7)" leaves "7". On bad digits std::stoul throws a kind of
    // std::logic_error, which ParseRegistryFile reports as "bad number".
    v.type = static_cast<uint32_t>(std::stoul(s.substr(i + 4, close - i - 4), nullptr, 16));
    i = close + 3;
    v.data = TrimTerminators(ReadEscaped(s, i, '"'));
    return v;
  }
  if (starts("dword:")) {
    v.type = kRegDword;
    uint32_t n = static_cast<uint32_t>(std::stoul(s.substr(i + 6), nullptr, 16));
    // Lowest byte first, the order Display puts together again: 0000002a is stored as 2a 00 00 00.
    for (int b = 0; b < 4; ++b) v.data += static_cast<char>((n >> (8 * b)) & 0xFF);
    return v;
  }
  if (starts("hex:")) {
    v.type = kRegBinary;
    v.data = ParseHexBytes(s, i + 4);
    return v;
  }
  if (starts("hex(")) {
    size_t close = s.find("):", i);
    if (close == std::string::npos) throw LineError("bad hex() value");
    v.type = static_cast<uint32_t>(std::stoul(s.substr(i + 4, close - i - 4), nullptr, 16));
    v.data = ParseHexBytes(s, close + 2);
    // Brings a text given as bytes into the same form as a str() value, so both spellings of one
    // text compare equal.
    if (v.IsText()) v.data = TrimTerminators(Utf16BytesToText(v.data));
    return v;
  }
  throw LineError("unknown value data");
}

}  // namespace

std::string LowerAscii(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Any other type gives its data as the one string. For "a\0\0b" the result is "a", "", "b": an
// empty string inside keeps its place, which a list of pairs depends on.
std::vector<std::string> RegValue::Strings() const {
  std::vector<std::string> out;
  if (type != kRegMultiSz) return {data};
  size_t start = 0;
  for (;;) {
    size_t nul = data.find('\0', start);
    out.push_back(data.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  // The loop adds one "" even for empty data; without this an empty list would look like one empty
  // string.
  if (data.empty()) out.clear();
  return out;
}

std::string RegValue::TypeName() const {
  switch (type) {
    case kRegNone:
      return "REG_NONE";
    case kRegSz:
      return "REG_SZ";
    case kRegExpandSz:
      return "REG_EXPAND_SZ";
    case kRegBinary:
      return "REG_BINARY";
    case kRegDword:
      return "REG_DWORD";
    case kRegMultiSz:
      return "REG_MULTI_SZ";
    case kRegQword:
      return "REG_QWORD";
    default:
      return "type " + std::to_string(type);
  }
}

std::string RegValue::Display() const {
  auto quote = [](const std::string& t) {
    std::string out = "\"";
    for (char c : t) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  if (type == kRegSz || type == kRegExpandSz) return quote(data);
  if (type == kRegMultiSz) {
    std::string out = "[";
    std::vector<std::string> strings = Strings();
    for (size_t i = 0; i < strings.size(); ++i) out += (i ? ", " : "") + quote(strings[i]);
    return out + "]";
  }
  // A dword can also come as hex(4) with another length; that one falls through to the byte dump.
  if (type == kRegDword && data.size() == 4) {
    uint32_t n = 0;
    for (int b = 3; b >= 0; --b) n = n << 8 | static_cast<unsigned char>(data[b]);
    char text[40];
    std::snprintf(text, sizeof text, "0x%08x (%u)", n, n);
    return text;
  }
  std::string out;
  for (unsigned char c : data) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%s%02x", out.empty() ? "" : " ", c);
    out += hex;
  }
  return out;
}

void ParseRegistryFile(const std::string& text, const std::string& root, RegTree& tree, RegKeyTimes* times) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  RegKeyValues* current = nullptr;
  std::string* current_time = nullptr;
  bool first = true;
  while (std::getline(in, line)) {
    ++number;
    int first_number = number;
    // A line ending in a backslash after hex data goes on in the next one.
    while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos) {
      std::string next;
      if (!std::getline(in, next)) break;
      ++number;
      line.pop_back();
      size_t start = next.find_first_not_of(" \t");
      line += start == std::string::npos ? "" : next.substr(start);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    try {
      if (first) {
        if (line.rfind("WINE REGISTRY Version 2", 0) != 0) throw LineError("not a Wine registry file");
        first = false;
        continue;
      }
      if (line.rfind("#time=", 0) == 0 && current_time) *current_time += " " + line.substr(6);
      if (line.empty() || line[0] == ';' || line[0] == '#') continue;
      if (line[0] == '[') {
        size_t i = 1;
        std::string key = ReadEscaped(line, i, ']');
        current = &tree[root + "\\" + key];
        if (times) {
          current_time = &(*times)[root + "\\" + key];
          size_t digits = line.find_first_not_of(' ', i + 1);
          *current_time = digits == std::string::npos ? "" : line.substr(digits);
        }
        continue;
      }
      if (!current) throw LineError("value before any key");
      size_t i = 0;
      std::string name;
      if (line[0] == '@') {
        i = 1;
      } else if (line[0] == '"') {
        i = 1;
        name = ReadEscaped(line, i, '"');
        ++i;
      } else {
        throw LineError("unexpected text");
      }
      if (i >= line.size() || line[i] != '=') throw LineError("'=' expected");
      (*current)[name] = ParseData(line, i + 1);
    } catch (const LineError& e) {
      throw std::runtime_error("registry file line " + std::to_string(first_number) + ": " + e.what());
    } catch (const std::logic_error& e) {  // stoul on bad digits
      throw std::runtime_error("registry file line " + std::to_string(first_number) + ": bad number");
    }
  }
}

ViewedKey InRegistryView(const std::string& stored_key) {
  static const std::string kNode = "\\wow6432node";
  const std::string lower = LowerAscii(stored_key);
  for (size_t at = lower.find(kNode); at != std::string::npos; at = lower.find(kNode, at + 1)) {
    const size_t end = at + kNode.size();
    if (end != lower.size() && lower[end] != '\\') continue;
    return {stored_key.substr(0, at) + stored_key.substr(end), 32};
  }
  return {stored_key, 64};
}

}  // namespace quolvera::tool::check
