// Texts travel in two encodings: the manifest, file names and the terminal
// use UTF-8; the stub works in the ANSI code page of the target machine, which
// for installers built here is Windows-1252 (Western European). Every text
// stored in an installer goes through Utf8ToAnsi; the inspector shows stored
// texts through AnsiToUtf8.
#pragma once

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

// Converts UTF-16 code units (as Windows stores wide texts) to UTF-8, pairing
// surrogates; a lone surrogate is kept as its code point.
std::string Utf16ToUtf8(std::u16string_view units);

}  // namespace quolvera::tool
