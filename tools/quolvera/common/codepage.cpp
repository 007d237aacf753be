// UTF-8, Windows-1252, and names compared as Windows compares them.
#include "codepage.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#endif

#include <cstdio>
#include <stdexcept>

namespace quolvera::tool {
namespace {

// Unicode code points of the bytes 0x80 to 0x9F; the rest of the code page is
// Latin-1. Zero marks the bytes the code page leaves undefined.
constexpr uint16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<char> AnsiByteFor(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i) {
    if (kHighControls[i] != 0 && kHighControls[i] == cp) return static_cast<char>(0x80 + i);
  }
  return std::nullopt;
}

#ifdef _WIN32
// quolvera.exe asks Windows itself: the invariant locale's upper case of each
// UTF-16 unit (surrogates keep their case, as below) and its canonical
// decomposition (NormalizeString, NFD). Both tools refuse the same pairs but
// where ICU's tables and the system's differ.
std::wstring WideOf(std::string_view utf8) {
  if (utf8.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8Of(const std::wstring& wide) {
  if (wide.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void UpperCaseUnits(std::wstring& text) {
  for (wchar_t& unit : text) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    wchar_t upper = unit;
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &unit, 1, &upper, 1, nullptr, nullptr, 0) == 1) {
      unit = upper;
    }
  }
}

std::wstring Decomposed(const std::wstring& text) {
  if (text.empty()) return text;
  int n = NormalizeString(NormalizationD, text.data(), static_cast<int>(text.size()), nullptr, 0);
  for (int tries = 0; tries < 4 && n > 0; ++tries) {
    std::wstring out(static_cast<size_t>(n), L'\0');
    int written = NormalizeString(NormalizationD, text.data(), static_cast<int>(text.size()), out.data(), n);
    if (written > 0) {
      out.resize(static_cast<size_t>(written));
      return out;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    n = -written;
  }
  throw std::runtime_error("a name cannot be normalized");
}
#else
// Up-cases every unit of the BMP in place. Windows' tables hold one upper-case
// unit per UTF-16 unit, so surrogate pairs (letters beyond the BMP) keep their
// case. Unicode's simple mappings stand in for the tables, which differ from
// volume to volume; where they fold more (dotless i and long s onto I and S),
// a pair is refused that one volume might keep apart, the safe side for a
// check whose other side is a file overwritten by another.
void UpperCaseUnits(icu::UnicodeString& text) {
  for (int32_t i = 0; i < text.length(); ++i) {
    char16_t unit = text.charAt(i);
    if (U16_IS_SURROGATE(unit)) continue;
    UChar32 upper = u_toupper(unit);
    if (upper != unit && upper <= 0xFFFF) text.setCharAt(i, static_cast<char16_t>(upper));
  }
}

icu::UnicodeString FromUtf8(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string ToUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

const icu::Normalizer2& Decomposition() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || !nfd) throw std::runtime_error("the Unicode normalization data cannot be loaded");
  return *nfd;
}

icu::UnicodeString Decomposed(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = Decomposition().normalize(text, status);
  if (U_FAILURE(status)) throw std::runtime_error("a name cannot be normalized");
  return out;
}

#endif
}  // namespace

// Decodes one UTF-8 sequence at text[at]; returns its length, or 0 when it is invalid.
size_t DecodeUtf8(std::string_view text, size_t at, uint32_t* code_point) {
  // The lead byte gives the sequence length and the first payload bits. A stray continuation byte
  // such as 0x80 matches none of the patterns and is reported as invalid.
  unsigned char c = static_cast<unsigned char>(text[at]);
  size_t length;
  uint32_t cp;
  if (c < 0x80) {
    *code_point = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    length = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // The length has to be tested before the loop reads ahead, because a truncated sequence at the
  // end of the text would otherwise be read past its end.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
    cp = (cp << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are not UTF-8.
  static constexpr uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  // kMinimum is indexed by the sequence length. C0 80 decodes to 0, which is below the two-byte
  // minimum of 0x80, so it is refused.
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *code_point = cp;
  return length;
}

size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (size_t at = 0; at < utf8.size();) {
    uint32_t cp = 0;
    size_t length = DecodeUtf8(utf8, at, &cp);
    if (length == 0) length = 1;
    units += cp > 0xFFFF ? 2 : 1;
    at += length;
  }
  return units;
}

std::string CaseKey(std::string_view utf8) {
#ifdef _WIN32
  std::wstring text = WideOf(utf8);
  UpperCaseUnits(text);
  return Utf8Of(text);
#else
  icu::UnicodeString text = FromUtf8(utf8);
  UpperCaseUnits(text);
  return ToUtf8(text);
#endif
}

// Decomposed once more after up-casing: an upper-case letter may order its
// marks differently, and a key must not depend on which came first.
std::string NameKey(std::string_view utf8) {
#ifdef _WIN32
  std::wstring text = Decomposed(WideOf(utf8));
  UpperCaseUnits(text);
  return Utf8Of(Decomposed(text));
#else
  icu::UnicodeString text = Decomposed(FromUtf8(utf8));
  UpperCaseUnits(text);
  return ToUtf8(Decomposed(text));
#endif
}

// Stops at the first character it cannot convert. text then still holds the part converted so far,
// so callers must test ok() before using it.
AnsiText Utf8ToAnsi(std::string_view utf8) {
  AnsiText result;
  for (size_t at = 0; at < utf8.size();) {
    uint32_t cp = 0;
    size_t length = DecodeUtf8(utf8, at, &cp);
    if (length == 0) {
      result.problem = "the text is not valid UTF-8";
      return result;
    }
    std::optional<char> byte = AnsiByteFor(cp);
    if (!byte) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", cp);
      result.problem = "the character " + std::string(utf8.substr(at, length)) + " (" + code +
                       ") has no byte in the Windows-1252 code page";
      return result;
    }
    result.text += *byte;
    // length is at least 1 here, since 0 returned above, so the loop always advances.
    at += length;
  }
  return result;
}

AnsiText Utf8ToStored(std::string_view utf8, TextForm form) {
  if (form == TextForm::kAnsi) return Utf8ToAnsi(utf8);
  AnsiText result;
  if (IsValidUtf8(utf8)) {
    result.text = utf8;
  } else {
    result.problem = "the text is not valid UTF-8";
  }
  return result;
}

std::string StoredToUtf8(std::string_view stored, TextForm form) {
  return form == TextForm::kAnsi ? AnsiToUtf8(stored) : std::string(stored);
}

size_t StoredLength(std::string_view stored, TextForm form) {
  return form == TextForm::kAnsi ? stored.size() : Utf16Length(stored);
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  for (char ch : ansi) {
    // char may be signed, so without this cast the bytes from 0x80 up could turn negative and miss
    // the range test below.
    unsigned char c = static_cast<unsigned char>(ch);
    uint32_t cp = c;
    if (c >= 0x80 && c < 0xA0 && kHighControls[c - 0x80] != 0) cp = kHighControls[c - 0x80];
    AppendUtf8(out, cp);
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    uint32_t cp;
    size_t length = DecodeUtf8(text, at, &cp);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    // The bounds test comes before units[i + 1] is read, so a high surrogate at the end of the
    // input is not paired.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace quolvera::tool
