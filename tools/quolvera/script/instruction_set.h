// The instruction set as the publisher sees it: every opcode with its name
// and its named parameters. The manifest's raw steps are read through this
// table and the inspector disassembles through it, so a step written as
//   { op = "message_box", style = ["yes-no", "icon-question"], text = "Go on?", button = "no", jump = ".end" }
// is shown again under the same names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "format.h"

namespace quolvera::script {

enum class ParamKind {
  kText,          // a text the stub expands ($-names, $0-$9)
  kRawText,       // a text the stub uses as stored
  kOptionalText,  // an expanded text that may be absent (stored -1) or empty (a stored empty text)
  kNumber,        // a signed 32-bit number
  kFlag,          // true or false (stored 1 or 0)
  kJump,          // a label, ".end", or a relative amount
  kRootKey,       // HKLM, HKCU, ... or the handle value
  kVariable,      // $0-$9, $INSTDIR, $OUTDIR, or the slot number
  kChoice,        // one of the names of `names`, or a number
  kBits,          // an array of names of `names` (or one name), or a number
  kSourceFile,    // extract_file: a file on the build machine, stored as a data block
  kFileTime,      // extract_file: "source", "none", a date-time, or a FILETIME number; parameters 3 and 4
  kRegData,       // write_reg_value: the data, by the kind in parameter 4
  kVersion,       // compare_versions: "a.b.c.d" in parameters 0 (low) and 4 (high)
  kTimeLiteral,   // compare_file_times: a date-time or FILETIME number in parameters 0 (low) and 4 (high)
  kHotkey,        // "Ctrl+Alt+K" or the hot key word
  kSubroutine,    // call_range: the name of a subroutine, parameters 0 and 1
};

// A name of a number. For bit sets, a name applies when (value & mask) == value
// of the entry; mask 0 means the entry's value is its own mask.
struct NamedValue {
  const char* name;
  int32_t value;
  int32_t mask = 0;
};

// Whether a parameter is present depends, for the comparisons, on bit 31 of
// parameter 1 (set: the reference A is a literal in the instruction).
// kWhenSet: a flag that listings name only when it is set, or an optional
// text only when it is given.
enum class Presence { kAlways, kWhenLiteral, kWhenNotLiteral, kWhenSet };

constexpr uint32_t kLiteralFlag = 0x80000000u;

// Whether a text parameter names a path on the target machine, whose names
// the manifest reader checks as Windows would take them.
enum class PathUse {
  kNone,
  kPath,     // one file or folder
  kPattern,  // files, with the wildcards * and ?
};

struct ParamDef {
  const char* name;
  int slot;  // the parameter word (0-4) it is stored in
  ParamKind kind;
  bool required = false;
  int32_t default_value = 0;
  std::span<const NamedValue> names = {};
  int shift = 0;  // packed words: the value's bit position and width in the slot
  int width = 32;
  Presence presence = Presence::kAlways;
  int group = 0;  // parameters of one nonzero group: exactly one of them is given
  PathUse path = PathUse::kNone;
};

struct OpcodeDef {
  int32_t opcode;
  const char* name;  // the opcode's name without OP_, in lower case
  std::span<const ParamDef> params;
};

std::span<const OpcodeDef> InstructionSet();
const OpcodeDef* FindOpcode(std::string_view name);
const OpcodeDef* OpcodeDefFor(int32_t opcode);  // nothing for invalid opcodes

// The built-in jump target: one past a range's last instruction.
constexpr std::string_view kEndLabel = ".end";

extern const std::span<const NamedValue> kRootKeyNames;
std::optional<int32_t> ParseRootKey(std::string_view name);
std::string RootKeyName(int32_t root);

std::optional<int32_t> ParseVariable(std::string_view name);
std::string VariableName(int32_t slot);

// Choice and bit names: the number a name stands for, and the names of a number.
std::optional<int32_t> ValueOfName(std::span<const NamedValue> names, std::string_view name);
std::string NameOfValue(std::span<const NamedValue> names, int32_t value);  // the number when unnamed
std::string NamesOfBits(std::span<const NamedValue> names, int32_t value);  // "a|b|0x40"

std::optional<uint16_t> ParseHotkey(std::string_view text);
std::string HotkeyName(uint16_t word);

// "1.2.3.4" as the two words of a file version (high: major.minor).
std::optional<uint64_t> ParseVersion(std::string_view text);
std::string VersionName(uint64_t version);

// A FILETIME (100 ns since 1601-01-01 UTC) from Unix time, and as a UTC text.
constexpr int64_t kUnixEpochInFiletimeSeconds = 11644473600;
uint64_t FiletimeFromUnix(int64_t seconds, int64_t nanoseconds);
std::string FiletimeName(uint64_t filetime);  // "2024-05-01T12:00:00Z", with fractions when present

// Texts of the stub's $-names, in the stub's order.
std::span<const std::string_view> ExpansionNames();
// Why the stub would leave text unexpanded, or nothing when it expands.
std::optional<std::string> ExpansionProblem(std::string_view text);

}  // namespace quolvera::script
