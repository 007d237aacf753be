// Wine keeps a prefix's registry in three text files (system.reg for
// HKEY_LOCAL_MACHINE, user.reg for the user's HKEY_CURRENT_USER, userdef.reg
// for HKEY_USERS\.Default), written by its server when a session ends. This
// reads them into keys and values.
//
//   WINE REGISTRY Version 2
//   ;; All keys relative to \\Machine
//   #arch=win32
//
//   [Software\\Vendor\\Product] 1797936254      key, last-write time in seconds
//   #time=1dd9201630cdef8                       the same in 100 ns units; option lines start with '#'
//   @="default value"                           the key's unnamed value
//   "Name"="text"                               REG_SZ
//   "Path"=str(2):"%SystemRoot%"                REG_EXPAND_SZ
//   "List"=str(7):"a\0b\0"                      REG_MULTI_SZ
//   "Count"=dword:0000002a                      REG_DWORD
//   "Data"=hex:01,ff,\                          REG_BINARY, continued on the next line
//     7a
//   "Other"=hex(b):00,00,00,00,00,00,00,00      any type as bytes
//
// Names and texts escape '\\', '"', control characters (\n, \r, \t, \0, octal)
// and characters above 127 (\x followed by up to four hex digits, UTF-16).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quolvera::tool::check {

constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegQword = 11;

struct RegValue {
  uint32_t type = kRegNone;
  // Texts (types 1, 2, 7) in UTF-8; a multi-text's strings are NUL-separated
  // with the final terminators dropped. Other types: the raw bytes.
  std::string data;

  bool operator==(const RegValue&) const = default;
  bool IsText() const { return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz; }
  std::vector<std::string> Strings() const;  // a multi-text's strings
  std::string TypeName() const;              // "REG_SZ", ...
  std::string Display() const;               // "\"text\"", "0x0000002a (42)", "01 ff 7a", ["a", "b"]
};

// Value names as stored ("" is the default value); keys by their full path
// below the root, case kept as stored (the registry compares without case,
// and so does the lookup of keys here).
using RegKeyValues = std::map<std::string, RegValue>;
using RegTree = std::map<std::string, RegKeyValues>;
// A key's last-write time as written ("1797936254 1dd9201630cdef8"): the
// server updates it whenever a value or subkey of the key really changes.
using RegKeyTimes = std::map<std::string, std::string>;

// Parses one .reg file's text, putting `root` + "\" before every key
// ("HKLM\Software\..."). Throws std::runtime_error naming the line on text
// that is not of this format. `times`, when given, receives the keys' times.
void ParseRegistryFile(const std::string& text, const std::string& root, RegTree& tree, RegKeyTimes* times = nullptr);

// A key of a 64-bit prefix as a program names it, and the registry view it
// is in: the 32-bit programs' keys are stored below a Wow6432Node key
// ("HKLM\Software\Wow6432Node\Vendor" is "HKLM\Software\Vendor" of the
// 32-bit view), every other key is the 64-bit view's (where a key is one in
// both, as HKCU\Software mostly is, the 64-bit view's name is the name).
struct ViewedKey {
  std::string key;
  int bits = 64;
};
ViewedKey InRegistryView(const std::string& stored_key);

// Lower-cased copy for comparisons that ignore case (ASCII letters only, as the
// registry's own comparison for the names used here).
std::string LowerAscii(const std::string& text);

}  // namespace quolvera::tool::check
