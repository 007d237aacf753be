// Texts travel in two encodings: the manifest, file names and the terminal
// use UTF-8; an installer stores its texts in UTF-8 or, in its ANSI form, in
// the ANSI code page of the target machine, which for installers built here is
// Windows-1252 (Western European). Every text stored in an installer goes
// through Utf8ToStored; the inspector shows stored texts in UTF-8. Names are compared the way Windows' file systems
// compare them through NameKey.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quolvera::tool {

struct AnsiText {
  std::string text;     // Windows-1252 bytes when ok
  std::string problem;  // otherwise: what could not be converted
  bool ok() const { return problem.empty(); }
};

// Converts UTF-8 to Windows-1252. Fails on invalid UTF-8 and on characters
// that the code page has no byte for.
AnsiText Utf8ToAnsi(std::string_view utf8);

// Converts Windows-1252 to UTF-8. The five bytes the code page leaves
// undefined become the C1 control characters of the same value, as Windows
// itself maps them.
std::string AnsiToUtf8(std::string_view ansi);

bool IsValidUtf8(std::string_view text);

// The form of the texts an installer stores (docs/text-form.md): Windows-1252,
// or UTF-8 with the header's text-form tag.
enum class TextForm { kAnsi, kUtf8 };

// A manifest text (UTF-8) as an installer of the given form stores it, and back.
AnsiText Utf8ToStored(std::string_view utf8, TextForm form);
std::string StoredToUtf8(std::string_view stored, TextForm form);
// The length of a stored text in the installer's buffer units (UTF-16 units).
size_t StoredLength(std::string_view stored, TextForm form);

// Decodes one UTF-8 sequence at text[at] into *code_point; returns its length,
// or 0 when it is invalid (overlong, a surrogate, past U+10FFFF, cut short).
size_t DecodeUtf8(std::string_view text, size_t at, uint32_t* code_point);

// The number of UTF-16 code units a valid UTF-8 text takes, as Windows counts
// the length of a name.
size_t Utf16Length(std::string_view utf8);

// Keys for comparing names (valid UTF-8) as one Windows folder would hold them.
// CaseKey: every UTF-16 code unit of the BMP in upper case, as the file
// systems' up-case tables map them; two names with one CaseKey are one file.
// NameKey: the same of the canonical decomposition (NFD), so that an accent
// written as one character (NFC) or as a letter and a combining mark (NFD)
// gives one key too; such names are two files that nobody can tell apart.
std::string CaseKey(std::string_view utf8);
std::string NameKey(std::string_view utf8);

// Converts UTF-16 code units (as Windows stores wide texts) to UTF-8, pairing
// surrogates; a lone surrogate is kept as its code point.
std::string Utf16ToUtf8(std::u16string_view units);

}  // namespace quolvera::tool
